#include "transfers/SubmissionOutcome.h"

#include "wallet/WalletEngine.h"

#include <QJsonDocument>
#include <QJsonValue>

SubmissionOutcome SubmissionOutcome::run(WalletEngine* engine, Operation operation,
                                         const QJsonObject& request)
{
    QString errorText;
    VelmoraWalletBackend::Reply reply;
    (engine->*operation)(request, &errorText, &reply);
    return SubmissionOutcome(reply, errorText);
}

QString SubmissionOutcome::requestKey(const QJsonObject& request)
{
    return QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
}

SubmissionOutcome::SubmissionOutcome(const VelmoraWalletBackend::Reply& reply, const QString& errorText)
{
    using Failure = VelmoraWalletBackend::LocalFailure;
    // The bridge's kind decides only when the bridge answered; the runtime's
    // answer is read for its "ok" alone, whatever else it carries.
    switch (reply.localFailure) {
    case Failure::NoInterpreter:
    case Failure::NotStarted:
        outcomeKind = Kind::Failed;
        failureText = errorText.trimmed();
        return;
    case Failure::TimedOut:
    case Failure::AnswerTooLarge:
    case Failure::InvalidResponse:
        // The runtime ran, or was stopped while running: it may have sent.
        return;
    case Failure::RuntimeAnswer:
        break;
    }
    const QJsonValue ok = reply.answer.value(QStringLiteral("ok"));
    // Neither yes nor no may come after a broadcast: unknown, like output
    // that cannot be read.
    if (!ok.isBool())
        return;
    if (!ok.toBool()) {
        outcomeKind = Kind::Failed;
        failureText = errorText.trimmed();
        return;
    }
    runtimeSaidYes = true;
    runtimeResult = reply.answer.value(QStringLiteral("result")).toObject();
    const QJsonValue hash = runtimeResult.value(QStringLiteral("tx_hash"));
    if (hash.isString() && !hash.toString().isEmpty()) {
        outcomeKind = Kind::Sent;
        transactionHash = hash.toString();
    }
}
