#pragma once

#include "transfers/ReceiveQrRequest.h"
#include "transfers/ReceiveQrResult.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QProcessEnvironment>
#include <QString>

// Turns a receive request into a payment URI and a QR image of it. The URI is
// built here; the image is drawn by the runtime's renderer module, one child
// Python process per request (one JSON object in, one out). Keeps no state,
// so generations may run at once on pool threads, each with its own child;
// generate() blocks its thread for the interpreter search and the renderer.
class ReceiveQrService
{
    Q_DECLARE_TR_FUNCTIONS(ReceiveQrService)

public:
    virtual ~ReceiveQrService();

    virtual ReceiveQrResult generate(const ReceiveQrRequest& request) const;
    // The interpreter to run, empty when none is found (searched afresh each time).
    virtual QString resolvePythonInterpreter() const;
    // The renderer's environment: the system's, PYTHONPATH led by the runtime tree when one is found.
    virtual QProcessEnvironment baseEnvironment() const;

    ReceiveQrResult runPythonRenderer(const QString& interpreter, const QString& payload, int pixelSize) const;
    // What the renderer's standard output and error mean, once it has ended;
    // the result carries `payload` whatever the answer.
    static ReceiveQrResult parseRendererAnswer(const QByteArray& standardOutput, const QByteArray& standardError,
                                               const QString& payload);

    static ReceiveQrResult makeFailure(ReceiveQrResult::Status status, const QString& summary,
                                       const QString& details, const QString& payload);
    // Empty (valid, no amount) or digits with at most 9 fraction digits, with
    // leading integer zeros and trailing fraction zeros cut. Exact: the text is
    // never converted to a number.
    static QString normalizeAmount(const QString& amount, bool* ok);
    // "velmora:<address>" with the "amount" and "memo" query items; the amount is used as given.
    static QString buildPayload(const ReceiveQrRequest& request);
    // Writes through a safe-save file: the target is replaced only once the whole PNG is written.
    static bool savePng(const QImage& image, const QString& path, QString* errorText);
};
