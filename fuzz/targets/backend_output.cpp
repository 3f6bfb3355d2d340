// The raw standard output of a runtime backend child, as the bridge picks
// the answer object out of it (log lines before or after included).
#include "FuzzSupport.h"
#include "wallet/VelmoraWalletBackend.h"

#include <QJsonDocument>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::prepareEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray output = FuzzSupport::bytes(data, size);
    const std::optional<QJsonObject> answer = VelmoraWalletBackend::answerFromOutput(output);
    // Output that is one JSON object is that answer, whatever else holds.
    const QJsonDocument whole = QJsonDocument::fromJson(output.trimmed());
    if (whole.isObject() && (!answer || *answer != whole.object()))
        FuzzSupport::fail("output that is one JSON object was not taken as the answer");
    if (whole.isArray() && answer)
        FuzzSupport::fail("output that is one JSON array gave an answer");
    return 0;
}
