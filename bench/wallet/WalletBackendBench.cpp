// One validate_address call through the backend bridge, against the floor of
// starting the same interpreter with "-c pass" in the same environment and
// working directory, measured alternately in one run; aim 1.3x. Also prints how long the
// interpreter search takes with and without VELMORA_WALLET_PYTHON.
//
// Reading a runtime's output with a 1 MiB answer line last, against a plain
// scan of the same bytes that finds the last line and parses it with Qt's
// JSON parser: the time within 3x the scan's, and the peak memory the reading
// adds within 1.5x the scan's, which is that of the answer. Two outputs: 60
// MiB of two-byte lines, and one line of 60 MiB, which the bridge logs as an
// excerpt. Peak memory is the kernel's high-water mark of the resident set,
// reset before each read, with the allocator's free memory handed back first.
//
// The runtime's bytecode is compiled first, as an installed runtime has it:
// with PYTHONDONTWRITEBYTECODE set (as on the shared build machines) every
// bridge call would otherwise compile the bridge's modules anew, which the
// "-c pass" floor never does.

#include "wallet/VelmoraWalletBackend.h"

#include "VelmoraBuildConfig.h"

#include <QByteArrayView>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <malloc.h>

#include "bench/BenchSupport.h"

using bench::check;
using bench::median;

namespace {

constexpr int Rounds = 15;
constexpr int WarmUp = 3;

double floorRun(const QString& python, const QString& root)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.setProgram(python);
    process.setArguments({QStringLiteral("-c"), QStringLiteral("pass")});
    process.setProcessEnvironment(VelmoraWalletBackend::runtimeEnvironment(root));
    process.setWorkingDirectory(VelmoraWalletBackend::runtimeWorkingDirectory(root));
    process.start(QIODevice::ReadWrite);
    process.waitForStarted(5000);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    process.readAllStandardOutput();
    process.readAllStandardError();
    return timer.nsecsElapsed() / 1e6;
}

bool projectRun(const VelmoraWalletBackend& backend, double* ms)
{
    QElapsedTimer timer;
    timer.start();
    const QJsonObject answer = backend.call(QStringLiteral("validate_address"),
                                            {{QStringLiteral("address"), QStringLiteral("velm1qpzry9x8gf2tvdw0s3")}},
                                            60000);
    *ms = timer.nsecsElapsed() / 1e6;
    return answer.value(QStringLiteral("ok")).toBool()
           && answer.value(QStringLiteral("result")).toObject().value(QStringLiteral("valid")).toBool();
}

double searchTime(QString* found)
{
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        *found = VelmoraWalletBackend::findPythonInterpreter();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    return median(times);
}

constexpr int OutputRounds = 5;

// The resident set's high-water mark and its size now, in KiB.
qint64 statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression line(QStringLiteral("%1:\\s+(\\d+) kB").arg(QLatin1String(field)));
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

struct Reading
{
    double ms = 0;
    double addedMiB = 0;
    bool answered = false;
};

// Runs `read` once, timing it and taking the peak memory it adds.
template<typename Read>
Reading measure(Read read)
{
    // Freed memory the allocator still holds would serve the read unseen.
    malloc_trim(0);
    bench::check(resetPeak(), "resetting the peak memory through /proc/self/clear_refs");
    const qint64 before = statusKiB("VmRSS");
    QElapsedTimer timer;
    timer.start();
    const std::optional<QJsonObject> answer = read();
    Reading r;
    r.ms = timer.nsecsElapsed() / 1e6;
    r.addedMiB = std::max<qint64>(0, statusKiB("VmHWM") - before) / 1024.0;
    r.answered = answer && answer->value(QStringLiteral("ok")).toBool();
    return r;
}

// What reading the output costs without the bridge's rules: one pass over
// the bytes for the line ends, then the last line through Qt's parser.
std::optional<QJsonObject> plainScan(const QByteArray& output)
{
    const char* const begin = output.constData();
    const char* const end = begin + output.size();
    const char* lastStart = begin;
    const char* lastEnd = begin;
    for (const char* p = begin; p < end;) {
        const void* found = std::memchr(p, '\n', size_t(end - p));
        const char* stop = found ? static_cast<const char*>(found) : end;
        if (stop > p) {
            lastStart = p;
            lastEnd = stop;
        }
        p = stop + 1;
    }
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromRawData(lastStart, lastEnd - lastStart));
    return document.isObject() ? std::optional<QJsonObject>(document.object()) : std::nullopt;
}

// `what` names the lines before the answer, as the figures say it.
std::vector<bench::Figure> outputFigures(const std::string& what, const QByteArray& lines)
{
    const QByteArray answer = QJsonDocument(QJsonObject{
        {QStringLiteral("ok"), true},
        {QStringLiteral("result"), QJsonObject{{QStringLiteral("blob"), QString(1024 * 1024, QLatin1Char('x'))}}}})
                                  .toJson(QJsonDocument::Compact);
    const QByteArray output = lines + answer + '\n';
    // The bridge logs what it ignores; here that goes nowhere, at its cost.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    std::vector<double> projectMs, floorMs, projectMiB, floorMiB;
    for (int i = 0; i < OutputRounds + 1; ++i) {
        const Reading f = measure([&] { return plainScan(output); });
        const Reading p = measure([&] { return VelmoraWalletBackend::answerFromOutput(output); });
        bench::check(f.answered && p.answered, "both readings find the answer");
        if (i == 0)
            continue;
        floorMs.push_back(f.ms);
        projectMs.push_back(p.ms);
        floorMiB.push_back(f.addedMiB);
        projectMiB.push_back(p.addedMiB);
    }
    qInstallMessageHandler(previous);
    std::printf("reading %s (%.0f MiB) and a %.0f MiB answer: bridge %.1f ms, %.1f MiB added at peak; "
                "plain scan %.1f ms, %.1f MiB\n",
                what.c_str(), lines.size() / 1048576.0, answer.size() / 1048576.0, median(projectMs),
                median(projectMiB), median(floorMs), median(floorMiB));
    bench::Figure time{"reading " + what + ", time, against a plain scan", median(projectMs), median(floorMs), 3.0,
                       OutputRounds};
    bench::Figure memory{"reading " + what + ", peak memory added, against a plain scan", median(projectMiB),
                         median(floorMiB), 1.5, OutputRounds};
    memory.unit = "MiB";
    return {time, memory};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("VELMORA_REPO_ROOT"))
        qputenv("VELMORA_REPO_ROOT", QByteArray(VELMORA_SOURCE_DIR) + "/localnet/runtime");
    qunsetenv("VELMORA_RUNTIME_CALL_LOG");
    qunsetenv("VELMORA_RUNTIME_FAULT_PLAN");
    const QString root = VelmoraWalletBackend::findRepoRoot();
    if (root.isEmpty()) {
        std::fprintf(stderr, "no runtime root found\n");
        return 1;
    }

    const QByteArray configured = qgetenv("VELMORA_WALLET_PYTHON");
    qunsetenv("VELMORA_WALLET_PYTHON");
    QString python;
    const double without = searchTime(&python);
    if (python.isEmpty()) {
        std::fprintf(stderr, "no interpreter found\n");
        return 1;
    }
    qputenv("VELMORA_WALLET_PYTHON", configured.isEmpty() ? python.toUtf8() : configured);
    QString named;
    const double with = searchTime(&named);
    std::printf("interpreter search: %.3f ms with VELMORA_WALLET_PYTHON, %.3f ms without (%s)\n", with, without,
                qPrintable(python));

    QProcess compile;
    compile.setWorkingDirectory(root);
    compile.start(named, {QStringLiteral("-m"), QStringLiteral("compileall"), QStringLiteral("-q"),
                          QDir(root).filePath(QStringLiteral("python")),
                          QDir(root).filePath(QStringLiteral("sdk/python"))});
    if (!compile.waitForFinished(120000) || compile.exitCode() != 0) {
        std::fprintf(stderr, "compiling the runtime's bytecode failed\n");
        return 1;
    }

    const VelmoraWalletBackend backend;
    std::vector<double> project, floor;
    for (int i = 0; i < WarmUp + Rounds; ++i) {
        double ms = 0;
        const double f = floorRun(named, root);
        if (!projectRun(backend, &ms)) {
            std::fprintf(stderr, "the bridge call failed\n");
            return 1;
        }
        if (i >= WarmUp) {
            floor.push_back(f);
            project.push_back(ms);
        }
    }
    const bench::Figure bridge{"validate_address through the bridge against a bare interpreter start",
                               median(project), median(floor), 1.3, Rounds};
    bench::print(bridge);
    std::vector<bench::Figure> figures{bridge};
    const std::pair<std::string, QByteArray> outputs[] = {
        {"60 MiB of two-byte lines", QByteArray("a\n").repeated(30 * 1024 * 1024)},
        {"one 60 MiB line", QByteArray(60 * 1024 * 1024, 'a') + '\n'},
    };
    for (const auto& [what, lines] : outputs) {
        for (const bench::Figure& f : outputFigures(what, lines)) {
            bench::print(f);
            figures.push_back(f);
        }
    }
    bench::printWorst(figures);
    return 0;
}
