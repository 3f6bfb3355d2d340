#include "transfers/SubmissionOutcome.h"

#include "rpc/BoundedText.h"
#include "wallet/WalletEngine.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QStringView>

namespace {

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The hash in the node's form (hexadecimal digits after an optional "0x",
// trimmed, at most MaxHashDigits of them), else empty. Anything else names
// nothing the node can be asked about, and would be put whole into the
// status line, the record and the monitor.
QString usableHash(const QJsonValue& value)
{
    if (!value.isString())
        return QString();
    const QString text = value.toString().trimmed();
    QStringView digits(text);
    if (digits.startsWith(u"0x"))
        digits = digits.mid(2);
    if (digits.isEmpty() || digits.size() > SubmissionOutcome::MaxHashDigits)
        return QString();
    for (const QChar c : digits) {
        if (!isHexDigit(c))
            return QString();
    }
    return text;
}

} // namespace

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
        failureText = BoundedText::shown(errorText.trimmed());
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
        failureText = BoundedText::shown(errorText.trimmed());
        return;
    }
    runtimeSaidYes = true;
    runtimeResult = reply.answer.value(QStringLiteral("result")).toObject();
    transactionHash = usableHash(runtimeResult.value(QStringLiteral("tx_hash")));
    if (!transactionHash.isEmpty())
        outcomeKind = Kind::Sent;
}
