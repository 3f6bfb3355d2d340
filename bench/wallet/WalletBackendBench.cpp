// One validate_address call through the backend bridge, against the floor of
// starting the same interpreter with "-c pass" in the same environment and
// working directory, measured alternately in one run; aim 1.3x. Also prints how long the
// interpreter search takes with and without VELMORA_WALLET_PYTHON.
//
// The runtime's bytecode is compiled first, as an installed runtime has it:
// with PYTHONDONTWRITEBYTECODE set (as on the shared build machines) every
// bridge call would otherwise compile the bridge's modules anew, which the
// "-c pass" floor never does.

#include "wallet/VelmoraWalletBackend.h"

#include "VelmoraBuildConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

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
    bench::printWorst({bridge});
    return 0;
}
