// The activity database holds the user's transfer records: wallet.db and the
// journal SQLite writes beside it are the owner's alone from creation.

#include "ledger/WalletDatabase.h"

#include "TestEnvironment.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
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
};

VELMORA_TEST_GUILESS_MAIN(WalletDatabaseFileModeTest)
#include "WalletDatabaseFileModeTest.moc"
