// Start-up as the user waits for it: from the start of the wallet's process to
// its main window's first paint, with velmora-localnet running on free ports
// it picks (the wallet is pointed at them, so stand-ins already running on the
// build's ports do not matter) and a store of three accounts, encryption off.
// The floor, in the same run and alternating with the wallet, is a bare main
// window program of the same Qt painting its first frame after the two
// runtime calls an open needs (init_store, list_wallets), run back to back.
// Aim 1.5x. The resident memory after the first paint is printed for both, as
// information.
//
// The wallet is started in the environment the benchmark was given, as a user
// starts it: unless VELMORA_WALLET_PYTHON is set there, every interpreter
// search of the start-up is paid. As information it is also started with
// VELMORA_WALLET_PYTHON naming the interpreter the search found, which is the
// one the floor runs.
//
// Usage: app_startup_bench [rounds]

#include "rpc/VelmoraRpcClient.h"
#include "wallet/VelmoraWalletBackend.h"
#include "wallet/WalletEngine.h"

#include "VelmoraBuildConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <optional>
#include <cstdlib>
#include <vector>

#include "bench/BenchSupport.h"

using bench::check;
using bench::median;

namespace {

constexpr int WarmUp = 2;
constexpr int DefaultRounds = 11;

struct Sample
{
    double ms = 0;
    double residentKb = 0;
};

// Starts the program and times it until it reports its first paint; then
// waits for it to end on its own. Nothing when it fails; it is gone then.
std::optional<Sample> timeToFirstPaint(const QString& program, const QStringList& arguments,
                                       const QProcessEnvironment& env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    const auto failed = [&](const char* what) -> std::optional<Sample> {
        process.kill();
        process.waitForFinished(5000);
        std::fprintf(stderr, "%s: %s; its errors:\n%s\n", qPrintable(program), what,
                     process.readAllStandardError().constData());
        return std::nullopt;
    };
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return failed("did not start");
    QByteArray out;
    while (!out.contains('\n')) {
        if (!process.waitForReadyRead(60000))
            return failed("no first paint within a minute");
        out += process.readAllStandardOutput();
    }
    Sample sample;
    sample.ms = timer.nsecsElapsed() / 1e6;
    const QList<QByteArray> words = out.left(out.indexOf('\n')).split(' ');
    if (words.value(0) != "painted")
        return failed("reported something else than its paint");
    sample.residentKb = words.value(1).toDouble();
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return failed("did not end cleanly");
    return sample;
}

} // namespace

int main(int argc, char** argv)
{
    // A private home and data folder before anything reads settings or paths.
    QTemporaryDir scratch;
    check(scratch.isValid(), "temporary folder");
    const QDir base(scratch.path());
    for (const char* sub : {"home", "config", "data", "cache", "wallet"})
        check(base.mkpath(QLatin1String(sub)), "private folders");
    qputenv("HOME", base.filePath(QStringLiteral("home")).toUtf8());
    qputenv("XDG_CONFIG_HOME", base.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", base.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CACHE_HOME", base.filePath(QStringLiteral("cache")).toUtf8());
    qputenv("VELMORA_WALLET_DATA_DIR", base.filePath(QStringLiteral("wallet")).toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("VELMORA_REPO_ROOT"))
        qputenv("VELMORA_REPO_ROOT", QByteArray(VELMORA_SOURCE_DIR) + "/localnet/runtime");
    qunsetenv("VELMORA_RUNTIME_CALL_LOG");
    qunsetenv("VELMORA_RUNTIME_FAULT_PLAN");

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("app_startup_bench"));
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : DefaultRounds;
    // The store set-up below logs its node calls at debug level; that is not what is measured.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    const QString root = VelmoraWalletBackend::findRepoRoot();
    const QString python = VelmoraWalletBackend::findPythonInterpreter();
    check(!root.isEmpty() && !python.isEmpty(), "a runtime root and an interpreter");
    {
        // As an installed runtime has it: compiled once, not on every start.
        QProcess compile;
        compile.setWorkingDirectory(root);
        compile.start(python, {QStringLiteral("-m"), QStringLiteral("compileall"), QStringLiteral("-q"),
                               QDir(root).filePath(QStringLiteral("python")),
                               QDir(root).filePath(QStringLiteral("sdk/python"))});
        check(compile.waitForFinished(120000) && compile.exitCode() == 0, "the runtime's bytecode compiles");
    }

    // The node and pool on free ports; the wallet probe is told where they are.
    QProcess localnet;
    localnet.setProcessChannelMode(QProcess::SeparateChannels);
    localnet.start(QStringLiteral(LOCALNET_PROGRAM), {QStringLiteral("--port"), QStringLiteral("0"),
                                                      QStringLiteral("--pool-port"), QStringLiteral("0")});
    check(localnet.waitForStarted(10000), "velmora-localnet starts");
    const auto stopLocalnet = [&localnet] {
        localnet.terminate();
        if (!localnet.waitForFinished(5000)) {
            localnet.kill();
            localnet.waitForFinished(5000);
        }
    };
    // It says "velmora-localnet listening on <node url>" and then
    // "velmora-localnet pool listening on <pool url>".
    QUrl nodeUrl;
    QUrl poolUrl;
    {
        QByteArray out;
        while (!out.contains("pool listening on ") || !out.endsWith('\n')) {
            if (!localnet.waitForReadyRead(10000)) {
                std::fprintf(stderr, "velmora-localnet did not come up:\n%s\n",
                             localnet.readAllStandardError().constData());
                stopLocalnet();
                return 2;
            }
            out += localnet.readAllStandardOutput();
        }
        for (const QByteArray& line : out.split('\n')) {
            const QUrl url(QString::fromUtf8(line.mid(line.lastIndexOf(' ') + 1)));
            if (line.startsWith("velmora-localnet listening on "))
                nodeUrl = url;
            else if (line.startsWith("velmora-localnet pool listening on "))
                poolUrl = url;
        }
        if (nodeUrl.port() < 1 || poolUrl.port() < 1) {
            std::fprintf(stderr, "velmora-localnet named no ports:\n%s\n", out.constData());
            stopLocalnet();
            return 2;
        }
    }
    const QStringList probeArguments{nodeUrl.toString(), poolUrl.toString()};

    // The store: three accounts, encryption off (the default).
    const QString walletsFile = base.filePath(QStringLiteral("wallet/wallets.json"));
    {
        VelmoraRpcClient client;
        client.setEndpoint(nodeUrl.toString());
        WalletEngine engine(&client);
        bool made = engine.openWallet(walletsFile);
        for (const char* label : {"Main", "Savings", "Mining"})
            made = made && !engine.createAccount(QLatin1String(label), 0).address.isEmpty();
        if (!made || engine.listAccounts().size() != 3) {
            std::fprintf(stderr, "fatal: could not make a store of three accounts\n");
            stopLocalnet();
            return 2;
        }
    }

    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment named = env;
    named.insert(QStringLiteral("VELMORA_WALLET_PYTHON"), python);
    const QStringList floorArguments{python, root, walletsFile, nodeUrl.toString()};
    std::vector<double> project, projectNamed, floor, projectKb, floorKb;
    for (int i = 0; i < WarmUp + rounds; ++i) {
        // Rotate which side goes first, so none always meets the warmer caches.
        Sample runs[3];
        bool ok = true;
        for (int k = 0; k < 3 && ok; ++k) {
            const int side = (i + k) % 3;
            const std::optional<Sample> run =
                side == 1
                    ? timeToFirstPaint(QStringLiteral(FLOOR_PROBE), floorArguments, env)
                    : timeToFirstPaint(QStringLiteral(WALLET_PROBE), probeArguments, side == 0 ? env : named);
            ok = run.has_value();
            if (ok)
                runs[side] = *run;
        }
        if (!ok) {
            stopLocalnet();
            return 2;
        }
        if (i < WarmUp)
            continue;
        project.push_back(runs[0].ms);
        floor.push_back(runs[1].ms);
        projectNamed.push_back(runs[2].ms);
        projectKb.push_back(runs[0].residentKb);
        floorKb.push_back(runs[1].residentKb);
    }
    stopLocalnet();

    std::printf("node %s, interpreter %s, store of 3 accounts\n", qPrintable(nodeUrl.toString()), qPrintable(python));
    std::printf("information, resident memory after the first paint: wallet %.1f MiB, floor %.1f MiB\n",
                median(projectKb) / 1024.0, median(floorKb) / 1024.0);
    std::printf("information, the wallet with VELMORA_WALLET_PYTHON set: %.1f ms, ratio %.3f to the floor\n",
                median(projectNamed), median(projectNamed) / median(floor));
    std::printf("VELMORA_WALLET_PYTHON in the given environment: %s\n",
                env.contains(QStringLiteral("VELMORA_WALLET_PYTHON")) ? "set" : "not set");
    const bench::Figure startup{"process start to the main window's first paint against a bare window plus "
                                "init_store and list_wallets",
                                median(project), median(floor), 1.5, rounds};
    bench::print(startup);
    bench::printWorst({startup});
    return 0;
}
