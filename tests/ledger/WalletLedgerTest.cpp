/*
 * Exercises WalletDatabase's ledger, idempotency-key and reconciliation-run operations through Qt
 * Test data-driven slots. Each test opens a database with openLedger, which seeds two transactions
 * so that ledger entries have rows to reference. It then drives one operation while QSignalSpy
 * watches ledgerUpdated and error and LogCapture records log lines. Assertions pair each return
 * value with the exact log text, the signal counts and the stored state, so a refused write must
 * leave both the entry list and the balances unchanged. File-backed databases from freshDbPath are
 * reopened with FileInspector to read raw rows or install triggers that the public API cannot
 * reach.
 */
#include "ledger/WalletDatabase.h"

#include "LedgerFixtures.h"
#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <limits>

using namespace LedgerFixtures;

namespace {

// The 64-bit extremes used by the boundary rows of the balance invariant, where one more unit of
// credit or the largest debit would push the sum out of range.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// One posting of a fixture.
struct Posting
{
    // Entry type string passed straight to makeEntry; the rows use AVAILABLE, PENDING_IN,
    // PENDING_OUT and FEE_RESERVED, and only AVAILABLE is checked against the balance.
    QString type;
    // Signed amount: positive credits, negative debits.
    qint64 delta = 0;
    QString account;
    QString asset;
};

// A database with the transactions "0x1" (acct-1) and "0x2" (acct-2), for the entries to hang on.
std::unique_ptr<WalletDatabase> openLedger(const QString& path = QStringLiteral(":memory:"))
{
    // Returns nullptr if initialize or either addTransaction fails, so each caller's QVERIFY(db)
    // stops the test before any ledger call runs on a half-built database.
    auto db = std::make_unique<WalletDatabase>(path);
    // The || chain short-circuits, so a failed initialize skips both inserts; the accounts acct-1
    // and acct-2 are the ones the balance rows query.
    if (!db->initialize() || !db->addTransaction(makeTx("0x1", "MEMPOOL", "acct-1")) ||
        !db->addTransaction(makeTx("0x2", "MEMPOOL", "acct-2")))
        return nullptr;
    return db;
}

} // namespace

// Lets Posting, and QList<Posting>, be used as QTest columns and read back with QFETCH.
Q_DECLARE_METATYPE(Posting)

class WalletLedgerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // --- the AVAILABLE balance invariant ----------------------------------------

    void balanceInvariant_data()
    {
        // before holds the postings applied first to build a starting balance; posting is the
        // single entry whose acceptance is under test.
        QTest::addColumn<QList<Posting>>("before");
        QTest::addColumn<Posting>("posting");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("wouldHave"); // the sum named in the refusal

        // A starting balance of 5 VLM on acct-1, shared by the rows that debit to exactly zero, to
        // one below it, and by the most negative value.
        const QList<Posting> five = {{"AVAILABLE", 5, "acct-1", "VLM"}};
        QTest::newRow("credit on an empty account")
            << QList<Posting>{} << Posting{"AVAILABLE", 1, "acct-1", "VLM"} << true << "";
        // Empty account plus a debit of one: 0 + (-1) = -1, which is the sum the refusal must
        // name.
        QTest::newRow("debit on an empty account")
            << QList<Posting>{} << Posting{"AVAILABLE", -1, "acct-1", "VLM"} << false << "-1";
        QTest::newRow("down to exactly zero")
            << five << Posting{"AVAILABLE", -5, "acct-1", "VLM"} << true << "";
        // 5 + (-6) = -1, so the refusal names -1 even though the account held funds.
        QTest::newRow("one below zero") << five << Posting{"AVAILABLE", -6, "acct-1", "VLM"} << false << "-1";
        // The sum is taken per account and asset together, so 100 XYZ leaves the VLM balance at 0
        // and the debit still fails with -1.
        QTest::newRow("another asset does not count")
            << QList<Posting>{{"AVAILABLE", 100, "acct-1", "XYZ"}}
            << Posting{"AVAILABLE", -1, "acct-1", "VLM"} << false << "-1";
        QTest::newRow("asset word is case-sensitive")
            << QList<Posting>{{"AVAILABLE", 100, "acct-1", "vlm"}}
            << Posting{"AVAILABLE", -1, "acct-1", "VLM"} << false << "-1";
        QTest::newRow("another account does not count")
            << QList<Posting>{{"AVAILABLE", 100, "acct-2", "VLM"}}
            << Posting{"AVAILABLE", -1, "acct-1", "VLM"} << false << "-1";
        QTest::newRow("pending credits do not count")
            << QList<Posting>{{"PENDING_IN", 100, "acct-1", "VLM"}}
            << Posting{"AVAILABLE", -1, "acct-1", "VLM"} << false << "-1";
        // 5 + 7 - 2 = 10, so a debit of 10 lands exactly on zero and is accepted.
        QTest::newRow("sum over several entries") << QList<Posting>{{"AVAILABLE", 5, "acct-1", "VLM"},
                                                                    {"AVAILABLE", 7, "acct-1", "VLM"},
                                                                    {"AVAILABLE", -2, "acct-1", "VLM"}}
                                                  << Posting{"AVAILABLE", -10, "acct-1", "VLM"} << true << "";
        // Only AVAILABLE postings are checked; this and the next two rows are accepted on an empty
        // account whatever their sign or size.
        QTest::newRow("PENDING_OUT always accepted")
            << QList<Posting>{} << Posting{"PENDING_OUT", -1000, "acct-1", "VLM"} << true << "";
        QTest::newRow("FEE_RESERVED always accepted")
            << QList<Posting>{} << Posting{"FEE_RESERVED", -1000, "acct-1", "VLM"} << true << "";
        QTest::newRow("PENDING_IN of either sign accepted")
            << QList<Posting>{} << Posting{"PENDING_IN", -3, "acct-1", "VLM"} << true << "";
        // A sum past the 64-bit range could no longer be added up by SQLite.
        QTest::newRow("credit past the 64-bit range refused")
            << QList<Posting>{{"AVAILABLE", kMax, "acct-1", "VLM"}}
            << Posting{"AVAILABLE", 1, "acct-1", "VLM"} << false << "9223372036854775808";
        // (kMax - 1) + 1 = kMax, which still fits, so the credit is accepted.
        QTest::newRow("credit up to the 64-bit limit accepted")
            << QList<Posting>{{"AVAILABLE", kMax - 1, "acct-1", "VLM"}}
            << Posting{"AVAILABLE", 1, "acct-1", "VLM"} << true << "";
        // 5 + kMin = -9223372036854775803; the sum fits in 64 bits but is negative, so the refusal
        // is for going below zero, not for overflow.
        QTest::newRow("debit of the most negative value refused")
            << five << Posting{"AVAILABLE", kMin, "acct-1", "VLM"} << false << "-9223372036854775803";
    }
    // Builds the starting entries, records the balance and entry count, then adds one posting and
    // checks the full footprint of either acceptance or refusal.
    void balanceInvariant()
    {
        QFETCH(QList<Posting>, before);
        QFETCH(Posting, posting);
        QFETCH(bool, accepted);
        QFETCH(QString, wouldHave);

        auto db = openLedger();
        QVERIFY(db);
        // Each setup posting draws its own version and must be accepted, so every before list has
        // to respect the invariant itself.
        for (const Posting& p : before)
            QVERIFY(db->addLedgerEntry(
                makeEntry("0x1", p.type, p.delta, p.account, p.asset, db->nextStateVersion())));
        // Snapshots are taken before the spies and LogCapture start, so setup writes are not
        // counted against the posting under test.
        const qint64 balanceBefore = db->getBalance(posting.account, posting.asset);
        const int countBefore = db->listLedgerEntries().size();

        QSignalSpy ledger(db.get(), &WalletDatabase::ledgerUpdated);
        QSignalSpy errors(db.get(), &WalletDatabase::error);
        LogCapture log;
        // The version is drawn after setup, so it is higher than every existing entry's version.
        const LedgerEntry entry = makeEntry("0x1", posting.type, posting.delta, posting.account,
                                            posting.asset, db->nextStateVersion());
        QCOMPARE(db->addLedgerEntry(entry), accepted);

        if (accepted) {
            QCOMPARE(log.problems(), QStringList());
            // Acceptance logs exactly one debug line naming account, type and delta, and no
            // warning or critical line.
            QCOMPARE(log.texts(QtDebugMsg),
                     QStringList({QStringLiteral("Added ledger entry: account %1 type %2 delta %3")
                                      .arg(posting.account, posting.type, QString::number(posting.delta))}));
            QCOMPARE(errors.count(), 0);
            QCOMPARE(ledger.count(), 1);
            QCOMPARE(ledger.first().first().toString(), posting.account);
            QCOMPARE(db->listLedgerEntries().size(), countBefore + 1);
            // Only AVAILABLE moves getBalance; the pending and fee rows are checked by entry count
            // alone.
            if (posting.type == "AVAILABLE")
                QCOMPARE(db->getBalance(posting.account, posting.asset), balanceBefore + posting.delta);
        } else {
            const QString refusal =
                "Cannot add ledger entry: would violate balance invariant for account " + posting.account;
            // Refusal logs two warnings in this order: the computed sum, then the refusal text,
            // which is also the exact payload of the error signal.
            QCOMPARE(log.problems(),
                     QStringList({QStringLiteral("W: Balance invariant violation: account %1 asset "
                                                 "%2 would have balance %3")
                                      .arg(posting.account, posting.asset, wouldHave),
                                  "W: " + refusal}));
            QCOMPARE(errors.count(), 1);
            QCOMPARE(errors.first().first().toString(), refusal);
            QCOMPARE(ledger.count(), 0);
            QCOMPARE(db->listLedgerEntries().size(), countBefore);
            // An unchanged balance and count show that the refused entry was not stored at all.
            QCOMPARE(db->getBalance(posting.account, posting.asset), balanceBefore);
        }
    }

    // Rows whose entry breaks a schema constraint; reason is the start of SQLite's message, which
    // must appear in the logged failure.
    void refusedBySqlite_data()
    {
        QTest::addColumn<QString>("storage");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("reason");
        // The foreign-key row runs against both in-memory and file databases, so the reference
        // check is required on both kinds of storage.
        for (const char* storage : {"memory", "file"}) {
            QTest::addRow("%s: no transaction row", storage) << storage << "txid"
                                                             << "0xnone"
                                                             << "FOREIGN KEY constraint failed";
        }
        QTest::newRow("type outside the four") << "memory"
                                               << "type"
                                               << "RESERVED"
                                               << "CHECK constraint failed";
        QTest::newRow("lower-case type") << "memory"
                                         << "type"
                                         << "available"
                                         << "CHECK constraint failed";
        // The expected NOT NULL failure means a null QString must reach SQLite as SQL NULL rather
        // than as empty text.
        QTest::newRow("missing account") << "memory"
                                         << "accountId" << QString() << "NOT NULL constraint failed";
        QTest::newRow("missing asset") << "memory"
                                       << "asset" << QString() << "NOT NULL constraint failed";
    }
    // Breaks one field of an otherwise valid entry and checks that SQLite, not the balance check,
    // refuses it.
    void refusedBySqlite()
    {
        QFETCH(QString, storage);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, reason);

        auto db = openLedger(storage == "memory" ? QStringLiteral(":memory:") : freshDbPath());
        QVERIFY(db);
        // PENDING_OUT skips the balance invariant, so only the broken constraint can refuse this
        // entry.
        LedgerEntry entry = makeEntry("0x1", "PENDING_OUT", -4);
        // field picks which member is overwritten; any name other than the first three falls
        // through to asset.
        if (field == "txid")
            entry.txid = value;
        else if (field == "type")
            entry.type = value;
        else if (field == "accountId")
            entry.accountId = value;
        else
            entry.asset = value;

        QSignalSpy ledger(db.get(), &WalletDatabase::ledgerUpdated);
        QSignalSpy errors(db.get(), &WalletDatabase::error);
        LogCapture log;
        QVERIFY(!db->addLedgerEntry(entry));
        const QStringList problems = log.problems();
        QCOMPARE(problems.size(), 1);
        // SQLite refusals of an insert are logged at critical level ("C:"), unlike the "W:"
        // invariant refusals; startsWith is used because the driver's text follows the reason.
        QVERIFY2(problems.first().startsWith("C: Failed to add ledger entry: " + reason),
                 qPrintable(problems.first()));
        QCOMPARE(errors.count(), 1);
        // The error signal carries the logged message without its level prefix.
        QCOMPARE("C: " + errors.first().first().toString(), problems.first());
        QCOMPARE(ledger.count(), 0);
        // No entries were added during setup, so the list must still be empty.
        QVERIFY(db->listLedgerEntries().isEmpty());
    }

    // --- reading the ledger ---------------------------------------------------

    void entryListsAndBalances()
    {
        // Checks ordering, ids, round-tripped fields and the two balance sums on one mixed
        // fixture.
        auto db = openLedger();
        QVERIFY(db);
        // Inserted out of version order; every list comes back in version order.
        const QList<LedgerEntry> fixture = {
            makeEntry("0x1", "AVAILABLE", 100, "acct-1", "VLM", 30),
            makeEntry("0x1", "PENDING_OUT", -250, "acct-1", "VLM", 10),
            makeEntry("0x2", "PENDING_IN", 40, "acct-1", "VLM", 20),
            makeEntry("0x1", "FEE_RESERVED", -21, "acct-1", "VLM", 15),
            makeEntry("0x2", "AVAILABLE", 9, "acct-2", "VLM", 5),
            makeEntry("0x2", "AVAILABLE", 1000, "acct-1", "XYZ", 40),
        };
        for (const LedgerEntry& e : fixture)
            QVERIFY(db->addLedgerEntry(e));

        LogCapture log;
        // LogCapture starts after the inserts, so only the reads below are required to log
        // nothing.
        const QList<LedgerEntry> all = db->listLedgerEntries();
        QCOMPARE(all.size(), fixture.size());
        QList<qint64> versions;
        QSet<qint64> ids;
        for (const LedgerEntry& e : all) {
            versions << e.stateVersion;
            QVERIFY(e.entryId > 0);
            ids.insert(e.entryId);
        }
        // Inserted as 30, 10, 20, 15, 5, 40 and returned ascending.
        QCOMPARE(versions, QList<qint64>({5, 10, 15, 20, 30, 40}));
        // Distinct ids for all six entries.
        QCOMPARE(ids.size(), fixture.size());
        // Every field comes back as written, with the id SQLite gave it.
        LedgerEntry expected = fixture.at(1);
        // After sorting, all.at(1) is version 10, the same entry as fixture.at(1); copying in the
        // stored id lets describe compare every other field.
        expected.entryId = all.at(1).entryId;
        QCOMPARE(describe(all.at(1)), describe(expected));

        auto versionsOf = [](const QList<LedgerEntry>& list) {
            QList<qint64> out;
            for (const LedgerEntry& e : list)
                out << e.stateVersion;
            return out;
        };
        // 0x1 holds versions 30, 10 and 15 across three types, returned as 10, 15, 30.
        QCOMPARE(versionsOf(db->getLedgerEntries("0x1")), QList<qint64>({10, 15, 30}));
        QCOMPARE(versionsOf(db->getLedgerEntries("0x2")), QList<qint64>({5, 20, 40}));
        // acct-1's ledger spans both transactions and both assets, five entries in all; only
        // acct-2's version 5 is left out.
        QCOMPARE(versionsOf(db->getAccountLedger("acct-1")), QList<qint64>({10, 15, 20, 30, 40}));
        QCOMPARE(versionsOf(db->getAccountLedger("acct-2")), QList<qint64>({5}));
        QVERIFY(db->getLedgerEntries("0xnone").isEmpty());
        QVERIFY(db->getAccountLedger("nobody").isEmpty());

        // AVAILABLE only; FEE_RESERVED in neither sum; pending may be negative.
        QCOMPARE(db->getBalance("acct-1", "VLM"), qint64(100));
        // PENDING_OUT -250 plus PENDING_IN 40 gives -210; the FEE_RESERVED -21 is left out.
        QCOMPARE(db->getPendingBalance("acct-1", "VLM"), qint64(-210));
        QCOMPARE(db->getBalance("acct-1", "XYZ"), qint64(1000));
        QCOMPARE(db->getPendingBalance("acct-1", "XYZ"), qint64(0));
        QCOMPARE(db->getBalance("acct-2", "VLM"), qint64(9));
        // An unknown account sums to 0 rather than failing, matching the empty lists above.
        QCOMPARE(db->getBalance("nobody", "VLM"), qint64(0));
        QCOMPARE(db->getPendingBalance("nobody", "VLM"), qint64(0));
        QVERIFY(log.lines().isEmpty());
    }

    // A 50 credit, a -10 pending debit and a -7 fee reservation: the sums read 50 and -10, yet all
    // three entries are stored.
    void feeReservationsChangeNeitherSum()
    {
        auto db = openLedger();
        QVERIFY(db);
        // The checks read acct-1 and VLM, so makeEntry's defaults must land on that account and
        // asset.
        QVERIFY(db->addLedgerEntry(makeEntry("0x1", "AVAILABLE", 50)));
        QVERIFY(db->addLedgerEntry(makeEntry("0x1", "PENDING_OUT", -10)));
        QVERIFY(db->addLedgerEntry(makeEntry("0x1", "FEE_RESERVED", -7)));
        QCOMPARE(db->getBalance("acct-1", "VLM"), qint64(50));
        QCOMPARE(db->getPendingBalance("acct-1", "VLM"), qint64(-10));
        QCOMPARE(db->getAccountLedger("acct-1").size(), 3);
    }

    // Deletes one entry, then repeats the delete and uses ids that match nothing.
    void deleteLedgerEntry()
    {
        auto db = openLedger();
        QVERIFY(db);
        // Versions 1 and 2 fix the list order, so entries.first() is the credit and entries.last()
        // the debit.
        QVERIFY(db->addLedgerEntry(makeEntry("0x1", "AVAILABLE", 5, "acct-1", "VLM", 1)));
        QVERIFY(db->addLedgerEntry(makeEntry("0x1", "AVAILABLE", -5, "acct-1", "VLM", 2)));
        const QList<LedgerEntry> entries = db->getLedgerEntries("0x1");
        QCOMPARE(entries.size(), 2);

        QSignalSpy ledger(db.get(), &WalletDatabase::ledgerUpdated);
        QSignalSpy errors(db.get(), &WalletDatabase::error);
        LogCapture log;
        // Deletions are never checked: removing the credit leaves the sum negative.
        QVERIFY(db->deleteLedgerEntry(entries.first().entryId));
        QCOMPARE(ledger.count(), 1);
        QCOMPARE(ledger.first().first().toString(), QStringLiteral("acct-1"));
        QCOMPARE(db->getBalance("acct-1", "VLM"), qint64(-5));
        QCOMPARE(db->getLedgerEntries("0x1").size(), 1);
        // The surviving entry is the debit.
        QCOMPARE(db->getLedgerEntries("0x1").first().entryId, entries.last().entryId);

        // An id that is not there: true, no signal, no log.
        QVERIFY(db->deleteLedgerEntry(entries.first().entryId));
        // A negative id is treated like any absent id: true, with no signal.
        QVERIFY(db->deleteLedgerEntry(-1));
        QCOMPARE(ledger.count(), 1);
        QCOMPARE(errors.count(), 0);
        QVERIFY(log.lines().isEmpty());
    }

    // Makes SQLite refuse a delete and checks how that failure is reported.
    void deleteLedgerEntryRefusedBySqlite()
    {
        const QString path = freshDbPath();
        auto db = openLedger(path);
        QVERIFY(db);
        QVERIFY(db->addLedgerEntry(makeEntry("0x1", "PENDING_OUT", -5)));
        const qint64 id = db->getLedgerEntries("0x1").first().entryId;
        {
            // A second connection on the same file; its scope ends before the delete under test
            // runs.
            FileInspector file(path);
            // The trigger aborts every delete with a fixed message; an empty string back from exec
            // means the statement succeeded.
            QCOMPARE(file.exec("CREATE TRIGGER keep_entries BEFORE DELETE ON wallet_ledger_entry "
                               "BEGIN SELECT RAISE(ABORT, 'kept by fixture'); END"),
                     QString());
        }
        QSignalSpy ledger(db.get(), &WalletDatabase::ledgerUpdated);
        QSignalSpy errors(db.get(), &WalletDatabase::error);
        LogCapture log;
        QVERIFY(!db->deleteLedgerEntry(id));
        const QString prefix = QStringLiteral("Failed to delete ledger entry %1: kept by fixture").arg(id);
        const QStringList problems = log.problems();
        QCOMPARE(problems.size(), 1);
        // Delete failures are logged at warning level, unlike the critical level of insert
        // failures.
        QVERIFY2(problems.first().startsWith("W: " + prefix), qPrintable(problems.first()));
        QCOMPARE(errors.count(), 1);
        QCOMPARE("W: " + errors.first().first().toString(), problems.first());
        QCOMPARE(ledger.count(), 0);
        // The refused delete left the entry in place.
        QCOMPARE(db->getLedgerEntries("0x1").size(), 1);
    }

    // Checks that the version counter starts at 1 on a fresh database and that each call consumes
    // one value.
    void stateVersionsIncrease()
    {
        auto db = openLedger();
        QVERIFY(db);
        QCOMPARE(db->nextStateVersion(), qint64(1));
        QCOMPARE(db->nextStateVersion(), qint64(2));
        // A refused posting leaves the version it drew unused.
        QVERIFY(
            !db->addLedgerEntry(makeEntry("0x1", "AVAILABLE", -1, "acct-1", "VLM", db->nextStateVersion())));
        // Calls one and two returned 1 and 2, the refused posting drew 3 and did not give it back,
        // so the next value is 4.
        QCOMPARE(db->nextStateVersion(), qint64(4));
    }

    // --- failures of an unopened database --------------------------------------

    void unopenedDatabaseFailsSafely_data()
    {
        // problem is the expected start of this package's log line; signalled says whether the
        // error signal must also fire.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<bool>("signalled");
        QTest::newRow("addLedgerEntry") << "addLedgerEntry"
                                        << "C: Failed to add ledger entry: " << true;
        // The failure is reported at the fetch step for id 7, so a delete reads the entry before
        // removing it.
        QTest::newRow("deleteLedgerEntry") << "deleteLedgerEntry"
                                           << "W: Failed to fetch ledger entry 7: " << true;
        // Read operations only log; they emit no error signal.
        QTest::newRow("getLedgerEntries") << "getLedgerEntries"
                                          << "W: Failed to get ledger entries: " << false;
        QTest::newRow("getAccountLedger") << "getAccountLedger"
                                          << "W: Failed to get account ledger: " << false;
        QTest::newRow("listLedgerEntries") << "listLedgerEntries"
                                           << "W: Failed to list ledger entries: " << false;
        QTest::newRow("getBalance") << "getBalance"
                                    << "W: Failed to get balance: " << false;
        QTest::newRow("getPendingBalance") << "getPendingBalance"
                                           << "W: Failed to get pending balance: " << false;
        QTest::newRow("checkIdempotency") << "checkIdempotency"
                                          << "W: Failed to check idempotency: " << false;
        QTest::newRow("markProcessed") << "markProcessed"
                                       << "W: Failed to mark processed: " << false;
        QTest::newRow("startReconciliation") << "startReconciliation"
                                             << "W: Failed to start reconciliation: " << false;
        QTest::newRow("recordReconciliationSnapshot")
            << "recordReconciliationSnapshot"
            << "W: Failed to record reconciliation snapshot: " << false;
        QTest::newRow("completeReconciliation") << "completeReconciliation"
                                                << "W: Failed to complete reconciliation: " << false;
        QTest::newRow("failReconciliation") << "failReconciliation"
                                            << "W: Failed to mark reconciliation as failed: " << false;
        // deleteTransaction reports its failure as a ledger-entry deletion, so that is its first
        // step to touch the database.
        QTest::newRow("deleteTransaction") << "deleteTransaction"
                                           << "W: Failed to delete ledger entries: " << false;
    }
    void unopenedDatabaseFailsSafely()
    {
        QFETCH(QString, operation);
        QFETCH(QString, problem);
        QFETCH(bool, signalled);

        // The database is constructed but never initialized, so every statement must fail.
        WalletDatabase db(":memory:"); // initialize() never called
        QSignalSpy ledger(&db, &WalletDatabase::ledgerUpdated);
        QSignalSpy errors(&db, &WalletDatabase::error);
        LogCapture log;
        // Each operation's failure result: false, empty, 0.
        bool gaveFailureResult = false;
        // Each branch turns the operation's failure result into true: false for booleans, empty
        // for lists and ids, 0 for sums.
        if (operation == "addLedgerEntry")
            gaveFailureResult = !db.addLedgerEntry(makeEntry("0x1", "PENDING_OUT", -1));
        else if (operation == "deleteLedgerEntry")
            gaveFailureResult = !db.deleteLedgerEntry(7);
        else if (operation == "getLedgerEntries")
            gaveFailureResult = db.getLedgerEntries("0x1").isEmpty();
        else if (operation == "getAccountLedger")
            gaveFailureResult = db.getAccountLedger("acct-1").isEmpty();
        else if (operation == "listLedgerEntries")
            gaveFailureResult = db.listLedgerEntries().isEmpty();
        else if (operation == "getBalance")
            gaveFailureResult = db.getBalance("acct-1", "VLM") == 0;
        else if (operation == "getPendingBalance")
            gaveFailureResult = db.getPendingBalance("acct-1", "VLM") == 0;
        else if (operation == "checkIdempotency")
            gaveFailureResult = !db.checkIdempotency("k");
        else if (operation == "markProcessed")
            gaveFailureResult = !db.markProcessed("k");
        else if (operation == "startReconciliation")
            gaveFailureResult = db.startReconciliation().isEmpty();
        else if (operation == "recordReconciliationSnapshot")
            gaveFailureResult = !db.recordReconciliationSnapshot("r", "a", "b");
        else if (operation == "completeReconciliation")
            gaveFailureResult = !db.completeReconciliation("r", "[]");
        else if (operation == "failReconciliation")
            gaveFailureResult = !db.failReconciliation("r", "boom");
        else if (operation == "deleteTransaction")
            gaveFailureResult = !db.deleteTransaction("0x1");
        QVERIFY(gaveFailureResult);

        // Qt's own driver lines may come along; ours must be there exactly once.
        const QStringList ours = log.problems().filter(QRegularExpression("^[WC]: Failed to "));
        // One matching line per operation; the filter ignores driver output.
        QCOMPARE(ours.size(), 1);
        QVERIFY2(ours.first().startsWith(problem), qPrintable(ours.first()));
        QCOMPARE(errors.count(), signalled ? 1 : 0);
        if (signalled)
            QCOMPARE(ours.first().mid(3), errors.first().first().toString());
        // A failed operation must never report a ledger change.
        QCOMPARE(ledger.count(), 0);
    }

    // --- idempotency keys ---------------------------------------------------------

    void idempotencyKeys_data()
    {
        // Each key is marked once, checked, marked again, then read back raw from the file.
        QTest::addColumn<QString>("key");
        QTest::newRow("plain") << "send:0xabc";
        // The key must be stored verbatim as one row and the table must survive, so it has to be
        // passed to SQLite as data.
        QTest::newRow("quotes and SQL stay data") << "k'); DROP TABLE idempotency_keys; --";
        // An empty key behaves like any other value.
        QTest::newRow("empty text") << "";
    }
    void idempotencyKeys()
    {
        QFETCH(QString, key);
        const QString path = freshDbPath();
        auto db = openLedger(path);
        QVERIFY(db);
        LogCapture log;
        QVERIFY(!db->checkIdempotency(key));
        // before and after bracket the call so processed_at can be checked as milliseconds since
        // the epoch.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(db->markProcessed(key));
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        QCOMPARE(log.problems(), QStringList());
        QCOMPARE(log.texts(QtDebugMsg), QStringList({"Marked as processed: " + key}));
        QVERIFY(db->checkIdempotency(key));
        // Matching is exact: a key with one character appended is not found.
        QVERIFY(!db->checkIdempotency(key + "x"));

        log.clear();
        QSignalSpy errors(db.get(), &WalletDatabase::error);
        // A second mark fails on the UNIQUE constraint; this is only logged as a warning, no error
        // signal is emitted, and the key stays processed.
        QVERIFY(!db->markProcessed(key));
        const QStringList problems = log.problems();
        QCOMPARE(problems.size(), 1);
        QVERIFY2(problems.first().startsWith("W: Failed to mark processed: UNIQUE constraint failed"),
                 qPrintable(problems.first()));
        QCOMPARE(errors.count(), 0);
        QVERIFY(db->checkIdempotency(key));

        FileInspector file(path);
        const QStringList rows = file.rows("SELECT key, processed_at FROM idempotency_keys");
        QCOMPARE(rows.size(), 1);
        // section(..., 0, -2) keeps every field but the last, so the key is compared whole even if
        // it contained the separator.
        QCOMPARE(rows.first().section('|', 0, -2), key);
        const qint64 processedAt = rows.first().section('|', -1).toLongLong();
        // processed_at falls between the two clock reads taken around markProcessed.
        QVERIFY(processedAt >= before && processedAt <= after);
    }

    // --- reconciliation runs --------------------------------------------------------

    void reconciliationRunLifecycle_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("changes");
        QTest::addColumn<QString>("debug");
        // The changes text is stored in changes_applied whichever ending is used; debug is the
        // expected debug line with %1 for the run id.
        QTest::newRow("completed") << "complete"
                                   << "completed"
                                   << "[{\"account\":\"acct-1\",\"delta\":5}]"
                                   << "Completed reconciliation run: %1";
        // On the failed path the error text is what gets stored, and its apostrophe checks that
        // quotes are stored verbatim.
        QTest::newRow("failed") << "fail"
                                << "failed"
                                << "node unreachable: it's down"
                                << "Failed reconciliation run: %1 error: node unreachable: it's down";
    }
    void reconciliationRunLifecycle()
    {
        QFETCH(QString, ending);
        QFETCH(QString, status);
        QFETCH(QString, changes);
        QFETCH(QString, debug);

        const QString path = freshDbPath();
        auto db = openLedger(path);
        QVERIFY(db);
        QSignalSpy ledger(db.get(), &WalletDatabase::ledgerUpdated);
        QSignalSpy errors(db.get(), &WalletDatabase::error);
        LogCapture log;

        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        // The run id has a lowercase UUID shape: 8-4-4-4-12 hex digits.
        const QString runId = db->startReconciliation();
        QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                    .match(runId)
                    .hasMatch());
        QCOMPARE(log.texts(QtDebugMsg), QStringList({"Started reconciliation run: " + runId}));
        {
            FileInspector file(path);
            const QString row =
                file.single("SELECT run_id, status, completed_at, before_snapshot, after_snapshot, "
                            "changes_applied FROM reconciliation_runs");
            // A new run is "running" with no completion time, snapshots or changes; <null> is how
            // FileInspector renders SQL NULL.
            QCOMPARE(row, runId + "|running|<null>|<null>|<null>|<null>");
            const qint64 startedAt = file.single("SELECT started_at FROM reconciliation_runs").toLongLong();
            QVERIFY(startedAt >= before && startedAt <= QDateTime::currentMSecsSinceEpoch());
        }

        QVERIFY(db->recordReconciliationSnapshot(runId, "{\"before\":1}", "{\"after\":2}"));
        log.clear();
        // complete and fail take the same second argument and both finish the run.
        const bool ended = ending == "complete" ? db->completeReconciliation(runId, changes)
                                                : db->failReconciliation(runId, changes);
        QVERIFY(ended);
        QCOMPARE(log.texts(QtDebugMsg), QStringList({debug.arg(runId)}));
        QCOMPARE(log.problems(), QStringList());
        QCOMPARE(errors.count(), 0);
        // Reconciliation never emits ledgerUpdated or error on success.
        QCOMPARE(ledger.count(), 0);

        FileInspector file(path);
        // The final column is a comparison that SQLite renders as 1 when completed_at is not
        // earlier than started_at.
        QCOMPARE(file.single("SELECT status, before_snapshot, after_snapshot, changes_applied, "
                             "completed_at >= started_at FROM reconciliation_runs"),
                 QStringLiteral("%1|{\"before\":1}|{\"after\":2}|%2|1").arg(status, changes));
    }

    // Updates match on run id alone: unknown ids and already-finished runs are not rejected.
    void reconciliationUpdatesDoNotLookAtStatus()
    {
        const QString path = freshDbPath();
        auto db = openLedger(path);
        QVERIFY(db);
        const QString first = db->startReconciliation();
        const QString second = db->startReconciliation();
        QVERIFY(!first.isEmpty() && !second.isEmpty() && first != second);

        // Unknown run ids succeed and change nothing.
        QVERIFY(db->completeReconciliation("never-started", "[]"));
        QVERIFY(db->failReconciliation("never-started", "x"));
        // No row matches "never-started", yet each call still returns true and no row is created.
        QVERIFY(db->recordReconciliationSnapshot("never-started", "a", "b"));
        // A completed run can later be marked failed.
        QVERIFY(db->completeReconciliation(first, "[]"));
        // The failure overwrites both status and changes_applied of the completed run.
        QVERIFY(db->failReconciliation(first, "late failure"));

        FileInspector file(path);
        // Sorting on run_id = first, descending, puts the first run's row first; the id spliced in
        // here came from startReconciliation.
        QCOMPARE(file.rows("SELECT run_id, status, changes_applied, before_snapshot FROM reconciliation_runs "
                           "ORDER BY run_id = '" +
                           first + "' DESC"),
                 QStringList({first + "|failed|late failure|<null>", second + "|running|<null>|<null>"}));
    }
};

// Entry point for the test binary; the .moc include that follows supplies the meta-object code for
// the Q_OBJECT class declared in this .cpp file.
VELMORA_TEST_GUILESS_MAIN(WalletLedgerTest)
#include "WalletLedgerTest.moc"
