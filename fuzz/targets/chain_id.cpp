// The result of "chain.getChainId" as the chain-id reader takes it, wherever
// a reply puts it.
#include "FuzzSupport.h"
#include "rpc/ChainId.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

void checkId(const QJsonValue& value)
{
    int id = -1;
    if (!ChainId::parse(value, &id))
        return;
    if (id < 0)
        FuzzSupport::fail("a negative chain id was taken");
    // An id that was read reads back the same as a number and as text.
    int again = -1;
    if (!ChainId::parse(QJsonValue(double(id)), &again) || again != id)
        FuzzSupport::fail("a chain id does not read back as a number", QString::number(id));
    again = -1;
    if (!ChainId::parse(QJsonValue(QString::number(id)), &again) || again != id)
        FuzzSupport::fail("a chain id does not read back as text", QString::number(id));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::prepareEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Wrapped in an array so that a bare number or string is a document too.
    const QJsonDocument document = QJsonDocument::fromJson("[" + FuzzSupport::bytes(data, size) + "\n]");
    if (document.isArray())
        FuzzSupport::walkJson(document.array(), 8, checkId);
    return 0;
}
