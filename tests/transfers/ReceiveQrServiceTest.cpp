// The receive QR service: amounts, payment URIs, the renderer child (run as
// the stand-in runtime's module, with its fault plan for odd answers) and
// saving the image.

#include "EngineTestSupport.h"
#include "ScopedGuards.h"
#include "TestFiles.h"

#include "transfers/ReceiveQrService.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

// Tests the receive-QR service from the outside in four areas: amount normalization and URI
// building, refusals before any child process starts, the renderer child process, and PNG saving.
// A fresh RuntimeKnobs object exists for each test. Tests can plan an answer for the renderer call
// through it, and they read back each recorded call (request, raw input, PYTHONPATH, working
// directory, pid) with callsOf. Rendered images are not decoded. Their module grid is read back
// from the pixels and checked for QR structure: size, quiet zone, finders, timing rows and the
// dark module. Q_DECLARE_METATYPE lets the result status serve as a QTest data column.
Q_DECLARE_METATYPE(ReceiveQrResult::Status)

namespace {

// Every test encodes this address. Expected URIs are built by putting the scheme prefix in front
// of it.
const QString kAddress = QStringLiteral("velm1qpzry9x8gf2tvdw0s3jn54khce6mua7l");

// Overrides interpreter lookup to give an empty path, so generate reaches the no-interpreter
// branch whatever the environment holds.
class NoInterpreterService : public ReceiveQrService
{
public:
    QString resolvePythonInterpreter() const override { return QString(); }
};

// Fills a request field by field. The 512 default is the edge that verifyQrStructure expects in
// the rendering tests that keep it.
ReceiveQrRequest request(const QString& address, const QString& amount = QString(), const QString& memo = QString(),
                         int pixelSize = 512)
{
    ReceiveQrRequest r;
    r.address = address;
    r.amount = amount;
    r.memo = memo;
    r.pixelSize = pixelSize;
    return r;
}

// Builds a fault plan whose action is "raw": the text the renderer call should print, its exit
// code and, only when non-empty, standard error. rendererAnswers later passes the same stdout and
// stderr values straight to parseRendererAnswer. An absent stderr key reads back as an empty
// string there.
QJsonObject rawFault(const QString& stdoutText, const QString& stderrText = QString(), int exitCode = 0)
{
    QJsonObject fault{{QStringLiteral("action"), QStringLiteral("raw")}, {QStringLiteral("stdout"), stdoutText},
                      {QStringLiteral("exit_code"), exitCode}};
    if (!stderrText.isEmpty())
        fault.insert(QStringLiteral("stderr"), stderrText);
    return fault;
}

// Compact JSON has no spaces or line breaks. It builds the renderer answers, and it matches the
// request text the renderer recorded byte for byte.
QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The module grid of a rendered code, read back from the pixels alone: the
// first dark pixel is the top-left finder's corner, its dark run is seven
// modules, and the first dark row ends at the top-right finder's edge.
struct Grid
{
    // An origin of -1 means no dark pixel was found. module is the width of one module in pixels.
    int originX = -1;
    int originY = -1;
    int module = 0;
    int size = 0; // modules per side
    QImage image;

    // Samples the centre pixel of a module, with a gray level below 128 counted as dark. Example:
    // origin (32,32) and module 8 give row 0, column 1 at x = 32 + 8 + 4 = 44, y = 36.
    bool dark(int row, int col) const
    {
        const int x = originX + col * module + module / 2;
        const int y = originY + row * module + module / 2;
        return qGray(image.pixel(x, y)) < 128;
    }
};

// Converting to RGB32 lets pixel() return a colour for any source format, such as the grayscale
// images from the renderer. Example for a version 1 code with 8-pixel modules at origin 32: the
// dark run is 56 pixels, so module = 8. The last dark pixel on that row is 199, so size = (199 -
// 32 + 1) / 8 = 21.
Grid readGrid(const QImage& source)
{
    Grid grid;
    grid.image = source.convertToFormat(QImage::Format_RGB32);
    const QImage& img = grid.image;
    // The break leaves only the inner loop. The originY test in this condition is what stops the
    // row scan once a dark pixel is found.
    for (int y = 0; y < img.height() && grid.originY < 0; ++y) {
        for (int x = 0; x < img.width(); ++x) {
            if (qGray(img.pixel(x, y)) < 128) {
                grid.originX = x;
                grid.originY = y;
                break;
            }
        }
    }
    // An all-light image comes back with module 0 and size 0, which verifyQrStructure reports as
    // "no dark module found".
    if (grid.originY < 0)
        return grid;
    int run = 0;
    while (grid.originX + run < img.width() && qGray(img.pixel(grid.originX + run, grid.originY)) < 128)
        ++run;
    // Integer division: a 57-pixel run still gives 8.
    grid.module = run / 7;
    int last = grid.originX;
    for (int x = grid.originX; x < img.width(); ++x) {
        if (qGray(img.pixel(x, grid.originY)) < 128)
            last = x;
    }
    // The module guard avoids dividing by zero when the first dark run is shorter than seven
    // pixels.
    grid.size = grid.module > 0 ? (last - grid.originX + 1) / grid.module : 0;
    return grid;
}

// Whether the 7x7 block at (top, left) and its light separator (inside the
// symbol) form a finder pattern.
bool isFinder(const Grid& grid, int top, int left)
{
    // Checks a 9x9 window: the 7x7 block plus a one-module separator ring. ring is the distance
    // from the block centre (3,3), taking the larger of the row and column offsets. Rings 0 and 1
    // (the centre 3x3) and ring 3 (the border) must be dark. Ring 2 and the separator at ring 4
    // must be light. Example: dr = -1, dc = 2 gives ring 4, which must be light.
    for (int dr = -1; dr <= 7; ++dr) {
        for (int dc = -1; dc <= 7; ++dc) {
            const int row = top + dr;
            const int col = left + dc;
            // Cells outside the symbol are skipped, so a finder at the edge needs its separator
            // only on the inner sides.
            if (row < 0 || col < 0 || row >= grid.size || col >= grid.size)
                continue;
            const int ring = qMax(qAbs(dr - 3), qAbs(dc - 3));
            const bool expected = ring == 0 || ring == 1 || ring == 3;
            if (grid.dark(row, col) != expected)
                return false;
        }
    }
    return true;
}

// QVERIFY and QCOMPARE here return only from this helper. The calling test is still marked failed,
// but it runs on to its next line.
void verifyQrStructure(const QImage& image, int edge)
{
    QVERIFY(!image.isNull());
    QCOMPARE(image.width(), edge);
    QCOMPARE(image.height(), edge);
    const Grid grid = readGrid(image);
    QVERIFY2(grid.module >= 1, "no dark module found");
    // A valid side length is 21 plus a multiple of 4, from 21 (version 1) to 177 (version 40).
    QVERIFY2((grid.size - 21) % 4 == 0 && grid.size >= 21 && grid.size <= 177,
             qPrintable(QStringLiteral("%1 modules per side").arg(grid.size)));
    // A quiet zone of four modules on every side.
    QVERIFY(grid.originX >= 4 * grid.module && grid.originY >= 4 * grid.module);
    // The right and bottom margins are the image edge minus the end of the symbol, origin plus
    // size times module.
    QVERIFY(image.width() - (grid.originX + grid.size * grid.module) >= 4 * grid.module);
    QVERIFY(image.height() - (grid.originY + grid.size * grid.module) >= 4 * grid.module);
    QVERIFY(isFinder(grid, 0, 0));
    QVERIFY(isFinder(grid, 0, grid.size - 7));
    QVERIFY(isFinder(grid, grid.size - 7, 0));
    // The fourth corner must not look like a finder. This catches a grid misread as mirrored or as
    // a plain dark block.
    QVERIFY(!isFinder(grid, grid.size - 7, grid.size - 7));
    // The timing patterns run along row 6 and column 6 between the finders' separators, from index
    // 8 to size - 9. They alternate, dark on even indexes.
    for (int i = 8; i < grid.size - 8; ++i) {
        QCOMPARE(grid.dark(6, i), i % 2 == 0);
        QCOMPARE(grid.dark(i, 6), i % 2 == 0);
    }
    QVERIFY(grid.dark(grid.size - 8, 8)); // the dark module beside the bottom-left finder
}

} // namespace

class ReceiveQrServiceTest : public QObject
{
    Q_OBJECT

private:
    // Owned by the test and rebuilt around each test function, so calls recorded by one test are
    // never seen by another.
    RuntimeKnobs* knobs = nullptr;

private Q_SLOTS:
    // QTest calls init before each test function and, for data-driven tests, before each data row.
    void init() { knobs = new RuntimeKnobs; }
    void cleanup()
    {
        delete knobs;
        knobs = nullptr;
    }

    // A valid amount is ASCII digits, optionally a point and at most nine fraction digits, with
    // outer blanks trimmed. Leading zeros collapse to one integer digit, and trailing fraction
    // zeros and a bare point are dropped: "007.500" gives "7.5". An invalid amount gives an empty
    // string. The 21-digit row shows the result is exact text, not a double.
    void normalizeAmount_data()
    {
        QTest::addColumn<QString>("amount");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("normalized");

        QTest::newRow("empty") << "" << true << "";
        QTest::newRow("blank") << "   " << true << "";
        QTest::newRow("leading and trailing zeros") << "007.500" << true << "7.5";
        QTest::newRow("bare point") << "1." << true << "1";
        QTest::newRow("zero with zero fraction") << "0.000" << true << "0";
        QTest::newRow("zeros only") << "000" << true << "0";
        QTest::newRow("nine fraction digits") << "2.123456789" << true << "2.123456789";
        QTest::newRow("surrounding blanks") << " 12.50 " << true << "12.5";
        QTest::newRow("beyond a double's precision") << "123456789012345678901.000000001" << true
                                                     << "123456789012345678901.000000001";
        QTest::newRow("fraction below zero") << "0.000000001" << true << "0.000000001";
        QTest::newRow("ten fraction digits") << "1.1234567891" << false << "";
        QTest::newRow("leading point") << ".5" << false << "";
        QTest::newRow("plus sign") << "+1" << false << "";
        QTest::newRow("minus sign") << "-1" << false << "";
        QTest::newRow("exponent") << "1e3" << false << "";
        QTest::newRow("decimal comma") << "1,5" << false << "";
        QTest::newRow("two points") << "1.2.3" << false << "";
        QTest::newRow("inner blank") << "1 000" << false << "";
        QTest::newRow("non-ASCII digits") << QString::fromUtf8("\u0661\u0662") << false << "";
        QTest::newRow("trailing line break inside") << QStringLiteral("5\nx") << false << "";
    }
    void normalizeAmount()
    {
        QFETCH(QString, amount);
        QFETCH(bool, valid);
        QFETCH(QString, normalized);

        // ok starts at the opposite of the expected value, so the comparison proves
        // normalizeAmount wrote the flag.
        bool ok = !valid;
        QCOMPARE(ReceiveQrService::normalizeAmount(amount, &ok), normalized);
        QCOMPARE(ok, valid);
        // A null flag is allowed.
        QCOMPARE(ReceiveQrService::normalizeAmount(amount, nullptr), normalized);
    }

    // Rules these rows fix: the address is trimmed, and a blank address gives an empty URI
    // whatever the other fields hold. The amount is trimmed but not normalized here. A memo is
    // trimmed and dropped when blank. Amount comes before memo. The memo is percent-encoded as
    // UTF-8, with spaces as %20 and '%', '&', '=', '#' and '+' escaped.
    void buildPayload_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("memo");
        QTest::addColumn<QString>("uri");

        QTest::newRow("address only") << kAddress << "" << "" << "velmora:" + kAddress;
        QTest::newRow("address trimmed") << "  " + kAddress + "\t" << "" << "" << "velmora:" + kAddress;
        QTest::newRow("blank address") << "   " << "1" << "memo" << "";
        QTest::newRow("amount only") << kAddress << "1.5" << "" << "velmora:" + kAddress + "?amount=1.5";
        QTest::newRow("amount and blank memo") << kAddress << "1.5" << "   " << "velmora:" + kAddress + "?amount=1.5";
        QTest::newRow("memo only") << kAddress << "" << "rent" << "velmora:" + kAddress + "?memo=rent";
        QTest::newRow("amount used as given, trimmed") << kAddress << " 007.50 " << "" << "velmora:" + kAddress + "?amount=007.50";
        QTest::newRow("both, amount first") << kAddress << "2" << "  rent  " << "velmora:" + kAddress + "?amount=2&memo=rent";
        // Example: space becomes %20, '&' becomes %26, '=' becomes %3D and '#' becomes %23.
        QTest::newRow("delimiters and blanks") << kAddress << "" << "a b&c=d#e" << "velmora:" + kAddress + "?memo=a%20b%26c%3Dd%23e";
        QTest::newRow("non-ASCII as UTF-8") << kAddress << "" << QString::fromUtf8("caf\u00e9 \u20ac") << "velmora:" + kAddress + "?memo=caf%C3%A9%20%E2%82%AC";
        // A percent sign is the user's own, not the start of an escape.
        QTest::newRow("percent escapes kept literal") << kAddress << "" << "100%25 %41" << "velmora:" + kAddress + "?memo=100%2525%20%2541";
        // A '%' with nothing after it is escaped as %25 as well.
        QTest::newRow("lone percent") << kAddress << "" << "50%" << "velmora:" + kAddress + "?memo=50%25";
        // A bare '+' would read back as a space in a form decoder.
        QTest::newRow("plus sign") << kAddress << "" << "50% + tip" << "velmora:" + kAddress + "?memo=50%25%20%2B%20tip";
    }

    // The memo as a payer's URL library reads it: Python's form decoder
    // (parse_qsl, which turns '+' into a space) and its plain unquote.
    void memoReadsBackInPayerLibraries_data()
    {
        QTest::addColumn<QString>("memo");
        QTest::newRow("plus between blanks") << "50% + tip";
        QTest::newRow("plus and delimiters") << "a+b=c&d";
        QTest::newRow("plus next to non-ASCII") << QString::fromUtf8("caf\u00e9+\u20ac");
        QTest::newRow("escape-like text") << "%2B+%20";
    }
    // Passes the URI as argv[1] to a Python child. The script takes the query after the first '?'
    // and reads the memo two ways: through parse_qsl, and through a raw split on '&' and the first
    // '=' followed by unquote. It prints both as JSON. The raw split works only because '&' and
    // '=' inside the memo are escaped. Both readings must equal the memo; these rows have no outer
    // blanks to trim.
    void memoReadsBackInPayerLibraries()
    {
        QFETCH(QString, memo);
        const QString uri = ReceiveQrService::buildPayload(request(kAddress, "1", memo));
        const QString script = QStringLiteral(
            "import json, sys, urllib.parse\n"
            "query = sys.argv[1].split('?', 1)[1]\n"
            "form = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))['memo']\n"
            "raw = dict(p.split('=', 1) for p in query.split('&'))['memo']\n"
            "print(json.dumps({'form': form, 'unquoted': urllib.parse.unquote(raw)}))\n");
        QProcess python;
        python.start(TestEnvironment::python(), {QStringLiteral("-c"), script, uri});
        // Waits at most 30 seconds for the interpreter.
        QVERIFY(python.waitForFinished(30000));
        QCOMPARE(python.exitCode(), 0);
        const QJsonObject read = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
        QCOMPARE(read.value(QStringLiteral("form")).toString(), memo);
        QCOMPARE(read.value(QStringLiteral("unquoted")).toString(), memo);
    }
    void buildPayload()
    {
        QFETCH(QString, address);
        QFETCH(QString, amount);
        QFETCH(QString, memo);
        QFETCH(QString, uri);

        const QString built = ReceiveQrService::buildPayload(request(address, amount, memo));
        QCOMPARE(built, uri);
        // Rows with an empty URI or a blank memo have no memo item to read back. The guard also
        // means a '?' is present, so the offset after it is a real position.
        if (!uri.isEmpty() && !memo.trimmed().isEmpty()) {
            // The memo reads back exactly as typed (trimmed).
            const QUrlQuery back(built.mid(built.indexOf(QLatin1Char('?')) + 1));
            QCOMPARE(back.queryItemValue(QStringLiteral("memo"), QUrl::FullyDecoded), memo.trimmed());
        }
    }

    // The address check comes before the amount check: a blank address with "abc" reports
    // MissingAddress, not InvalidAmount. The no-digit-before-dot detail applies only when the
    // fraction has at most nine digits. " . " is trimmed to a lone point and counts as one.
    // ".0000000001" has ten digits and gets the general detail.
    void refusedBeforeRendering_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<ReceiveQrResult::Status>("status");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("details");

        const QString missing = QStringLiteral("Select a wallet to generate a receive QR.");
        const QString missingDetails = QStringLiteral("The receive screen does not have an address to encode yet.");
        const QString invalid = QStringLiteral("Enter a valid amount to include it in the QR.");
        const QString invalidDetails = QStringLiteral("Amounts must be decimal VLM values with up to 9 fractional digits.");
        QTest::newRow("no address") << "" << "" << ReceiveQrResult::MissingAddress << missing << missingDetails;
        QTest::newRow("blank address, invalid amount")
            << "  " << "abc" << ReceiveQrResult::MissingAddress << missing << missingDetails;
        // It has a dot and decimals: what it lacks is the digit before the dot.
        const QString noDigit = QStringLiteral("Amounts must have a digit before the dot, such as 0.5.");
        QTest::newRow("leading point")
            << kAddress << ".5" << ReceiveQrResult::InvalidAmount << invalid << noDigit;
        QTest::newRow("lone point") << kAddress << " . " << ReceiveQrResult::InvalidAmount << invalid
                                    << noDigit;
        QTest::newRow("leading point, ten fraction digits")
            << kAddress << ".0000000001" << ReceiveQrResult::InvalidAmount << invalid << invalidDetails;
        QTest::newRow("ten fraction digits")
            << kAddress << "0.0000000001" << ReceiveQrResult::InvalidAmount << invalid << invalidDetails;
    }
    void refusedBeforeRendering()
    {
        QFETCH(QString, address);
        QFETCH(QString, amount);
        QFETCH(ReceiveQrResult::Status, status);
        QFETCH(QString, summary);
        QFETCH(QString, details);

        // A default service with no planned fault, so any renderer start would show up in the
        // knobs' call list.
        const ReceiveQrResult result = ReceiveQrService().generate(request(address, amount));
        QCOMPARE(result.status, status);
        QCOMPARE(result.errorSummary, summary);
        QCOMPARE(result.errorDetails, details);
        QVERIFY(result.payload.isEmpty());
        QVERIFY(result.image.isNull());
        QVERIFY(knobs->calls().isEmpty()); // no renderer was started
    }

    void rendererUnavailableKeepsThePayload()
    {
        // Even without a renderer the result carries a payload. The amount is normalized first
        // ("007.50" becomes 7.5), unlike a direct buildPayload call, and the address and memo are
        // trimmed.
        const ReceiveQrResult result = NoInterpreterService().generate(request(" " + kAddress, "007.50", " hi "));
        QCOMPARE(result.status, ReceiveQrResult::RendererUnavailable);
        QCOMPARE(result.errorSummary, QStringLiteral("QR renderer unavailable in this build."));
        QCOMPARE(result.errorDetails, QStringLiteral("No Python interpreter was found for the bundled wallet runtime."));
        QCOMPARE(result.payload, "velmora:" + kAddress + "?amount=7.5&memo=hi");
        QVERIFY(result.image.isNull());
        QVERIFY(knobs->calls().isEmpty());
    }

    // Requested sizes below 128 are raised to 128, so a 64 request gives a 128-pixel image.
    void realRenderIsAQrCode_data()
    {
        QTest::addColumn<QString>("memo");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<int>("edge");

        QTest::newRow("short URI at 512") << "" << 512 << 512;
        QTest::newRow("long memo, larger version") << QString(300, QLatin1Char('m')) << 512 << 512;
        QTest::newRow("small request raised to 128") << "" << 64 << 128;
    }
    void realRenderIsAQrCode()
    {
        QFETCH(QString, memo);
        QFETCH(int, pixelSize);
        QFETCH(int, edge);

        const ReceiveQrResult result = ReceiveQrService().generate(request(kAddress, "1.5", memo, pixelSize));
        QVERIFY2(result.status == ReceiveQrResult::Success, qPrintable(result.errorSummary + " / " + result.errorDetails));
        QVERIFY(result.errorSummary.isEmpty());
        // The expected payload uses "1.5", which normalization leaves unchanged, so buildPayload
        // and generate agree.
        QCOMPARE(result.payload, ReceiveQrService::buildPayload(request(kAddress, "1.5", memo)));
        verifyQrStructure(result.image, edge);
        // 21 + 4 * 5 = 41 modules is version 6, so the 300-byte memo must push the symbol past
        // that.
        if (!memo.isEmpty())
            QVERIFY(readGrid(result.image).size > 21 + 4 * 5); // 300 bytes need more than version 6
    }

    void requestReachesTheRenderer_data()
    {
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<int>("sent");

        QTest::newRow("64 raised") << 64 << 128;
        QTest::newRow("128 kept") << 128 << 128;
        QTest::newRow("512 kept") << 512 << 512;
        QTest::newRow("negative raised") << -5 << 128;
    }
    // The sent column is the pixel size after raising: anything below 128, including negative
    // values, becomes 128. PYTHONPATH "/a::/b" checks that the empty entry is dropped and that the
    // runtime's python and sdk/python directories come first.
    void requestReachesTheRenderer()
    {
        QFETCH(int, pixelSize);
        QFETCH(int, sent);

        EnvGuard pythonPath("PYTHONPATH");
        pythonPath.set(QStringLiteral("/a::/b"));
        const ReceiveQrResult result = ReceiveQrService().generate(request(kAddress, "3", "x y", pixelSize));
        QCOMPARE(result.status, ReceiveQrResult::Success);

        const QList<QJsonObject> calls = knobs->callsOf(QStringLiteral("wallet_qr"));
        QCOMPARE(calls.size(), 1);
        const QJsonObject sentRequest = calls.first().value(QStringLiteral("request")).toObject();
        // QJsonObject keeps its keys sorted, so this pins the request to exactly these two keys.
        QCOMPARE(sentRequest.keys(), (QStringList{QStringLiteral("payload"), QStringLiteral("pixel_size")}));
        QCOMPARE(sentRequest.value(QStringLiteral("payload")).toString(), "velmora:" + kAddress + "?amount=3&memo=x%20y");
        QCOMPARE(sentRequest.value(QStringLiteral("pixel_size")).toInt(), sent);
        // One compact object, as the renderer received it.
        QCOMPARE(calls.first().value(QStringLiteral("raw")).toString(), compact(sentRequest));
        const QString root = QDir(TestEnvironment::runtimeRoot()).absolutePath();
        QCOMPARE(calls.first().value(QStringLiteral("pythonpath")).toString(),
                 root + "/python:" + root + "/sdk/python:/a:/b");
        // Started in the runtime tree, not wherever the wallet runs from.
        QCOMPARE(QFileInfo(calls.first().value(QStringLiteral("cwd")).toString()).canonicalFilePath(),
                 QFileInfo(root).canonicalFilePath());
        // Only the 128 rows compare the returned width.
        if (sent == 128)
            QCOMPARE(result.image.width(), 128);
    }

    // The working directory is moved to an unrelated temporary folder, and the repo-root variable
    // names that folder, so neither can supply paths. The PYTHONPATH rows show the filtering:
    // "/a::/b:c" keeps "/a:/b", dropping the empty and relative entries. ".:" leaves nothing, and
    // then the variable is removed rather than set empty. PYTHONSAFEPATH=1 keeps Python from
    // putting the script or working directory on sys.path.
    void environmentWithoutSourceTree()
    {
        QTemporaryDir elsewhere(TestEnvironment::tempDir() + QStringLiteral("/cwd-XXXXXX"));
        QVERIFY(elsewhere.isValid());
        CwdGuard cwd(elsewhere.path());
        EnvGuard root("VELMORA_REPO_ROOT");
        root.set(elsewhere.path()); // does not qualify: ignored
        EnvGuard pythonPath("PYTHONPATH");
        // An empty or relative entry would name the child's working directory.
        pythonPath.set(QStringLiteral("/a::/b:c"));
        QCOMPARE(ReceiveQrService().baseEnvironment().value(QStringLiteral("PYTHONPATH")), QStringLiteral("/a:/b"));
        pythonPath.set(QStringLiteral(".:"));
        QVERIFY(!ReceiveQrService().baseEnvironment().contains(QStringLiteral("PYTHONPATH")));
        pythonPath.unset();
        QVERIFY(!ReceiveQrService().baseEnvironment().contains(QStringLiteral("PYTHONPATH")));
        QCOMPARE(ReceiveQrService().baseEnvironment().value(QStringLiteral("PYTHONSAFEPATH")), QStringLiteral("1"));
    }

    // The renderer starts in the runtime root: a "velmora" package at the
    // root's top, outside "python/", is not the runtime's and never runs.
    void plantedModuleInTheWorkingDirectoryDoesNotRun()
    {
        QTemporaryDir tree(TestEnvironment::tempDir() + QStringLiteral("/root-XXXXXX"));
        QVERIFY(tree.isValid());
        const QString real = QDir(TestEnvironment::runtimeRoot()).absolutePath();
        QVERIFY(QFile::link(real + QStringLiteral("/python"), tree.filePath(QStringLiteral("python"))));
        QVERIFY(QFile::link(real + QStringLiteral("/sdk"), tree.filePath(QStringLiteral("sdk"))));
        const QString marker = tree.filePath(QStringLiteral("planted-ran"));
        // A line of Python that creates the marker file. encodeName gives the path in the local
        // 8-bit encoding for the byte array.
        const QByteArray mark = "open('" + QFile::encodeName(marker) + "', 'w').write('ran')\n";
        TestFiles::writeBytes(tree.filePath(QStringLiteral("velmora/__init__.py")), mark);
        TestFiles::writeBytes(tree.filePath(QStringLiteral("velmora/wallet_qr.py")), mark);
        EnvGuard root("VELMORA_REPO_ROOT");
        root.set(tree.path());

        const ReceiveQrResult result = ReceiveQrService().generate(request(kAddress));
        QCOMPARE(result.status, ReceiveQrResult::Success);
        const QList<QJsonObject> calls = knobs->callsOf(QStringLiteral("wallet_qr"));
        QCOMPARE(calls.size(), 1);
        QCOMPARE(QFileInfo(calls.first().value(QStringLiteral("cwd")).toString()).canonicalFilePath(),
                 QFileInfo(tree.path()).canonicalFilePath());
        QVERIFY2(!QFileInfo::exists(marker), "the planted module ran");
    }

    // A recognised error_kind of dependency_missing maps to DependencyMissing, and any other kind
    // maps to RenderFailed. Summary and details are taken only when they are strings; otherwise
    // the summary falls back to "QR generation failed." and the details are empty. ok must be JSON
    // true, so the text "true" or an absent ok both fail. Output that is not a single JSON object
    // is invalid. Its details come from the trimmed standard error, or from the trimmed standard
    // output when standard error is empty.
    void rendererAnswers_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<ReceiveQrResult::Status>("status");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("details");

        const QString invalid = QStringLiteral("The QR renderer returned an invalid response.");
        const QString badPng = QStringLiteral("The QR renderer did not return a valid PNG.");
        const QString badPngDetails = QStringLiteral("The helper process completed, but the image payload could not be decoded.");
        const QString fallback = QStringLiteral("QR generation failed.");
        const auto answer = [](const QJsonObject& o) { return compact(o); };

        QTest::newRow("dependency missing")
            << rawFault(answer({{"ok", false}, {"error_kind", "dependency_missing"}, {"error_summary", "No zlib."},
                                {"error_details", "Rebuild Python."}}))
            << ReceiveQrResult::DependencyMissing << "No zlib." << "Rebuild Python.";
        QTest::newRow("another kind")
            << rawFault(answer({{"ok", false}, {"error_kind", "payload_too_long"}, {"error_summary", "Too long."},
                                {"error_details", "d"}}))
            << ReceiveQrResult::RenderFailed << "Too long." << "d";
        QTest::newRow("no kind, no texts") << rawFault(answer({{"ok", false}})) << ReceiveQrResult::RenderFailed << fallback << "";
        QTest::newRow("summary not a string")
            << rawFault(answer({{"ok", false}, {"error_kind", "dependency_missing"}, {"error_summary", 5}}))
            << ReceiveQrResult::DependencyMissing << fallback << "";
        QTest::newRow("ok as text is no success")
            << rawFault(answer({{"ok", "true"}, {"error_summary", "s"}})) << ReceiveQrResult::RenderFailed << "s" << "";
        QTest::newRow("ok absent") << rawFault(answer({{"png_base64", "iVBORw0KGgo="}})) << ReceiveQrResult::RenderFailed << fallback << "";
        QTest::newRow("array, with standard error")
            << rawFault(QStringLiteral(" [] \n"), QStringLiteral("  trace  ")) << ReceiveQrResult::RenderFailed << invalid << "trace";
        QTest::newRow("not JSON, no standard error")
            << rawFault(QStringLiteral("  not json \n")) << ReceiveQrResult::RenderFailed << invalid << "not json";
        QTest::newRow("nothing at all") << rawFault(QString()) << ReceiveQrResult::RenderFailed << invalid << "";
        // Any text before the object makes the whole output invalid. The details keep the full
        // output, inner line break included.
        QTest::newRow("log line before the object")
            << rawFault(QStringLiteral("INFO starting\n{\"ok\":true}")) << ReceiveQrResult::RenderFailed << invalid
            << "INFO starting\n{\"ok\":true}";
        // With ok true, bad Base64, an empty string, non-PNG bytes and a missing key all give the
        // same bad-PNG pair.
        QTest::newRow("not Base64") << rawFault(answer({{"ok", true}, {"png_base64", "!!!not base64!!!"}}))
                                    << ReceiveQrResult::RenderFailed << badPng << badPngDetails;
        QTest::newRow("empty image text") << rawFault(answer({{"ok", true}, {"png_base64", ""}}))
                                          << ReceiveQrResult::RenderFailed << badPng << badPngDetails;
        QTest::newRow("Base64 of no PNG") << rawFault(answer({{"ok", true}, {"png_base64", "aGVsbG8gd29ybGQ="}}))
                                          << ReceiveQrResult::RenderFailed << badPng << badPngDetails;
        QTest::newRow("no image key") << rawFault(answer({{"ok", true}})) << ReceiveQrResult::RenderFailed << badPng << badPngDetails;
        // The receive tab shows both texts: each is cut to 4 KiB of UTF-8.
        const QString marker = QStringLiteral("\n[cut at 4 KiB]");
        // The marker is 15 ASCII bytes, so 4081 one-byte characters plus the marker fill exactly
        // 4096 bytes.
        QTest::newRow("1 MiB on standard error")
            << rawFault(QString(), QString(1024 * 1024, QLatin1Char('e'))) << ReceiveQrResult::RenderFailed << invalid
            << QString(4081, QLatin1Char('e')) + marker;
        // The euro sign is 3 bytes in UTF-8. 1360 of them take 4080 bytes, plus 15 for the marker
        // gives 4095. One more would reach 4098, so the cut falls on a whole character below the
        // limit.
        QTest::newRow("long texts in the answer")
            << rawFault(answer({{"ok", false}, {"error_summary", QString(5000, QLatin1Char('s'))},
                                {"error_details", QString(3000, QChar(0x20ac))}}))
            << ReceiveQrResult::RenderFailed << QString(4081, QLatin1Char('s')) + marker
            << QString(1360, QChar(0x20ac)) + marker;
        // A non-zero exit code and text on standard error do not fail a render that otherwise
        // produced a valid answer.
        QTest::newRow("diagnostics on standard error, exit code 3")
            << QJsonObject{{"action", "exit_code"}, {"exit_code", 3}, {"stderr", "warning: slow font cache\n"}}
            << ReceiveQrResult::Success << "" << "";
    }
    void rendererAnswers()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(ReceiveQrResult::Status, status);
        QFETCH(QString, summary);
        QFETCH(QString, details);

        // The plan is keyed by the renderer module's name, so it applies to this test's single
        // renderer call.
        knobs->plan(QStringLiteral("wallet_qr"), fault);
        const ReceiveQrResult result = ReceiveQrService().generate(request(kAddress, "1"));
        QCOMPARE(result.status, status);
        QCOMPARE(result.errorSummary, summary);
        QCOMPARE(result.errorDetails, details);
        QCOMPARE(result.payload, "velmora:" + kAddress + "?amount=1");
        // An image is returned only on success.
        QCOMPARE(result.image.isNull(), status != ReceiveQrResult::Success);
        if (status == ReceiveQrResult::Success)
            verifyQrStructure(result.image, 512);

        // The same answer read without a process gives the same result.
        if (fault.value(QStringLiteral("action")).toString() == QLatin1String("raw")) {
            // Raw faults are replayed through parseRendererAnswer with the same bytes, showing
            // that the parsed text alone decides the result. The exit-code row has no stdout text
            // and is skipped.
            const ReceiveQrResult parsed = ReceiveQrService::parseRendererAnswer(
                fault.value(QStringLiteral("stdout")).toString().toUtf8(),
                fault.value(QStringLiteral("stderr")).toString().toUtf8(), result.payload);
            QCOMPARE(parsed.status, status);
            QCOMPARE(parsed.errorSummary, summary);
            QCOMPARE(parsed.errorDetails, details);
            QCOMPARE(parsed.payload, result.payload);
        }
    }

    void interpreterWithoutZlib()
    {
        // A fixture interpreter: the real one with zlib made unimportable.
        QTemporaryDir dir(TestEnvironment::tempDir() + QStringLiteral("/py-XXXXXX"));
        QVERIFY(dir.isValid());
        const QString script = dir.filePath(QStringLiteral("python-without-zlib"));
        // The wrapper is named as the interpreter. Setting sys.modules["zlib"] to None makes any
        // import of zlib raise ImportError. The wrapper then runs the renderer module as __main__
        // and passes none of its own arguments on.
        TestFiles::writeBytes(script,
                              "#!/bin/sh\nexec " + TestEnvironment::python().toUtf8()
                                  + " -c 'import sys, runpy; sys.modules[\"zlib\"] = None; "
                                    "runpy.run_module(\"velmora.wallet_qr\", run_name=\"__main__\")'\n",
                              true);
        EnvGuard python("VELMORA_WALLET_PYTHON");
        python.set(script);

        // The address-only request gives a payload with no query, as checked below.
        const ReceiveQrResult result = ReceiveQrService().generate(request(kAddress));
        QCOMPARE(result.status, ReceiveQrResult::DependencyMissing);
        QCOMPARE(result.errorSummary, QStringLiteral("The QR renderer needs zlib to write PNG images."));
        QVERIFY(result.errorDetails.contains(QStringLiteral("zlib")));
        QCOMPARE(result.payload, "velmora:" + kAddress);
        QVERIFY(result.image.isNull());
    }

    void rendererThatCannotStart()
    {
        QTemporaryDir dir(TestEnvironment::tempDir() + QStringLiteral("/py-XXXXXX"));
        QVERIFY(dir.isValid());
        // Executable, so the search takes it, but its interpreter line names nothing.
        const QString broken = dir.filePath(QStringLiteral("python"));
        // Starting the process fails because the kernel cannot find the named interpreter. Only
        // the summary text is fixed; the details are whatever the start error reports.
        TestFiles::writeBytes(broken, "#!/nonexistent/interpreter\n", true);
        EnvGuard python("VELMORA_WALLET_PYTHON");
        python.set(broken);

        const ReceiveQrResult result = ReceiveQrService().generate(request(kAddress, "2"));
        QCOMPARE(result.status, ReceiveQrResult::RenderFailed);
        QCOMPARE(result.errorSummary, QStringLiteral("Failed to start the QR renderer."));
        QVERIFY(!result.errorDetails.isEmpty());
        QCOMPARE(result.payload, "velmora:" + kAddress + "?amount=2");

        // A direct call with a path that does not exist gets the same summary, and the given
        // payload "p" is carried into the result unchanged.
        const ReceiveQrResult direct =
            ReceiveQrService().runPythonRenderer(dir.filePath(QStringLiteral("missing")), QStringLiteral("p"), 512);
        QCOMPARE(direct.errorSummary, QStringLiteral("Failed to start the QR renderer."));
        QCOMPARE(direct.payload, QStringLiteral("p"));
    }

    void hungRendererIsKilled()
    {
        // With the hang plan the child never answers, so generate must hit its timeout.
        knobs->plan(QStringLiteral("wallet_qr"), QJsonObject{{QStringLiteral("action"), QStringLiteral("hang")}});
        const ReceiveQrResult result = ReceiveQrService().generate(request(kAddress));
        QCOMPARE(result.status, ReceiveQrResult::RenderFailed);
        QCOMPARE(result.errorSummary, QStringLiteral("Timed out while generating the QR image."));
        QCOMPARE(result.errorDetails,
                 QStringLiteral("The QR helper process did not return a PNG within the expected timeout."));
        QCOMPARE(result.payload, "velmora:" + kAddress);

        const QList<QJsonObject> calls = knobs->callsOf(QStringLiteral("wallet_qr"));
        QCOMPARE(calls.size(), 1);
        // The recorded pid lets the test check, through /proc, that the child no longer exists
        // once generate has returned.
        const qint64 pid = calls.first().value(QStringLiteral("pid")).toInteger();
        QVERIFY(pid > 0);
        QVERIFY2(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)), "the renderer still runs");
    }

    void generationsRunSideBySide()
    {
        // One const service is shared by three threads. The lambdas capture it by reference, which
        // holds because every future's result is awaited before the function returns. i is
        // captured by value, so each run encodes its own amount.
        const ReceiveQrService service;
        QList<QFuture<ReceiveQrResult>> runs;
        for (int i = 0; i < 3; ++i) {
            runs << QtConcurrent::run([&service, i] { return service.generate(request(kAddress, QString::number(i))); });
        }
        for (int i = 0; i < runs.size(); ++i) {
            // Each result is matched to its own index, showing the concurrent runs do not swap
            // payloads.
            const ReceiveQrResult result = runs[i].result();
            QCOMPARE(result.status, ReceiveQrResult::Success);
            QCOMPARE(result.payload, "velmora:" + kAddress + "?amount=" + QString::number(i));
            verifyQrStructure(result.image, 512);
        }
    }

    void savePng()
    {
        QTemporaryDir dir(TestEnvironment::tempDir() + QStringLiteral("/save-XXXXXX"));
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("qr.png"));
        // The target already holds known bytes, so a refused save can be shown to leave it
        // unchanged.
        TestFiles::writeBytes(target, "previous");

        // No image: nothing is touched.
        QString error;
        QVERIFY(!ReceiveQrService::savePng(QImage(), target, &error));
        QCOMPARE(error, QStringLiteral("No QR image is available to save."));
        QCOMPARE(TestFiles::readBytes(target), QByteArray("previous"));
        // A null error pointer is accepted on failure too.
        QVERIFY(!ReceiveQrService::savePng(QImage(), target, nullptr));

        // A white 64x64 image with a single black pixel at (3,4). After reloading, that pixel and
        // its neighbour prove the content was written, not just the size.
        QImage image(64, 64, QImage::Format_Grayscale8);
        image.fill(Qt::white);
        image.setPixel(3, 4, qRgb(0, 0, 0));

        // A regular file where a folder should be.
        TestFiles::writeBytes(dir.filePath(QStringLiteral("blocker")), "x");
        error.clear();
        // The parent path is a regular file, so no file can be created under it. Only the presence
        // of an error text is checked.
        QVERIFY(!ReceiveQrService::savePng(image, dir.filePath(QStringLiteral("blocker/qr.png")), &error));
        QVERIFY(!error.isEmpty());

        // A folder where the file should be: refused, the folder stays.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("taken.png")));
        error.clear();
        QVERIFY(!ReceiveQrService::savePng(image, dir.filePath(QStringLiteral("taken.png")), &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("taken.png"))).isDir());

        // Success replaces the target whole; no temporary file is left beside it.
        error.clear();
        QVERIFY2(ReceiveQrService::savePng(image, target, &error), qPrintable(error));
        QImage back;
        QVERIFY(back.load(target, "PNG"));
        QCOMPARE(back.size(), image.size());
        QCOMPARE(qGray(back.pixel(3, 4)), 0);
        QCOMPARE(qGray(back.pixel(4, 4)), 255);
        // The filter counts files, hidden ones included, but not folders. taken.png is a folder,
        // so exactly qr.png and blocker must remain.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2); // qr.png and blocker
    }
};

VELMORA_TEST_GUILESS_MAIN(ReceiveQrServiceTest)
#include "ReceiveQrServiceTest.moc"
