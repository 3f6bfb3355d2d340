// The mining dashboard's child processes, run against the command-line and
// pip stand-ins of localnet/bin: the miner, the readiness probe, the
// installation of the training stack and the training worker.

#include "mining/MiningDashboardWidget.h"

#include "localnet/LocalPool.h"

#include "EngineTestSupport.h"
#include "FakePrompts.h"
#include "ScopedGuards.h"
#include "TestEnvironment.h"

#include "VelmoraBuildConfig.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

const char* const kKnobs[] = {"VELMORA_LOCALNET_EXIT_AFTER", "VELMORA_LOCALNET_EXIT_CODE", "VELMORA_LOCALNET_CRASH",
                              "VELMORA_LOCALNET_IGNORE_TERM", "VELMORA_LOCALNET_TICK_MS", "VELMORA_LOCALNET_PIP_EXIT",
                              "VELMORA_LOCALNET_PIP_SKIP"};

const QStringList kStack{"torch", "transformers", "peft", "trl", "accelerate", "datasets", "sentence_transformers"};

QString standins()
{
    return QStringLiteral(VELMORA_SOURCE_DIR "/localnet/bin");
}

void writeExecutable(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

} // namespace

class MiningDashboardProcessTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalPool> pool;
    std::unique_ptr<MiningDashboardWidget> dash;
    std::unique_ptr<QTemporaryDir> bins;
    QTemporaryDir* work = nullptr;
    WalletEngine* engine = nullptr;
    QString address;

    void usePath(const QString& path) { TestEnvironment::setVar("PATH", path.toUtf8()); }

    // A folder on the PATH holding the given stand-ins (links), or programs of the test's own.
    QString binWith(const QStringList& links)
    {
        const QString dir = QDir(bins->path()).filePath(QString::number(qrand++));
        QDir().mkpath(dir);
        // The stand-ins find their own files from where they are called, so these
        // call them by their real path; a python3 says it is one of ours, so the
        // stand-ins' own search for the machine's interpreter passes it by.
        for (const QString& name : links)
            writeExecutable(dir + QLatin1Char('/') + name,
                            "#!/bin/sh\n# velmora-localnet: stand-in python wrapper\nexec '" +
                                (standins() + QLatin1Char('/') + name).toUtf8() + "' \"$@\"\n");
        return dir;
    }
    int qrand = 0;

    QString runtimeDir() const { return QDir(TestEnvironment::dataDir()).filePath(QStringLiteral("uvo-runtime")); }

    void installStack(const QStringList& modules = kStack)
    {
        for (const QString& module : modules) {
            QVERIFY(QDir().mkpath(runtimeDir() + QLatin1Char('/') + module));
            QFile init(runtimeDir() + QLatin1Char('/') + module + QStringLiteral("/__init__.py"));
            QVERIFY(init.open(QIODevice::WriteOnly));
        }
    }

    MiningDashboardWidget* make(WalletEngine* withEngine)
    {
        dash.reset(new MiningDashboardWidget(withEngine, nullptr, pool->url(), nullptr));
        return dash.get();
    }

    // The start-up refresh and probe have run and every reply is handled.
    void settle()
    {
        QTRY_VERIFY(dash->trainState != MiningDashboardWidget::Checking);
        QTRY_VERIFY(!dash->probeProcess);
        QTRY_VERIFY(dash->networkManager->findChildren<QNetworkReply*>().isEmpty());
        dash->statsTimer->stop();
    }

    QStringList log() const { return dash->logView->toPlainText().split(QLatin1Char('\n')); }
    bool logged(const QString& line) const { return log().contains(line); }
    bool loggedStart(const QString& prefix) const
    {
        for (const QString& l : log())
            if (l.startsWith(prefix))
                return true;
        return false;
    }

    void checkCard(const QString& status, bool ready, bool enableOn, const QString& enableText, bool startOn,
                   const QString& startText)
    {
        QCOMPARE(dash->trainStatusLabel->text(), status);
        QCOMPARE(dash->trainStatusLabel->property("ready").toBool(), ready);
        QCOMPARE(dash->enableTrainingButton->isEnabled(), enableOn);
        QCOMPARE(dash->enableTrainingButton->text(), enableText);
        QCOMPARE(dash->startTrainingButton->isEnabled(), startOn);
        QCOMPARE(dash->startTrainingButton->text(), startText);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
        QCoreApplication::setApplicationName(QStringLiteral("VelmoraWallet"));
        setWalletEncryption(false);
        work = new QTemporaryDir(TestEnvironment::tempDir() + QStringLiteral("/proc-XXXXXX"));
        QVERIFY(work->isValid());
        engine = new WalletEngine(nullptr);
        QVERIFY2(engine->openWallet(work->filePath(QStringLiteral("wallets.json"))), qPrintable(lastErrorOf(*engine)));
        address = engine->createAccount(QStringLiteral("Main"), 4099).address;
        QVERIFY(address.startsWith(QStringLiteral("velm1")));
    }

    void cleanupTestCase()
    {
        delete engine;
        delete work;
    }

    void init()
    {
        bins = std::make_unique<QTemporaryDir>(TestEnvironment::tempDir() + QStringLiteral("/bin-XXXXXX"));
        QVERIFY(bins->isValid());
        usePath(standins());
        for (const char* knob : kKnobs)
            TestEnvironment::unsetVar(knob);
        TestEnvironment::setVar("VELMORA_LOCALNET_TICK_MS", "50");
        QDir(runtimeDir()).removeRecursively();
        pool = std::make_unique<LocalPool>();
        QVERIFY(pool->listen());
        pool->setTrainingPools(QJsonArray{QJsonObject{{"pool_id", "uvo-7"}}});
    }

    void cleanup()
    {
        dash.reset();
        pool.reset();
        bins.reset();
    }

    // ---- the miner ----

    void minerStartsAndStops()
    {
        make(nullptr);
        settle();
        QTest::mouseClick(dash->mineButton, Qt::LeftButton);
        QTRY_COMPARE(dash->mineButton->text(), QStringLiteral("Stop Mining"));
        QCOMPARE(dash->minerStatusLabel->text(), QStringLiteral("Mining…"));
        QCOMPARE(dash->mineButton->property("mining").toBool(), true);
        QVERIFY(logged(QStringLiteral("Launching bundled velmora miner…")));
        QVERIFY(logged(QStringLiteral("▶ Started miner: %1/velmora up").arg(standins())));
        QTRY_VERIFY(loggedStart(QStringLiteral("share 1 accepted")));
        QVERIFY(logged(QStringLiteral("velmora 1.9.12 (local stand-in) miner starting")));

        QTest::mouseClick(dash->mineButton, Qt::LeftButton);
        QVERIFY(logged(QStringLiteral("■ Stopping miner…")));
        QTRY_VERIFY(logged(QStringLiteral("■ Miner exited (code 0).")));
        QCOMPARE(dash->mineButton->text(), QStringLiteral("Start Mining"));
        QCOMPARE(dash->mineButton->property("mining").toBool(), false);
        QCOMPARE(dash->minerStatusLabel->text(), QStringLiteral("Idle"));
        QVERIFY(!dash->minerProcess);
    }

    void minerWithAnAccountNamesIt()
    {
        make(engine);
        settle();
        dash->onStartStopClicked();
        QTRY_COMPARE(dash->mineButton->text(), QStringLiteral("Stop Mining"));
        QVERIFY(logged(QStringLiteral("Launching bundled velmora miner for %1…").arg(address)));
        // The miner is given only "up".
        QCOMPARE(dash->minerProcess->arguments(), QStringList{QStringLiteral("up")});
        dash->onStartStopClicked();
        QTRY_VERIFY(!dash->minerProcess);
    }

    void minerEndsOnItsOwn_data()
    {
        QTest::addColumn<QByteArray>("knob");
        QTest::addColumn<QString>("exitLine");
        QTest::addColumn<bool>("errorLogged");
        QTest::newRow("exit code 4") << QByteArray("VELMORA_LOCALNET_EXIT_CODE") << "■ Miner exited (code 4)." << false;
        QTest::newRow("crash") << QByteArray("VELMORA_LOCALNET_CRASH") << QString() << true;
    }

    void minerEndsOnItsOwn()
    {
        QFETCH(QByteArray, knob);
        QFETCH(QString, exitLine);
        QFETCH(bool, errorLogged);
        TestEnvironment::setVar("VELMORA_LOCALNET_EXIT_AFTER", "2");
        TestEnvironment::setVar(knob.constData(), knob.endsWith("CODE") ? "4" : "1");
        make(nullptr);
        settle();
        dash->onStartStopClicked();
        QTRY_VERIFY(loggedStart(QStringLiteral("■ Miner exited (code ")));
        if (!exitLine.isEmpty())
            QVERIFY(logged(exitLine));
        QCOMPARE(loggedStart(QStringLiteral("⚠ Miner error: ")), errorLogged);
        QCOMPARE(dash->mineButton->text(), QStringLiteral("Start Mining"));
        QCOMPARE(dash->minerStatusLabel->text(), QStringLiteral("Idle"));
        QVERIFY(!dash->minerProcess);
    }

    // A miner deaf to the terminate request is killed after the wait.
    void minerIgnoringTerminateIsKilled()
    {
        TestEnvironment::setVar("VELMORA_LOCALNET_IGNORE_TERM", "1");
        make(nullptr);
        settle();
        dash->onStartStopClicked();
        QTRY_VERIFY(loggedStart(QStringLiteral("share 1 accepted")));
        dash->onStartStopClicked();
        QTRY_VERIFY(loggedStart(QStringLiteral("■ Miner exited (code ")));
        QVERIFY(!logged(QStringLiteral("stopped")));
        QCOMPARE(dash->mineButton->text(), QStringLiteral("Start Mining"));
    }

    void minerNotFound_data()
    {
        QTest::addColumn<int>("pressed");
        QTest::addColumn<bool>("copied");
        QTest::newRow("copy command") << 0 << true;
        QTest::newRow("close") << 1 << false;
    }

    void minerNotFound()
    {
        QFETCH(int, pressed);
        QFETCH(bool, copied);
        usePath(binWith({}));
        make(nullptr);
        settle();
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        FakePrompts prompts;
        prompts.answer(PromptKind::Information, pressed);
        QTest::mouseClick(dash->mineButton, Qt::LeftButton);
        QCOMPARE(prompts.shown().size(), 1);
        const FakePrompts::Shown& box = prompts.shown().first();
        QCOMPARE(box.title, QStringLiteral("Bundled miner not found"));
        QCOMPARE(box.text, QStringLiteral("Could not find the bundled velmora miner next to this app.\n\nYou can run "
                                          "the miner from a terminal instead:"));
        QCOMPARE(box.informativeText, QStringLiteral("pip install --upgrade velmora && velmora up"));
        QCOMPARE(box.buttons, (QStringList{QStringLiteral("Copy command"),
                                           QStringLiteral("<standard %1>").arg(int(QMessageBox::Close))}));
        QCOMPARE(box.parent, dash.get());
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 copied ? QStringLiteral("pip install --upgrade velmora && velmora up") : QStringLiteral("before"));
        QVERIFY(!dash->minerProcess);
        QVERIFY(!loggedStart(QStringLiteral("Launching")));
    }

    void minerThatCannotStart()
    {
        const QString dir = binWith({});
        writeExecutable(dir + QStringLiteral("/velmora"), "#!/nonexistent/interpreter\n");
        usePath(dir);
        make(nullptr);
        settle();
        dash->onStartStopClicked();
        QTRY_VERIFY(loggedStart(QStringLiteral("⚠ Miner error: ")));
        QCOMPARE(dash->mineButton->text(), QStringLiteral("Start Mining"));
        QCOMPARE(dash->minerStatusLabel->text(), QStringLiteral("Idle"));
        QTRY_VERIFY(!dash->minerProcess);
        QVERIFY(dash->findChildren<QProcess*>().isEmpty() || !dash->minerProcess);
    }

    void destructionKillsRunningProcesses()
    {
        TestEnvironment::setVar("VELMORA_LOCALNET_IGNORE_TERM", "1");
        make(nullptr);
        settle();
        dash->onStartStopClicked();
        QTRY_VERIFY(loggedStart(QStringLiteral("share 1 accepted")));
        const qint64 pid = dash->minerProcess->processId();
        QVERIFY(pid > 0);
        QVERIFY(QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)));
        dash.reset();
        QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)));
    }

    // ---- finding programs, the runtime directory and the environment ----

    void locatesPrograms()
    {
        make(nullptr);
        settle();
        const QString both = binWith({"velmora", "python3"});
        usePath(both);
        QCOMPARE(dash->locateVelmoraCli(), both + QStringLiteral("/velmora"));
        QCOMPARE(dash->locatePython(), both + QStringLiteral("/python3"));

        const QString onlyPython = binWith({});
        writeExecutable(onlyPython + QStringLiteral("/python"), "#!/bin/sh\nexit 0\n");
        usePath(onlyPython);
        QCOMPARE(dash->locatePython(), onlyPython + QStringLiteral("/python"));
        QCOMPARE(dash->locateVelmoraCli(), QString());

        // python3 comes before python.
        usePath(onlyPython + QLatin1Char(':') + both);
        QCOMPARE(dash->locatePython(), both + QStringLiteral("/python3"));

        usePath(binWith({}));
        QCOMPARE(dash->locatePython(), QString());
    }

    void runtimeDirectory()
    {
        make(nullptr);
        settle();
        EnvGuard dataDir("VELMORA_WALLET_DATA_DIR");
        const QString own = bins->filePath(QStringLiteral("data"));
        dataDir.set(own);
        QCOMPARE(dash->uvoRuntimeDir(), own + QStringLiteral("/uvo-runtime"));
        QVERIFY(QFileInfo(own + QStringLiteral("/uvo-runtime")).isDir());

        // Empty counts as unset.
        dataDir.set(QString());
        const QString standard =
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/uvo-runtime");
        QCOMPARE(dash->uvoRuntimeDir(), standard);
        QVERIFY(QFileInfo(standard).isDir());
    }

    void runtimeEnvironment_data()
    {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("unset") << false << QString() << QString();
        QTest::newRow("empty") << true << QString() << QString();
        QTest::newRow("/x") << true << "/x" << ":/x";
    }

    void runtimeEnvironment()
    {
        QFETCH(bool, set);
        QFETCH(QString, previous);
        QFETCH(QString, suffix);
        make(nullptr);
        settle();
        EnvGuard pythonPath("PYTHONPATH");
        if (set)
            pythonPath.set(previous);
        else
            pythonPath.unset();
        TestEnvironment::setVar("VELMORA_TEST_MARKER", "kept");
        QProcess process;
        dash->injectRuntimeEnv(&process);
        const QProcessEnvironment env = process.processEnvironment();
        QCOMPARE(env.value(QStringLiteral("PYTHONPATH")), runtimeDir() + suffix);
        QCOMPARE(env.value(QStringLiteral("VELMORA_TEST_MARKER")), QStringLiteral("kept"));
        TestEnvironment::unsetVar("VELMORA_TEST_MARKER");
    }

    void pipArguments()
    {
        make(nullptr);
        settle();
        QCOMPARE(dash->uvoPipArgs(),
                 (QStringList{"-m", "pip", "install", "--no-input", "--upgrade", "--no-cache-dir", "--isolated",
                              "--only-binary=:all:", "--target", runtimeDir(), "torch", "accelerate", "transformers",
                              "datasets", "sentence-transformers", "peft", "trl", "sentencepiece", "safetensors",
                              "protobuf", "scipy", "einops", "numpy", "huggingface_hub<1.0"}));
    }

    // ---- probe and installation ----

    void probeDecidesTheCard_data()
    {
        QTest::addColumn<QString>("setup"); // stack, partial, none, nopython, badpython
        QTest::addColumn<int>("state");
        QTest::newRow("stack importable") << "stack" << int(MiningDashboardWidget::Ready);
        QTest::newRow("one module missing") << "partial" << int(MiningDashboardWidget::NotInstalled);
        QTest::newRow("nothing installed") << "none" << int(MiningDashboardWidget::NotInstalled);
        QTest::newRow("no Python") << "nopython" << int(MiningDashboardWidget::NotInstalled);
        QTest::newRow("Python cannot start") << "badpython" << int(MiningDashboardWidget::NotInstalled);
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
            writeExecutable(dir + QStringLiteral("/python3"), "#!/nonexistent/interpreter\n");
            usePath(dir);
        }
        make(nullptr);
        settle();
        QCOMPARE(int(dash->trainState), state);
        if (state == MiningDashboardWidget::Ready)
            checkCard("ready", true, true, "Repair / Update", true, "Start Training");
        else
            checkCard("not installed", false, true, "Enable UVO Training  (~2 GB)", false, "Start Training");
        QVERIFY(!loggedStart(QStringLiteral("⚠")));
    }

    // While installing or training, the probe stays away; otherwise a new one starts at "checking…".
    void probeWaitsForInstallAndTraining_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("probes");
        QTest::newRow("installing") << int(MiningDashboardWidget::Installing) << false;
        QTest::newRow("training") << int(MiningDashboardWidget::Training) << false;
        QTest::newRow("ready") << int(MiningDashboardWidget::Ready) << true;
        QTest::newRow("not installed") << int(MiningDashboardWidget::NotInstalled) << true;
    }

    void probeWaitsForInstallAndTraining()
    {
        QFETCH(int, state);
        QFETCH(bool, probes);
        make(nullptr);
        settle();
        dash->setTrainState(MiningDashboardWidget::TrainState(state));
        dash->detectTrainingReady();
        QCOMPARE(dash->probeProcess != nullptr, probes);
        QCOMPARE(int(dash->trainState), probes ? int(MiningDashboardWidget::Checking) : state);
        if (probes) {
            checkCard("checking…", false, false, dash->enableTrainingButton->text(), false,
                      dash->startTrainingButton->text());
            // A second call while the probe runs starts no other.
            QProcess* first = dash->probeProcess;
            dash->detectTrainingReady();
            QCOMPARE(dash->probeProcess, first);
            QTRY_COMPARE(dash->trainState, MiningDashboardWidget::NotInstalled);
        }
    }

    void installationSucceeds()
    {
        make(nullptr);
        settle();
        QCOMPARE(dash->trainState, MiningDashboardWidget::NotInstalled);
        QTest::mouseClick(dash->enableTrainingButton, Qt::LeftButton);
        QCOMPARE(dash->trainState, MiningDashboardWidget::Installing);
        checkCard("installing…", false, false, "Enable UVO Training  (~2 GB)", false, "Start Training");
        QVERIFY(logged(QStringLiteral("▶ Installing the UVO training stack into:")));
        QVERIFY(logged(QStringLiteral("   ") + runtimeDir()));
        QVERIFY(logged(QStringLiteral("One-time ~1.6–2.5 GB download (torch + transformers). You can keep mining.")));
        QCOMPARE(dash->installProcess->arguments(), dash->uvoPipArgs());
        QCOMPARE(dash->installProcess->processEnvironment().value(QStringLiteral("PYTHONPATH")), runtimeDir());
        // A second click while pip runs does nothing.
        QProcess* running = dash->installProcess;
        dash->onEnableTrainingClicked();
        QCOMPARE(dash->installProcess, running);

        QTRY_COMPARE(dash->trainState, MiningDashboardWidget::Ready);
        QVERIFY(logged(QStringLiteral("✓ Training stack installed — verifying…")));
        QVERIFY(loggedStart(QStringLiteral("Successfully installed torch-0.0.0")));
        QVERIFY(QFileInfo::exists(runtimeDir() + QStringLiteral("/torch/__init__.py")));
        QVERIFY(!dash->installProcess);
        checkCard("ready", true, true, "Repair / Update", true, "Start Training");
    }

    void installationFails_data()
    {
        QTest::addColumn<QByteArray>("knob");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("line");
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
        make(nullptr);
        settle();
        TestEnvironment::setVar(knob.constData(), value);
        dash->onEnableTrainingClicked();
        QTRY_VERIFY(logged(line));
        QTRY_COMPARE(dash->trainState, MiningDashboardWidget::NotInstalled);
        QTRY_VERIFY(!dash->installProcess);
        checkCard("not installed", false, true, "Enable UVO Training  (~2 GB)", false, "Start Training");

        // The button runs the same command again.
        TestEnvironment::unsetVar(knob.constData());
        dash->onEnableTrainingClicked();
        QTRY_COMPARE(dash->trainState, MiningDashboardWidget::Ready);
    }

    // Python that cannot even start leaves no card stuck at "installing…".
    void installationCannotStart()
    {
        make(nullptr);
        settle();
        const QString dir = binWith({});
        writeExecutable(dir + QStringLiteral("/python3"), "#!/nonexistent/interpreter\n");
        usePath(dir);
        dash->onEnableTrainingClicked();
        QTRY_VERIFY(loggedStart(QStringLiteral("⚠ pip error: ")));
        QCOMPARE(dash->trainState, MiningDashboardWidget::NotInstalled);
        QTRY_VERIFY(!dash->installProcess);
        QVERIFY(dash->enableTrainingButton->isEnabled());
    }

    void installationWithoutPython()
    {
        make(nullptr);
        settle();
        usePath(binWith({"velmora"}));
        FakePrompts prompts;
        prompts.answer(PromptKind::Information);
        dash->onEnableTrainingClicked();
        QCOMPARE(prompts.titles(), QStringList{QStringLiteral("Python not found")});
        QCOMPARE(prompts.shown().first().text,
                 QStringLiteral("Could not find the bundled Python runtime next to this app."));
        QCOMPARE(dash->trainState, MiningDashboardWidget::NotInstalled);
        QVERIFY(!dash->installProcess);
    }

    // ---- the training worker ----

    void trainingStartsAndStops()
    {
        installStack();
        make(engine);
        settle();
        QCOMPARE(dash->trainState, MiningDashboardWidget::Ready);
        QTest::mouseClick(dash->startTrainingButton, Qt::LeftButton);
        QVERIFY(logged(QStringLiteral("Finding an UVO training pool…")));
        const QString command =
            QStringLiteral("▶ %1/velmora uvo pool train-loop uvo-7 --worker-id %2 --address %2 --endpoint %3/api/uvo")
                .arg(standins(), address, pool->url());
        QTRY_VERIFY(logged(command));
        QTRY_VERIFY(logged(QStringLiteral("▶ Joined UVO pool uvo-7 as a trainer.")));
        QCOMPARE(dash->trainState, MiningDashboardWidget::Training);
        checkCard("training…", true, false, "Repair / Update", true, "Stop Training");
        QCOMPARE(dash->trainingProcess->processEnvironment().value(QStringLiteral("PYTHONPATH")), runtimeDir());
        QTRY_VERIFY(logged(QStringLiteral("joined UVO pool uvo-7 as %1").arg(address)));
        QTRY_VERIFY(loggedStart(QStringLiteral("step 1 loss")));

        // The miner may run beside it.
        dash->onStartStopClicked();
        QTRY_COMPARE(dash->minerStatusLabel->text(), QStringLiteral("Mining…"));
        QCOMPARE(dash->trainState, MiningDashboardWidget::Training);

        QTest::mouseClick(dash->startTrainingButton, Qt::LeftButton);
        QVERIFY(logged(QStringLiteral("■ Stopping UVO training…")));
        QTRY_VERIFY(logged(QStringLiteral("■ Training stopped (code 0).")));
        QCOMPARE(dash->trainState, MiningDashboardWidget::Ready);
        QVERIFY(!dash->trainingProcess);
        checkCard("ready", true, true, "Repair / Update", true, "Start Training");
        QCOMPARE(dash->minerStatusLabel->text(), QStringLiteral("Mining…"));

        // The pool id is kept: the next start asks no pool list.
        dash->onStartTrainingClicked();
        QTRY_COMPARE(dash->trainState, MiningDashboardWidget::Training);
        QCOMPARE(pool->requestCount(LocalPool::PoolListPath), 1);
        dash->onStartTrainingClicked();
        QTRY_COMPARE(dash->trainState, MiningDashboardWidget::Ready);
        dash->onStartStopClicked();
        QTRY_VERIFY(!dash->minerProcess);
    }

    // A worker that ends by itself (here: it finds no stack) returns the card to ready.
    void trainingEndsOnItsOwn()
    {
        make(engine);
        settle();
        dash->setTrainState(MiningDashboardWidget::Ready);
        dash->onStartTrainingClicked();
        QTRY_VERIFY(logged(QStringLiteral("■ Training stopped (code 3).")));
        QVERIFY(logged(QStringLiteral("▶ Joined UVO pool uvo-7 as a trainer.")));
        QVERIFY(loggedStart(QStringLiteral("UVO training needs the training stack")));
        QCOMPARE(dash->trainState, MiningDashboardWidget::Ready);
        QVERIFY(!dash->trainingProcess);
    }

    void noTrainingPool_data()
    {
        QTest::addColumn<QString>("reply"); // a JSON body, or "500"
        QTest::newRow("empty list") << R"({"pools":[]})";
        QTest::newRow("no pools key") << R"({"items":[{"pool_id":"x"}]})";
        QTest::newRow("first without pool_id") << R"({"pools":[{"id":"x"},{"pool_id":"y"}]})";
        QTest::newRow("pool_id not text") << R"({"pools":[{"pool_id":7}]})";
        QTest::newRow("pool_id like an option") << R"({"pools":[{"pool_id":"--endpoint=http://elsewhere"}]})";
        QTest::newRow("pool_id with a blank") << R"({"pools":[{"pool_id":"a b"}]})";
        QTest::newRow("HTTP 500") << "500";
    }

    void noTrainingPool()
    {
        QFETCH(QString, reply);
        if (reply == "500")
            pool->setHttpStatus(LocalPool::PoolListPath, 500, "Internal Server Error");
        else
            pool->setRawBody(LocalPool::PoolListPath, reply.toUtf8());
        make(engine);
        settle();
        dash->setTrainState(MiningDashboardWidget::Ready);
        dash->onStartTrainingClicked();
        QTRY_VERIFY(logged(QStringLiteral("⚠ No UVO training pool is available right now.")));
        QVERIFY(dash->poolId.isEmpty());
        QVERIFY(!dash->trainingProcess);
        QCOMPARE(dash->trainState, MiningDashboardWidget::Ready);
        QVERIFY(!loggedStart(QStringLiteral("▶ ")));
    }

    // Two clicks while the pool list is on its way start one worker, and the
    // second answer does not stop it.
    void secondClickDuringPoolLookup()
    {
        installStack();
        make(engine);
        settle();
        pool->setHolding(LocalPool::PoolListPath, true);
        dash->onStartTrainingClicked();
        dash->onStartTrainingClicked();
        QTRY_COMPARE(pool->heldCount(), 2);
        pool->releaseHeld();
        QTRY_COMPARE(dash->trainState, MiningDashboardWidget::Training);
        QTRY_VERIFY(dash->networkManager->findChildren<QNetworkReply*>().isEmpty());
        QTRY_VERIFY(loggedStart(QStringLiteral("step 1 loss")));
        QCOMPARE(log().count(QStringLiteral("▶ Joined UVO pool uvo-7 as a trainer.")), 1);
        QVERIFY(!logged(QStringLiteral("■ Stopping UVO training…")));
        QCOMPARE(dash->trainState, MiningDashboardWidget::Training);
    }

    void trainingWithoutAccount()
    {
        installStack();
        make(nullptr);
        settle();
        FakePrompts prompts;
        prompts.answer(PromptKind::Information);
        QTest::mouseClick(dash->startTrainingButton, Qt::LeftButton);
        QCOMPARE(prompts.titles(), QStringList{QStringLiteral("No account")});
        QCOMPARE(prompts.shown().first().text,
                 QStringLiteral("Create an account in the Accounts tab first — UVO training rewards are paid to your "
                                "wallet address."));
        QCOMPARE(pool->requestCount(LocalPool::PoolListPath), 0);
    }

    void trainingWithoutTool()
    {
        make(engine);
        settle();
        usePath(binWith({"python3"}));
        dash->setTrainState(MiningDashboardWidget::Ready);
        FakePrompts prompts;
        prompts.answer(PromptKind::Information);
        dash->onStartTrainingClicked();
        QTRY_COMPARE(prompts.shown().size(), 1);
        QCOMPARE(prompts.titles(), QStringList{QStringLiteral("Runtime not found")});
        QCOMPARE(prompts.shown().first().text,
                 QStringLiteral("Could not find the bundled velmora runtime next to this app."));
        QCOMPARE(dash->poolId, QStringLiteral("uvo-7"));
        QVERIFY(!dash->trainingProcess);
    }

    void trainingThatCannotStart()
    {
        make(engine);
        settle();
        const QString dir = binWith({});
        writeExecutable(dir + QStringLiteral("/velmora"), "#!/nonexistent/interpreter\n");
        usePath(dir);
        dash->setTrainState(MiningDashboardWidget::Ready);
        dash->onStartTrainingClicked();
        QTRY_VERIFY(loggedStart(QStringLiteral("⚠ Training error: ")));
        QCOMPARE(dash->trainState, MiningDashboardWidget::Ready);
        QTRY_VERIFY(!dash->trainingProcess);
    }
};

VELMORA_TEST_MAIN(MiningDashboardProcessTest)
#include "MiningDashboardProcessTest.moc"
