#include "wallet/PrivateDirectory.h"

#include "LogCapture.h"
#include "ReadOnlyMount.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "TracedRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace TestFiles;

namespace {

using Step = PrivateDirectory::Step;

uid_t ownerOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_uid : uid_t(-1);
}

// The hook goes with the test row, whatever it ends in.
struct StepHookGuard
{
    explicit StepHookGuard(PrivateDirectory::StepHook hook) { PrivateDirectory::setStepHook(std::move(hook)); }
    ~StepHookGuard() { PrivateDirectory::setStepHook({}); }
};

} // namespace

class PrivateDirectoryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // What is in the way decides; each folder made is 0700 whatever the umask.
    void make_data()
    {
        QTest::addColumn<QString>("planted"); // what lies at "x" beforehand
        QTest::addColumn<int>("umask");
        QTest::addColumn<bool>("made");
        QTest::addColumn<QStringList>("ownerOnly"); // folders that end 0700
        QTest::newRow("nothing: the folder and its parents") << "" << 022 << true << QStringList{"x", "x/y", "x/y/z"};
        QTest::newRow("a umask that takes the owner's bits") << "" << 0277 << true << QStringList{"x", "x/y", "x/y/z"};
        QTest::newRow("an open umask") << "" << 0 << true << QStringList{"x", "x/y", "x/y/z"};
        QTest::newRow("a 0755 parent is left as it is") << "folder" << 022 << true << QStringList{"x/y", "x/y/z"};
        QTest::newRow("a file in the way") << "file" << 022 << false << QStringList();
        QTest::newRow("a dangling link in the way") << "dangling" << 022 << false << QStringList();
        QTest::newRow("a link to a folder is followed") << "link" << 022 << true << QStringList{"x/y", "x/y/z"};
    }
    void make()
    {
        QFETCH(QString, planted);
        QFETCH(int, umask);
        QFETCH(bool, made);
        QFETCH(QStringList, ownerOnly);
        QTemporaryDir dir;
        const QString x = dir.filePath("x");
        const QString elsewhere = dir.filePath("elsewhere");
        if (planted == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(x));
            QCOMPARE(::chmod(QFile::encodeName(x).constData(), 0755), 0);
        } else if (planted == QLatin1String("file")) {
            writeBytes(x, "x");
        } else if (planted == QLatin1String("dangling")) {
            QVERIFY(QFile::link(elsewhere, x));
        } else if (planted == QLatin1String("link")) {
            QVERIFY(QDir().mkpath(elsewhere));
            QVERIFY(QFile::link(elsewhere, x));
        }
        const mode_t previous = ::umask(mode_t(umask));
        const bool result = PrivateDirectory::make(dir.filePath("x/y/z"));
        ::umask(previous);
        QCOMPARE(result, made);
        QCOMPARE(QFileInfo(dir.filePath("x/y/z")).isDir(), made);
        for (const QString& folder : ownerOnly)
            QCOMPARE(modeOf(dir.filePath(folder)), 0700);
        if (planted == QLatin1String("folder"))
            QCOMPARE(modeOf(x), 0755);
        if (planted == QLatin1String("dangling"))
            QVERIFY(!QFileInfo::exists(elsewhere)); // nothing made through the link
    }

    // Something put at the name of a folder being made, just before it is
    // created or just before it is checked: a link is never taken for the
    // folder nor has the mode of what it points at changed, another user's
    // folder is refused as it is, and a folder of the user's own that turned
    // up meanwhile is the user's (left as it is, named when open) for make
    // but closed to 0700 for claim. A parent already made that is swapped
    // for a link keeps what is made next: it goes into the folder the maker
    // made and holds, never through the link.
    void plantedWhileMaking_data()
    {
        QTest::addColumn<bool>("claim");
        QTest::addColumn<int>("moment");
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("made");
        QTest::addColumn<int>("plantedMode"); // of the link's target or of the planted folder, afterwards
        QTest::addColumn<QString>("warning"); // the start of the warning that names the folder

        const QString refused = QStringLiteral("Not using the folder");
        const QString open = QStringLiteral("Folder is writable by group or others");
        const int create = int(Step::Create);
        const int check = int(Step::Check);
        QTest::newRow("make: a link before it is created") << false << create << "link" << false << 0755 << refused;
        QTest::newRow("make: a link in place of the folder just made")
            << false << check << "link" << false << 0755 << refused;
        QTest::newRow("make: another user's folder before it is created")
            << false << create << "foreign" << false << 0755 << refused;
        QTest::newRow("make: another user's folder in place of the one just made")
            << false << check << "foreign" << false << 0755 << refused;
        QTest::newRow("make: an open folder of the user's own is left as it is")
            << false << create << "own" << true << 0777 << open;
        QTest::newRow("make: a parent already made swapped for a link")
            << false << create << "parent link" << true << 0755 << QString();
        QTest::newRow("claim: a link in place of the folder just made")
            << true << check << "link" << false << 0755 << refused;
        QTest::newRow("claim: another user's folder before it is created")
            << true << create << "foreign" << false << 0755 << refused;
        QTest::newRow("claim: an open folder of the user's own is closed")
            << true << create << "own" << true << 0700 << QString();
    }
    void plantedWhileMaking()
    {
        QFETCH(bool, claim);
        QFETCH(int, moment);
        QFETCH(QString, planted);
        QFETCH(bool, made);
        QFETCH(int, plantedMode);
        QFETCH(QString, warning);
        QTemporaryDir dir;
        const QString at = dir.filePath("x/y");
        const QString elsewhere = dir.filePath("elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        QCOMPARE(::chmod(QFile::encodeName(elsewhere).constData(), 0755), 0);

        // Where the folders the maker made are by the end: a parent swapped
        // for a link goes on under another name.
        const QString held = dir.filePath(planted == QLatin1String("parent link") ? "x-made" : "x");
        bool plantedOk = false;
        StepHookGuard hook([&](Step step, const QString& folder) {
            if (folder != at || int(step) != moment)
                return;
            if (planted == QLatin1String("parent link")) {
                const QByteArray parent = QFile::encodeName(dir.filePath("x"));
                plantedOk = ::rename(parent.constData(), QFile::encodeName(held).constData()) == 0 &&
                            ::symlink(QFile::encodeName(elsewhere).constData(), parent.constData()) == 0;
                return;
            }
            const QByteArray native = QFile::encodeName(at);
            if (step == Step::Check && ::rmdir(native.constData()) != 0)
                return; // the folder just made goes, something else takes its name
            if (planted == QLatin1String("link"))
                plantedOk = ::symlink(QFile::encodeName(elsewhere).constData(), native.constData()) == 0;
            else
                plantedOk = ::mkdir(native.constData(), 0700) == 0 &&
                            ::chmod(native.constData(), planted == QLatin1String("own") ? 0777 : 0755) == 0 &&
                            (planted == QLatin1String("own") || ::chown(native.constData(), ForeignUid, ForeignUid) == 0);
        });
        LogCapture log;
        const QString target = claim ? at : dir.filePath("x/y/z");
        const bool result = claim ? PrivateDirectory::claim(target) : PrivateDirectory::make(target);
        QVERIFY(plantedOk);

        QCOMPARE(result, made);
        QCOMPARE(modeOf(held), 0700);
        if (planted.endsWith(QLatin1String("link"))) {
            QCOMPARE(modeOf(elsewhere), plantedMode);
            QVERIFY(QDir(elsewhere).isEmpty()); // nothing made through the link
        } else {
            QCOMPARE(modeOf(at), plantedMode);
            QCOMPARE(ownerOf(at), planted == QLatin1String("own") ? ::geteuid() : ForeignUid);
            QCOMPARE(QFileInfo(dir.filePath("x/y/z")).isDir(), made && !claim);
        }
        if (made && !claim)
            QCOMPARE(modeOf(held + "/y/z"), 0700);
        const QStringList warnings = log.texts(QtWarningMsg);
        if (warning.isEmpty()) {
            QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
        } else {
            QCOMPARE(warnings.size(), 1);
            QVERIFY2(warnings.first().startsWith(warning) && warnings.first().endsWith(at),
                     qPrintable(warnings.first()));
        }
    }

    // Traced in a process of its own: every mode the makers set goes
    // through the opened folder (fchmod), never by name (chmod, fchmodat),
    // which would follow whatever stands at the name by then.
    void noModeChangeByName_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("existing"); // an open folder of the user's own stands at the target
        QTest::addColumn<QStringList>("folders"); // each ends 0700 through exactly one fchmod
        QTest::newRow("make: new folders, a umask that takes the owner's bits")
            << "make-folder" << "x/y/z" << false << QStringList{"x", "x/y", "x/y/z"};
        QTest::newRow("claim: a new folder and its parent") << "claim-folder" << "x/y" << false
                                                            << QStringList{"x", "x/y"};
        QTest::newRow("claim: an open folder of the user's own") << "claim-folder" << "x" << true
                                                                 << QStringList{"x"};
    }
    void noModeChangeByName()
    {
        QFETCH(QString, command);
        QFETCH(QString, target);
        QFETCH(bool, existing);
        QFETCH(QStringList, folders);
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        QVERIFY2(!strace.isEmpty(), "strace is needed (scripts/deps installs it)");
        QTemporaryDir dir(TestEnvironment::tempDir() + QStringLiteral("/folders-XXXXXX"));
        QVERIFY(dir.isValid());
        if (existing) {
            QVERIFY(QDir().mkpath(dir.filePath(target)));
            QCOMPARE(::chmod(QFile::encodeName(dir.filePath(target)).constData(), 0777), 0);
        }
        TracedRun::Run run{strace, QStringLiteral(WRITE_STEP_HELPER), {command, dir.filePath(target)}, {}};
        for (const QString& folder : std::as_const(folders))
            run.paths << dir.filePath(folder);

        QStringList calls;
        QString output;
        const mode_t previous = ::umask(0277);
        const TracedRun::Outcome outcome = TracedRun::run(run, QString(), &calls, &output);
        ::umask(previous);
        QVERIFY2(outcome == TracedRun::Outcome::Completed, qPrintable(output));
        QCOMPARE(calls.filter(QRegularExpression(QStringLiteral("^(chmod|fchmodat)#"))), QStringList());
        QCOMPARE(calls.filter(QRegularExpression(QStringLiteral("^fchmod#"))).size(), folders.size());
        for (const QString& folder : std::as_const(folders))
            QCOMPARE(modeOf(dir.filePath(folder)), 0700);
    }

    void emptyPathIsNoFolder() { QVERIFY(!PrivateDirectory::make(QString())); }

    // Two makers of one folder at the same moment, as two copies of the
    // wallet starting together on a new data folder: each finds the folder
    // made, whichever of them made it, and neither is refused. The makers
    // are let go together, over and over, since only the moment they meet
    // decides where each one stands.
    void madeByAnotherAtTheSameMoment()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        int refusals = 0;
        QString lastReason;
        for (int round = 0; round < 2000; ++round) {
            const QString folder = dir.filePath(QStringLiteral("%1/logs").arg(round));
            QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
            std::atomic<int> waiting{2};
            bool made[2] = {false, false};
            QString reasons[2];
            const auto maker = [&](int i) {
                waiting.fetch_sub(1);
                while (waiting.load() > 0)
                    std::this_thread::yield();
                made[i] = PrivateDirectory::make(folder, &reasons[i]);
            };
            std::thread first(maker, 0);
            std::thread second(maker, 1);
            first.join();
            second.join();
            for (int i = 0; i < 2; ++i) {
                if (!made[i]) {
                    ++refusals;
                    lastReason = reasons[i];
                }
            }
            QCOMPARE(modeOf(folder), 0700);
        }
        QVERIFY2(refusals == 0, qPrintable(QStringLiteral("%1 refusals, the last: %2").arg(refusals).arg(lastReason)));
    }

    // A folder the system will not make is explained in the system's words.
    void folderThatCannotBeMadeSaysWhy()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QString(300, QLatin1Char('n')));
        QString reason;
        QVERIFY(!PrivateDirectory::make(folder + QStringLiteral("/inner"), &reason));
        QCOMPARE(reason, folder + QStringLiteral(" cannot be made: File name too long"));
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    // A folder that must be closed to others but whose mode cannot be
    // changed, here one on a read-only mount, is not taken as made private.
    // One that is already the owner's alone needs no change and is taken.
    void folderThatCannotBeClosedIsNotClaimed_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("claimed");
        QTest::newRow("open to others") << 0777 << false;
        QTest::newRow("already the owner's alone") << 0700 << true;
    }
    void folderThatCannotBeClosedIsNotClaimed()
    {
        QFETCH(int, mode);
        QFETCH(bool, claimed);
        QTemporaryDir dir(TestEnvironment::tempDir() + QStringLiteral("/claim-XXXXXX"));
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)), 0);
        const ReadOnlyMount::Command command =
            ReadOnlyMount::around(dir.path(), QStringLiteral(WRITE_STEP_HELPER), {QStringLiteral("claim-folder"), folder});
        QVERIFY2(!command.program.isEmpty(), "unshare (util-linux) is needed");
        QProcess helper;
        helper.setProcessChannelMode(QProcess::MergedChannels);
        helper.start(command.program, command.arguments);
        QVERIFY(helper.waitForFinished(60000));
        const QByteArray output = helper.readAll();
        QVERIFY2(helper.exitStatus() == QProcess::NormalExit, output.constData());
        QVERIFY2(helper.exitCode() != ReadOnlyMount::NotMounted, output.constData());
        QCOMPARE(helper.exitCode(), claimed ? 0 : 1);
        QCOMPARE(modeOf(folder), mode);
    }

    // Named once per folder and run, and only when group or others may write.
    void openFolderIsNamedOnce()
    {
        QTemporaryDir dir;
        const QString open = dir.filePath("open");
        const QString closed = dir.filePath("closed");
        QVERIFY(QDir().mkpath(open));
        QVERIFY(QDir().mkpath(closed));
        QCOMPARE(::chmod(QFile::encodeName(open).constData(), 0777), 0);
        QCOMPARE(::chmod(QFile::encodeName(closed).constData(), 0755), 0);
        QVERIFY(PrivateDirectory::othersCanWrite(open));
        QVERIFY(!PrivateDirectory::othersCanWrite(closed));
        QVERIFY(!PrivateDirectory::othersCanWrite(dir.filePath("missing")));
        LogCapture log;
        for (int i = 0; i < 3; ++i) {
            QVERIFY(PrivateDirectory::make(open));
            QVERIFY(PrivateDirectory::make(closed));
        }
        QCOMPARE(log.texts(QtWarningMsg).size(), 1);
        QVERIFY(log.texts(QtWarningMsg).first().endsWith(open));
        QCOMPARE(modeOf(open), 0777);
    }
};

VELMORA_TEST_GUILESS_MAIN(PrivateDirectoryTest)
#include "PrivateDirectoryTest.moc"
