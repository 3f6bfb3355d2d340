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
                                                    VelmoraWalletBackend::LocalFailure*);

    // Runs `operation` (on a pool thread) and returns its result, failure
    // text and failure kind as one object, which a QFutureWatcher<QJsonObject>
    // can carry back to the screen.
    static QJsonObject run(WalletEngine* engine, Operation operation, const QJsonObject& request);

    // A request as comparable text, for holding back one whose outcome is
    // unknown.
    static QString requestKey(const QJsonObject& request);

    // Reads what run() returned; anything else (nothing handed back at all)
    // is unknown.
    explicit SubmissionOutcome(const QJsonObject& carried);

    Kind kind() const { return outcomeKind; }
    // The runtime answered "ok": true, with or without a usable hash.
    bool answered() const { return runtimeSaidYes; }
    // The runtime's result: empty unless it answered.
    QJsonObject result() const { return runtimeResult; }
    // Not empty exactly when the kind is Sent.
    QString hash() const { return transactionHash; }
    // The failure's text, trimmed; empty unless the kind is Failed.
    QString errorText() const { return failureText; }

private:
    Kind outcomeKind = Kind::Unknown;
    bool runtimeSaidYes = false;
    QJsonObject runtimeResult;
    QString transactionHash;
    QString failureText;
};
