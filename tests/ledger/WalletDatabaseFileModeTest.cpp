// The activity database holds the user's transfer records: wallet.db and the
// journal SQLite writes beside it are the owner's alone from creation, and
// never a link to somewhere else.

#include "ledger/WalletDatabase.h"

#include "LogCapture.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

class WalletDatabaseFileModeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void databaseAndJournalAreOwnerOnly_data()
    {
        QTest::addColumn<bool>("existed");
        QTest::newRow("new database") << false;
        QTest::newRow("database left 0644") << true;
    }
    void databaseAndJournalAreOwnerOnly()
    {
        QFETCH(bool, existed);
        QTemporaryDir dir(TestEnvironment::tempDir() + QStringLiteral("/db-XXXXXX"));
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("wallet.db"));
        if (existed) {
            {
                WalletDatabase first(path);
                QVERIFY(first.initialize());
            }
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ReadGroup | QFileDevice::ReadOther));
        }

        WalletDatabase database(path);
        QVERIFY(database.initialize());
        QCOMPARE(TestFiles::modeOf(path), 0600);

        // SQLite creates the rollback journal on the first write of a
        // transaction, with the database file's mode.
        {
            QSqlDatabase probe = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
            probe.setDatabaseName(path);
            QVERIFY(probe.open());
            QVERIFY(probe.transaction());
            QSqlQuery query(probe);
            QVERIFY(query.exec(QStringLiteral("CREATE TABLE probe_rows (x INTEGER)")));
            const QString journal = path + QStringLiteral("-journal");
            QVERIFY(QFile::exists(journal));
            QCOMPARE(TestFiles::modeOf(journal), 0600);
            QVERIFY(probe.rollback());
            probe.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("probe"));
    }

    // SQLite follows a link at the database's name, and puts its journal
    // beside the link's target; it opens a journal by name too. A link at
    // either is refused before anything is made: the database cannot be
    // opened, and where the link points nothing is made or changed.
    void linksAreNotOpened_data()
    {
        QTest::addColumn<QString>("link");   // the name in the data folder that is a link
        QTest::addColumn<bool>("existing");  // the link's target exists (an empty file, which SQLite would fill)
        QTest::newRow("wallet.db to a missing file") << "wallet.db" << false;
        QTest::newRow("wallet.db to an existing file") << "wallet.db" << true;
        QTest::newRow("its journal to a missing file") << "wallet.db-journal" << false;
        QTest::newRow("its journal to an existing file") << "wallet.db-journal" << true;
        QTest::newRow("its write-ahead log to an existing file") << "wallet.db-wal" << true;
    }
    void linksAreNotOpened()
    {
        QFETCH(QString, link);
        QFETCH(bool, existing);
        QTemporaryDir dir(TestEnvironment::tempDir() + QStringLiteral("/db-XXXXXX"));
        QVERIFY(dir.isValid());
        const QString data = dir.filePath(QStringLiteral("data"));
        const QString target = dir.filePath(QStringLiteral("elsewhere/target"));
        QVERIFY(QDir().mkpath(data));
        if (existing) {
            TestFiles::writeBytes(target, QByteArray());
            QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ReadGroup | QFileDevice::ReadOther));
        } else {
            QVERIFY(QDir().mkpath(QFileInfo(target).path()));
        }
        const QString name = QDir(data).filePath(link);
        QVERIFY(QFile::link(target, name));

        LogCapture log;
        WalletDatabase database(QDir(data).filePath(QStringLiteral("wallet.db")));
        QSignalSpy errors(&database, &WalletDatabase::error);
        QVERIFY(!database.initialize());
        const QString message = QStringLiteral("Failed to open database: %1 is a link").arg(name);
        QCOMPARE(log.texts(QtCriticalMsg), QStringList{message});
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), message);

        QCOMPARE(QFileInfo::exists(target), existing);
        if (existing) {
            QCOMPARE(QFileInfo(target).size(), 0);
            QCOMPARE(TestFiles::modeOf(target), 0644);
        }
        QVERIFY(QFileInfo(name).isSymLink());
        // Nothing else was made in the data folder either.
        QCOMPARE(QDir(data).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{link});
        // The object stays usable: its operations fail as on a file that cannot be opened.
        QCOMPARE(database.getTransaction(QStringLiteral("t")).txid, QString());
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("-journal")));
    }
};

VELMORA_TEST_GUILESS_MAIN(WalletDatabaseFileModeTest)
#include "WalletDatabaseFileModeTest.moc"
