// The QR renderer's answer, read by the receive QR service from a child
// process: a stand-in "interpreter" prints the input as the answer, so the
// service's own reading (JSON, the Base64 PNG, the failure kinds) gets it as
// it would get the runtime's.
#include "FuzzSupport.h"
#include "transfers/ReceiveQrService.h"

#include <QCoreApplication>

#include <memory>

namespace {

QString& interpreter()
{
    static QString path;
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    FuzzSupport::prepareEnvironment();
    static int argc = 1;
    new QCoreApplication(argc, *argv); // lives as long as the process
    interpreter() = FuzzSupport::answeringInterpreter(QStringLiteral("renderer"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::setAnswer(FuzzSupport::bytes(data, size));
    const ReceiveQrService service;
    const QString payload = QStringLiteral("velmora:velm1qqqq?amount=1.5");
    const ReceiveQrResult result = service.runPythonRenderer(interpreter(), payload, 240);
    if (result.status == ReceiveQrResult::Success) {
        if (result.image.isNull())
            FuzzSupport::fail("a successful render without an image");
    } else {
        if (!result.image.isNull())
            FuzzSupport::fail("a failed render that keeps an image");
        if (result.status != ReceiveQrResult::RenderFailed && result.status != ReceiveQrResult::DependencyMissing)
            FuzzSupport::fail("the renderer's answer gave a status only the request can give");
        if (result.errorSummary.isEmpty())
            FuzzSupport::fail("a failed render without a summary");
    }
    if (result.payload != payload)
        FuzzSupport::fail("the result names another payload");
    return 0;
}
