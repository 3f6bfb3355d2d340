#pragma once

#include <QJsonValue>

// Reading of the chain id a node reports for "chain.getChainId". Node values
// are untrusted: anything that is not plainly an id in 0 to INT_MAX is
// refused rather than guessed at.
class ChainId
{
public:
    // A number (truncated toward zero), a decimal or "0x" text (trimmed, the
    // prefix in either case), or an object holding "chainId" or, failing
    // that, "chain_id", followed through nested objects. Writes `chainId`
    // only on success; false without an output.
    static bool parse(const QJsonValue& value, int* chainId);
};
