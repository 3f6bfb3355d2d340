/*
 * Tests how DataDirManager picks, creates, checks and stores the wallet's data folder, with the
 * fallback under the temporary folder and AppPaths' matching locations. Choices are weighed in
 * this order: VELMORA_WALLET_DATA_DIR, then the stored "dataDir/customPath" setting, then the
 * platform location under XDG_DATA_HOME. When that location cannot be made, a per-user folder
 * under the temporary folder is tried. Each test works in a folder of its own under one temporary
 * folder, and init() clears the variable, the setting, the platform location and the fallback
 * first. As a result, no row sees what an earlier one chose or planted.
 */
#include "app/AppPaths.h"
#include "app/DataDirManager.h"
#include "wallet/PrivateDirectory.h"

#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "TestFiles.h"

using namespace TestFiles;

namespace {

} // namespace

class DataDirManagerTest : public QObject
{
    Q_OBJECT

    QString m_work;
    // Lives for the whole run; init() gives each test function and data row its own subfolder of
    // it, so rows never share files.
    QTemporaryDir m_dir;

    QString preferred() const
    {
        // Built from XDG_DATA_HOME each time it is called, so it follows whatever the test
        // environment has set that variable to.
        return QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("Velmora/VelmoraWallet"));
    }

    // Makes the platform location unusable: a regular file where its folder should be.
    void breakPreferred()
    {
        // The parent is made and any folder at the location is removed, so that writing the file
        // below cannot fail on a missing parent or an existing folder.
        QDir().mkpath(QFileInfo(preferred()).absolutePath());
        QDir(preferred()).removeRecursively();
        writeBytes(preferred(), "x");
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void init()
    {
        // Named after the function and the data tag, so two rows of one data-driven test get
        // different folders. A test without rows gets a name ending in "-".
        m_work = m_dir.path() + QLatin1Char('/') + QString::fromLatin1(QTest::currentTestFunction()) +
                 QLatin1Char('-') + QString::fromLatin1(QTest::currentDataTag());
        QDir().mkpath(m_work);
        TestEnvironment::unsetVar("VELMORA_WALLET_DATA_DIR");
        // The stored choice outranks the default, so a value left by an earlier row would change
        // what the next row resolves. Syncing writes the removal to the store before any manager
        // reads it.
        QSettings().remove(QStringLiteral("dataDir/customPath"));
        QSettings().sync();
        QFile::remove(preferred());
        QDir(preferred()).removeRecursively();
        // The fallback can be left as a folder, a symbolic link or a regular file by
        // fallbackRefused. Both removals are needed to clear any of the three.
        QDir(DataDirManager::fallbackDataDir()).removeRecursively();
        QFile::remove(DataDirManager::fallbackDataDir());
        // Pins the user name the fallback folder's name is made from, so tests that set no USER of
        // their own all agree on one fallback path.
        TestEnvironment::setVar("USER", "tester");
    }

    void resolution_data()
    {
        QTest::addColumn<QString>("env");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        // Placeholders: @W is the test's folder, @P the preferred location, @C the working directory.
        QTest::newRow("environment absolute") << "@W/env" << "@W/stored" << "@W/env";
        // A relative variable is taken against the working directory at construction. For example,
        // "rel/data" becomes "<cwd>/rel/data".
        QTest::newRow("environment relative") << "rel/data" << "@W/stored" << "@C/rel/data";
        QTest::newRow("stored path") << "" << "@W/stored" << "@W/stored";
        QTest::newRow("default") << "" << "" << "@P";
    }
    void resolution()
    {
        QFETCH(QString, env);
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        // The lambda takes the string by value, so each call fills a fresh copy and the fetched
        // columns stay as placeholders.
        auto fill = [this](QString s) {
            return s.replace(QLatin1String("@W"), m_work)
                .replace(QLatin1String("@P"), preferred())
                .replace(QLatin1String("@C"), QDir::currentPath());
        };
        if (!env.isEmpty())
            TestEnvironment::setVar("VELMORA_WALLET_DATA_DIR", fill(env).toUtf8());
        if (!stored.isEmpty())
            QSettings().setValue(QStringLiteral("dataDir/customPath"), fill(stored));
        DataDirManager m;
        QCOMPARE(m.getDataDir(), fill(expected));
        QVERIFY2(QFileInfo(fill(expected)).isDir(), "the constructor creates the resolved folder");
        // The resolved folder may be the platform location or a folder under the working
        // directory, neither of which init() clears. It is removed here so it does not outlive the
        // row.
        QDir(fill(expected)).removeRecursively();
    }

    void fallbackNaming_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("logname");
        QTest::addColumn<QString>("word");
        // The name is trimmed, so " alice " gives the folder "velmora-wallet-data-alice".
        QTest::newRow("USER") << QByteArray(" alice ") << QByteArray("bob") << "alice";
        QTest::newRow("blank USER falls to LOGNAME") << QByteArray("   ") << QByteArray("bob") << "bob";
        // With both names blank after trimming, the word "user" is used in their place.
        QTest::newRow("both blank") << QByteArray(" ") << QByteArray("") << "user";
    }
    void fallbackNaming()
    {
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, logname);
        QFETCH(QString, word);
        TestEnvironment::setVar("USER", user);
        TestEnvironment::setVar("LOGNAME", logname);
        // A regular file stands at the platform location, so getDefaultDataDir has to turn to the
        // fallback.
        breakPreferred();
        const QString expected = QDir(TestEnvironment::tempDir()).filePath(QStringLiteral("velmora-wallet-data-") + word);
        QCOMPARE(DataDirManager::getDefaultDataDir(), expected);
        QVERIFY(QFileInfo(expected).isDir());
        // A fallback folder it makes itself is the owner's alone, since others share the temporary
        // folder.
        QCOMPARE(modeOf(expected), 0700);
        QDir(expected).removeRecursively();
    }

    void fallbackRefused_data()
    {
        QTest::addColumn<QString>("plant");
        QTest::newRow("symbolic link to a directory") << "link";
        QTest::newRow("regular file") << "file";
        QTest::newRow("owned by another user") << "foreign";
    }
    void fallbackRefused()
    {
        QFETCH(QString, plant);
        breakPreferred();
        const QString fallback = DataDirManager::fallbackDataDir();
        const QString target = m_work + QStringLiteral("/elsewhere");
        QDir().mkpath(target);
        if (plant == QLatin1String("link")) {
            QVERIFY(QFile::link(target, fallback));
        } else if (plant == QLatin1String("file")) {
            writeBytes(fallback, "x");
        } else {
            QVERIFY(QDir().mkpath(fallback));
            // Hands the new folder to a different owner. The call must succeed, so this row needs
            // the privilege to give files away.
            QCOMPARE(::chown(QFile::encodeName(fallback).constData(), 65534, 65534), 0);
        }
        // A refused fallback goes on as a failed one: the preferred folder is returned anyway.
        QCOMPARE(DataDirManager::getDefaultDataDir(), preferred());
        // The write probe must not have been made through the link, in the folder it points to.
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/.write_test")));
        QFile::remove(fallback);
        QDir(fallback).removeRecursively();
    }

    void fallbackTightenedToOwnerOnly()
    {
        breakPreferred();
        const QString fallback = DataDirManager::fallbackDataDir();
        QVERIFY(QDir().mkpath(fallback));
        ::chmod(QFile::encodeName(fallback).constData(), 0777);
        QCOMPARE(DataDirManager::getDefaultDataDir(), fallback);
        QCOMPARE(modeOf(fallback), 0700);
    }

    void probe_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("reason");
        // An empty path fails the same absolute-path check as a relative one.
        QTest::newRow("empty path") << "empty" << false << "Path must be absolute.";
        QTest::newRow("relative path") << "relative" << false << "Path must be absolute.";
        QTest::newRow("regular file") << "file" << false << "Cannot create directory.";
        // A regular file partway down the path makes the folder impossible to create, just as one
        // standing at the path does.
        QTest::newRow("file in the path") << "file-parent" << false << "Cannot create directory.";
        // A folder occupying the probe's name stops the write test, and the path is reported not
        // writable even though the folder itself may be.
        QTest::newRow("probe name taken by a directory") << "probe-dir" << false << "Directory is not writable.";
        QTest::newRow("missing folder is created") << "missing" << true << "";
        // A leftover probe file from an earlier check does not make the check fail, and it is gone
        // afterwards.
        QTest::newRow("stale probe file") << "stale" << true << "";
        QTest::newRow("probe name is a link") << "probe-link" << true << "";
    }
    void probe()
    {
        QFETCH(QString, setup);
        QFETCH(bool, ok);
        QFETCH(QString, reason);
        QString path = m_work + QStringLiteral("/dir");
        const QString outside = m_work + QStringLiteral("/outside.txt");
        if (setup == QLatin1String("empty"))
            path.clear();
        else if (setup == QLatin1String("relative"))
            path = QStringLiteral("relative/dir");
        else if (setup == QLatin1String("file"))
            writeBytes(path, "x");
        else if (setup == QLatin1String("file-parent")) {
            writeBytes(path, "x");
            path += QStringLiteral("/child");
        } else if (setup == QLatin1String("probe-dir"))
            QDir().mkpath(path + QStringLiteral("/.write_test"));
        else if (setup == QLatin1String("stale")) {
            QDir().mkpath(path);
            writeBytes(path + QStringLiteral("/.write_test"), "old");
        } else if (setup == QLatin1String("probe-link")) {
            QDir().mkpath(path);
            writeBytes(outside, "keep me");
            QVERIFY(QFile::link(outside, path + QStringLiteral("/.write_test")));
        }
        DataDirManager m;
        // Seeded so the test can tell that a passing check leaves the error argument as it was
        // rather than clearing it.
        QString error = QStringLiteral("untouched");
        QCOMPARE(m.validateDataDir(path, error), ok);
        QCOMPARE(error, ok ? QStringLiteral("untouched") : reason);
        if (ok) {
            QVERIFY(QFileInfo(path).isDir());
            QVERIFY(!QFileInfo(path + QStringLiteral("/.write_test")).exists());
            QVERIFY(!QFileInfo(path + QStringLiteral("/.write_test")).isSymLink());
        }
        if (setup == QLatin1String("probe-link")) {
            QFile f(outside);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("keep me"));
        }
    }

    void probeLeavesContents()
    {
        const QString path = m_work + QStringLiteral("/dir");
        QDir().mkpath(path);
        // The probe removes only its own file, so a wallet file already in the folder is the only
        // entry left afterwards, hidden ones included.
        writeBytes(path + QStringLiteral("/wallets.json"), "{}");
        DataDirManager m;
        QString error;
        QVERIFY(m.validateDataDir(path, error));
        QCOMPARE(QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("wallets.json")});
    }

    void setDataDir_data()
    {
        QTest::addColumn<bool>("validate");
        QTest::addColumn<bool>("validPath");
        QTest::addColumn<bool>("stored");
        QTest::newRow("validated, good") << true << true << true;
        QTest::newRow("validated, bad") << true << false << false;
        // Without validation, even a path under a regular file is stored and announced, and
        // setDataDir reports success.
        QTest::newRow("unvalidated, bad") << false << false << true;
    }
    void setDataDir()
    {
        QFETCH(bool, validate);
        QFETCH(bool, validPath);
        QFETCH(bool, stored);
        QString path = m_work + QStringLiteral("/chosen");
        if (!validPath) {
            writeBytes(path, "x");
            path += QStringLiteral("/sub");
        }
        DataDirManager m;
        QSignalSpy changed(&m, &DataDirManager::dataDirChanged);
        QCOMPARE(m.setDataDir(path, validate), stored);
        QCOMPARE(changed.count(), stored ? 1 : 0);
        // Only an accepted path reaches the settings store. A refused one leaves the key unset, so
        // the value reads as an empty string.
        QCOMPARE(QSettings().value(QStringLiteral("dataDir/customPath")).toString(), stored ? path : QString());
        if (stored) {
            QCOMPARE(changed.at(0).at(0).toString(), path);
            QCOMPARE(m.getDataDir(), path);
            // The wallets file and logs folder are derived from the newly chosen folder, with no
            // new manager needed.
            QCOMPARE(m.getWalletsFilePath(), path + QStringLiteral("/wallets.json"));
            QCOMPARE(m.getLogsDir(), path + QStringLiteral("/logs"));
        }
    }

    void environmentWinsOverStoredChoice()
    {
        const QString env = m_work + QStringLiteral("/env");
        TestEnvironment::setVar("VELMORA_WALLET_DATA_DIR", env.toUtf8());
        DataDirManager m;
        QSignalSpy changed(&m, &DataDirManager::dataDirChanged);
        // The choice is still stored and announced, but getDataDir keeps returning the variable's
        // folder, which outranks any stored choice.
        QVERIFY(m.setDataDir(m_work + QStringLiteral("/chosen"), true));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(m.getDataDir(), env);
    }

    void ensureDirectoriesExist()
    {
        const QString dir = m_work + QStringLiteral("/data");
        TestEnvironment::setVar("VELMORA_WALLET_DATA_DIR", dir.toUtf8());
        DataDirManager m;
        QDir(dir).removeRecursively(); // a deleted folder is recreated without a probe
        QVERIFY(m.ensureDirectoriesExist());
        QVERIFY(QFileInfo(dir + QStringLiteral("/logs")).isDir());

        // The variable is changed after construction, and the call then fails. This shows
        // ensureDirectoriesExist reads the variable at call time: the first folder made still
        // exists, so only the new path under the regular file could fail.
        writeBytes(m_work + QStringLiteral("/blocker"), "x");
        TestEnvironment::setVar("VELMORA_WALLET_DATA_DIR", (m_work + QStringLiteral("/blocker/data")).toUtf8());
        QVERIFY(!m.ensureDirectoriesExist());
    }

    // Start-up shows only that the folders could not be made; the log says
    // which one and why, in one line.
    void unpreparedFolderIsExplained_data()
    {
        QTest::addColumn<QString>("planted"); // what is in the way
        QTest::addColumn<QString>("reason");  // @W stands for the test's folder
        QTest::newRow("a file in place of the folder") << "file" << "@W/data is not a folder";
        QTest::newRow("a file in place of a parent")
            << "file-parent" << "@W/parent cannot be opened as a folder: Not a directory";
        QTest::newRow("a link to nothing in place of the folder")
            << "dangling" << "@W/data is a link to nothing";
        QTest::newRow("another user's folder in place of the logs folder")
            << "foreign" << "@W/data/logs is a link, not a folder, or another user's";
    }
    void unpreparedFolderIsExplained()
    {
        QFETCH(QString, planted);
        QFETCH(QString, reason);
        QString data = m_work + QStringLiteral("/data");
        if (planted == QLatin1String("file")) {
            writeBytes(data, "x");
        } else if (planted == QLatin1String("file-parent")) {
            writeBytes(m_work + QStringLiteral("/parent"), "x");
            data = m_work + QStringLiteral("/parent/data");
        } else if (planted == QLatin1String("dangling")) {
            QVERIFY(QFile::link(m_work + QStringLiteral("/nowhere"), data));
        }
        TestEnvironment::setVar("VELMORA_WALLET_DATA_DIR", data.toUtf8());
        DataDirManager m;
        const QString logs = data + QStringLiteral("/logs");
        // The hook captures locals by reference, so it is cleared right after the call and before
        // any check that could leave the function early.
        PrivateDirectory::setStepHook([&](PrivateDirectory::Step step, const QString& folder) {
            if (planted == QLatin1String("foreign") && step == PrivateDirectory::Step::Create &&
                folder == logs) {
                // Made with ordinary rights and then given to another owner, just before the
                // manager's own create step for the same folder.
                QCOMPARE(::mkdir(QFile::encodeName(logs).constData(), 0755), 0);
                QCOMPARE(::chown(QFile::encodeName(logs).constData(), ForeignUid, ForeignUid), 0);
            }
        });
        LogCapture log;
        const bool prepared = m.ensureDirectoriesExist();
        PrivateDirectory::setStepHook({});
        QVERIFY(!prepared);
        // Other warnings may be logged too. Only lines with this prefix are kept, and exactly one
        // must remain.
        const QStringList lines =
            log.texts(QtWarningMsg).filter(QStringLiteral("The data directory cannot be prepared:"));
        QCOMPARE(lines, QStringList{QStringLiteral("The data directory cannot be prepared: ") +
                                    QString(reason).replace(QLatin1String("@W"), m_work)});
    }

    // Every folder the wallet makes for its data (and the settings store's
    // folder) is the owner's alone, whatever the umask; missing parents too.
    void createdFoldersAreOwnerOnly_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("folders"); // relative to the test's folder; @P the preferred location
        QTest::newRow("environment folder, made at construction")
            << "construct" << QStringList{"a", "a/b", "a/b/data"};
        QTest::newRow("environment folder and its logs") << "ensure" << QStringList{"a/b/data", "a/b/data/logs"};
        QTest::newRow("chosen folder, made by its check") << "choose" << QStringList{"a", "a/b/data"};
        QTest::newRow("default location") << "default" << QStringList{"@P"};
        // "@S" stands for the folder holding the settings file. It is deleted before construction
        // so the manager has to make it again.
        QTest::newRow("settings folder") << "settings" << QStringList{"@S"};
    }
    void createdFoldersAreOwnerOnly()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, folders);
        const QString data = m_work + QStringLiteral("/a/b/data");
        const QString settingsFolder = QFileInfo(QSettings().fileName()).absolutePath();
        if (how == QLatin1String("construct") || how == QLatin1String("ensure"))
            TestEnvironment::setVar("VELMORA_WALLET_DATA_DIR", data.toUtf8());
        if (how == QLatin1String("settings"))
            QVERIFY(QDir(settingsFolder).removeRecursively());
        // With umask 022 an ordinary mkdir would give 0755, so a 0700 result shows the folders are
        // made with an explicit mode. The old umask is put back only after the manager's block
        // ends, so its destructor also runs under 022.
        const mode_t umask = ::umask(022);
        {
            DataDirManager m;
            if (how == QLatin1String("ensure")) {
                QDir(data).removeRecursively();
                m.ensureDirectoriesExist();
            } else if (how == QLatin1String("choose")) {
                m.setDataDir(data, true);
            }
        }
        ::umask(umask);
        for (QString folder : folders) {
            folder = folder == QLatin1String("@P")   ? preferred()
                     : folder == QLatin1String("@S") ? settingsFolder
                                                     : QDir(m_work).filePath(folder);
            QCOMPARE(modeOf(folder), 0700);
        }
    }

    // A folder that exists is the user's: left as it is, but named once in
    // the log when group or others may write to it.
    void existingFolderIsLeftAsItIs_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("warned");
        QTest::newRow("0700") << 0700 << false;
        QTest::newRow("0755") << 0755 << false;
        QTest::newRow("group-writable 0770") << 0770 << true;
        QTest::newRow("writable by everyone 0777") << 0777 << true;
    }
    void existingFolderIsLeftAsItIs()
    {
        QFETCH(int, mode);
        QFETCH(bool, warned);
        const QString data = m_work + QStringLiteral("/data");
        // Making logs in advance means ensureDirectoriesExist creates nothing, so only its
        // handling of existing folders is tested.
        QVERIFY(QDir().mkpath(data + QStringLiteral("/logs")));
        QCOMPARE(::chmod(QFile::encodeName(data).constData(), mode_t(mode)), 0);
        TestEnvironment::setVar("VELMORA_WALLET_DATA_DIR", data.toUtf8());
        LogCapture log;
        // Two managers, each ensuring and validating, log into one capture. A count of one for a
        // writable folder shows that repeated checks do not repeat the warning.
        for (int run = 0; run < 2; ++run) {
            DataDirManager m;
            QVERIFY(m.ensureDirectoriesExist());
            QString reason;
            QVERIFY(m.validateDataDir(data, reason));
        }
        QCOMPARE(modeOf(data), mode);
        // 0755 raises no warning: only group or others' write bits count.
        QCOMPARE(log.texts(QtWarningMsg).filter(data).size(), warned ? 1 : 0);
    }

    void initialized_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("expected");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("wallets file") << "wallets.json" << true;
        QTest::newRow("database") << "wallet.db" << true;
        QTest::newRow("address book") << "address_book.json" << true;
        // A logs folder with nothing in it does not mark the folder as in use, but any entry
        // inside it does.
        QTest::newRow("empty logs") << "logs/" << false;
        QTest::newRow("logs with an entry") << "logs/x.log" << true;
    }
    void initialized()
    {
        QFETCH(QString, entry);
        QFETCH(bool, expected);
        TestEnvironment::setVar("VELMORA_WALLET_DATA_DIR", m_work.toUtf8());
        // Built before the entry is planted. The check reads the folder when called, not at
        // construction.
        DataDirManager m;
        if (entry.endsWith(QLatin1Char('/')))
            QDir(m_work).mkpath(entry);
        else if (!entry.isEmpty()) {
            QDir(m_work).mkpath(QFileInfo(entry).path());
            writeBytes(QDir(m_work).filePath(entry), "x");
        }
        QCOMPARE(m.isDataDirInitialized(), expected);
    }

    void appPathsFollowTheApplicationLocation()
    {
        // The static paths resolve to the same platform location the manager defaults to, and
        // asking for it creates the folder.
        QCOMPARE(AppPaths::walletDir(), preferred());
        QVERIFY(QFileInfo(preferred()).isDir());
        QCOMPARE(AppPaths::walletLogFile(), preferred() + QStringLiteral("/logs/wallet.log"));
        QVERIFY(AppPaths::ensureDirectoriesExist());
    }
};

VELMORA_TEST_GUILESS_MAIN(DataDirManagerTest)
#include "DataDirManagerTest.moc"
