// The mining dashboard's miner button and training card as the user sees
// them, against the stand-ins of localnet/bin: texts, enabled buttons, the
// message boxes of a refused start, and the training card while a start is
// on its way.

#include "mining/MiningDashboardWidget.h"

#include "localnet/LocalPool.h"
#include "mining/MiningProcessController.h"
#include "rpc/BoundedText.h"

#include "DashboardView.h"
#include "EngineTestSupport.h"
#include "FakePrompts.h"
#include "TestEnvironment.h"

#include "VelmoraBuildConfig.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

namespace {

// The module folders installStack lays out under the runtime folder; the tests expect the card to
// read "ready" once they exist and "not installed" when they do not.
const QStringList kStack{"torch", "transformers", "peft", "trl", "accelerate", "datasets", "sentence_transformers"};

// The source tree's localnet/bin folder. init puts it on PATH, so the programs the dashboard looks
// up by name are found there; tests that want a lookup to fail swap PATH for emptyBin.
QString standins()
{
    return QStringLiteral(VELMORA_SOURCE_DIR "/localnet/bin");
}

// One of the dashboard's button operations, as a table column.
using DashboardOperation = void (MiningDashboardWidget::*)();

} // namespace

// Registers the member-function pointer type so buttonOperations can use it as a data column and
// read it back with QFETCH.
Q_DECLARE_METATYPE(DashboardOperation)

class MiningDashboardProcessTest : public QObject
{
    Q_OBJECT

private:
    // A fresh pool for each test, built in init. cleanup resets it only after the dashboard, so no
    // dashboard is left polling a pool that is already gone.
    std::unique_ptr<LocalPool> pool;
    std::unique_ptr<MiningDashboardWidget> dash;
    // An empty folder: with PATH pointing at it, every lookup by name fails, which is how the "not
    // found" and refused-start cases are produced.
    QTemporaryDir emptyBin;
    // The work folder and the engine live for the whole test case: both are made in initTestCase,
    // and the engine is deleted before the folder that holds its wallet file.
    QTemporaryDir* work = nullptr;
    WalletEngine* engine = nullptr;
    // Reads the widgets of whichever dashboard is in view.dash, so each test that builds a
    // dashboard must point view.dash at it before asking anything.
    DashboardView view;

    // init removes this folder before every test, so the card starts at "not installed" unless the
    // test calls installStack.
    QString runtimeDir() const { return QDir(TestEnvironment::dataDir()).filePath(QStringLiteral("uvo-runtime")); }

    // Each module gets a folder holding an empty __init__.py; opening WriteOnly creates the file,
    // and it closes when the QFile leaves scope at the end of each pass.
    void installStack()
    {
        for (const QString& module : kStack) {
            QVERIFY(QDir().mkpath(runtimeDir() + QLatin1Char('/') + module));
            QFile init(runtimeDir() + QLatin1Char('/') + module + QStringLiteral("/__init__.py"));
            QVERIFY(init.open(QIODevice::WriteOnly));
        }
    }

    // Built and settled: the first probe has decided the card.
    void make(WalletEngine* withEngine)
    {
        // A null engine means the dashboard has no wallet. The URL of this test's pool replaces
        // the default pool.
        dash = std::make_unique<MiningDashboardWidget>(withEngine, nullptr, pool->url(), nullptr);
        view.dash = dash.get();
        // Waits until the first probe has decided the card one way or the other, then until every
        // reply is handled, so a test's first check never races the start-up work.
        QTRY_VERIFY(view.trainStatus()->text() == QStringLiteral("ready") ||
                    view.trainStatus()->text() == QStringLiteral("not installed"));
        QTRY_COMPARE(view.outstandingReplies(), 0);
    }

    // Compares the whole training card at once: the status text with its "ready" property, then
    // the enabled state and text of both the enable button and the start button.
    void checkCard(const QString& status, bool ready, bool enableOn, const QString& enableText, bool startOn,
                   const QString& startText)
    {
        QCOMPARE(view.trainStatus()->text(), status);
        QCOMPARE(view.trainStatus()->property("ready").toBool(), ready);
        QCOMPARE(view.enableTraining()->isEnabled(), enableOn);
        QCOMPARE(view.enableTraining()->text(), enableText);
        QCOMPARE(view.startTraining()->isEnabled(), startOn);
        QCOMPARE(view.startTraining()->text(), startText);
    }

private Q_SLOTS:
    // Builds one unencrypted wallet in a fresh temporary folder, holding an account "Main" whose
    // address must carry the velm1 prefix.
    void initTestCase()
    {
        QVERIFY(emptyBin.isValid());
        setWalletEncryption(false);
        work = new QTemporaryDir(TestEnvironment::tempDir() + QStringLiteral("/proc-XXXXXX"));
        QVERIFY(work->isValid());
        engine = new WalletEngine(nullptr);
        // On failure the message is the engine's last error.
        QVERIFY2(engine->openWallet(work->filePath(QStringLiteral("wallets.json"))), qPrintable(lastErrorOf(*engine)));
        QVERIFY(engine->createAccount(QStringLiteral("Main"), 4099).address.startsWith(QStringLiteral("velm1")));
    }

    void cleanupTestCase()
    {
        delete engine;
        delete work;
    }

    // Runs before every test: PATH points at localnet/bin, and the tick is set to 50 ms. Unsetting
    // the pip exit variable makes installs succeed unless a test sets it. The pool offers one
    // training pool, "uvo-7", and its URL is put in the environment that started children inherit.
    void init()
    {
        TestEnvironment::setVar("PATH", standins().toUtf8());
        TestEnvironment::setVar("VELMORA_LOCALNET_TICK_MS", "50");
        TestEnvironment::unsetVar("VELMORA_LOCALNET_PIP_EXIT");
        QDir(runtimeDir()).removeRecursively();
        pool = std::make_unique<LocalPool>();
        QVERIFY(pool->listen());
        pool->setTrainingPools(QJsonArray{QJsonObject{{"pool_id", "uvo-7"}}});
        TestEnvironment::setVar("VELMORA_LOCALNET_POOL_URL", pool->url().toUtf8());
    }

    void cleanup()
    {
        // The dashboard goes first, while its pool still exists.
        dash.reset();
        pool.reset();
    }

    // A click starts the miner: the button and status flip, and the miner's own "share 1 accepted"
    // reaches the log. A second click stops it, and the exit line with code 0 brings every label
    // back to idle.
    void minerButton()
    {
        make(nullptr);
        QTest::mouseClick(view.mine(), Qt::LeftButton);
        QTRY_COMPARE(view.mine()->text(), QStringLiteral("Stop Mining"));
        QCOMPARE(view.minerStatus()->text(), QStringLiteral("Mining…"));
        QCOMPARE(view.mine()->property("mining").toBool(), true);
        QTRY_VERIFY(view.loggedStart(QStringLiteral("share 1 accepted")));
        QTest::mouseClick(view.mine(), Qt::LeftButton);
        QTRY_VERIFY(view.logged(QStringLiteral("■ Miner exited (code 0).")));
        QCOMPARE(view.mine()->text(), QStringLiteral("Start Mining"));
        QCOMPARE(view.mine()->property("mining").toBool(), false);
        QCOMPARE(view.minerStatus()->text(), QStringLiteral("Idle"));
    }

    // "pressed" is the index of the button the faked box answers with: 0 is "Copy command" and 1
    // is Close. Only the first should put the command on the clipboard.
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
        // PATH is emptied before the dashboard is built, so the miner lookup fails at the click.
        TestEnvironment::setVar("PATH", emptyBin.path().toUtf8());
        make(nullptr);
        // The clipboard is preset so the "close" row can show it unchanged.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        FakePrompts prompts;
        prompts.answer(PromptKind::Information, pressed);
        QTest::mouseClick(view.mine(), Qt::LeftButton);
        // Checked with no wait right after the click, so the box must be shown within the click
        // handler itself.
        QCOMPARE(prompts.shown().size(), 1);
        const FakePrompts::Shown& box = prompts.shown().first();
        QCOMPARE(box.title, QStringLiteral("Bundled miner not found"));
        QCOMPARE(box.text, QStringLiteral("Could not find the bundled velmora miner next to this app.\n\nYou can run "
                                          "the miner from a terminal instead:"));
        QCOMPARE(box.informativeText, QStringLiteral("pip install --upgrade velmora && velmora up"));
        // FakePrompts records a standard button as "<standard N>", with N the QMessageBox::Close
        // value.
        QCOMPARE(box.buttons, (QStringList{QStringLiteral("Copy command"),
                                           QStringLiteral("<standard %1>").arg(int(QMessageBox::Close))}));
        QCOMPARE(box.parent, dash.get());
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 copied ? QStringLiteral("pip install --upgrade velmora && velmora up") : QStringLiteral("before"));
        // A refused start leaves the button at Start and logs no launch.
        QCOMPARE(view.mine()->text(), QStringLiteral("Start Mining"));
        QVERIFY(!view.loggedStart(QStringLiteral("Launching")));
    }

    // Not installed, then installing… with both buttons disabled right after the click, then
    // ready, with Repair / Update and Start enabled.
    void cardFollowsTheProbeAndTheInstallation()
    {
        make(nullptr);
        checkCard("not installed", false, true, "Enable UVO Training  (~2 GB)", false, "Start Training");
        QTest::mouseClick(view.enableTraining(), Qt::LeftButton);
        checkCard("installing…", false, false, "Enable UVO Training  (~2 GB)", false, "Start Training");
        QTRY_COMPARE(view.trainStatus()->text(), QStringLiteral("ready"));
        checkCard("ready", true, true, "Repair / Update", true, "Start Training");
        QVERIFY(view.logged(QStringLiteral("✓ Training stack installed — verifying…")));
    }

    // A runtime folder that group or others can write to is not used: the
    // card says so and offers neither installation nor training.
    void unusableRuntimeFolderOnTheCard()
    {
        installStack();
        // After installStack, mode 0777 makes the runtime folder writable by group and others;
        // ::chmod returns 0 on success.
        QCOMPARE(::chmod(QFile::encodeName(runtimeDir()).constData(), 0777), 0);
        // Built by hand rather than with make, because make waits for "ready" or "not installed",
        // and this card never shows either.
        dash = std::make_unique<MiningDashboardWidget>(engine, nullptr, pool->url(), nullptr);
        view.dash = dash.get();
        QTRY_COMPARE(view.trainStatus()->text(), QStringLiteral("runtime folder cannot be used"));
        checkCard("runtime folder cannot be used", false, false, "Enable UVO Training  (~2 GB)", false,
                  "Start Training");
    }

    // "python" empties PATH and presses Enable; "account" builds without an engine and presses
    // Start; "runtime" empties PATH and presses Start.
    void refusedStartsShowABox_data()
    {
        QTest::addColumn<QString>("kind"); // python, account, runtime
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("no Python") << "python" << "Python not found"
                                   << "Could not find the bundled Python runtime next to this app.";
        QTest::newRow("no account") << "account" << "No account"
                                    << "Create an account in the Accounts tab first — UVO training rewards are paid to "
                                       "your wallet address.";
        QTest::newRow("no tool") << "runtime" << "Runtime not found"
                                 << "Could not find the bundled velmora runtime next to this app.";
    }

    void refusedStartsShowABox()
    {
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QString, text);
        installStack();
        // Without an engine the dashboard has no account.
        make(kind == "account" ? nullptr : engine);
        // installStack ran before make, and make has already waited, so the probe has found the
        // stack.
        QCOMPARE(view.trainStatus()->text(), QStringLiteral("ready"));
        FakePrompts prompts;
        prompts.answer(PromptKind::Information);
        if (kind == "python") {
            // PATH is emptied only after make, so the start-up probe still saw localnet/bin and
            // the card reached ready; the refusal comes at the click.
            TestEnvironment::setVar("PATH", emptyBin.path().toUtf8());
            QTest::mouseClick(view.enableTraining(), Qt::LeftButton);
        } else {
            if (kind == "runtime")
                TestEnvironment::setVar("PATH", emptyBin.path().toUtf8());
            QTest::mouseClick(view.startTraining(), Qt::LeftButton);
        }
        // QTRY here, because the box may come after the click returns.
        QTRY_COMPARE(prompts.shown().size(), 1);
        QCOMPARE(prompts.titles(), QStringList{title});
        QCOMPARE(prompts.shown().first().text, text);
        QCOMPARE(prompts.shown().first().parent, dash.get());
    }

    // Ready; Start Training while the pool list is on its way; Repair cannot
    // be pressed meanwhile, so a failing pip never runs; the list arrives and
    // the worker runs with its Stop button.
    void repairWhileTheWorkerIsStarting()
    {
        installStack();
        make(engine);
        checkCard("ready", true, true, "Repair / Update", true, "Start Training");
        // Holding the pool list leaves the worker's start waiting on its first request; a held
        // count of 1 shows that request has arrived.
        pool->setHolding(LocalPool::PoolListPath, true);
        QTest::mouseClick(view.startTraining(), Qt::LeftButton);
        QTRY_COMPARE(pool->heldCount(), 1);
        QVERIFY(!view.enableTraining()->isEnabled());

        // Any pip run would now fail, so a Repair that went through would leave "Install failed"
        // in the log.
        TestEnvironment::setVar("VELMORA_LOCALNET_PIP_EXIT", "1");
        // A click on a disabled button emits nothing, so no installation starts.
        QTest::mouseClick(view.enableTraining(), Qt::LeftButton);
        QVERIFY(!view.loggedStart(QStringLiteral("▶ Installing")));
        QCOMPARE(view.trainStatus()->text(), QStringLiteral("ready"));

        // Once the list arrives the worker starts: Repair stays disabled, and the start button
        // becomes Stop.
        pool->releaseHeld();
        QTRY_COMPARE(view.trainStatus()->text(), QStringLiteral("training…"));
        checkCard("training…", true, false, "Repair / Update", true, "Stop Training");
        QTRY_VERIFY(view.loggedStart(QStringLiteral("step 1 loss")));

        // The same button now stops the worker, and the card returns to ready. The whole run
        // logged no install failure.
        QTest::mouseClick(view.startTraining(), Qt::LeftButton);
        QTRY_VERIFY(view.logged(QStringLiteral("■ Training stopped (code 0).")));
        checkCard("ready", true, true, "Repair / Update", true, "Start Training");
        QVERIFY(!view.loggedStart(QStringLiteral("⚠ Install failed")));
    }

    // The dashboard's operations behind its three buttons, called directly
    // as anything that holds the dashboard may: each starts what its button
    // starts, and a second call stops what runs. They are plain members, not
    // meta-object slots, so no caller can reach them by a name in a string.
    void buttonOperations_data()
    {
        QTest::addColumn<DashboardOperation>("operation");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("running"); // the training card's status, or the miner's button text
        QTest::addColumn<QString>("working"); // how its log starts a line once it works
        QTest::addColumn<QString>("stopped"); // the log line once a second call has stopped it
        // The installation row has an empty "stopped": buttonOperations reads that as an operation
        // that runs to its end and is never stopped by a second call.
        QTest::newRow("miner") << &MiningDashboardWidget::onStartStopClicked
                               << QByteArray("onStartStopClicked") << "Stop Mining"
                               << "share 1 accepted"
                               << "■ Miner exited (code 0).";
        QTest::newRow("installation") << &MiningDashboardWidget::onEnableTrainingClicked
                                      << QByteArray("onEnableTrainingClicked") << "installing…"
                                      << "✓ Training stack installed" << QString();
        QTest::newRow("training worker") << &MiningDashboardWidget::onStartTrainingClicked
                                         << QByteArray("onStartTrainingClicked") << "training…"
                                         << "step 1 loss"
                                         << "■ Training stopped (code 0).";
    }

    void buttonOperations()
    {
        QFETCH(DashboardOperation, operation);
        QFETCH(QByteArray, name);
        QFETCH(QString, running);
        QFETCH(QString, working);
        QFETCH(QString, stopped);
        // Picks which widget shows the running state: the miner's button text, or the training
        // card's status.
        const bool miner = operation == &MiningDashboardWidget::onStartStopClicked;
        // Only the worker needs the stack in place first; the installation row starts from "not
        // installed".
        if (operation == &MiningDashboardWidget::onStartTrainingClicked)
            installStack();
        make(engine);
        // indexOfMethod returns -1 for a signature the meta-object does not know, so name + "()"
        // proves the operation is no slot or invokable.
        QCOMPARE(dash->metaObject()->indexOfMethod(QByteArray(name + "()").constData()), -1);
        const auto shown = [&] { return miner ? view.mine()->text() : view.trainStatus()->text(); };
        (dash.get()->*operation)();
        QTRY_COMPARE(shown(), running);
        QTRY_VERIFY(view.loggedStart(working));
        if (stopped.isEmpty()) {
            // An installation runs to its end; the probe then finds the stack.
            QTRY_COMPARE(view.trainStatus()->text(), QStringLiteral("ready"));
            return;
        }
        (dash.get()->*operation)();
        QTRY_VERIFY(view.logged(stopped));
        QTRY_COMPARE(shown(), miner ? QStringLiteral("Start Mining") : QStringLiteral("ready"));
    }

    // Each line of a child's entry reaches the log within the bound of a
    // shown text, counted in bytes of UTF-8: a line of 1,500 three-byte
    // characters is under 4 KiB in characters but over it in bytes, and is
    // cut. The entry reaches the view as the controller reports it.
    void logLinesAreCutAtTheByteBound_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("shown");               // what the log holds afterwards
        // U+20AC takes three bytes in UTF-8, so 1,500 of them make 4,500 bytes, over 4,096, while
        // 1,365 make 4,095, one byte under.
        const QString euro = QString::fromUtf8("\u20ac"); // three bytes of UTF-8
        const QString over = euro.repeated(1500);         // 4,500 bytes
        const QString under = euro.repeated(1365);        // 4,095 bytes
        // 5,000 ASCII bytes are over the bound whether counted in characters or in bytes.
        const QString ascii(5000, QLatin1Char('x'));
        // The expected text comes from BoundedText::shown, so the test follows its cut instead of
        // writing the cut out.
        QTest::newRow("1,500 three-byte characters") << over << BoundedText::shown(over);
        // The entry is taken line by line: only the long line is cut, and "epoch 1" stays whole.
        QTest::newRow("a short line, then 1,500 three-byte characters")
            << QStringLiteral("epoch 1\n") + over << QStringLiteral("epoch 1\n") + BoundedText::shown(over);
        QTest::newRow("1,365 three-byte characters stay whole") << under << under;
        QTest::newRow("5,000 ASCII characters") << ascii << BoundedText::shown(ascii);
    }
    void logLinesAreCutAtTheByteBound()
    {
        QFETCH(QString, entry);
        QFETCH(QString, shown);
        make(nullptr);
        // Cleared, so the log afterwards holds nothing but this entry.
        view.logView()->clear();
        // The controller is found among the dashboard's children. Emitting its log signal feeds
        // the view just as the controller would, without running any child.
        auto* processes = dash->findChild<MiningProcessController*>();
        QVERIFY(processes);
        Q_EMIT processes->log(entry);
        // No QTRY: the signal is emitted in the view's own thread, so the connected code has run
        // by the time Q_EMIT returns.
        QCOMPARE(view.logView()->toPlainText(), shown);
        // The cut marker appears exactly when the entry was changed.
        QCOMPARE(view.logged(QStringLiteral("[cut at 4 KiB]")), shown != entry);
        for (const QString& line : view.log())
            QVERIFY(line.toUtf8().size() <= BoundedText::MaxShownBytes);
    }

    // A child writes what it likes: 2,000 lines of 5,000 characters and one
    // of a megabyte reach the log cut to 4 KiB each, and what follows them
    // still arrives.
    void longChildLinesAreCutInTheLog()
    {
        // A script named velmora goes into this folder, which comes before localnet/bin on PATH,
        // so it is found first.
        QTemporaryDir bin(TestEnvironment::tempDir() + QStringLiteral("/chatty-XXXXXX"));
        QVERIFY(bin.isValid());
        QFile tool(bin.filePath(QStringLiteral("velmora")));
        QVERIFY(tool.open(QIODevice::WriteOnly));
        // The script prints 2,000 lines of 5,005 characters (four digits, a space, 5,000 x's),
        // then a one-MiB line, then "done".
        tool.write("#!/usr/bin/python3\n"
                   "import sys\n"
                   "for n in range(2000):\n"
                   "    sys.stdout.write('%04d ' % n + 'x' * 5000 + '\\n')\n"
                   "sys.stdout.write('y' * (1024 * 1024) + '\\n')\n"
                   "sys.stdout.write('done\\n')\n");
        tool.close();
        // Owner-only read, write and execute, so the script can be run.
        QVERIFY(tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        TestEnvironment::setVar("PATH", (bin.path() + QLatin1Char(':') + standins()).toUtf8());
        make(nullptr);

        QTest::mouseClick(view.mine(), Qt::LeftButton);
        // About 11 MB of output have to pass through the log, hence the 60 s timeout.
        QTRY_VERIFY_WITH_TIMEOUT(view.logged(QStringLiteral("■ Miner exited (code 0).")), 60000);

        const QStringList blocks = view.log();
        // On failure, the message shows the start of the block and its size in bytes.
        for (const QString& block : blocks)
            QVERIFY2(block.toUtf8().size() <= 4096, qPrintable(block.left(40) + QStringLiteral("... ") +
                                                               QString::number(block.toUtf8().size())));
        QVERIFY(blocks.contains(QStringLiteral("[cut at 4 KiB]")));
        // "done" arrives, so the log kept going after the long lines.
        QVERIFY(view.logged(QStringLiteral("done")));
    }
};

VELMORA_TEST_MAIN(MiningDashboardProcessTest)
#include "MiningDashboardProcessTest.moc"
