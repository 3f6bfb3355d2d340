#include "app/DataDirLock.h"
#include "app/DataDirManager.h"
#include "app/MainMenus.h"
#include "app/WalletStartup.h"
#include "ledger/TransactionMonitor.h"
#include "ledger/WalletDatabase.h"
#include "mainwindow/WalletWidget.h"
#include "rpc/RpcSettings.h"
#include "wallet/WalletEngine.h"

#include "EngineTestSupport.h"
#include "FakePrompts.h"
#include "LogCapture.h"
#include "ReadOnlyMount.h"
#include "ScopedGuards.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "TracedRun.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The wallet widget's own status label: the screens in its tabs name some of
// their labels alike.
QLabel* ownLabel(QWidget* widget, const char* name)
{
    const QTabWidget* tabs = widget->findChild<QTabWidget*>();
    for (QLabel* label : widget->findChildren<QLabel*>(QLatin1String(name))) {
        if (!tabs || !tabs->isAncestorOf(label))
            return label;
    }
    return nullptr;
}

QMainWindow* findMainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* mw = qobject_cast<QMainWindow*>(w))
            return mw;
    return nullptr;
}

QAction* menuAction(QMainWindow* window, const QString& text)
{
    for (QAction* a : window->menuBar()->findChildren<QAction*>())
        if (a->text() == text)
            return a;
    return nullptr;
}

QStringList actionTexts(const QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

// Runs `step` inside a running event loop and reports whether it asked the application to quit.
// Runs `step` once the program's own event loop runs: the window is shown
// and no nested loop is waiting. Building the screens already waits in event
// loops for the node (the fee estimate, for one); a zero-delay timer would fire
// in those, and quitting them would leave the main loop still to come.
void whenRunning(const std::function<void()>& step)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
        const QMainWindow* window = findMainWindow();
        if (!window || !window->isVisible() || QThread::currentThread()->loopLevel() != 1)
            return;
        timer->stop();
        timer->deleteLater();
        step();
    });
    timer->start();
}

bool quitsEventLoop(const std::function<void()>& step)
{
    // Ends the loop with 1 right after the step unless the step already ended it with 0.
    QTimer after;
    after.setSingleShot(true);
    QObject::connect(&after, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    QTimer::singleShot(0, [&] {
        step();
        after.start(0);
    });
    return QCoreApplication::exec() == 0;
}

// Whether a copy could take the lock on `path` now: flock is held per open
// file, so a lock this process holds counts as well.
bool lockIsFree(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

QString strace()
{
    return QStandardPaths::findExecutable(QStringLiteral("strace"));
}

// The lines a copy printed that are about its prompts.
QStringList promptLines(const QString& output)
{
    return output.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^prompt ")));
}

QString alreadyRunning()
{
    return QStringLiteral("prompt %1 Startup Error: Velmora Wallet is already running with this data folder.")
        .arg(int(PromptKind::Critical));
}

// A plain start on the folder VELMORA_WALLET_DATA_DIR names: whether it got
// as far as the running main window, with no box on the way (an unscripted
// box fails the test as well).
bool startsWithoutABox()
{
    FakePrompts prompts;
    bool started = false;
    whenRunning([&] {
        started = true;
        QCoreApplication::exit(0);
    });
    return WalletStartup::run(*qApp) == 0 && started && prompts.shown().isEmpty();
}

} // namespace

class StartupTest : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        WalletStartup::applyIdentity(*qApp);
    }

    void init()
    {
        TestEnvironment::setVar("VELMORA_WALLET_DATA_DIR", (m_dir.path() + QStringLiteral("/data")).toUtf8());
        QSettings().remove(QStringLiteral("dataDir/customPath"));
    }

    void identity()
    {
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("VelmoraWallet"));
        QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("0.2.0"));
        QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Velmora"));
        QVERIFY(!qApp->windowIcon().isNull());
        const QImage icon(QStringLiteral(":/icons/velmora-wallet.png"));
        QCOMPARE(icon.size(), QSize(256, 256));
        QVERIFY(icon.hasAlphaChannel());
        QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);                 // transparent outside the ring
        QCOMPARE(icon.pixelColor(128, 128).blue() > 150, true);  // the triangle at the centre is blue
        QCOMPARE(icon.pixelColor(128, 128).red() < 100, true);
        QCOMPARE(icon.pixelColor(128, 40), QColor(Qt::white));  // white disc above the triangle's tip
    }

    void unusableDataDirectoryEndsWithStartupError()
    {
        QFile blocker(m_dir.path() + QStringLiteral("/blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        TestEnvironment::setVar("VELMORA_WALLET_DATA_DIR", (blocker.fileName() + QStringLiteral("/data")).toUtf8());
        FakePrompts prompts;
        prompts.answer(PromptKind::Critical, QMessageBox::Ok);
        LogCapture log;
        QCOMPARE(WalletStartup::run(*qApp), 1);
        QCOMPARE(prompts.shown().size(), 1);
        QCOMPARE(prompts.shown().at(0).title, QStringLiteral("Startup Error"));
        QCOMPARE(prompts.shown().at(0).text, QStringLiteral("Failed to prepare the Velmora Wallet data directory."));
        QVERIFY(prompts.shown().at(0).parent == nullptr);
        QVERIFY(!findMainWindow());
        // The box says only that it failed; the log says why.
        const QStringList why =
            log.texts(QtWarningMsg).filter(QStringLiteral("data directory cannot be prepared"));
        QCOMPARE(why.size(), 1);
        QVERIFY2(why.first().endsWith(blocker.fileName() +
                                      QStringLiteral(" cannot be opened as a folder: Not a directory")),
                 qPrintable(why.first()));
    }

    // Start-up drops the PATH entries that name the folder the wallet was
    // started from, before anything is started, and says which in one line:
    // a program planted there is then run by nobody, not by Qt's own lookups
    // (the desktop's URL opener is found on the PATH) nor by any child. A
    // PATH left with nothing is unset, as an empty one names that folder too.
    void relativePathEntriesAreDropped_data()
    {
        QTest::addColumn<QString>("path");    // ABS stands for the test's own, absolute PATH
        QTest::addColumn<QString>("kept");    // empty: PATH unset
        QTest::addColumn<QString>("dropped"); // named in the log line, empty for no line
        QTest::newRow(". first") << ".:ABS" << "ABS" << "\".\"";
        QTest::newRow("relative folders and empty entries")
            << "bin::ABS:./tools:" << "ABS" << "\"bin\", \"\", \"./tools\", \"\"";
        QTest::newRow("nothing absolute") << ".:bin" << "" << "\".\", \"bin\"";
        QTest::newRow("empty") << "" << "" << "\"\"";
        QTest::newRow("only absolute entries are kept as they are") << "ABS" << "ABS" << "";
    }
    void relativePathEntriesAreDropped()
    {
        QFETCH(QString, path);
        QFETCH(QString, kept);
        QFETCH(QString, dropped);
        const QString absolute = qEnvironmentVariable("PATH");
        QVERIFY(QDir::isAbsolutePath(absolute));
        QTemporaryDir start;
        const QString marker = start.filePath(QStringLiteral("planted-ran"));
        for (const QString& folder : {start.path(), start.filePath(QStringLiteral("bin"))})
            TestFiles::writeBytes(folder + QStringLiteral("/velmora-planted"),
                                  TestFiles::markingProgram(marker, QStringLiteral("/bin/true")), true);
        CwdGuard cwd(start.path());
        EnvGuard searchPath("PATH");
        searchPath.set(QString(path).replace(QLatin1String("ABS"), absolute));
        LogCapture log;
        whenRunning([] { QCoreApplication::exit(0); });
        QCOMPARE(WalletStartup::run(*qApp), 0);

        QCOMPARE(qEnvironmentVariableIsSet("PATH"), !kept.isEmpty());
        QCOMPARE(qEnvironmentVariable("PATH"), QString(kept).replace(QLatin1String("ABS"), absolute));
        const QStringList lines = log.texts(QtWarningMsg).filter(QStringLiteral("Left out of PATH"));
        QCOMPARE(lines, dropped.isEmpty()
                            ? QStringList()
                            : QStringList{QStringLiteral("Left out of PATH, as each names the folder the "
                                                         "wallet was started from or one in it: ") +
                                          dropped});
        // Started by name, as Qt starts the desktop's URL opener.
        QProcess planted;
        planted.start(QStringLiteral("velmora-planted"), QStringList());
        planted.waitForFinished(30000);
        QVERIFY2(!QFileInfo::exists(marker), "a program in the starting folder ran");
    }

    void mainWindowFrameAndMenus()
    {
        QString title;
        QSize minimum;
        bool hasIcon = false;
        QStringList menus, file, settings, help;
        whenRunning([&] {
            QMainWindow* w = findMainWindow();
            if (w) {
                title = w->windowTitle();
                minimum = w->minimumSize();
                hasIcon = !w->windowIcon().isNull();
                for (QAction* a : w->menuBar()->actions()) {
                    menus << a->text();
                    if (a->menu() && a->text() == QLatin1String("&File"))
                        file = actionTexts(a->menu());
                    if (a->menu() && a->text() == QLatin1String("&Settings"))
                        settings = actionTexts(a->menu());
                    if (a->menu() && a->text() == QLatin1String("&Help"))
                        help = actionTexts(a->menu());
                }
            }
            QCoreApplication::exit(0);
        });
        QCOMPARE(WalletStartup::run(*qApp), 0);
        QCOMPARE(title, QStringLiteral("Velmora Wallet"));
        QCOMPARE(minimum, QSize(960, 680));
        QVERIFY(hasIcon);
        QCOMPARE(menus, (QStringList{"&File", "&Settings", "&Help"}));
        QVERIFY(file.contains(QStringLiteral("E&xit")));
        QCOMPARE(settings, (QStringList{"Show &Data Directory", "&Change Data Directory..."}));
        QCOMPARE(help, (QStringList{"&About", "About &Qt"}));
        QVERIFY(QFileInfo(m_dir.path() + QStringLiteral("/data/logs")).isDir());
        QVERIFY(!findMainWindow()); // taken down after the loop
    }

    void unusableDatabaseAndStoreWarnInOrder()
    {
        // A directory where each file should be makes both fail without any permission tricks.
        const QString data = m_dir.path() + QStringLiteral("/broken");
        QVERIFY(QDir().mkpath(data + QStringLiteral("/wallet.db/x")));
        QVERIFY(QDir().mkpath(data + QStringLiteral("/wallets.json/x")));
        TestEnvironment::setVar("VELMORA_WALLET_DATA_DIR", data.toUtf8());
        FakePrompts prompts;
        prompts.answer(PromptKind::Warning, QMessageBox::Ok).answer(PromptKind::Warning, QMessageBox::Ok);
        bool windowShown = false;
        QWidget* window = nullptr;
        whenRunning([&] {
            window = findMainWindow();
            windowShown = window && window->isVisible();
            QCoreApplication::exit(0);
        });
        QCOMPARE(WalletStartup::run(*qApp), 0);
        QCOMPARE(prompts.titles(), (QStringList{"Wallet Error", "Wallet Error"}));
        QCOMPARE(prompts.shown().at(0).text, QStringLiteral("Failed to initialize the wallet activity database."));
        QVERIFY(!prompts.shown().at(1).text.isEmpty());
        QVERIFY(prompts.shown().at(1).text == prompts.shown().at(1).text.trimmed());
        QVERIFY(window && prompts.shown().at(0).parent == window); // compared only: the window is gone now
        QVERIFY(prompts.shown().at(1).parent == window);
        QVERIFY(windowShown);
    }

    // wallet.db as a link, to nothing or to a file somewhere else: the
    // database is not opened, start-up warns and goes on, and where the link
    // points nothing is made or changed.
    void databaseBehindALink_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("a link to a missing file") << false;
        QTest::newRow("a link to an existing file") << true;
    }
    void databaseBehindALink()
    {
        QFETCH(bool, existing);
        QTemporaryDir dir(TestEnvironment::tempDir() + QStringLiteral("/linked-XXXXXX"));
        const QString data = dir.filePath(QStringLiteral("data"));
        const QString target = dir.filePath(QStringLiteral("elsewhere/records.db"));
        QVERIFY(QDir().mkpath(data));
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));
        if (existing)
            TestFiles::writeBytes(target, QByteArray()); // SQLite takes an empty file for a new database
        QVERIFY(QFile::link(target, data + QStringLiteral("/wallet.db")));
        TestEnvironment::setVar("VELMORA_WALLET_DATA_DIR", data.toUtf8());
        FakePrompts prompts;
        prompts.answer(PromptKind::Warning, QMessageBox::Ok);
        bool windowShown = false;
        whenRunning([&] {
            const QMainWindow* window = findMainWindow();
            windowShown = window && window->isVisible();
            QCoreApplication::exit(0);
        });
        QCOMPARE(WalletStartup::run(*qApp), 0);
        QCOMPARE(prompts.titles(), QStringList{QStringLiteral("Wallet Error")});
        QCOMPARE(prompts.shown().at(0).text, QStringLiteral("Failed to initialize the wallet activity database."));
        QVERIFY(windowShown);
        QVERIFY(QFileInfo(data + QStringLiteral("/wallets.json")).isFile());
        QCOMPARE(QFileInfo::exists(target), existing);
        if (existing)
            QCOMPARE(QFileInfo(target).size(), 0);
        QCOMPARE(QDir(QFileInfo(target).path()).entryList(QDir::Files | QDir::Hidden),
                 existing ? QStringList{QStringLiteral("records.db")} : QStringList());
    }

    void freshDataDirectoryGetsAnEmptyStore()
    {
        const QString data = m_dir.path() + QStringLiteral("/fresh");
        TestEnvironment::setVar("VELMORA_WALLET_DATA_DIR", data.toUtf8());
        FakePrompts prompts; // no box is expected
        whenRunning([] { QCoreApplication::exit(0); });
        QCOMPARE(WalletStartup::run(*qApp), 0);
        QVERIFY(prompts.shown().isEmpty());
        QVERIFY(QFileInfo(data + QStringLiteral("/wallets.json")).isFile());
        QVERIFY(QFileInfo(data + QStringLiteral("/wallet.db")).isFile());
    }

    // A second copy on the data folder that a running copy holds, however
    // long it has held it, opens none of its files (the wallets file, the database, the address book), says
    // why and exits; a copy on another folder starts beside the first. The
    // second copy is its own process, traced for every open of those files.
    void secondCopyOnOneDataFolder_data()
    {
        QTest::addColumn<bool>("sameFolder");
        QTest::newRow("same data folder") << true;
        QTest::newRow("another data folder") << false;
    }
    void secondCopyOnOneDataFolder()
    {
        QFETCH(bool, sameFolder);
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        QVERIFY2(!strace.isEmpty(), "strace is needed (scripts/deps installs it)");
        // strace matches the paths as the process names them.
        const QString base = QFileInfo(m_dir.path()).canonicalFilePath();
        const QString first =
            base + (sameFolder ? QStringLiteral("/first-same") : QStringLiteral("/first-other"));
        const QString second = sameFolder ? first : base + QStringLiteral("/second");
        TestEnvironment::setVar("VELMORA_WALLET_DATA_DIR", first.toUtf8());
        QStringList files;
        for (const char* name : {"wallets.json", "wallet.db", "address_book.json"})
            files << QDir(second).filePath(QString::fromLatin1(name));

        FakePrompts prompts; // the first copy shows none
        bool lockHeld = false;
        TracedRun::Outcome outcome = TracedRun::Outcome::Failed;
        QStringList opened;
        QString output;
        whenRunning([&] {
            // A copy may run for days: its lock counts however old it is. And
            // the file opened and closed again by something else in the
            // process, as picking it in a file dialog and reading it would,
            // leaves the lock held: the copy's own descriptor holds it.
            QFile lock(QDir(first).filePath(DataDirLock::fileName()));
            lockHeld =
                lock.open(QIODevice::ReadWrite) &&
                lock.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime);
            lock.close();
            TestEnvironment::setVar("VELMORA_WALLET_DATA_DIR", second.toUtf8());
            const TracedRun::Run run{strace,
                                     QStringLiteral(WALLET_COPY),
                                     {QStringLiteral("quit")},
                                     files,
                                     QStringLiteral("open,openat,openat2,creat")};
            outcome = TracedRun::run(run, QString(), &opened, &output);
            TestEnvironment::setVar("VELMORA_WALLET_DATA_DIR", first.toUtf8());
            QCoreApplication::exit(0);
        });
        QCOMPARE(WalletStartup::run(*qApp), 0);
        QVERIFY(lockHeld);
        QVERIFY(prompts.shown().isEmpty());
        // Released with the end of the run; the file stays, harmless.
        QVERIFY(lockIsFree(QDir(first).filePath(DataDirLock::fileName())));

        const QStringList lines = output.split(QLatin1Char('\n'));
        if (sameFolder) {
            QCOMPARE(outcome, TracedRun::Outcome::Failed);
            QVERIFY2(lines.contains(alreadyRunning()), qPrintable(output));
            QVERIFY2(lines.contains(QStringLiteral("exit 1")), qPrintable(output));
            QVERIFY(!lines.contains(QStringLiteral("running")));
            QCOMPARE(opened, QStringList());
        } else {
            QVERIFY2(outcome == TracedRun::Outcome::Completed, qPrintable(output));
            QVERIFY2(lines.contains(QStringLiteral("running")), qPrintable(output));
            QVERIFY2(lines.filter(QStringLiteral("prompt")).isEmpty(), qPrintable(output));
            // The trace does see a copy open the files of the folder it runs on.
            QVERIFY(!opened.isEmpty());
        }
    }

    // A copy that died leaves its lock file behind; the next copy on the
    // folder takes it over and starts.
    void lockOfACopyThatDiedIsTakenOver()
    {
        const QString folder = m_dir.path() + QStringLiteral("/died");
        const QString lockFile = QDir(folder).filePath(DataDirLock::fileName());
        TestEnvironment::setVar("VELMORA_WALLET_DATA_DIR", folder.toUtf8());
        QProcess copy;
        copy.start(QStringLiteral(WALLET_COPY), QStringList());
        QVERIFY(copy.waitForStarted());
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += copy.readAllStandardOutput()).contains("running\n"), 60000);
        QVERIFY(QFileInfo::exists(lockFile));
        copy.kill();
        QVERIFY(copy.waitForFinished());
        QVERIFY(QFileInfo::exists(lockFile));

        QVERIFY(startsWithoutABox());
        QVERIFY(lockIsFree(lockFile));
    }

    // The lock file is made the user's alone, whatever the umask, and holds
    // the process id of the copy that holds it, for people to read.
    void lockFileIsTheUsersAlone()
    {
        const QString folder = m_dir.path() + QStringLiteral("/own-lock");
        const QString lockFile = QDir(folder).filePath(DataDirLock::fileName());
        TestEnvironment::setVar("VELMORA_WALLET_DATA_DIR", folder.toUtf8());
        FakePrompts prompts; // no box is expected
        int mode = -1;
        QByteArray content;
        bool held = false;
        whenRunning([&] {
            mode = TestFiles::modeOf(lockFile);
            content = TestFiles::readBytes(lockFile);
            held = !lockIsFree(lockFile);
            QCoreApplication::exit(0);
        });
        const mode_t previous = ::umask(0);
        const int code = WalletStartup::run(*qApp);
        ::umask(previous);
        QCOMPARE(code, 0);
        QVERIFY(held);
        QCOMPARE(mode, 0600);
        QCOMPARE(content, QByteArray::number(qint64(::getpid())) + '\n');
    }

    // A copy killed when it first writes into the lock file leaves it empty,
    // as a power cut can: the next plain start takes it and starts.
    void copyKilledAtItsFirstWriteIntoTheLock()
    {
        QVERIFY2(!strace().isEmpty(), "strace is needed (scripts/deps installs it)");
        const QString folder = QFileInfo(m_dir.path()).canonicalFilePath() + QStringLiteral("/killed-writing");
        const QString lockFile = QDir(folder).filePath(DataDirLock::fileName());
        TestEnvironment::setVar("VELMORA_WALLET_DATA_DIR", folder.toUtf8());
        QStringList calls;
        QString output;
        const TracedRun::Run run{strace(), QStringLiteral(WALLET_COPY), {QStringLiteral("quit")}, {lockFile},
                                 QStringLiteral("write")};
        QCOMPARE(TracedRun::run(run, QStringLiteral("write#1"), &calls, &output), TracedRun::Outcome::Killed);
        QCOMPARE(calls, QStringList{QStringLiteral("write#1")});
        QVERIFY(QFileInfo(lockFile).isFile());
        QCOMPARE(QFileInfo(lockFile).size(), 0);

        QVERIFY(startsWithoutABox());
    }

    // A lock file no process holds is taken whatever it holds, and without
    // reading a byte of it, so neither its content nor its size decides
    // anything: what a copy killed before it wrote leaves, what another
    // computer wrote into a folder restored from a backup, a file grown by
    // anything else.
    void leftLockFileIsTaken_data()
    {
        QTest::addColumn<QByteArray>("content"); // DEAD stands for a process that ended, HOST for this computer
        QTest::addColumn<int>("ageDays");
        QTest::addColumn<qint64>("size"); // when not 0, the file is this long (and holds nothing but zeros)
        QTest::newRow("empty") << QByteArray() << 0 << qint64(0);
        QTest::newRow("garbage") << QByteArray("\x00\xff\x13 no number\n\n\x7f", 17) << 0 << qint64(0);
        QTest::newRow("another computer's, 30 days old")
            << QByteArray("4242\nVelmoraWallet\nanother-computer\n") << 30 << qint64(0);
        QTest::newRow("a dead copy's") << QByteArray("DEAD\nVelmoraWallet\nHOST\n") << 0 << qint64(0);
        QTest::newRow("64 MiB") << QByteArray() << 0 << qint64(64) * 1024 * 1024;
    }
    void leftLockFileIsTaken()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, ageDays);
        QFETCH(qint64, size);
        QVERIFY2(!strace().isEmpty(), "strace is needed (scripts/deps installs it)");
        QTemporaryDir folder(QFileInfo(m_dir.path()).canonicalFilePath() + QStringLiteral("/left-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString lockFile = folder.filePath(DataDirLock::fileName());
        if (content.contains("DEAD")) {
            QProcess ended;
            ended.start(QStringLiteral("/bin/true"), QStringList());
            QVERIFY(ended.waitForStarted());
            const qint64 pid = ended.processId();
            QVERIFY(ended.waitForFinished());
            content.replace("DEAD", QByteArray::number(pid)).replace("HOST", QSysInfo::machineHostName().toUtf8());
        }
        TestFiles::writeBytes(lockFile, content);
        QFile lock(lockFile);
        QVERIFY(lock.open(QIODevice::ReadWrite));
        if (size)
            QVERIFY(lock.resize(size));
        if (ageDays)
            QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addDays(-ageDays),
                                     QFileDevice::FileModificationTime));
        lock.close();
        TestEnvironment::setVar("VELMORA_WALLET_DATA_DIR", folder.path().toUtf8());

        QStringList reads;
        QString output;
        const TracedRun::Run run{strace(), QStringLiteral(WALLET_COPY), {QStringLiteral("quit")}, {lockFile},
                                 QStringLiteral("read,pread64,readv,preadv,preadv2,mmap,sendfile,copy_file_range")};
        const TracedRun::Outcome outcome = TracedRun::run(run, QString(), &reads, &output);
        QVERIFY2(outcome == TracedRun::Outcome::Completed, qPrintable(output));
        QVERIFY2(output.split(QLatin1Char('\n')).contains(QStringLiteral("running")), qPrintable(output));
        QCOMPARE(promptLines(output), QStringList());
        QCOMPARE(reads, QStringList());
        // What it holds now is only the process id of the copy that held it.
        QVERIFY(QRegularExpression(QStringLiteral("^[1-9][0-9]*\n$"))
                    .match(QString::fromLatin1(TestFiles::readBytes(lockFile)))
                    .hasMatch());
    }

    // Anything else at the lock's name is no lock of a running copy: the
    // start is refused at once with a box that names it, says what it is and
    // that it should go, and none of the folder's files is opened. What
    // stands there is left as it is and not even opened (a FIFO's writer
    // would be woken, a device would act), and a link is never followed.
    void somethingElseAtTheLocksName_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QString>("what");
        QTest::newRow("a FIFO") << "fifo" << "a FIFO (named pipe)";
        QTest::newRow("a dangling link") << "dangling" << "a link";
        QTest::newRow("a link to another file") << "link" << "a link";
        QTest::newRow("a folder") << "folder" << "a folder";
        QTest::newRow("a socket") << "socket" << "a socket";
        QTest::newRow("another user's file") << "foreign" << "another user's file (uid 12345)";
        QTest::newRow("another name of a file (a hard link)") << "hard" << "a file with other names (a hard link)";
    }
    void somethingElseAtTheLocksName()
    {
        QFETCH(QString, planted);
        QFETCH(QString, what);
        QVERIFY2(!strace().isEmpty(), "strace is needed (scripts/deps installs it)");
        // Short: a socket's name has room for about a hundred bytes.
        QTemporaryDir dir(QStringLiteral("/tmp/lock-XXXXXX"));
        QVERIFY(dir.isValid());
        const QString data = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/data");
        const QString lockFile = QDir(data).filePath(DataDirLock::fileName());
        const QString other = dir.filePath(QStringLiteral("other"));
        const QByteArray lockName = QFile::encodeName(lockFile);
        QVERIFY(QDir().mkpath(data));
        TestFiles::writeBytes(other, "someone's file\n");
        if (planted == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(lockName.constData(), 0600), 0);
        } else if (planted == QLatin1String("dangling")) {
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("nothing")), lockFile));
        } else if (planted == QLatin1String("link")) {
            QVERIFY(QFile::link(other, lockFile));
        } else if (planted == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(lockFile));
        } else if (planted == QLatin1String("socket")) {
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            QVERIFY(size_t(lockName.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, lockName.constData(), size_t(lockName.size()));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            QVERIFY(fd >= 0);
            const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            ::close(fd); // the socket's name stays
            QVERIFY(bound);
        } else if (planted == QLatin1String("foreign")) {
            TestFiles::writeBytes(lockFile, "12\n");
            QCOMPARE(::chown(lockName.constData(), TestFiles::ForeignUid, TestFiles::ForeignUid), 0);
        } else if (planted == QLatin1String("hard")) {
            QCOMPARE(::link(QFile::encodeName(other).constData(), lockName.constData()), 0);
        }
        struct stat before {};
        QCOMPARE(::lstat(lockName.constData(), &before), 0);
        const QString linkTarget = QFileInfo(lockFile).symLinkTarget();
        TestEnvironment::setVar("VELMORA_WALLET_DATA_DIR", data.toUtf8());

        QStringList files;
        for (const char* name : {"wallets.json", "wallet.db", "address_book.json", "velmora-wallet.lock"})
            files << QDir(data).filePath(QString::fromLatin1(name));
        QStringList opened;
        QString output;
        const TracedRun::Run run{strace(), QStringLiteral(WALLET_COPY), {QStringLiteral("quit")}, files,
                                 QStringLiteral("open,openat,openat2,creat")};
        QCOMPARE(TracedRun::run(run, QString(), &opened, &output), TracedRun::Outcome::Failed);
        QCOMPARE(promptLines(output),
                 QStringList{QStringLiteral("prompt %1 Startup Error: The data folder's lock file cannot be used: "
                                            "%2 is %3. Remove it, then start Velmora Wallet again.")
                                 .arg(int(PromptKind::Critical))
                                 .arg(lockFile, what)});
        const QStringList lines = output.split(QLatin1Char('\n'));
        QVERIFY2(lines.contains(QStringLiteral("exit 1")), qPrintable(output));
        QVERIFY(!lines.contains(QStringLiteral("running")));
        QVERIFY(!output.contains(QStringLiteral("already running")));
        QCOMPARE(opened, QStringList());

        struct stat after {};
        QCOMPARE(::lstat(lockName.constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_size, before.st_size);
        QCOMPARE(QFileInfo(lockFile).symLinkTarget(), linkTarget);
        QCOMPARE(TestFiles::readBytes(other), QByteArray("someone's file\n"));
        if (planted == QLatin1String("folder"))
            QVERIFY(QDir(lockFile).isEmpty());
    }

    // Two copies started on one folder at the same instant, over and over,
    // both where the lock file is still to be made and where a copy killed
    // before left it: each time one is refused and told, while the other
    // goes on holding the folder's lock. The one going on is not stopped
    // before the other has ended, so it cannot have come and gone before
    // the other looked.
    void copiesStartedAtOnce()
    {
        const QString base = m_dir.path() + QStringLiteral("/at-once-");
        for (int round = 0; round < 50; ++round) {
            const QString folder = base + QString::number(round / 2);
            TestEnvironment::setVar("VELMORA_WALLET_DATA_DIR", folder.toUtf8());
            QProcess copies[2];
            QString said[2];
            for (QProcess& copy : copies) {
                copy.setProcessChannelMode(QProcess::MergedChannels);
                copy.start(QStringLiteral(WALLET_COPY), {QStringLiteral("gate")});
            }
            const auto hear = [&] {
                for (int i = 0; i < 2; ++i)
                    said[i] += QString::fromLocal8Bit(copies[i].readAll());
            };
            QTRY_VERIFY_WITH_TIMEOUT((hear(), said[0].contains(QStringLiteral("ready\n")) &&
                                                  said[1].contains(QStringLiteral("ready\n"))),
                                     60000);
            for (QProcess& copy : copies)
                copy.write("\n");
            // One ends, or both run: what two copies that both took the folder would do.
            const auto ended = [&](int i) { return copies[i].state() == QProcess::NotRunning; };
            const auto running = [&](int i) { return said[i].contains(QStringLiteral("\nrunning\n")); };
            QTRY_VERIFY_WITH_TIMEOUT((hear(), ended(0) || ended(1) || (running(0) && running(1))), 60000);
            hear();
            const int refused = ended(0) ? 0 : 1;
            const int holder = 1 - refused;
            const QString both = said[0] + QStringLiteral("\n--\n") + said[1];
            QVERIFY2(ended(refused) && copies[refused].exitCode() == 1, qPrintable(both));
            QVERIFY2(promptLines(said[refused]) == QStringList{alreadyRunning()}, qPrintable(both));
            QVERIFY2(!running(refused), qPrintable(both));
            QVERIFY2(!ended(holder), qPrintable(both));
            QVERIFY2(!lockIsFree(QDir(folder).filePath(DataDirLock::fileName())), qPrintable(both));
            copies[holder].kill();
            QVERIFY(copies[holder].waitForFinished());
        }
    }

    // A data folder on a read-only mount: no lock file can be made, which the
    // log says, and start-up goes on as it does for a folder it cannot write
    // into, also where a lock file was left before the folder became
    // read-only. The mount is made in a private mount namespace of the copy.
    void readOnlyDataFolder_data()
    {
        QTest::addColumn<bool>("left");
        QTest::newRow("no lock file") << false;
        QTest::newRow("a lock file left before") << true;
    }
    void readOnlyDataFolder()
    {
        QFETCH(bool, left);
        QTemporaryDir folder(QFileInfo(m_dir.path()).canonicalFilePath() + QStringLiteral("/read-only-XXXXXX"));
        QVERIFY(folder.isValid());
        QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("logs"))));
        const QString lockFile = folder.filePath(DataDirLock::fileName());
        if (left)
            TestFiles::writeBytes(lockFile, "4242\n");
        const ReadOnlyMount::Command command =
            ReadOnlyMount::around(folder.path(), QStringLiteral(WALLET_COPY), {QStringLiteral("quit")});
        QVERIFY2(!command.program.isEmpty(), "unshare (util-linux) is needed");
        TestEnvironment::setVar("VELMORA_WALLET_DATA_DIR", folder.path().toUtf8());
        QProcess copy;
        copy.setProcessChannelMode(QProcess::MergedChannels);
        copy.start(command.program, command.arguments);
        QVERIFY(copy.waitForFinished(120000));
        const QString output = QString::fromLocal8Bit(copy.readAll());
        QVERIFY2(copy.exitStatus() == QProcess::NormalExit && copy.exitCode() == 0, qPrintable(output));
        const QStringList lines = output.split(QLatin1Char('\n'));
        QVERIFY2(lines.contains(QStringLiteral("running")), qPrintable(output));
        QVERIFY2(lines.contains(QStringLiteral("Cannot %1 the data folder's lock file %2 (Read-only file system): "
                                               "a second copy on this folder would not be refused")
                                    .arg(left ? QStringLiteral("open") : QStringLiteral("make"), lockFile)),
                 qPrintable(output));
        QVERIFY(!output.contains(QStringLiteral("already running")));
        QCOMPARE(QFileInfo::exists(lockFile), left);
    }

    void walletWidgetIsTheCentralWidgetAndGoesFirst()
    {
        QString endpoint;
        QPointer<WalletWidget> widget;
        QStringList destroyed;
        whenRunning([&] {
            QMainWindow* w = findMainWindow();
            if (w) {
                widget = qobject_cast<WalletWidget*>(w->centralWidget());
                if (widget) {
                    endpoint = ownLabel(widget, "endpointLabel")->text();
                    connect(widget, &QObject::destroyed, [&] { destroyed << QStringLiteral("widget"); });
                }
                if (auto* monitor = w->findChild<TransactionMonitor*>())
                    connect(monitor, &QObject::destroyed, [&] { destroyed << QStringLiteral("monitor"); });
                if (auto* database = w->findChild<WalletDatabase*>())
                    connect(database, &QObject::destroyed, [&] { destroyed << QStringLiteral("database"); });
                connect(w, &QObject::destroyed, [&] { destroyed << QStringLiteral("window"); });
            }
            QCoreApplication::exit(0);
        });
        QCOMPARE(WalletStartup::run(*qApp), 0);
        QCOMPARE(endpoint, QStringLiteral("Endpoint: %1").arg(RpcSettings::canonicalRpcUrl()));
        QVERIFY(!widget);
        QCOMPARE(destroyed, (QStringList{"widget", "monitor", "database", "window"}));
    }

    void importRefreshesTheWalletWidget()
    {
        // A real wallets file with one account, written by the runtime.
        const QString source = m_dir.path() + QStringLiteral("/source/wallets.json");
        {
            WalletEngine engine(nullptr);
            QVERIFY(engine.openWallet(source));
            QVERIFY(!engine.createAccount(QStringLiteral("Imported"), 4099).address.isEmpty());
        }
        TestEnvironment::setVar("VELMORA_WALLET_DATA_DIR", (m_dir.path() + QStringLiteral("/import")).toUtf8());
        // With encryption on the reopened store stays locked, so no unlock signal
        // refreshes the widget: what refreshes it is the import's own hook.
        setWalletEncryption(true);
        FakePrompts prompts;
        prompts.answer(PromptKind::Warning, QMessageBox::Yes)
            .answer(PromptKind::OpenFile, source)
            .answer(PromptKind::Question, 0) // replace the empty store written at start-up
            .answer(PromptKind::Information, QMessageBox::Ok);
        QString rpcAfter, statusAfter;
        bool found = false;
        whenRunning([&] {
            QMainWindow* w = findMainWindow();
            QAction* import = w ? menuAction(w, QStringLiteral("&Import wallets.json...")) : nullptr;
            auto* widget = w ? qobject_cast<WalletWidget*>(w->centralWidget()) : nullptr;
            found = import && widget;
            if (found) {
                // A text no handler writes: only a refresh run by the import replaces it.
                auto* rpc = ownLabel(widget, "rpcStatusLabel");
                rpc->setText(QStringLiteral("sentinel"));
                import->trigger();
                rpcAfter = rpc->text();
                statusAfter = ownLabel(widget, "statusLabel")->text();
            }
            QCoreApplication::exit(0);
        });
        const int code = WalletStartup::run(*qApp);
        setWalletEncryption(false);
        QCOMPARE(code, 0);
        QVERIFY(found);
        QCOMPARE(prompts.titles(), (QStringList{"Import Wallets", "Select wallets.json to import",
                                                "Wallets Already Exist", "Import Successful"}));
        QCOMPARE(rpcAfter, QStringLiteral("RPC: Checking")); // the refresh's chain-id probe started
        QCOMPARE(statusAfter, QStringLiteral("Wallet store locked"));
    }

    void changeDataDirectory_data()
    {
        QTest::addColumn<QString>("choice");   // @D: the current folder, @N: a new one, @F: under a file
        QTest::addColumn<int>("confirm");      // QMessageBox answer to the question, 0 when none is asked
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("quits");
        QTest::newRow("cancelled chooser") << "" << 0 << QStringList{"Choose Data Directory"} << false << false;
        QTest::newRow("same directory is silent") << "@D" << 0 << QStringList{"Choose Data Directory"} << false << false;
        QTest::newRow("invalid directory") << "@F" << 0 << QStringList{"Choose Data Directory", "Invalid Directory"}
                                           << false << false;
        QTest::newRow("declined") << "@N" << int(QMessageBox::No)
                                  << QStringList{"Choose Data Directory", "Change Data Directory"} << false << false;
        QTest::newRow("changed") << "@N" << int(QMessageBox::Yes)
                                 << QStringList{"Choose Data Directory", "Change Data Directory", "Restart Required"}
                                 << true << true;
    }
    void changeDataDirectory()
    {
        QFETCH(QString, choice);
        QFETCH(int, confirm);
        QFETCH(QStringList, titles);
        QFETCH(bool, stored);
        QFETCH(bool, quits);
        DataDirManager dirs;
        QMainWindow window;
        MainMenus menus(&window, &dirs);
        const QString current = dirs.getDataDir();
        const QString blocker = m_dir.path() + QStringLiteral("/file");
        QFile(blocker).open(QIODevice::WriteOnly);
        choice.replace(QLatin1String("@D"), current)
            .replace(QLatin1String("@N"), m_dir.path() + QStringLiteral("/new"))
            .replace(QLatin1String("@F"), blocker + QStringLiteral("/sub"));

        FakePrompts prompts;
        prompts.answer(PromptKind::Directory, choice);
        if (titles.contains(QStringLiteral("Invalid Directory")))
            prompts.answer(PromptKind::Critical, QMessageBox::Ok);
        if (confirm)
            prompts.answer(PromptKind::Question, confirm);
        if (titles.contains(QStringLiteral("Restart Required")))
            prompts.answer(PromptKind::Information, QMessageBox::Ok);

        QCOMPARE(quitsEventLoop([&] {
                     menus.changeDataDirectory();
                 }),
                 quits);
        QCOMPARE(prompts.titles(), titles);
        QCOMPARE(prompts.shown().at(0).text, current); // the chooser starts at the current folder
        if (titles.contains(QStringLiteral("Invalid Directory")))
            QCOMPARE(prompts.shown().at(1).text, QStringLiteral("Cannot create directory."));
        QCOMPARE(QSettings().value(QStringLiteral("dataDir/customPath")).toString(), stored ? choice : QString());
        QCOMPARE(prompts.pending(), 0);
    }

    void showDataDirectory_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("opens");
        QTest::newRow("open") << int(QMessageBox::Open) << true;
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << false;
    }
    void showDataDirectory()
    {
        QFETCH(int, answer);
        QFETCH(bool, opens);
        DataDirManager dirs;
        QMainWindow window;
        MainMenus menus(&window, &dirs);
        FakePrompts prompts;
        prompts.answer(PromptKind::Information, answer);
        if (opens)
            prompts.answer(PromptKind::OpenUrl, true);
        menus.showDataDirectory();
        QVERIFY(prompts.shown().at(0).text.startsWith(
            QStringLiteral("Current data directory:\n\n%1\n\nThis directory contains").arg(dirs.getDataDir())));
        QCOMPARE(prompts.openedUrls(),
                 opens ? QList<QUrl>{QUrl::fromLocalFile(dirs.getDataDir())} : QList<QUrl>{});
    }

    void about()
    {
        DataDirManager dirs;
        QMainWindow window;
        MainMenus menus(&window, &dirs);
        FakePrompts prompts;
        prompts.answer(PromptKind::About);
        menus.showAbout();
        QCOMPARE(prompts.shown().at(0).title, QStringLiteral("About Velmora Wallet"));
        const QString body = prompts.shown().at(0).text;
        QVERIFY(body.contains(QStringLiteral("<h2>Velmora Wallet v0.2.0</h2>")));
        QVERIFY(body.contains(RpcSettings::canonicalRpcUrl()));
        QVERIFY(body.contains(QStringLiteral("Fast startup without running a local node")));
        QVERIFY(prompts.shown().at(0).parent == &window);
    }
};

// The names under test are the ones the start-up code gives the application.
VELMORA_TEST_MAIN_OPTS(StartupTest, QApplication, TestEnvironment::Options().withoutApplicationName())
#include "StartupTest.moc"
