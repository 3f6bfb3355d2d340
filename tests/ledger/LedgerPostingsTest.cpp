// What the send tab records of a submission: the state its answer maps to,
// and the reservations with their signs, versions and times as stored.
#include "ledger/LedgerPostings.h"

#include "LedgerFixtures.h"
#include "TestEnvironment.h"

#include <QSignalSpy>
#include <QTest>

using namespace LedgerFixtures;

class LedgerPostingsTest : public QObject
{
    Q_OBJECT

    // 1250 sent from acct-1 with a fee reserve of 21000, as "0xab".
    static LedgerPostings::Submission sentTransfer(const QString& recordStatus)
    {
        LedgerPostings::Submission submission;
        submission.hash = QStringLiteral("0xab");
        submission.accountId = QStringLiteral("acct-1");
        submission.toAddress = QStringLiteral("vlm1to");
        submission.amount = 1250;
        submission.feeReserve = 21000;
        submission.recordStatus = recordStatus;
        return submission;
    }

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

        LedgerPostings::recordSubmission(db, sentTransfer(recordStatus), 4242);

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

    // The row of a submission and its reservations are one write: when
    // SQLite refuses either part, neither is stored and nothing is signalled.
    void recordingIsOneWrite_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("rows");    // state of each wallet_tx row of the hash
        QTest::addColumn<QStringList>("entries"); // type|delta of each entry of the hash

        QTest::newRow("reservation refused") << "trigger" << QStringList() << QStringList();
        // The row already there keeps its state and its one pair of reservations.
        QTest::newRow("hash recorded already") << "recorded" << QStringList({"MEMPOOL"})
                                               << QStringList({"PENDING_OUT|-1250", "FEE_RESERVED|-21000"});
    }
    void recordingIsOneWrite()
    {
        QFETCH(QString, fault);
        const QString path = freshDbPath();
        WalletDatabase db(path);
        QVERIFY(db.initialize());
        LedgerPostings::Submission submission = sentTransfer(QStringLiteral("pending"));
        submission.mempoolAdmitted = true;
        FileInspector file(path);
        if (fault == QLatin1String("trigger")) {
            QCOMPARE(file.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON wallet_ledger_entry "
                                              "BEGIN SELECT RAISE(ABORT, 'refused'); END")),
                     QString());
        } else {
            QVERIFY(LedgerPostings::recordSubmission(db, submission, 4000));
        }
        QSignalSpy added(&db, &WalletDatabase::transactionAdded);
        QSignalSpy ledger(&db, &WalletDatabase::ledgerUpdated);
        const qint64 version = db.nextStateVersion();

        QVERIFY(!LedgerPostings::recordSubmission(db, submission, 4242));

        QTEST(file.rows(QStringLiteral("SELECT state FROM wallet_tx WHERE txid = '0xab'")), "rows");
        QTEST(file.rows(
                  QStringLiteral("SELECT type || '|' || delta FROM wallet_ledger_entry WHERE txid = '0xab' "
                                 "ORDER BY state_version")),
              "entries");
        QCOMPARE(added.count(), 0);
        QCOMPARE(ledger.count(), 0);
        // The refused reservations drew no state version.
        QCOMPARE(db.nextStateVersion(), version + 1);
    }
};

VELMORA_TEST_GUILESS_MAIN(LedgerPostingsTest)
#include "LedgerPostingsTest.moc"
