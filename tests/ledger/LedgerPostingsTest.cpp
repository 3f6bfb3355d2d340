// What the send tab records of a submission: the state its answer maps to,
// and the reservations with their signs, versions and times as stored.
#include "ledger/LedgerPostings.h"

#include "LedgerFixtures.h"
#include "TestEnvironment.h"

#include <QTest>

using namespace LedgerFixtures;

class LedgerPostingsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every word that means "in a block" confirms; anything else leaves the
    // transfer waiting, in the mempool when the runtime says it was admitted.
    void submittedState_data()
    {
        QTest::addColumn<QString>("recordStatus");
        QTest::addColumn<bool>("admitted");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("confirmations");

        for (const char* word : {"in_block_pending_confirm", "confirmed", "included", "included_block",
                                 "instant_confirmed", "mined", "finalized", "final", "success", "succeeded",
                                 "applied"})
            QTest::addRow("%s", word) << QString::fromLatin1(word) << false << "CONFIRMED" << 1;
        QTest::newRow("capitals and blanks") << " Mined " << false << "CONFIRMED" << 1;
        QTest::newRow("confirmed wins over admitted") << "included" << true << "CONFIRMED" << 1;
        QTest::newRow("pending, admitted") << "pending" << true << "MEMPOOL" << 0;
        QTest::newRow("pending, not admitted") << "pending" << false << "BROADCAST" << 0;
        QTest::newRow("a failure word does not confirm") << "failed" << true << "MEMPOOL" << 0;
        QTest::newRow("unknown word") << "teleported" << false << "BROADCAST" << 0;
        QTest::newRow("no status") << "" << false << "BROADCAST" << 0;
        QTest::newRow("word inside other text") << "not confirmed" << false << "BROADCAST" << 0;
    }
    void submittedState()
    {
        QFETCH(QString, recordStatus);
        QFETCH(bool, admitted);
        LedgerPostings::Submission submission;
        submission.hash = QStringLiteral("0xab");
        submission.recordStatus = recordStatus;
        submission.mempoolAdmitted = admitted;
        const WalletTx tx = LedgerPostings::submittedRecord(submission, 77);
        QTEST(tx.state, "state");
        QTEST(tx.confirmations, "confirmations");
    }

    // Reservations are negative, the amount's first; each takes its own,
    // later state version and the time of the record.
    void recordedReservations_data()
    {
        QTest::addColumn<QString>("recordStatus");
        QTest::addColumn<QStringList>("entries"); // type|delta|version above the seed|createdAt

        QTest::newRow("pending") << "pending" << QStringList{"PENDING_OUT|-1250|1|4242", "FEE_RESERVED|-21000|2|4242"};
        QTest::newRow("confirmed holds nothing back") << "confirmed" << QStringList{};
    }
    void recordedReservations()
    {
        QFETCH(QString, recordStatus);
        WalletDatabase db(freshDbPath());
        QVERIFY(db.initialize());
        // An existing posting moves the version on, so the new ones must follow it.
        QVERIFY(db.addTransaction(makeTx(QStringLiteral("0xother"))));
        QVERIFY(db.addLedgerEntry(makeEntry(QStringLiteral("0xother"), QStringLiteral("PENDING_OUT"), -1, "acct-9",
                                            "VLM", db.nextStateVersion())));
        const qint64 seed = db.listLedgerEntries().constLast().stateVersion;

        LedgerPostings::Submission submission;
        submission.hash = QStringLiteral("0xab");
        submission.accountId = QStringLiteral("acct-1");
        submission.toAddress = QStringLiteral("vlm1to");
        submission.amount = 1250;
        submission.feeReserve = 21000;
        submission.recordStatus = recordStatus;
        LedgerPostings::recordSubmission(db, submission, 4242);

        const WalletTx row = db.getTransaction(QStringLiteral("0xab"));
        QCOMPARE(row.txid, QStringLiteral("0xab"));
        QCOMPARE(row.firstSeenAt, qint64(4242));
        QStringList entries;
        for (const LedgerEntry& e : db.getLedgerEntries(QStringLiteral("0xab"))) {
            QCOMPARE(e.accountId, QStringLiteral("acct-1"));
            QCOMPARE(e.asset, QStringLiteral("VLM"));
            entries << QStringLiteral("%1|%2|%3|%4").arg(e.type).arg(e.delta).arg(e.stateVersion - seed).arg(e.createdAt);
        }
        QTEST(entries, "entries");
    }
};

VELMORA_TEST_GUILESS_MAIN(LedgerPostingsTest)
#include "LedgerPostingsTest.moc"
