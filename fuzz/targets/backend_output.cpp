// The raw standard output of a runtime backend child, as the bridge picks
// the answer object out of it (log lines before or after included).
#include "FuzzSupport.h"
#include "rpc/BoundedText.h"
#include "wallet/VelmoraWalletBackend.h"

#include <QJsonDocument>

namespace {

// The lines of the output that are each one whole JSON object with an "ok"
// member; an object without one is a log line.
QList<QJsonObject> answerLines(const QByteArray& output)
{
    QList<QJsonObject> objects;
    for (const QByteArray& line : output.split('\n')) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line.trimmed(), &error);
        if (error.error == QJsonParseError::NoError && document.isObject()
            && document.object().contains(QLatin1String("ok")))
            objects << document.object();
    }
    return objects;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::prepareEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray output = FuzzSupport::bytes(data, size);
    const std::optional<QJsonObject> answer = VelmoraWalletBackend::answerFromOutput(output);
    // A line the bridge logs is counted on its bytes: the excerpt, its size
    // included, must be the one of the text they decode to.
    if (BoundedText::loggedUtf8(output) != BoundedText::logged(QString::fromUtf8(output)))
        FuzzSupport::fail("the log excerpt of raw output differs from the one of its decoded text");
    // Output that is one JSON object is that answer, whatever else holds.
    const QJsonDocument whole = QJsonDocument::fromJson(output.trimmed());
    if (whole.isObject() && (!answer || *answer != whole.object()))
        FuzzSupport::fail("output that is one JSON object was not taken as the answer");
    if (whole.isArray() && answer)
        FuzzSupport::fail("output that is one JSON array gave an answer");
    // Otherwise the answer is the one line that is a whole object carrying
    // "ok", and two such lines are no answer at all.
    if (!whole.isNull())
        return 0;
    const QList<QJsonObject> objects = answerLines(output);
    if (objects.size() == 1 && (!answer || *answer != objects.first()))
        FuzzSupport::fail("the one line that is a whole object with \"ok\" was not taken as the answer");
    if (objects.size() != 1 && answer)
        FuzzSupport::fail("output without exactly one answer line gave an answer");
    return 0;
}
