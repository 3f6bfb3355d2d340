#pragma once

#include "wallet/VelmoraWalletBackend.h"

#include <QJsonObject>
#include <QString>

class WalletEngine;

// What came of a request that may move money at the node (a transfer, a
// contract write), read the one way every screen that sends reads it. Only
// the runtime's own "ok": false is a failure. An answer that could not be
// read, and a success without a usable transaction hash, are unknown: the
// node may have taken the request, so it must not simply be sent again.
//
// A small value, so that the pool thread can hand it whole to the screen
// through a QFutureWatcher<SubmissionOutcome>. Every text it holds keeps the
// shown-text bound.
class SubmissionOutcome
{
public:
    enum class Kind
    {
        Sent,    // the runtime said yes and named the transaction
        Failed,  // the runtime said no, or never ran
        Unknown, // the runtime ran, but what became of the request cannot be told
    };

    // The engine's sending operations share this form.
    using Operation = QJsonObject (WalletEngine::*)(const QJsonObject&, QString*,
                                                    VelmoraWalletBackend::Reply*);

    // Runs `operation` (on a pool thread) and reads its reply.
    static SubmissionOutcome run(WalletEngine* engine, Operation operation, const QJsonObject& request);

    // A request as comparable text, for holding back one whose outcome is
    // unknown.
    static QString requestKey(const QJsonObject& request);

    // Nothing handed back at all: unknown.
    SubmissionOutcome() = default;
    // The bridge's reply to a sending operation and the engine's failure
    // text for it.
    SubmissionOutcome(const VelmoraWalletBackend::Reply& reply, const QString& errorText);

    Kind kind() const { return outcomeKind; }
    // The runtime answered "ok": true, with or without a usable hash.
    bool answered() const { return runtimeSaidYes; }
    // The runtime's result: empty unless it answered.
    QJsonObject result() const { return runtimeResult; }
    // Not empty exactly when the kind is Sent.
    QString hash() const { return transactionHash; }
    // The failure's text, trimmed; empty unless the kind is Failed.
    QString errorText() const { return failureText; }

    // The most hexadecimal digits of a usable hash: the node's hashes have
    // 64, and twice that leaves room for a longer digest.
    static constexpr int MaxHashDigits = 128;

private:
    Kind outcomeKind = Kind::Unknown;
    bool runtimeSaidYes = false;
    QJsonObject runtimeResult;
    QString transactionHash;
    QString failureText;
};
