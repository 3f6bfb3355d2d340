// The dashboard's child processes, run against the command-line and pip
// stand-ins of localnet/bin: the miner (and its worker at the local pool),
// the readiness probe, the installation of the training stack, the training
// worker, and which training controls may be used when.

#include "mining/MiningProcessController.h"

#include "mining/PoolStatsClient.h"

#include "localnet/LocalPool.h"

#include "LogCapture.h"
#include "ScopedGuards.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include "VelmoraBuildConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using Controller = MiningProcessController;

namespace {

// Environment variables the tests set to steer the localnet programs: ending after a while, exit
// code, crash, ignoring terminate, tick interval, pip exit code, a module pip leaves out, and the
// miner's address. init() unsets every one before each test, so a value set by one test or data
// row cannot reach the next.
const char* const kKnobs[] = {"VELMORA_LOCALNET_EXIT_AFTER",  "VELMORA_LOCALNET_EXIT_CODE", "VELMORA_LOCALNET_CRASH",
                              "VELMORA_LOCALNET_IGNORE_TERM", "VELMORA_LOCALNET_TICK_MS",   "VELMORA_LOCALNET_PIP_EXIT",
                              "VELMORA_LOCALNET_PIP_SKIP",    "VELMORA_LOCALNET_MINER_ADDRESS"};

// Import names of the training stack. installStack() makes one empty package per name. The probe
// reads Ready only when every one imports: dropping "torch" with mid(1) already gives
// NotInstalled. pip installs "sentence-transformers" under the import name
// "sentence_transformers".
const QStringList kStack{"torch", "transformers", "peft", "trl", "accelerate", "datasets", "sentence_transformers"};

// Returned by the controller's address callback; tests that need "no account" clear the address
// member instead of changing this.
const QString kAddress = QStringLiteral("velm1qtestminer0000000000000000000000000");

// An absolute folder fixed at build time. init() makes it the whole PATH, and every wrapper
// written by binWith() execs the program of the same name here.
QString standins()
{
    return QStringLiteral(VELMORA_SOURCE_DIR "/localnet/bin");
}

// A failing QVERIFY returns only from this helper and marks the test failed; the caller carries
// on. Permissions end as owner read, write and execute only.
void writeExecutable(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

} // namespace

// init() gives each test slot a fresh pool, a fresh temporary bin folder, an empty runtime folder
// and a PATH holding only the localnet programs. cleanup() tears the objects down in dependency
// order.
class MiningProcessControllerTest : public QObject
{
    Q_OBJECT

private:
    // HTTP server for both the stats client and the localnet programs; the programs find it
    // through VELMORA_LOCALNET_POOL_URL, which init() sets.
    std::unique_ptr<LocalPool> pool;
    // Handed to the controller as a raw pointer, so it must outlive the controller; cleanup()
    // resets the controller first.
    std::unique_ptr<PoolStatsClient> client;
    std::unique_ptr<Controller> controller;
    // Per-test scratch space for wrapper folders, environment records and marker files; removed
    // with everything in it by cleanup().
    std::unique_ptr<QTemporaryDir> bins;
    // Read by the controller's callback each time it is called, so a test clears it before make()
    // to simulate having no account.
    QString address;
    // Every log emission, trimmed and split into single lines, so logged() can match whole lines.
    QStringList lines;
    QList<Controller::Refusal> refusals;
    // Numbers the folders binWith() makes, so each call gets a new one: bins/0, bins/1, and so on.
    int binCount = 0;

    // Changes PATH for this process. The controller's lookups read it when called, so a change
    // between two calls moves where the second one looks.
    void usePath(const QString& path) { TestEnvironment::setVar("PATH", path.toUtf8()); }

    // A folder holding the given stand-ins (wrappers that call them where they live).
    QString binWith(const QStringList& links)
    {
        // The post-increment names the first folder "0" and leaves binCount at 1 for the next
        // call.
        const QString dir = QDir(bins->path()).filePath(QString::number(binCount++));
        QDir().mkpath(dir);
        // A python3 here says it is one of ours, so the stand-ins' own search
        // for the machine's interpreter passes it by.
        for (const QString& name : links)
            writeExecutable(dir + QLatin1Char('/') + name,
                            "#!/bin/sh\n# velmora-localnet: stand-in python wrapper\nexec '" +
                                (standins() + QLatin1Char('/') + name).toUtf8() + "' \"$@\"\n");
        // With an empty list the folder stays empty; used as the whole PATH, it offers nothing to
        // find.
        return dir;
    }

    // Where the tests expect the controller's runtime folder: inside the test data folder. init()
    // deletes it so each test starts with no stack installed.
    QString runtimeDir() const { return QDir(TestEnvironment::dataDir()).filePath(QStringLiteral("uvo-runtime")); }

    // Empty packages are enough for the probe's imports to succeed without any real library. A
    // subset leaves the remaining modules unimportable.
    void installStack(const QStringList& modules = kStack)
    {
        for (const QString& module : modules) {
            QVERIFY(QDir().mkpath(runtimeDir() + QLatin1Char('/') + module));
            QFile init(runtimeDir() + QLatin1Char('/') + module + QStringLiteral("/__init__.py"));
            // Opening write-only creates the empty __init__.py; the file closes when init leaves
            // scope at the end of the iteration.
            QVERIFY(init.open(QIODevice::WriteOnly));
        }
    }

    // Builds a fresh client and controller on the current pool. Call it only after the PATH,
    // address and environment for the test are set, because the address callback and the signal
    // captures are bound here.
    void make()
    {
        client = std::make_unique<PoolStatsClient>(pool->url(), nullptr);
        controller = std::make_unique<Controller>(client.get(), [this] { return address; }, nullptr);
        connect(controller.get(), &Controller::log, this, [this](const QString& text) {
            // One emission can carry several lines. Trimming first drops the trailing newline, so
            // no empty entry is added to lines.
            lines << text.trimmed().split(QLatin1Char('\n'));
        });
        connect(controller.get(), &Controller::refused, this,
                [this](Controller::Refusal reason) { refusals << reason; });
    }

    // Made and probed: the card has its first state.
    void makeProbed()
    {
        // Waiting on the state alone is not enough: the state can leave Checking before the
        // probe's process object is dropped. Waiting for both means no probe is still around when
        // the test continues.
        make();
        controller->detectTrainingReady();
        QTRY_VERIFY(controller->trainState() != Controller::Checking);
        QTRY_VERIFY(!controller->probeProcess());
    }

    bool logged(const QString& line) const { return lines.contains(line); }
    // For lines whose tail varies, such as share counts, error texts or exit codes.
    bool loggedStart(const QString& prefix) const
    {
        for (const QString& l : lines)
            if (l.startsWith(prefix))
                return true;
        return false;
    }

    // Runs one kind of child through the controller until it has done its
    // work: "miner", "probe", "install" or "worker".
    void runChild(const QString& kind)
    {
        // The worker needs the stack in place before the probe, so the card reads Ready when
        // training is toggled.
        if (kind == QLatin1String("worker"))
            installStack();
        // The miner needs no probe. The first accepted share proves the child really ran. Stopping
        // then waits until the controller has dropped the process.
        if (kind == QLatin1String("miner")) {
            make();
            controller->toggleMiner();
            QTRY_VERIFY(loggedStart(QStringLiteral("share 1 accepted")));
            controller->toggleMiner();
            QTRY_VERIFY(!controller->minerProcess());
            return;
        }
        // For "probe", making and probing is the whole run. Installation and the worker both start
        // from a probed card.
        makeProbed();
        if (kind == QLatin1String("install")) {
            controller->installTrainingStack();
            // Checked right after the call: pip starts synchronously. Ready is reached only after
            // pip and the verifying probe that follows it.
            QVERIFY(controller->installProcess());
            QTRY_COMPARE(controller->trainState(), Controller::Ready);
        } else if (kind == QLatin1String("worker")) {
            QCOMPARE(controller->trainState(), Controller::Ready);
            controller->toggleTraining();
            // The worker's own lowercase "joined" line, not the controller's "Joined" line, proves
            // the child reached the pool before it is stopped.
            QTRY_VERIFY(logged(QStringLiteral("joined UVO pool uvo-7 as %1").arg(address)));
            controller->toggleTraining();
            QTRY_VERIFY(!controller->trainingProcess());
        }
    }

    // The exact line the controller logs on starting the worker. Multi-argument arg() fills every
    // %2, so the address appears as both worker id and address. The pool id comes from the list
    // init() serves, and the endpoint is the pool URL plus /api/uvo.
    QString workerCommand() const
    {
        return QStringLiteral("▶ %1/velmora uvo pool train-loop uvo-7 --worker-id %2 --address %2 --endpoint %3/api/uvo")
            .arg(standins(), address, pool->url());
    }

private Q_SLOTS:
    void init()
    {
        // The XXXXXX is replaced by QTemporaryDir with a unique suffix, so parallel or leftover
        // runs do not collide.
        bins = std::make_unique<QTemporaryDir>(TestEnvironment::tempDir() + QStringLiteral("/bin-XXXXXX"));
        QVERIFY(bins->isValid());
        // No program from the machine can be found: only the localnet folder is searched until a
        // test changes PATH.
        usePath(standins());
        for (const char* knob : kKnobs)
            TestEnvironment::unsetVar(knob);
        // Set again after the unset loop above. A short tick keeps the QTRY waits on program
        // output well inside their timeouts.
        TestEnvironment::setVar("VELMORA_LOCALNET_TICK_MS", "50");
        QDir(runtimeDir()).removeRecursively();
        pool = std::make_unique<LocalPool>();
        QVERIFY(pool->listen());
        // A single pool, "uvo-7"; workerCommand() and the worker tests expect this id.
        pool->setTrainingPools(QJsonArray{QJsonObject{{"pool_id", "uvo-7"}}});
        TestEnvironment::setVar("VELMORA_LOCALNET_POOL_URL", pool->url().toUtf8());
        // Restores the member, since some tests clear it.
        address = kAddress;
        lines.clear();
        refusals.clear();
    }

    void cleanup()
    {
        // The controller goes first: it holds a raw pointer to the client, and destroying it kills
        // its children before the pool they talk to and the folders they run from disappear.
        controller.reset();
        client.reset();
        pool.reset();
        bins.reset();
    }

    // ---- the miner ----

    void minerStartsAndStops()
    {
        make();
        // Exactly two emissions are expected over the test: true once the child is running, false
        // once it has exited.
        QSignalSpy running(controller.get(), &Controller::minerRunningChanged);
        controller->toggleMiner();
        QTRY_COMPARE(running.size(), 1);
        QCOMPARE(running.at(0).at(0).toBool(), true);
        QVERIFY(controller->minerRunning());
        QVERIFY(logged(QStringLiteral("Launching bundled velmora miner for %1…").arg(address)));
        // The path in this line is the one found on PATH, here the localnet folder set by init().
        QVERIFY(logged(QStringLiteral("▶ Started miner: %1/velmora up").arg(standins())));
        // The miner is given only "up".
        QCOMPARE(controller->minerProcess()->arguments(), QStringList{QStringLiteral("up")});
        QTRY_VERIFY(loggedStart(QStringLiteral("share 1 accepted")));
        // Printed by the miner itself and passed into the log through the controller.
        QVERIFY(logged(QStringLiteral("velmora 1.9.12 (local stand-in) miner starting")));

        controller->toggleMiner();
        // Logged synchronously by the toggle; the exit line comes later, once the child has ended.
        QVERIFY(logged(QStringLiteral("■ Stopping miner…")));
        QTRY_VERIFY(logged(QStringLiteral("■ Miner exited (code 0).")));
        QCOMPARE(running.size(), 2);
        QCOMPARE(running.at(1).at(0).toBool(), false);
        QVERIFY(!controller->minerRunning());
        QVERIFY(!controller->minerProcess());
    }

    void minerWithoutAnAddress()
    {
        // An empty address still starts the miner; only the launch line loses its "for …" part.
        address.clear();
        make();
        controller->toggleMiner();
        QTRY_VERIFY(controller->minerRunning());
        QVERIFY(logged(QStringLiteral("Launching bundled velmora miner…")));
        controller->toggleMiner();
        QTRY_VERIFY(!controller->minerProcess());
    }

    // The miner stand-in lists its worker at the pool while it runs (so a
    // demo shows an own hash rate) and takes it away when it stops.
    void minerRegistersItsWorker_data()
    {
        QTest::addColumn<bool>("fromWalletsFile");
        // Two sources for the miner's address, each expected on the registered worker: the
        // environment variable, or the default wallet in wallets.json.
        QTest::newRow("address from the environment") << false;
        QTest::newRow("default account of wallets.json") << true;
    }

    void minerRegistersItsWorker()
    {
        QFETCH(bool, fromWalletsFile);
        QFile wallets(QDir(TestEnvironment::dataDir()).filePath(QStringLiteral("wallets.json")));
        if (fromWalletsFile) {
            QVERIFY(wallets.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // "default" names w2, so the expected address is the second wallet's, not the first in
            // the list.
            wallets.write(R"({"format":"velmora.wallets","version":2,"default":"w2","wallets":[
                {"wallet_id":"w1","address":"velm1first"},{"wallet_id":"w2","address":"velm1second"}]})");
            wallets.close();
        } else {
            TestEnvironment::setVar("VELMORA_LOCALNET_MINER_ADDRESS", "velm1fromenv");
        }
        const QString expected = fromWalletsFile ? QStringLiteral("velm1second") : QStringLiteral("velm1fromenv");
        make();
        controller->toggleMiner();
        // The worker line shows the miner has registered at the pool, so registeredWorkers() can
        // be read without waiting.
        QTRY_VERIFY(loggedStart(QStringLiteral("worker localnet-rig-")));
        QCOMPARE(pool->registeredWorkers().size(), 1);
        const QJsonObject worker = pool->registeredWorkers().first().toObject();
        QCOMPARE(worker.value("address").toString(), expected);
        QCOMPARE(worker.value("hashrate_1h").toDouble(), 1250000.0);
        const PoolMiners miners = PoolStatsClient::minersFrom(QJsonDocument(pool->minersReply()));
        // The hash rate the miner reported must come back out of the pool's miners reply for the
        // same address, through the client's parsing.
        QCOMPARE(PoolStatsClient::ownHashrate(miners, expected), 1250000.0);

        controller->toggleMiner();
        QTRY_VERIFY(!controller->minerProcess());
        QTRY_VERIFY(pool->registeredWorkers().isEmpty());
        // Exactly one drop request: stopping unregisters the worker once.
        QCOMPARE(pool->requestCount(LocalPool::WorkersDropPath), 1);
        // The data folder outlives the test (init() clears only the runtime folder), so the
        // wallets file is removed for later rows and tests.
        if (fromWalletsFile)
            QVERIFY(wallets.remove());
    }

    void minerEndsOnItsOwn_data()
    {
        QTest::addColumn<QByteArray>("knob");
        QTest::addColumn<QString>("exitLine");
        QTest::addColumn<bool>("errorLogged");
        // A clean exit with code 4 logs its code and no error. A crash logs an error line, and
        // whatever exit line follows it is not checked.
        QTest::newRow("exit code 4") << QByteArray("VELMORA_LOCALNET_EXIT_CODE") << "■ Miner exited (code 4)." << false;
        QTest::newRow("crash") << QByteArray("VELMORA_LOCALNET_CRASH") << QString() << true;
    }

    void minerEndsOnItsOwn()
    {
        QFETCH(QByteArray, knob);
        QFETCH(QString, exitLine);
        QFETCH(bool, errorLogged);
        // Makes the miner end by itself soon after starting, without a toggle.
        TestEnvironment::setVar("VELMORA_LOCALNET_EXIT_AFTER", "2");
        // The exit-code row takes "4", which its exit line expects; the crash row only switches
        // crashing on.
        TestEnvironment::setVar(knob.constData(), knob.endsWith("CODE") ? "4" : "1");
        make();
        controller->toggleMiner();
        // Both rows end in some exit line, so this waits for either before the specifics are
        // checked.
        QTRY_VERIFY(loggedStart(QStringLiteral("■ Miner exited (code ")));
        if (!exitLine.isEmpty())
            QVERIFY(logged(exitLine));
        QCOMPARE(loggedStart(QStringLiteral("⚠ Miner error: ")), errorLogged);
        QVERIFY(!controller->minerProcess());
    }

    // A miner deaf to the terminate request is killed after the wait.
    void minerIgnoringTerminateIsKilled()
    {
        // Only a kill can end this miner, so the toggle's terminate request must be followed by
        // the kill.
        TestEnvironment::setVar("VELMORA_LOCALNET_IGNORE_TERM", "1");
        make();
        controller->toggleMiner();
        QTRY_VERIFY(loggedStart(QStringLiteral("share 1 accepted")));
        controller->toggleMiner();
        QTRY_VERIFY(loggedStart(QStringLiteral("■ Miner exited (code ")));
        // The miner never got to log "stopped"; its exit line came from the controller after the
        // kill.
        QVERIFY(!logged(QStringLiteral("stopped")));
        QVERIFY(!controller->minerProcess());
    }

    void minerNotFound()
    {
        // An empty folder as the whole PATH: there is no velmora to find.
        usePath(binWith({}));
        make();
        controller->toggleMiner();
        // Compared without waiting: the refusal is emitted synchronously, and nothing is logged or
        // started.
        QCOMPARE(refusals, QList<Controller::Refusal>{Controller::Refusal::MinerNotFound});
        QVERIFY(!controller->minerProcess());
        QVERIFY(lines.isEmpty());
    }

    void minerThatCannotStart()
    {
        const QString dir = binWith({});
        // The file exists and is executable, so it is found, but exec fails on the missing
        // interpreter. QProcess reports a start error instead of an exit.
        writeExecutable(dir + QStringLiteral("/velmora"), "#!/nonexistent/interpreter\n");
        usePath(dir);
        make();
        QSignalSpy running(controller.get(), &Controller::minerRunningChanged);
        controller->toggleMiner();
        QTRY_VERIFY(loggedStart(QStringLiteral("⚠ Miner error: ")));
        QTRY_VERIFY(!controller->minerProcess());
        // No start was ever reported, so minerRunningChanged never fired: not even a false.
        QCOMPARE(running.size(), 0);
    }

    void destructionKillsRunningProcesses()
    {
        // With terminate ignored, only a kill ends the child, which is what destruction is checked
        // for.
        TestEnvironment::setVar("VELMORA_LOCALNET_IGNORE_TERM", "1");
        make();
        controller->toggleMiner();
        QTRY_VERIFY(loggedStart(QStringLiteral("share 1 accepted")));
        const qint64 pid = controller->minerProcess()->processId();
        QVERIFY(pid > 0);
        QVERIFY(QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)));
        controller.reset();
        // The /proc entry must be gone as soon as reset() returns, so destruction both kills and
        // reaps the child before it finishes.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)));
    }

    // ---- finding programs, the runtime directory and the environment ----

    void locatesPrograms()
    {
        const QString both = binWith({"velmora", "python3"});
        usePath(both);
        // Wrappers count as programs by their name alone: locating does not check what they run.
        QCOMPARE(Controller::locateVelmoraCli(), both + QStringLiteral("/velmora"));
        QCOMPARE(Controller::locatePython(), both + QStringLiteral("/python3"));

        const QString onlyPython = binWith({});
        writeExecutable(onlyPython + QStringLiteral("/python"), "#!/bin/sh\nexit 0\n");
        // A folder named like the tool is no tool.
        QVERIFY(QDir().mkpath(onlyPython + QStringLiteral("/velmora")));
        usePath(onlyPython);
        // With no python3 anywhere on PATH, plain python is accepted.
        QCOMPARE(Controller::locatePython(), onlyPython + QStringLiteral("/python"));
        QCOMPARE(Controller::locateVelmoraCli(), QString());

        // python3 comes before python.
        usePath(onlyPython + QLatin1Char(':') + both);
        QCOMPARE(Controller::locatePython(), both + QStringLiteral("/python3"));

        // Neither name anywhere gives an empty string.
        usePath(binWith({}));
        QCOMPARE(Controller::locatePython(), QString());
    }

    // A program beside the application counts only when nobody but this
    // user or root could have put it there; else the one on the PATH (the
    // stand-ins) runs. The user's own one beside the application runs.
    void programsBesideTheApplication_data()
    {
        // "exposed" is what exposeToOthers() changes: the program itself, or a folder above it.
        // "how" says whether it is given to another owner or made writable by group or others. An
        // empty "exposed" plants the program unchanged, as the user's own.
        QTest::addColumn<QString>("kind");      // "miner" (the tool) or "probe" (Python)
        QTest::addColumn<QString>("top");       // the planted tree, relative to the application's folder
        QTest::addColumn<QString>("candidate"); // relative to the application's folder
        QTest::addColumn<QString>("exposed");   // relative to the application's folder; empty for nothing
        QTest::addColumn<QString>("how");
        QTest::newRow("tool of another user")
            << "miner" << "node" << "node/venv/bin/velmora" << "node/venv/bin/velmora" << "foreign";
        QTest::newRow("tool in a folder writable by group")
            << "miner" << "../lib/velmora-wallet" << "../lib/velmora-wallet/node/venv/bin/velmora"
            << "../lib/velmora-wallet" << "group-writable";
        QTest::newRow("Python writable by others")
            << "probe" << "../Resources" << "../Resources/node/venv/bin/python3.12"
            << "../Resources/node/venv/bin/python3.12" << "other-writable";
        QTest::newRow("Python in a folder of another user")
            << "probe" << "node" << "node/venv/bin/python3" << "node/venv" << "foreign";
        QTest::newRow("own tool runs") << "miner" << "node" << "node/venv/bin/velmora" << "" << "";
        QTest::newRow("own Python runs") << "probe" << "node" << "node/venv/bin/python3" << "" << "";
    }
    void programsBesideTheApplication()
    {
        QFETCH(QString, kind);
        QFETCH(QString, top);
        QFETCH(QString, candidate);
        QFETCH(QString, exposed);
        QFETCH(QString, how);
        // The planted trees sit beside or above the test binary's own folder, where the controller
        // looks for programs next to the application.
        const QString appDir = QCoreApplication::applicationDirPath();
        // RAII removal, so the planted tree goes even when a check returns early. rmdir() fails on
        // a non-empty parent, so removing the parent touches only a folder made for this row; the
        // application's own folder holds the test binary and stays.
        struct Remove
        {
            QString path;
            ~Remove()
            {
                QDir(path).removeRecursively();
                QDir().rmdir(QFileInfo(path).path()); // "lib" when it was made for this, and is empty
            }
        } planted{QDir::cleanPath(appDir + QLatin1Char('/') + top)};
        // A tree left by an interrupted run could make the marker appear without this row's
        // program.
        QDir(planted.path).removeRecursively(); // a leftover of an interrupted run
        const QString marker = bins->filePath(QStringLiteral("planted-ran"));
        const QString program = QDir::cleanPath(appDir + QLatin1Char('/') + candidate);
        const QString standin = standins() + (kind == QLatin1String("miner") ? "/velmora" : "/python3");
        // A program that leaves the marker file when run and then hands on to the localnet program
        // of the same kind, so runChild() still completes.
        TestFiles::writeBytes(program, TestFiles::markingProgram(marker, standin), true);
        if (!exposed.isEmpty())
            TestFiles::exposeToOthers(QDir::cleanPath(appDir + QLatin1Char('/') + exposed), how);

        // Every row with something exposed expects the planted program to be passed over for the
        // one on PATH.
        const bool refused = !exposed.isEmpty();
        LogCapture log;
        runChild(kind);
        // The marker exists only if the planted program actually ran during runChild().
        QCOMPARE(QFileInfo::exists(marker), !refused);
        const QString located = kind == QLatin1String("miner") ? Controller::locateVelmoraCli() : Controller::locatePython();
        QCOMPARE(located, refused ? standin : program);
        // Named once with the reason, though every start searches again.
        const QStringList warnings = log.texts(QtWarningMsg).filter(program);
        QCOMPARE(warnings.size(), refused ? 1 : 0);
        // Foreign rows expect the owner's uid in the reason; the others expect the word
        // "writable".
        if (refused)
            QVERIFY2(warnings.first().contains(how == QLatin1String("foreign") ? "owned by uid 12345" : "writable"),
                     qPrintable(warnings.first()));
    }

    // Every child gets the runtime's children's environment and starts in the
    // runtime directory. With the common PYTHONPATH=:/x (and a relative
    // entry, and a relative PYTHONUSERBASE), a "sitecustomize" planted where
    // the wallet was started would run in every Python child otherwise; and
    // a program the child starts by name is looked up in absolute folders
    // only. Wrappers on the PATH record what each child got.
    void childrenStartAwayFromTheWorkingDirectory_data()
    {
        QTest::addColumn<QString>("kind");
        // The wrappers name their record files after the first argument, so each kind reads its
        // own files: up, -c, -m or uvo.
        QTest::addColumn<QString>("first"); // the child's first argument, which names its record
        QTest::newRow("miner") << "miner" << "up";
        QTest::newRow("readiness probe") << "probe" << "-c";
        QTest::newRow("installation") << "install" << "-m";
        QTest::newRow("training worker") << "worker" << "uvo";
    }
    void childrenStartAwayFromTheWorkingDirectory()
    {
        QFETCH(QString, kind);
        QFETCH(QString, first);
        const QString records = bins->filePath(QStringLiteral("records"));
        QVERIFY(QDir().mkpath(records));
        const QString recording = binWith({});
        // Each wrapper records the environment and the physical working directory it was started
        // with, then execs the localnet program, so the child runs normally.
        for (const QString& name : {QStringLiteral("velmora"), QStringLiteral("python3")})
            writeExecutable(recording + QLatin1Char('/') + name,
                            "#!/bin/sh\n# velmora-localnet: stand-in python wrapper\n"
                            "/usr/bin/env > '" + records.toUtf8() + "'/\"$1\".env\n"
                            "pwd -P > '" + records.toUtf8() + "'/\"$1\".cwd\n"
                            "exec '" + (standins() + QLatin1Char('/') + name).toUtf8() + "' \"$@\"\n");
        // An example: ".:bin::<recording>:./x" holds four relative or empty entries around one
        // absolute folder. The child's PATH must come out as just the recording folder.
        usePath(QStringLiteral(".:bin::") + recording + QStringLiteral(":./x"));

        QTemporaryDir start(TestEnvironment::tempDir() + QStringLiteral("/start-XXXXXX"));
        const QString marker = start.filePath(QStringLiteral("planted-ran"));
        // If either sitecustomize runs, it writes the marker, so the marker's presence proves an
        // import from the starting folder.
        const QByteArray plant = "open('" + marker.toUtf8() + "', 'a').write('ran')\n";
        TestFiles::writeBytes(start.filePath(QStringLiteral("sitecustomize.py")), plant);
        // The copy under lib is reachable through the relative "lib" entry in PYTHONPATH; the
        // top-level copy through its empty entry.
        TestFiles::writeBytes(start.filePath(QStringLiteral("lib/sitecustomize.py")), plant);
        const QString absolute = bins->filePath(QStringLiteral("site"));
        QVERIFY(QDir().mkpath(absolute));
        CwdGuard cwd(start.path());
        // The guards put these three variables back after the test, whatever values they held
        // before.
        EnvGuard pythonPath("PYTHONPATH"), safePath("PYTHONSAFEPATH"), userBase("PYTHONUSERBASE");
        // An empty entry, a relative one and an absolute one: only the absolute one may reach the
        // child.
        pythonPath.set(QStringLiteral(":lib:") + absolute);
        safePath.unset();
        userBase.set(QStringLiteral("ub"));

        runChild(kind);
        QVERIFY2(!QFileInfo::exists(marker), "a module from the working directory ran");
        // pwd -P resolves symlinks, so the comparison uses the canonical runtime path, not the
        // path as written.
        QCOMPARE(QString::fromUtf8(TestFiles::readBytes(records + QLatin1Char('/') + first + ".cwd")).trimmed(),
                 QFileInfo(runtimeDir()).canonicalFilePath());
        QMap<QString, QString> env;
        // Each line is split at its first '='; lines without one, or starting with one, are
        // skipped.
        for (const QByteArray& line : TestFiles::readBytes(records + QLatin1Char('/') + first + ".env").split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0)
                env.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
        }
        QVERIFY2(env.contains(QStringLiteral("PATH")), "no environment recorded");
        // Only absolute entries pass, and the recording folder is the only absolute one in the
        // PATH set above.
        QCOMPARE(env.value(QStringLiteral("PATH")), recording);
        QCOMPARE(env.value(QStringLiteral("PYTHONSAFEPATH")), QStringLiteral("1"));
        // The relative user base is dropped from the child's environment, not rewritten.
        QVERIFY(!env.contains(QStringLiteral("PYTHONUSERBASE")));
        const QStringList entries = env.value(QStringLiteral("PYTHONPATH")).split(QLatin1Char(':'));
        for (const QString& entry : entries)
            QVERIFY2(QDir::isAbsolutePath(entry), qPrintable(env.value(QStringLiteral("PYTHONPATH"))));
        // Absolute entries survive the filtering; only empty and relative ones are removed.
        QVERIFY(entries.contains(absolute));
    }

    // Only absolute PATH entries are searched: with "." first, a "velmora" or
    // "python3" in the folder the wallet was started from never runs.
    void relativePathEntriesAreNotSearched_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("path"); // ABS stands for the stand-ins' folder
        QTest::newRow("miner, .") << "miner" << ".:ABS";
        QTest::newRow("readiness probe, .") << "probe" << ".:ABS";
        QTest::newRow("installation, relative folder") << "install" << "bin:ABS";
        QTest::newRow("training worker, ./ folder") << "worker" << "./bin:ABS";
    }
    void relativePathEntriesAreNotSearched()
    {
        QFETCH(QString, kind);
        QFETCH(QString, path);
        QTemporaryDir start(TestEnvironment::tempDir() + QStringLiteral("/start-XXXXXX"));
        const QString marker = start.filePath(QStringLiteral("planted-ran"));
        // Both names in both folders, so whichever relative entry a row uses has a marking program
        // to find.
        for (const QString& folder : {start.path(), start.filePath(QStringLiteral("bin"))}) {
            for (const QString& name : {QStringLiteral("velmora"), QStringLiteral("python3")})
                TestFiles::writeBytes(folder + QLatin1Char('/') + name,
                                      TestFiles::markingProgram(marker, standins() + QLatin1Char('/') + name), true);
        }
        CwdGuard cwd(start.path());
        // An example: ".:ABS" becomes "." followed by the localnet folder, which must be the one
        // used.
        usePath(QString(path).replace(QStringLiteral("ABS"), standins()));
        runChild(kind);
        QVERIFY2(!QFileInfo::exists(marker), "a program from the working directory ran");
        // The static lookups skip the relative entries too, not only the children's starts.
        QCOMPARE(Controller::locateVelmoraCli(), standins() + QStringLiteral("/velmora"));
        QCOMPARE(Controller::locatePython(), standins() + QStringLiteral("/python3"));
    }

    void runtimeDirectory()
    {
        EnvGuard dataDir("VELMORA_WALLET_DATA_DIR");
        const QString own = bins->filePath(QStringLiteral("data"));
        dataDir.set(own);
        // Under umask 022, a folder created with default permissions would be 0755. Getting 0700
        // below shows the controller sets the mode itself.
        const mode_t umask = ::umask(022);
        // Returns the path and creates it, as the isDir() check below confirms.
        const QString made = Controller::uvoRuntimeDir();
        ::umask(umask);
        QCOMPARE(made, own + QStringLiteral("/uvo-runtime"));
        QVERIFY(QFileInfo(own + QStringLiteral("/uvo-runtime")).isDir());
        // Folders the wallet makes in its data folder are the owner's alone.
        QCOMPARE(TestFiles::modeOf(own), 0700);
        QCOMPARE(TestFiles::modeOf(own + QStringLiteral("/uvo-runtime")), 0700);

        // A relative one is taken from where the wallet started, as the data
        // folder is: the children start in the folder and are told its name.
        {
            CwdGuard cwd(bins->path());
            // Resolved against the working directory at call time: bins/data, the same folder as
            // before.
            dataDir.set(QStringLiteral("data"));
            QCOMPARE(Controller::uvoRuntimeDir(), own + QStringLiteral("/uvo-runtime"));
        }

        // Empty counts as unset.
        dataDir.set(QString());
        // With the variable empty, the folder falls back to the platform's application data
        // location.
        const QString standard =
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/uvo-runtime");
        QCOMPARE(Controller::uvoRuntimeDir(), standard);
        QVERIFY(QFileInfo(standard).isDir());
    }

    // The training children import from the runtime directory: one that
    // someone else could write to is not used, nor one named relative to
    // wherever the wallet was started (a relative data home). Nothing is
    // probed or installed, the card says so, the log names the folder and
    // why, and the miner, which imports nothing from it, starts elsewhere.
    // Each folder holds the training stack and a "sitecustomize" that any
    // Python child importing from it runs.
    void unusableRuntimeDirectory_data()
    {
        QTest::addColumn<QString>("how");    // foreign, 0777, 0770, relative, own
        QTest::addColumn<QString>("reason"); // what the log line ends in; empty when the folder is used
        // Each row ends in its own log reason. The last row, an own 0700 folder, is used, and no
        // reason is logged.
        QTest::newRow("another user's") << "foreign" << "is owned by uid 12345";
        QTest::newRow("writable by anyone (0777)") << "0777" << "is writable by group or others";
        QTest::newRow("writable by its group (0770)") << "0770" << "is writable by group or others";
        QTest::newRow("below the starting folder") << "relative" << "is relative";
        QTest::newRow("the user's own 0700 folder is used") << "own" << "";
    }
    void unusableRuntimeDirectory()
    {
        QFETCH(QString, how);
        QFETCH(QString, reason);
        QTemporaryDir start(TestEnvironment::tempDir() + QStringLiteral("/start-XXXXXX"));
        CwdGuard cwd(start.path());
        EnvGuard dataDir("VELMORA_WALLET_DATA_DIR"), dataHome("XDG_DATA_HOME");
        QString runtime; // as the log names it
        // A relative XDG_DATA_HOME makes the standard data location relative. The log names the
        // folder as written, below "share" in the starting folder.
        if (how == QLatin1String("relative")) {
            dataDir.unset();
            dataHome.set(QStringLiteral("share"));
            runtime = QStringLiteral("share/Velmora/VelmoraWallet/uvo-runtime");
        } else {
            dataDir.set(bins->filePath(QStringLiteral("data")));
            runtime = bins->filePath(QStringLiteral("data/uvo-runtime"));
        }
        // The same folder made absolute against the starting folder, so files can be written into
        // it.
        const QString folder = QDir(start.path()).absoluteFilePath(runtime);
        const QString marker = start.filePath(QStringLiteral("planted-ran"));
        TestFiles::writeBytes(folder + QStringLiteral("/sitecustomize.py"),
                              "open('" + QFile::encodeName(marker) + "', 'a').write('ran')\n");
        for (const QString& module : kStack)
            TestFiles::writeBytes(folder + QLatin1Char('/') + module + QStringLiteral("/__init__.py"), QByteArray());
        const QByteArray name = QFile::encodeName(folder);
        // The 0777 and 0770 rows open the folder to others; the foreign, relative and own rows
        // keep it 0700, so only ownership or relativeness can make those unusable.
        QCOMPARE(::chmod(name.constData(), how == QLatin1String("0777")   ? 0777
                                           : how == QLatin1String("0770") ? 0770
                                                                          : 0700),
                 0);
        if (how == QLatin1String("foreign"))
            TestFiles::exposeToOthers(folder, how);

        LogCapture log;
        make();
        controller->detectTrainingReady();
        if (reason.isEmpty()) {
            QTRY_COMPARE(controller->trainState(), Controller::Ready);
        } else {
            // Decided synchronously by detectTrainingReady(): no probe starts, and neither control
            // is offered.
            QCOMPARE(controller->trainState(), Controller::RuntimeUnusable);
            QVERIFY(!controller->probeProcess());
            QVERIFY(!controller->canInstall());
            QVERIFY(!controller->canToggleTraining());
            // Both calls are ignored in this state: neither starts a process.
            controller->installTrainingStack();
            controller->toggleTraining();
            QVERIFY(!controller->installProcess());
            QVERIFY(!controller->trainingProcess());
        }
        controller->toggleMiner();
        QVERIFY(controller->minerProcess());
        // QProcess returns the folder as it was set: the runtime folder when usable, the root
        // folder otherwise, so the miner still runs in either case.
        QCOMPARE(controller->minerProcess()->workingDirectory(), reason.isEmpty() ? runtime : QStringLiteral("/"));
        QTRY_VERIFY(controller->minerRunning());
        controller->toggleMiner();
        QTRY_VERIFY(!controller->minerProcess());

        // The marker appears only when the folder is used: the probe's Python then imported its
        // sitecustomize.
        QCOMPARE(QFileInfo::exists(marker), reason.isEmpty());
        // Exactly one warning naming the folder and its reason for each unusable row; none for the
        // own folder.
        const QStringList named = log.texts(QtWarningMsg).filter(QStringLiteral("training runtime folder"));
        QCOMPARE(named, reason.isEmpty() ? QStringList()
                                         : QStringList{QStringLiteral("Not using the training runtime folder, so no "
                                                                      "training child starts or imports from it: ") +
                                                       runtime + QLatin1Char(' ') + reason});
    }

    // The folder is asked again when the worker starts: one opened to others
    // after the probe found the stack ready starts no worker.
    void runtimeDirectoryOpenedAfterTheProbe()
    {
        // The stack is in place and the probe finds the card Ready before the folder is opened to
        // everyone.
        installStack();
        makeProbed();
        QCOMPARE(controller->trainState(), Controller::Ready);
        const QString marker = bins->filePath(QStringLiteral("planted-ran"));
        TestFiles::writeBytes(runtimeDir() + QStringLiteral("/sitecustomize.py"),
                              "open('" + QFile::encodeName(marker) + "', 'a').write('ran')\n");
        // Opened only after the probe, so the state the probe left no longer matches the folder.
        QCOMPARE(::chmod(QFile::encodeName(runtimeDir()).constData(), 0777), 0);
        controller->toggleTraining();
        // The folder is checked again at the toggle, so the card moves to RuntimeUnusable instead
        // of starting a worker, and no start is left pending.
        QTRY_COMPARE(controller->trainState(), Controller::RuntimeUnusable);
        QVERIFY(!controller->trainingProcess());
        QVERIFY(!controller->trainingStartPending());
        // No child imported from the opened folder: its sitecustomize never ran.
        QVERIFY(!QFileInfo::exists(marker));
        QVERIFY(!controller->canToggleTraining());
    }

    void runtimeEnvironment_data()
    {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("suffix");
        // The suffix is what follows the runtime folder in the child's PYTHONPATH. Absolute
        // entries keep their order; empty and relative ones are dropped.
        QTest::newRow("unset") << false << QString() << QString();
        QTest::newRow("empty") << true << QString() << QString();
        QTest::newRow("/x") << true << "/x" << ":/x";
        // An empty or relative entry names the child's working directory.
        QTest::newRow(":/x") << true << ":/x" << ":/x";
        // An example: ".:lib:/x::/y" drops ".", "lib" and the empty entry, leaving ":/x:/y" after
        // the runtime folder.
        QTest::newRow("relative entries") << true << ".:lib:/x::/y" << ":/x:/y";
        // Nothing absolute is left, so the runtime folder stands alone.
        QTest::newRow("only relative entries") << true << "." << QString();
    }

    void runtimeEnvironment()
    {
        QFETCH(bool, set);
        QFETCH(QString, previous);
        QFETCH(QString, suffix);
        EnvGuard pythonPath("PYTHONPATH");
        if (set)
            pythonPath.set(previous);
        else
            pythonPath.unset();
        // A variable unrelated to Python, checked to show the rest of the inherited environment is
        // kept.
        EnvGuard marker("VELMORA_TEST_MARKER");
        marker.set(QStringLiteral("kept"));
        QProcess process;
        // The environment is built from this process's current one and set on the QProcess, which
        // can then be read back without starting it.
        Controller::injectRuntimeEnv(&process, runtimeDir());
        const QProcessEnvironment env = process.processEnvironment();
        QCOMPARE(env.value(QStringLiteral("PYTHONPATH")), runtimeDir() + suffix);
        QCOMPARE(env.value(QStringLiteral("PYTHONSAFEPATH")), QStringLiteral("1"));
        QCOMPARE(env.value(QStringLiteral("VELMORA_TEST_MARKER")), QStringLiteral("kept"));
    }

    // The whole pip command line, word for word: pip keeps the user's
    // configuration and PIP_* variables (an index mirror or proxy), and takes
    // source packages too.
    void pipArguments()
    {
        // The order is compared too. "huggingface_hub<1.0" is a single argument given without a
        // shell, so "<" reaches pip as part of the version requirement. --target installs into the
        // runtime folder.
        QCOMPARE(Controller::uvoPipArgs(runtimeDir()),
                 (QStringList{"-m", "pip", "install", "--no-input", "--upgrade", "--no-cache-dir", "--target",
                              runtimeDir(), "torch", "accelerate", "transformers", "datasets", "sentence-transformers",
                              "peft", "trl", "sentencepiece", "safetensors", "protobuf", "scipy", "einops", "numpy",
                              "huggingface_hub<1.0"}));
    }

    // ---- probe and installation ----

    void probeDecidesTheCard_data()
    {
        QTest::addColumn<QString>("setup"); // stack, partial, none, nopython, badpython
        // The enum is stored as int in the data column and compared as int.
        QTest::addColumn<int>("state");
        QTest::newRow("stack importable") << "stack" << int(Controller::Ready);
        QTest::newRow("one module missing") << "partial" << int(Controller::NotInstalled);
        QTest::newRow("nothing installed") << "none" << int(Controller::NotInstalled);
        QTest::newRow("no Python") << "nopython" << int(Controller::NotInstalled);
        QTest::newRow("Python cannot start") << "badpython" << int(Controller::NotInstalled);
    }

    void probeDecidesTheCard()
    {
        QFETCH(QString, setup);
        QFETCH(int, state);
        if (setup == "stack")
            installStack();
        else if (setup == "partial")
            installStack(kStack.mid(1));
        else if (setup == "nopython")
            usePath(binWith({"velmora"}));
        if (setup == "badpython") {
            const QString dir = binWith({});
            // Found and executable, but it cannot start, so the probe fails without ever running
            // an import.
            writeExecutable(dir + QStringLiteral("/python3"), "#!/nonexistent/interpreter\n");
            usePath(dir);
        }
        make();
        // Before any probe the state is not yet applied, and installation is already offered.
        QVERIFY(!controller->trainStateApplied());
        QVERIFY(controller->canInstall());
        makeProbed();
        QCOMPARE(int(controller->trainState()), state);
        QVERIFY(controller->trainStateApplied());
        QVERIFY(controller->canInstall());
        // Training can be toggled only from Ready; installation stays offered in every row, for a
        // first install or a repair.
        QCOMPARE(controller->canToggleTraining(), state == Controller::Ready);
        // None of these outcomes logs a warning line, not even Python failing to start.
        QVERIFY(!loggedStart(QStringLiteral("⚠")));
    }

    // "-c" imports from the working directory first: a folder named like a
    // module of the stack where the wallet was started must not pass the probe.
    void probeIgnoresTheWorkingDirectory()
    {
        QTemporaryDir elsewhere(TestEnvironment::tempDir() + QStringLiteral("/cwd-XXXXXX"));
        // A full stack in the starting folder, with the runtime folder empty.
        for (const QString& module : kStack) {
            QVERIFY(QDir(elsewhere.path()).mkpath(module));
            QFile init(elsewhere.filePath(module + QStringLiteral("/__init__.py")));
            QVERIFY(init.open(QIODevice::WriteOnly));
        }
        CwdGuard cwd(elsewhere.path());
        makeProbed();
        // The probe must not find the stack in the starting folder, so the card reads
        // NotInstalled.
        QCOMPARE(controller->trainState(), Controller::NotInstalled);
    }

    // While installing or training, the probe stays away; otherwise a new one starts at "checking…".
    void probeWaitsForInstallAndTraining()
    {
        installStack();
        makeProbed();
        controller->toggleTraining();
        QTRY_COMPARE(controller->trainState(), Controller::Training);
        // While training, no probe is started and the state stays Training.
        controller->detectTrainingReady();
        QVERIFY(!controller->probeProcess());
        QCOMPARE(controller->trainState(), Controller::Training);
        controller->toggleTraining();
        QTRY_COMPARE(controller->trainState(), Controller::Ready);

        // Once the worker has stopped, a new probe starts, and the card shows Checking with both
        // controls disabled until it ends.
        controller->detectTrainingReady();
        QVERIFY(controller->probeProcess());
        QCOMPARE(controller->trainState(), Controller::Checking);
        QVERIFY(!controller->canInstall());
        QVERIFY(!controller->canToggleTraining());
        // A second call while the probe runs starts no other.
        QProcess* first = controller->probeProcess();
        controller->detectTrainingReady();
        QCOMPARE(controller->probeProcess(), first);
        QTRY_COMPARE(controller->trainState(), Controller::Ready);
    }

    void installationSucceeds()
    {
        makeProbed();
        QCOMPARE(controller->trainState(), Controller::NotInstalled);
        controller->installTrainingStack();
        // Installing is set synchronously, and both controls are disabled until pip and the
        // verifying probe end.
        QCOMPARE(controller->trainState(), Controller::Installing);
        QVERIFY(!controller->canInstall());
        QVERIFY(!controller->canToggleTraining());
        QVERIFY(logged(QStringLiteral("▶ Installing the UVO training stack into:")));
        // The runtime path is logged on its own line, indented three spaces.
        QVERIFY(logged(QStringLiteral("   ") + runtimeDir()));
        QVERIFY(logged(QStringLiteral("One-time ~1.6–2.5 GB download (torch + transformers). You can keep mining.")));
        QCOMPARE(controller->installProcess()->arguments(), Controller::uvoPipArgs(runtimeDir()));
        // Exactly the runtime folder: init() leaves PYTHONPATH alone, so this expects the test
        // environment to carry no absolute PYTHONPATH entries.
        QCOMPARE(controller->installProcess()->processEnvironment().value(QStringLiteral("PYTHONPATH")), runtimeDir());
        // A second request while pip runs does nothing.
        QProcess* running = controller->installProcess();
        controller->installTrainingStack();
        QCOMPARE(controller->installProcess(), running);

        QTRY_COMPARE(controller->trainState(), Controller::Ready);
        // After pip exits, a probe verifies the stack; Ready follows only when it passes.
        QVERIFY(logged(QStringLiteral("✓ Training stack installed — verifying…")));
        QVERIFY(loggedStart(QStringLiteral("Successfully installed torch-0.0.0")));
        // The localnet pip created the package in the --target folder, so the verifying probe can
        // import it.
        QVERIFY(QFileInfo::exists(runtimeDir() + QStringLiteral("/torch/__init__.py")));
        QVERIFY(!controller->installProcess());
        QVERIFY(controller->canInstall());
    }

    // Before the first probe the install button is live; the probe due then does nothing.
    void installationBeforeTheFirstProbe()
    {
        make();
        QVERIFY(controller->canInstall());
        // Installing before the first probe sets the Installing state; the probe called afterwards
        // then stays away.
        controller->installTrainingStack();
        QCOMPARE(controller->trainState(), Controller::Installing);
        controller->detectTrainingReady();
        QVERIFY(!controller->probeProcess());
        QTRY_COMPARE(controller->trainState(), Controller::Ready);
    }

    void installationFails_data()
    {
        QTest::addColumn<QByteArray>("knob");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("line");
        // The pip-exit row fails in pip itself. The skip row lets pip succeed while leaving out
        // trl, so the verifying probe finds the stack incomplete and the card goes back to
        // NotInstalled.
        QTest::newRow("pip exit 1") << QByteArray("VELMORA_LOCALNET_PIP_EXIT") << QByteArray("1")
                                    << "⚠ Install failed (pip exit 1). See output above; re-run to resume — the "
                                       "download is resumable.";
        QTest::newRow("stack incomplete") << QByteArray("VELMORA_LOCALNET_PIP_SKIP") << QByteArray("trl")
                                          << "✓ Training stack installed — verifying…";
    }

    void installationFails()
    {
        QFETCH(QByteArray, knob);
        QFETCH(QByteArray, value);
        QFETCH(QString, line);
        makeProbed();
        // Set after the probe and before the installation, so only pip's run sees it.
        TestEnvironment::setVar(knob.constData(), value);
        controller->installTrainingStack();
        QTRY_VERIFY(logged(line));
        QTRY_COMPARE(controller->trainState(), Controller::NotInstalled);
        QTRY_VERIFY(!controller->installProcess());
        QVERIFY(controller->canInstall());

        // The same command runs again.
        TestEnvironment::unsetVar(knob.constData());
        // Retrying with the variable unset runs the same pip command, which now succeeds.
        controller->installTrainingStack();
        QTRY_COMPARE(controller->trainState(), Controller::Ready);
    }

    // Python that cannot even start leaves no card stuck at "installing…".
    void installationCannotStart()
    {
        makeProbed();
        const QString dir = binWith({});
        writeExecutable(dir + QStringLiteral("/python3"), "#!/nonexistent/interpreter\n");
        // Changed after the probe: Python is looked up again for each installation request.
        usePath(dir);
        controller->installTrainingStack();
        QTRY_VERIFY(loggedStart(QStringLiteral("⚠ pip error: ")));
        // Already NotInstalled once the error is logged, so the card never stays at Installing.
        QCOMPARE(controller->trainState(), Controller::NotInstalled);
        QTRY_VERIFY(!controller->installProcess());
        QVERIFY(controller->canInstall());
    }

    void installationWithoutPython()
    {
        makeProbed();
        usePath(binWith({"velmora"}));
        controller->installTrainingStack();
        // Refused synchronously, and the card keeps its probed state.
        QCOMPARE(refusals, QList<Controller::Refusal>{Controller::Refusal::PythonNotFound});
        QCOMPARE(controller->trainState(), Controller::NotInstalled);
        QVERIFY(!controller->installProcess());
    }

    // ---- the training worker ----

    void trainingStartsAndStops()
    {
        installStack();
        makeProbed();
        QCOMPARE(controller->trainState(), Controller::Ready);
        controller->toggleTraining();
        // Logged at the click, before the pool list request has been answered.
        QVERIFY(logged(QStringLiteral("Finding an UVO training pool…")));
        QTRY_VERIFY(logged(workerCommand()));
        // The controller's own line, with a capital J, as opposed to the worker's lowercase output
        // line.
        QTRY_VERIFY(logged(QStringLiteral("▶ Joined UVO pool uvo-7 as a trainer.")));
        QCOMPARE(controller->trainState(), Controller::Training);
        QVERIFY(!controller->canInstall());
        QVERIFY(controller->canToggleTraining());
        // The worker's environment gets the runtime folder as PYTHONPATH, like the probe and pip.
        QCOMPARE(controller->trainingProcess()->processEnvironment().value(QStringLiteral("PYTHONPATH")),
                 runtimeDir());
        QTRY_VERIFY(logged(QStringLiteral("joined UVO pool uvo-7 as %1").arg(address)));
        QTRY_VERIFY(loggedStart(QStringLiteral("step 1 loss")));

        // The miner may run beside it.
        controller->toggleMiner();
        QTRY_VERIFY(controller->minerRunning());
        QCOMPARE(controller->trainState(), Controller::Training);

        controller->toggleTraining();
        QVERIFY(logged(QStringLiteral("■ Stopping UVO training…")));
        QTRY_VERIFY(logged(QStringLiteral("■ Training stopped (code 0).")));
        QCOMPARE(controller->trainState(), Controller::Ready);
        QVERIFY(!controller->trainingProcess());
        QVERIFY(controller->canInstall());
        QVERIFY(controller->minerRunning());

        // The pool id is kept: the next start asks no pool list.
        controller->toggleTraining();
        QTRY_COMPARE(controller->trainState(), Controller::Training);
        // Still one request to the pool list after two starts: the second start reused the kept
        // pool id.
        QCOMPARE(pool->requestCount(LocalPool::PoolListPath), 1);
        controller->toggleTraining();
        QTRY_COMPARE(controller->trainState(), Controller::Ready);
        controller->toggleMiner();
        QTRY_VERIFY(!controller->minerProcess());
    }

    // A worker that ends by itself (here: it finds no stack) returns the card to ready.
    void trainingEndsOnItsOwn()
    {
        installStack();
        makeProbed();
        // The card still reads Ready, so the worker starts, finds no stack in the now empty folder
        // and exits with code 3.
        QDir(runtimeDir()).removeRecursively();
        controller->toggleTraining();
        QTRY_VERIFY(logged(QStringLiteral("■ Training stopped (code 3).")));
        QVERIFY(logged(QStringLiteral("▶ Joined UVO pool uvo-7 as a trainer.")));
        QVERIFY(loggedStart(QStringLiteral("UVO training needs the training stack")));
        QCOMPARE(controller->trainState(), Controller::Ready);
        QVERIFY(!controller->trainingProcess());
    }

    void noTrainingPool_data()
    {
        QTest::addColumn<QString>("reply"); // a JSON body, or "500"
        QTest::newRow("empty list") << R"({"pools":[]})";
        // A pool id starting with "--" would be read as an option on the worker's command line; it
        // counts as no pool at all.
        QTest::newRow("pool_id like an option") << R"({"pools":[{"pool_id":"--endpoint=http://elsewhere"}]})";
        QTest::newRow("HTTP 500") << "500";
    }

    void noTrainingPool()
    {
        QFETCH(QString, reply);
        if (reply == "500")
            pool->setHttpStatus(LocalPool::PoolListPath, 500, "Internal Server Error");
        else
            pool->setRawBody(LocalPool::PoolListPath, reply.toUtf8());
        installStack();
        makeProbed();
        controller->toggleTraining();
        // Pending is set synchronously while the pool list is being fetched, and cleared when the
        // answer is handled.
        QVERIFY(controller->trainingStartPending());
        QTRY_VERIFY(logged(QStringLiteral("⚠ No UVO training pool is available right now.")));
        QVERIFY(!controller->trainingStartPending());
        QVERIFY(controller->poolId().isEmpty());
        QVERIFY(!controller->trainingProcess());
        QCOMPARE(controller->trainState(), Controller::Ready);
        QVERIFY(controller->canInstall());
        // No line starting with "▶" means nothing was started.
        QVERIFY(!loggedStart(QStringLiteral("▶ ")));
    }

    // Two clicks while the pool list is on its way start one worker, and the
    // second answer does not stop it.
    void secondClickDuringPoolLookup()
    {
        installStack();
        makeProbed();
        // The pool holds each pool-list request unanswered until releaseHeld().
        pool->setHolding(LocalPool::PoolListPath, true);
        controller->toggleTraining();
        controller->toggleTraining();
        // Two held requests: the second click started a second lookup instead of stopping the
        // first.
        QTRY_COMPARE(pool->heldCount(), 2);
        pool->releaseHeld();
        QTRY_COMPARE(controller->trainState(), Controller::Training);
        QTRY_VERIFY(!controller->trainingStartPending());
        QTRY_VERIFY(loggedStart(QStringLiteral("step 1 loss")));
        // Both answers arrive, yet only one worker joins, and the later answer does not stop it.
        QCOMPARE(lines.count(QStringLiteral("▶ Joined UVO pool uvo-7 as a trainer.")), 1);
        QVERIFY(!logged(QStringLiteral("■ Stopping UVO training…")));
        QVERIFY(!loggedStart(QStringLiteral("⚠")));
    }

    // The worker starts only from a ready card: while the pool list is on its
    // way no installation may start, and an answer that finds the card in
    // another state is dropped with a log line.
    void poolAnswerFindsTheCardChanged_data()
    {
        QTest::addColumn<QString>("meanwhile"); // repair (with pip failing) or reprobe (stack gone)
        QTest::newRow("repair with pip failing") << "repair";
        QTest::newRow("probe finds no stack") << "reprobe";
    }

    void poolAnswerFindsTheCardChanged()
    {
        QFETCH(QString, meanwhile);
        installStack();
        makeProbed();
        QCOMPARE(controller->trainState(), Controller::Ready);
        pool->setHolding(LocalPool::PoolListPath, true);
        controller->toggleTraining();
        QTRY_COMPARE(pool->heldCount(), 1);
        QVERIFY(controller->trainingStartPending());
        // While the lookup is pending, installation is not offered.
        QVERIFY(!controller->canInstall());

        if (meanwhile == "repair") {
            // If installation started, pip would fail and log its failure line, which the final
            // check rules out.
            TestEnvironment::setVar("VELMORA_LOCALNET_PIP_EXIT", "1");
            controller->installTrainingStack();
            // Refused while the lookup is pending: no pip runs and the card stays Ready.
            QVERIFY(!controller->installProcess());
            QCOMPARE(controller->trainState(), Controller::Ready);
        } else {
            // A probe may still run during the lookup; with the stack gone, it moves the card to
            // NotInstalled.
            QDir(runtimeDir()).removeRecursively();
            controller->detectTrainingReady();
            QTRY_COMPARE(controller->trainState(), Controller::NotInstalled);
        }

        pool->releaseHeld();
        QTRY_VERIFY(!controller->trainingStartPending());
        if (meanwhile == "repair") {
            // Still ready: the worker starts and can be stopped.
            QTRY_COMPARE(controller->trainState(), Controller::Training);
            QVERIFY(controller->canToggleTraining());
            QVERIFY(!controller->canInstall());
            controller->toggleTraining();
            QTRY_COMPARE(controller->trainState(), Controller::Ready);
        } else {
            // An answer that finds the card no longer Ready is dropped with this line, and no
            // worker starts.
            QVERIFY(logged(QStringLiteral("⚠ UVO training was not started: the training stack is not ready.")));
            QVERIFY(!controller->trainingProcess());
            QVERIFY(!loggedStart(QStringLiteral("▶ Joined")));
            QCOMPARE(controller->trainState(), Controller::NotInstalled);
            QVERIFY(controller->canInstall());
            QVERIFY(!controller->canToggleTraining());
        }
        // In neither row did pip run, so its failure line never appears.
        QVERIFY(!logged(QStringLiteral("⚠ Install failed (pip exit 1). See output above; re-run to resume — the "
                                       "download is resumable.")));
    }

    void trainingWithoutAccount()
    {
        installStack();
        address.clear();
        makeProbed();
        controller->toggleTraining();
        // Refused before any pool request is made.
        QCOMPARE(refusals, QList<Controller::Refusal>{Controller::Refusal::NoAccount});
        QCOMPARE(pool->requestCount(LocalPool::PoolListPath), 0);
    }

    void trainingWithoutTool()
    {
        installStack();
        makeProbed();
        // A PATH with python3 but no velmora.
        usePath(binWith({"python3"}));
        controller->toggleTraining();
        // The refusal arrives only after the pool answer, so the tool is looked up after the
        // lookup. The pool id is kept for the next attempt.
        QTRY_COMPARE(refusals.size(), 1);
        QCOMPARE(refusals.first(), Controller::Refusal::RuntimeNotFound);
        QCOMPARE(controller->poolId(), QStringLiteral("uvo-7"));
        QVERIFY(!controller->trainingProcess());
    }

    void trainingThatCannotStart()
    {
        installStack();
        makeProbed();
        const QString dir = binWith({"python3"});
        // The tool is found but cannot start, so the error is logged and the card goes back to
        // Ready.
        writeExecutable(dir + QStringLiteral("/velmora"), "#!/nonexistent/interpreter\n");
        usePath(dir);
        controller->toggleTraining();
        QTRY_VERIFY(loggedStart(QStringLiteral("⚠ Training error: ")));
        QCOMPARE(controller->trainState(), Controller::Ready);
        QTRY_VERIFY(!controller->trainingProcess());
        QVERIFY(controller->canInstall());
    }
};

// The test class is declared in this .cpp with Q_OBJECT, so the moc output for it is included
// right after this line.
VELMORA_TEST_GUILESS_MAIN(MiningProcessControllerTest)
#include "MiningProcessControllerTest.moc"
