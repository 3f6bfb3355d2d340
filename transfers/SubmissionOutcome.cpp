#include "transfers/SubmissionOutcome.h"

#include "wallet/WalletEngine.h"

#include <QJsonDocument>
#include <QJsonValue>

namespace {

const QString kResultKey = QStringLiteral("result");
const QString kErrorTextKey = QStringLiteral("errorText");
const QString kLocalFailureKey = QStringLiteral("localFailure");

} // namespace

QJsonObject SubmissionOutcome::run(WalletEngine* engine, Operation operation, const QJsonObject& request)
{
    QString errorText;
    VelmoraWalletBackend::LocalFailure failure = VelmoraWalletBackend::LocalFailure::RuntimeAnswer;
    const QJsonObject result = (engine->*operation)(request, &errorText, &failure);
    return QJsonObject{
        {kResultKey, result}, {kErrorTextKey, errorText}, {kLocalFailureKey, static_cast<int>(failure)}};
}

QString SubmissionOutcome::requestKey(const QJsonObject& request)
{
    return QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
}

SubmissionOutcome::SubmissionOutcome(const QJsonObject& carried)
{
    using Failure = VelmoraWalletBackend::LocalFailure;
    const QJsonValue failureValue = carried.value(kLocalFailureKey);
    if (!failureValue.isDouble())
        return;
    const QString text = carried.value(kErrorTextKey).toString().trimmed();
    switch (static_cast<Failure>(failureValue.toInt())) {
    case Failure::NoInterpreter:
    case Failure::NotStarted:
        outcomeKind = Kind::Failed;
        failureText = text;
        return;
    case Failure::TimedOut:
    case Failure::AnswerTooLarge:
    case Failure::InvalidResponse:
        // The runtime ran, or was stopped while running: it may have sent.
        return;
    case Failure::RuntimeAnswer:
        break;
    default:
        return;
    }
    // The engine hands back a failure text for every failed operation and
    // none for a success, so a runtime answer with a text is its "ok": false.
    if (!carried.value(kErrorTextKey).toString().isEmpty()) {
        outcomeKind = Kind::Failed;
        failureText = text;
        return;
    }
    runtimeSaidYes = true;
    runtimeResult = carried.value(kResultKey).toObject();
    const QJsonValue hash = runtimeResult.value(QStringLiteral("tx_hash"));
    if (hash.isString() && !hash.toString().isEmpty()) {
        outcomeKind = Kind::Sent;
        transactionHash = hash.toString();
    }
}
