/*
 * Builds the payment URI for a receive request in-process and hands the drawing to a Python child
 * process, then turns the child's single JSON answer into a ReceiveQrResult. generate() runs its
 * checks in a fixed order (address, amount, interpreter) and only then calls runPythonRenderer().
 * That method writes one compact JSON request to the child's standard input, waits for the child
 * to end and passes both output streams to parseRendererAnswer(). Every failure is built by
 * makeFailure(), and once the URI exists it is carried on every result, success or not. savePng()
 * stands apart and only writes an image already produced.
 */
#include "transfers/ReceiveQrService.h"

#include "rpc/Amount.h"
#include "rpc/BoundedText.h"
#include "wallet/VelmoraWalletBackend.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QProcess>
#include <QSaveFile>
#include <QUrl>
#include <QUrlQuery>

namespace {

// Timeouts in milliseconds: for starting the child, for its whole run, and for the wait after
// kill().
constexpr int kStartWaitMs = 5000;
constexpr int kFinishWaitMs = 15000;
constexpr int kKillWaitMs = 1000;
constexpr int kLeastPixelSize = 128;

// QUrlQuery reads a '%' in a value as the start of an escape it keeps, so a
// memo holding "%41" would reach the payer as "A". Escaping the '%' first
// keeps every character the user typed. QUrlQuery leaves '+' as it is, and
// form decoders (most payers' URL libraries) read a bare '+' as a space, so
// it is escaped too.
QString queryValue(const QString& value)
{
    // '%' must be replaced first, or the '%' of an inserted "%2B" would be escaped again;
    // "50%+tip" becomes "50%25%2Btip".
    QString escaped = value;
    escaped.replace(QLatin1Char('%'), QStringLiteral("%25"));
    escaped.replace(QLatin1Char('+'), QStringLiteral("%2B"));
    return escaped;
}

} // namespace

ReceiveQrService::~ReceiveQrService() = default;

ReceiveQrResult ReceiveQrService::makeFailure(ReceiveQrResult::Status status, const QString& summary,
                                              const QString& details, const QString& payload)
{
    ReceiveQrResult result;
    result.status = status;
    // Both are shown on the receive tab and may be the renderer's own output.
    result.errorSummary = BoundedText::shown(summary);
    result.errorDetails = BoundedText::shown(details);
    result.payload = payload;
    return result;
}

QString ReceiveQrService::normalizeAmount(const QString& amount, bool* ok)
{
    if (ok)
        *ok = false;
    const QString trimmed = amount.trimmed();
    // Blank input is a valid "no amount": ok is true and the empty result leaves the amount item
    // out of the URI.
    if (trimmed.isEmpty()) {
        if (ok)
            *ok = true;
        return QString();
    }
    // The way every amount field of the wallet is written. The amount goes
    // into the payment URI as text, never as base units, so it has no upper
    // bound here.
    if (!Amount::isWellFormed(trimmed))
        return QString();

    // For text past the check, zeros are trimmed as text: "007.2500" gives "7" and "25", so
    // "7.25"; "0.000" keeps the single "0" and drops the empty fraction, giving "0".
    const int point = trimmed.indexOf(QLatin1Char('.'));
    QString integer = point < 0 ? trimmed : trimmed.left(point);
    QString fraction = point < 0 ? QString() : trimmed.mid(point + 1);
    while (integer.size() > 1 && integer.startsWith(QLatin1Char('0')))
        integer.remove(0, 1);
    while (fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);

    if (ok)
        *ok = true;
    return fraction.isEmpty() ? integer : integer + QLatin1Char('.') + fraction;
}

QString ReceiveQrService::buildPayload(const ReceiveQrRequest& request)
{
    const QString address = request.address.trimmed();
    if (address.isEmpty())
        return QString();
    const QString amount = request.amount.trimmed();
    const QString memo = request.memo.trimmed();

    // Empty values add no item, so with neither amount nor memo the URI is a bare
    // "velmora:<address>" with no '?'.
    QUrlQuery query;
    if (!amount.isEmpty())
        query.addQueryItem(QStringLiteral("amount"), queryValue(amount));
    if (!memo.isEmpty())
        query.addQueryItem(QStringLiteral("memo"), queryValue(memo));

    QString uri = QStringLiteral("velmora:%1").arg(address);
    if (!query.isEmpty())
        uri += QLatin1Char('?') + query.query(QUrl::FullyEncoded);
    return uri;
}

ReceiveQrResult ReceiveQrService::generate(const ReceiveQrRequest& request) const
{
    // Checked before the amount, so a missing wallet is reported even when the amount is also bad.
    const QString address = request.address.trimmed();
    if (address.isEmpty()) {
        return makeFailure(ReceiveQrResult::MissingAddress, tr("Select a wallet to generate a receive QR."),
                           tr("The receive screen does not have an address to encode yet."), QString());
    }
    bool amountOk = false;
    const QString amount = normalizeAmount(request.amount, &amountOk);
    if (!amountOk) {
        // ".5" has a dot and decimals: what it lacks is said instead.
        return makeFailure(ReceiveQrResult::InvalidAmount,
                           tr("Enter a valid amount to include it in the QR."),
                           Amount::lacksDigitBeforeDot(request.amount)
                               ? tr("Amounts must have a digit before the dot, such as 0.5.")
                               : tr("Amounts must be decimal VLM values with up to 9 fractional digits."),
                           QString());
    }

    ReceiveQrRequest working;
    working.address = address;
    working.amount = amount;
    working.memo = request.memo.trimmed();
    working.pixelSize = request.pixelSize;
    // Built before the interpreter lookup, so RendererUnavailable and every renderer failure still
    // carry the URI.
    const QString payload = buildPayload(working);

    const QString interpreter = resolvePythonInterpreter();
    if (interpreter.isEmpty()) {
        return makeFailure(ReceiveQrResult::RendererUnavailable, tr("QR renderer unavailable in this build."),
                           tr("No Python interpreter was found for the bundled wallet runtime."), payload);
    }
    return runPythonRenderer(interpreter, payload, working.pixelSize);
}

// Virtual, so a subclass can supply another interpreter; generate() treats an empty string as no
// renderer.
QString ReceiveQrService::resolvePythonInterpreter() const
{
    return VelmoraWalletBackend::findPythonInterpreter();
}

QProcessEnvironment ReceiveQrService::baseEnvironment() const
{
    return VelmoraWalletBackend::runtimeEnvironment(VelmoraWalletBackend::findRepoRoot());
}

ReceiveQrResult ReceiveQrService::runPythonRenderer(const QString& interpreter, const QString& payload,
                                                    int pixelSize) const
{
    QProcess process;
    process.setProgram(interpreter);
    process.setArguments({QStringLiteral("-m"), QStringLiteral("velmora.wallet_qr")});
    process.setProcessEnvironment(baseEnvironment());
    // "-m" puts the working directory first on sys.path: start in a fixed
    // folder so no "velmora/" wherever the wallet was started from runs instead.
    process.setWorkingDirectory(VelmoraWalletBackend::runtimeWorkingDirectory(VelmoraWalletBackend::findRepoRoot()));
    // Keeps the renderer's standard error out of the JSON read from standard output.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(kStartWaitMs))
        return makeFailure(ReceiveQrResult::RenderFailed, tr("Failed to start the QR renderer."),
                           process.errorString(), payload);

    // Sizes below kLeastPixelSize are raised to it: 64 becomes 128, while 512 passes unchanged.
    const QJsonObject request{{QStringLiteral("payload"), payload},
                              {QStringLiteral("pixel_size"), qMax(pixelSize, kLeastPixelSize)}};
    process.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
    // Closing the write channel signals end of input to the child.
    process.closeWriteChannel();

    // waitForFinished() also returns false when the child has already ended, so the state check
    // stops a quick exit from counting as a timeout. The exit code is never examined; only the
    // output decides the result.
    if (!process.waitForFinished(kFinishWaitMs) && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(kKillWaitMs);
        return makeFailure(ReceiveQrResult::RenderFailed, tr("Timed out while generating the QR image."),
                           tr("The QR helper process did not return a PNG within the expected timeout."), payload);
    }

    return parseRendererAnswer(process.readAllStandardOutput(), process.readAllStandardError(), payload);
}

ReceiveQrResult ReceiveQrService::parseRendererAnswer(const QByteArray& standardOutput,
                                                      const QByteArray& standardError, const QString& payload)
{
    const QByteArray out = standardOutput.trimmed();
    const QByteArray err = standardError.trimmed();

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(out, &parseError);
    // Anything but one JSON object fails; the details show standard error when it has text, else
    // the unparsed standard output.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return makeFailure(ReceiveQrResult::RenderFailed, tr("The QR renderer returned an invalid response."),
                           BoundedText::shownUtf8(err.isEmpty() ? out : err), payload);
    }
    const QJsonObject answer = document.object();
    const QJsonValue ok = answer.value(QStringLiteral("ok"));

    // Only a JSON true counts: "ok": 1 or "ok": "true" takes the failure path below.
    if (ok.isBool() && ok.toBool()) {
        const QByteArray encoded = answer.value(QStringLiteral("png_base64")).toString().toLatin1();
        const QByteArray::FromBase64Result decoded =
            QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
        QImage image;
        // Even with ok true, bytes that are empty or do not load as PNG give RenderFailed.
        if (decoded && !decoded.decoded.isEmpty() && image.loadFromData(decoded.decoded, "PNG") && !image.isNull()) {
            ReceiveQrResult result;
            result.status = ReceiveQrResult::Success;
            result.payload = payload;
            result.image = image;
            return result;
        }
        return makeFailure(ReceiveQrResult::RenderFailed, tr("The QR renderer did not return a valid PNG."),
                           tr("The helper process completed, but the image payload could not be decoded."), payload);
    }

    // Only the exact kind "dependency_missing" gets its own status; any other or absent kind is
    // RenderFailed.
    const ReceiveQrResult::Status status =
        answer.value(QStringLiteral("error_kind")).toString() == QLatin1String("dependency_missing")
            ? ReceiveQrResult::DependencyMissing
            : ReceiveQrResult::RenderFailed;
    const QJsonValue summary = answer.value(QStringLiteral("error_summary"));
    // A non-string summary falls back to generic text; missing or non-string details become empty,
    // and the receive tab then shows the summary in their place.
    return makeFailure(status, summary.isString() ? summary.toString() : tr("QR generation failed."),
                       answer.value(QStringLiteral("error_details")).toString(), payload);
}

bool ReceiveQrService::savePng(const QImage& image, const QString& path, QString* errorText)
{
    auto fail = [errorText](const QString& text) {
        if (errorText)
            *errorText = text;
        return false;
    };
    if (image.isNull())
        return fail(tr("No QR image is available to save."));

    // Until commit() the data goes to a temporary file and any existing file at path is untouched;
    // cancelWriting() below discards it.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    if (!image.save(&file, "PNG")) {
        file.cancelWriting();
        return fail(tr("Qt could not encode the QR image as PNG."));
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}
