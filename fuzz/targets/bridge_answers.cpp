// Answers of the runtime's wallet backend, as the bridge reads them from its
// child process: a stand-in interpreter prints the input as the answer. The
// first byte picks the engine operation that reads it ('v' for the address
// check); every answer whose object lacks "ok" true, and an address check's
// answer without its verdict, must leave an error text, and an operation
// that hands back its own error text hands back that one. Whatever answer
// the runtime prints comes back as its own, never as a failure of the bridge.
#include "FuzzSupport.h"
#include "wallet/VelmoraWalletBackend.h"
#include "wallet/WalletEngine.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

WalletEngine* engine = nullptr;

// By the bridge's own rule for picking the answer out of the output. An
// address check must also carry its verdict to have succeeded.
bool answerIsSuccess(const QByteArray& answer, bool addressCheck)
{
    const std::optional<QJsonObject> object = VelmoraWalletBackend::answerFromOutput(answer);
    if (!object || !object->value(QStringLiteral("ok")).toBool())
        return false;
    return !addressCheck
           || object->value(QStringLiteral("result")).toObject().value(QStringLiteral("valid")).isBool();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    FuzzSupport::prepareEnvironment();
    static int argc = 1;
    new QCoreApplication(argc, *argv); // lives as long as the process
    qputenv("VELMORA_WALLET_PYTHON", FuzzSupport::answeringInterpreter(QStringLiteral("backend")).toUtf8());
    engine = new WalletEngine(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray answer = FuzzSupport::bytes(data + 1, size - 1);
    FuzzSupport::setAnswer(answer);
    QString errorText;
    VelmoraWalletBackend::Reply reply;
    switch (data[0] % 5) {
    case 0:
        engine->submitTransaction(QJsonObject{{QStringLiteral("from_address"), QStringLiteral("velm1qqqq")}},
                                  &errorText, &reply);
        if (const std::optional<QJsonObject> printed = VelmoraWalletBackend::answerFromOutput(answer)) {
            if (reply.localFailure != VelmoraWalletBackend::LocalFailure::RuntimeAnswer)
                FuzzSupport::fail("a printed answer came back as a failure of the bridge");
            if (reply.answer != *printed)
                FuzzSupport::fail("a printed answer came back changed");
        } else if (reply.localFailure != VelmoraWalletBackend::LocalFailure::InvalidResponse) {
            FuzzSupport::fail("output without an answer did not come back as an invalid response");
        }
        break;
    case 1:
        engine->fetchTransactionHistory(QJsonObject(), &errorText);
        break;
    case 2:
        engine->transactionDetails(QStringLiteral("0xabc"), &errorText);
        break;
    case 3:
        engine->validateAddress(QStringLiteral("velm1qqqq"), &errorText);
        break;
    default:
        engine->supportedAlgorithms();
        break;
    }
    const QString lastError = engine->lastErrorText();
    const bool succeeded = answerIsSuccess(answer, data[0] % 5 == 3);
    if (!succeeded && lastError.trimmed().isEmpty())
        FuzzSupport::fail("a failed backend answer left no error text");
    if (succeeded && !lastError.isEmpty())
        FuzzSupport::fail("a successful backend answer left an error text", lastError);
    if (data[0] % 5 < 4 && errorText != lastError)
        FuzzSupport::fail("the operation's own error text differs from the engine's", errorText);
    return 0;
}
