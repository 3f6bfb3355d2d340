#include "ledger/WalletDatabase.h"

#include "LedgerFixtures.h"
#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QSignalSpy>
#include <QTest>

using namespace LedgerFixtures;

class WalletDatabaseTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void schemaIsCreated()
    {
        const QString path = freshDbPath();
        LogCapture log;
        {
            WalletDatabase db(path);
            QVERIFY(db.initialize());
        }
        QCOMPARE(log.problems(), QStringList());
        FileInspector file(path);
        QCOMPARE(file.schemaObjects(),
                 QStringList({"index:idx_ledger_account", "index:idx_ledger_txid", "index:idx_ledger_version",
                              "index:idx_wallet_tx_account", "index:idx_wallet_tx_block",
                              "index:idx_wallet_tx_state", "table:idempotency_keys", "table:reconciliation_runs",
                              "table:wallet_ledger_entry", "table:wallet_tx"}));
    }

    void addThenGetRoundTrip()
    {
        WalletDatabase db(QStringLiteral(":memory:"));
        QVERIFY(db.initialize());
        WalletTx tx = makeTx("0xabc");
        tx.rawTx = QByteArray("\x00\x01raw\xff", 6);
        tx.blockHash = "0xblock";
        tx.blockHeight = 77;
        tx.confirmations = 3;
        tx.failureReason = "none";
        QVERIFY(db.addTransaction(tx));
        QCOMPARE(describe(db.getTransaction("0xabc")), describe(tx));
    }
};

VELMORA_TEST_GUILESS_MAIN(WalletDatabaseTest)
#include "WalletDatabaseTest.moc"
