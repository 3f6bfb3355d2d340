/*
 * Exercises WalletDatabase against fresh SQLite files and in-memory databases: opening and schema
 * creation, inserts and their refusals, the state-transition table, listings, deletion and the
 * caller's SQL transactions. The helpers in the anonymous namespace supply the nine state words,
 * an independent copy of the allowed moves, an opener that gives null when initialize() fails, and
 * the memory/file row pair shared by some data functions. Each slot builds its own database and
 * starts a LogCapture after setup, so only the lines of the operation under test are counted, then
 * compares those lines, QSignalSpy counts and the file's rows. The file is read or written through
 * FileInspector, a separate handle the tests run SQL through, so results reflect what actually
 * reached the file rather than what the instance holds.
 */
#include "ledger/WalletDatabase.h"

#include "LedgerFixtures.h"
#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <limits>

using namespace LedgerFixtures;

namespace {

// The nine state words. transitions_data crosses every pair of them, giving 81 rows.
// listOpenTransactions inserts one row per word in this order, so the order also fixes which rows
// come out newest.
const QStringList kStates = {"CREATED", "SIGNED",  "BROADCAST", "MEMPOOL", "CONFIRMED",
                             "FINAL",   "DROPPED", "REORGED",   "FAILED"};

// Written out here on its own, so the test does not lean on the table it checks.
QSet<QString> allowedFrom(const QString& from)
{
    // States with no key here (FINAL, DROPPED and FAILED) allow no move to another state. Example:
    // CONFIRMED may go to FINAL or REORGED, but FINAL may go nowhere but FINAL itself, which
    // transitions_data adds separately.
    static const QHash<QString, QSet<QString>> moves = {
        {"CREATED", {"SIGNED", "FAILED"}},
        {"SIGNED", {"BROADCAST", "FAILED"}},
        {"BROADCAST", {"MEMPOOL", "CONFIRMED", "DROPPED", "FAILED"}},
        {"MEMPOOL", {"CONFIRMED", "DROPPED", "FAILED"}},
        {"CONFIRMED", {"FINAL", "REORGED"}},
        {"REORGED", {"MEMPOOL", "CONFIRMED", "DROPPED"}},
    };
    // QHash::value gives a default-constructed, empty set for a missing key, so every terminal
    // state yields no allowed targets.
    return moves.value(from);
}

// Gives null when initialize() fails, so a test's QVERIFY(db) stops at setup rather than running
// against a half-opened database. The unique_ptr lets tests destroy the instance part-way through
// with reset().
std::unique_ptr<WalletDatabase> openDb(const QString& path)
{
    auto db = std::make_unique<WalletDatabase>(path);
    if (!db->initialize())
        return nullptr;
    return db;
}

// ":memory:" is SQLite's name for a private in-memory database. Any other kind gets a new file
// path, so the same test body also runs through the file code.
QString pathFor(const QString& kind)
{
    return kind == QLatin1String("memory") ? QStringLiteral(":memory:") : freshDbPath();
}

// Shared data rows: a test using this runs once on an in-memory database and once on a file.
void addStorageRows()
{
    QTest::addColumn<QString>("storage");
    QTest::newRow("memory") << "memory";
    QTest::newRow("file") << "file";
}

} // namespace

class WalletDatabaseTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // --- opening and schema -------------------------------------------------

    void schemaIsCreated()
    {
        // A new path, so creation starts from an empty file.
        const QString path = freshDbPath();
        // Started before the inner scope so that anything logged while the instance is destroyed
        // is captured and checked too.
        LogCapture log;
        {
            // Scoped so the instance is closed before FileInspector opens the same file.
            WalletDatabase db(path);
            QSignalSpy errors(&db, &WalletDatabase::error);
            QVERIFY(db.initialize());
            QCOMPARE(errors.count(), 0);
        }
        QCOMPARE(log.problems(), QStringList());
        // The three lines must appear exactly and in this order. Version 0 is what an empty ledger
        // seeds.
        QCOMPARE(log.texts(QtDebugMsg),
                 QStringList({"Opened wallet database: " + path, "Created wallet database tables",
                              "Initialized wallet database, current state version: 0"}));
        FileInspector file(path);
        // Exactly six indexes and four tables. An object that is missing or extra, or an index
        // under another name, fails the comparison.
        QCOMPARE(file.schemaObjects(),
                 QStringList({"index:idx_ledger_account", "index:idx_ledger_txid", "index:idx_ledger_version",
                              "index:idx_wallet_tx_account", "index:idx_wallet_tx_block",
                              "index:idx_wallet_tx_state", "table:idempotency_keys",
                              "table:reconciliation_runs", "table:wallet_ledger_entry", "table:wallet_tx"}));
        // The index's full stored SQL, so a change of indexed column is caught, not just a change
        // of name.
        QCOMPARE(file.single("SELECT sql FROM sqlite_master WHERE name = 'idx_ledger_account'"),
                 QStringLiteral("CREATE INDEX idx_ledger_account ON wallet_ledger_entry(account_id)"));
        // The table constraints the other tests lean on are in the stored schema.
        const QString ledgerSql =
            file.single("SELECT sql FROM sqlite_master WHERE name = 'wallet_ledger_entry'");
        // The stored schema must tie ledger entries to wallet_tx through txid.
        QVERIFY2(ledgerSql.contains("FOREIGN KEY (txid) REFERENCES wallet_tx(txid)"), qPrintable(ledgerSql));
        // AUTOINCREMENT keeps entry ids from being reused after deletions.
        QVERIFY2(ledgerSql.contains("entry_id INTEGER PRIMARY KEY AUTOINCREMENT"), qPrintable(ledgerSql));
        const QString runsSql =
            file.single("SELECT sql FROM sqlite_master WHERE name = 'reconciliation_runs'");
        // SQLite itself refuses any run status other than the three words.
        QVERIFY2(runsSql.contains("CHECK (status IN ('running', 'completed', 'failed'))"),
                 qPrintable(runsSql));
    }

    void reopeningCreatesNothingAndSeedsVersion_data()
    {
        // Each value is the state_version of one ledger entry written before the reopen.
        QTest::addColumn<QList<qint64>>("versions");
        // The first version the reopened database must hand out: one past the largest stored
        // version.
        QTest::addColumn<qint64>("expectedNext");
        QTest::newRow("empty ledger") << QList<qint64>{} << qint64(1);
        // 7, 42, 9 give 43. Taking the last row's 9 would give 10, so this row checks that the
        // maximum is used.
        QTest::newRow("largest is not the last") << QList<qint64>{7, 42, 9} << qint64(43);
    }
    void reopeningCreatesNothingAndSeedsVersion()
    {
        // For the empty row, versions is empty and expectedNext is 1. The "current state version"
        // debug line then reads 0.
        QFETCH(QList<qint64>, versions);
        QFETCH(qint64, expectedNext);
        // The file outlives the first instance, so the reopen reads what the first one wrote.
        const QString path = freshDbPath();
        {
            auto db = openDb(path);
            QVERIFY(db);
            // The entries below name txid 0x1, so the row they reference is stored first.
            QVERIFY(db->addTransaction(makeTx("0x1")));
            for (qint64 v : versions)
                QVERIFY(db->addLedgerEntry(makeEntry("0x1", "PENDING_OUT", -1, "acct-1", "VLM", v)));
        }
        // The schema and the ledger rows are snapshotted before the reopen, so anything the second
        // initialize() creates or rewrites shows up as a difference.
        QStringList schemaBefore;
        QStringList ledgerBefore;
        {
            FileInspector file(path);
            // Schema rows in name order, compared whole after the reopen.
            schemaBefore = file.rows("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name");
            ledgerBefore = file.rows("SELECT * FROM wallet_ledger_entry ORDER BY entry_id");
        }

        // Created after the snapshot, so only the reopen's own lines are checked.
        LogCapture log;
        auto again = openDb(path);
        QVERIFY(again);
        QCOMPARE(log.problems(), QStringList());
        // The logged version is one below the next one handed out: 42 for the 7, 42, 9 row.
        QVERIFY(log.texts(QtDebugMsg)
                    .contains(QStringLiteral("Initialized wallet database, current state version: %1")
                                  .arg(expectedNext - 1)));
        // Consecutive calls hand out consecutive numbers: 43, then 44 for the second row.
        QCOMPARE(again->nextStateVersion(), expectedNext);
        QCOMPARE(again->nextStateVersion(), expectedNext + 1);
        QCOMPARE(again->getTransaction("0x1").txid, QStringLiteral("0x1"));

        FileInspector file(path);
        // Reopening an existing file neither creates nor alters schema objects.
        QCOMPARE(file.rows("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name"),
                 schemaBefore);
        // Nor does it touch the stored ledger rows.
        QCOMPARE(file.rows("SELECT * FROM wallet_ledger_entry ORDER BY entry_id"), ledgerBefore);
    }

    void openFailureLeavesObjectUsable()
    {
        // A regular file where a folder should be: the database cannot be created.
        const QString blocker = QDir(TestEnvironment::tempDir()).filePath("not-a-folder");
        // An empty regular file stands where the database's folder would have to be.
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();

        // The path runs through a file, so the database can be neither opened nor created.
        WalletDatabase db(blocker + "/wallet.db");
        QSignalSpy errors(&db, &WalletDatabase::error);
        LogCapture log;
        // The failure is one critical line, and the error signal carries the same text.
        QVERIFY(!db.initialize());
        const QStringList critical = log.texts(QtCriticalMsg);
        QCOMPARE(critical.size(), 1);
        QVERIFY2(critical.first().startsWith("Failed to open database: "), qPrintable(critical.first()));
        QCOMPARE(errors.count(), 1);
        // The signal's argument is the very text that was logged.
        QCOMPARE(errors.first().first().toString(), critical.first());

        // Every later operation goes through its own failure path.
        log.clear();
        // Each later call must fail in its own way and not crash on the unopened connection.
        const WalletTx none = db.getTransaction("0x1");
        QVERIFY(none.txid.isEmpty());
        QVERIFY(db.listTransactions(QString()).isEmpty());
        QVERIFY(!db.addTransaction(makeTx("0x1")));
        // Reads report with a warning.
        QVERIFY(log.texts(QtWarningMsg).filter(QRegularExpression("^Failed to get transaction: ")).size() ==
                1);
        QVERIFY(log.texts(QtWarningMsg).filter(QRegularExpression("^Failed to list transactions: ")).size() ==
                1);
        // A failed add is critical.
        QVERIFY(
            log.texts(QtCriticalMsg).filter(QRegularExpression("^Failed to add transaction 0x1: ")).size() ==
            1);
        // Two signals in total: the one from initialize() and the one from the failed add. The two
        // failed reads only warn.
        QCOMPARE(errors.count(), 2);
    }

    // An instance used before initialize() is not left broken by those early failures.
    void operationsBeforeOpeningWorkAfterIt()
    {
        WalletDatabase db(freshDbPath());
        LogCapture log;
        // Refused because the database is not open yet.
        QVERIFY(!db.addTransaction(makeTx("0x1")));
        QVERIFY(db.getTransaction("0x1").txid.isEmpty());
        // Opens the same fresh path; the earlier failures must not carry over into later calls.
        QVERIFY(db.initialize());
        // What failed before opening is not stuck in its failure afterwards.
        QVERIFY(db.addTransaction(makeTx("0x1")));
        QCOMPARE(db.getTransaction("0x1").txid, QStringLiteral("0x1"));
    }

    void unopenedNeverUsesTheDefaultConnection()
    {
        // A default connection of someone else's, with a table of the same name.
        const QString otherPath = freshDbPath();
        {
            // Called without a connection name, addDatabase registers Qt's default connection. The
            // unopened instance must not fall back to it.
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
            other.setDatabaseName(otherPath);
            QVERIFY(other.open());
        }
        // Runs at scope exit, including an early return from a failing QVERIFY, so the default
        // connection never leaks into later tests.
        const auto cleanup = qScopeGuard([] {
            QSqlDatabase::database().close();
            QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
        });
        {
            FileInspector file(otherPath);
            // A wallet_tx table in the other file, so a query that strayed onto the default
            // connection would succeed instead of failing.
            QCOMPARE(file.exec("CREATE TABLE wallet_tx (txid TEXT, direction TEXT, from_account_id TEXT, "
                               "to_address TEXT, amount INTEGER, fee INTEGER, state TEXT, first_seen_at INTEGER, "
                               "last_update_at INTEGER, block_hash TEXT, block_height INTEGER, confirmations "
                               "INTEGER, raw_tx BLOB, failure_reason TEXT)"),
                     QString());
            // A row with a recognizable txid: if any call below found it, that call would have
            // read the wrong file.
            QCOMPARE(file.exec("INSERT INTO wallet_tx (txid, state) VALUES ('0xtheirs', 'MINE')"), QString());
        }

        // Never opened; any SQL it runs would have to fail rather than borrow another connection.
        WalletDatabase db(freshDbPath()); // initialize() not called
        QSignalSpy errors(&db, &WalletDatabase::error);
        LogCapture log;
        // These three calls and the update below must each fail.
        QVERIFY(!db.addTransaction(makeTx("0xmine")));
        QVERIFY(db.getTransaction("0xtheirs").txid.isEmpty());
        QVERIFY(db.listTransactions(QString()).isEmpty());
        // The update's own read of the stored state fails like a read of the row.
        QVERIFY(!db.updateTransaction("0xtheirs", makeTx("0xtheirs", "MINE")));
        // Five lines in this order. The update logs its failed read, then "not found", and never
        // reaches its write.
        QCOMPARE(log.problems(), QStringList({"C: Failed to add transaction 0xmine: Database not open",
                                              "W: Failed to get transaction: Database not open",
                                              "W: Failed to list transactions: Database not open",
                                              "W: Failed to get transaction: Database not open",
                                              "W: Transaction not found: 0xtheirs"}));
        // Only the failed add signals. The reads and the refused update only warn.
        QCOMPARE(errors.count(), 1);
        FileInspector file(otherPath);
        // The other file still holds only its own row: the add did not write there.
        QCOMPARE(file.rows("SELECT txid FROM wallet_tx"), QStringList({"0xtheirs"}));
    }

    void failureTextNamesTheCause()
    {
        const QString path = freshDbPath();
        {
            // An index is planted under the ledger table's name, so creating that table fails
            // during initialize().
            FileInspector file(path);
            QCOMPARE(file.exec("CREATE TABLE other (a)"), QString());
            QCOMPARE(file.exec("CREATE INDEX wallet_ledger_entry ON other(a)"), QString());
        }
        WalletDatabase db(path);
        // initialize() stops at the ledger table, but wallet_tx was created before that step.
        QVERIFY(!db.initialize());
        QVERIFY(db.addTransaction(makeTx("0x1"))); // wallet_tx was made before the failing step
        // Spy and capture start after initialize(), so only the two calls below are counted.
        QSignalSpy errors(&db, &WalletDatabase::error);
        LogCapture log;
        QVERIFY(!db.addLedgerEntry(makeEntry("0x1", "PENDING_OUT", -1)));
        QVERIFY(db.listLedgerEntries().isEmpty());
        const QStringList problems = log.problems();
        // Both messages carry SQLite's own error text after the operation's prefix.
        QCOMPARE(problems.size(), 2);
        QVERIFY2(
            problems.at(0).startsWith("C: Failed to add ledger entry: no such table: wallet_ledger_entry"),
            qPrintable(problems.at(0)));
        QVERIFY2(
            problems.at(1).startsWith("W: Failed to list ledger entries: no such table: wallet_ledger_entry"),
            qPrintable(problems.at(1)));
        // The failed add signals once; the failed list only warns.
        QCOMPARE(errors.count(), 1);
    }

    void readsLeaveNoLockBehind_data()
    {
        QTest::addColumn<QString>("operation");
        // Eleven calls. Each one reads rows and then either stops part-way through them or ends
        // right after a single one.
        for (const char* op :
             {"getTransaction", "listTransactions", "listAccount", "getBalance", "getPendingBalance",
              "getLedgerEntries", "getAccountLedger", "listLedgerEntries", "checkIdempotency",
              "updateTransaction", "deleteLedgerEntry"})
            QTest::newRow(op) << op;
    }
    // Two MEMPOOL rows and two ledger entries for acct-1 (AVAILABLE +5 and PENDING_OUT -5), plus
    // one idempotency key. The balance reads below expect 5 and -5 from these entries.
    void readsLeaveNoLockBehind()
    {
        QFETCH(QString, operation);
        const QString path = freshDbPath();
        auto db = openDb(path);
        QVERIFY(db);
        QVERIFY(db->addTransaction(makeTx("0x1", "MEMPOOL")));
        QVERIFY(db->addTransaction(makeTx("0x2", "MEMPOOL")));
        QVERIFY(db->addLedgerEntry(makeEntry("0x1", "AVAILABLE", 5, "acct-1", "VLM", 1)));
        QVERIFY(db->addLedgerEntry(makeEntry("0x1", "PENDING_OUT", -5, "acct-1", "VLM", 2)));
        QVERIFY(db->markProcessed("k"));

        // Each read stops part-way through its rows or right after one, the
        // cases where a statement kept for reuse could go on holding its lock.
        if (operation == "getTransaction")
            QCOMPARE(db->getTransaction("0x1").txid, QStringLiteral("0x1"));
        else if (operation == "listTransactions")
            QCOMPARE(db->listTransactions(QString()).size(), 2);
        else if (operation == "listAccount")
            QCOMPARE(db->listTransactions("acct-1").size(), 2);
        else if (operation == "getBalance")
            QCOMPARE(db->getBalance("acct-1", "VLM"), qint64(5));
        else if (operation == "getPendingBalance")
            QCOMPARE(db->getPendingBalance("acct-1", "VLM"), qint64(-5));
        else if (operation == "getLedgerEntries")
            QCOMPARE(db->getLedgerEntries("0x1").size(), 2);
        else if (operation == "getAccountLedger")
            QCOMPARE(db->getAccountLedger("acct-1").size(), 2);
        else if (operation == "listLedgerEntries")
            QCOMPARE(db->listLedgerEntries().size(), 2);
        else if (operation == "checkIdempotency")
            QVERIFY(db->checkIdempotency("k"));
        else if (operation == "updateTransaction")
            QVERIFY(db->updateTransaction("0x1", makeTx("0x1", "CONFIRMED")));
        else if (operation == "deleteLedgerEntry")
            QVERIFY(db->deleteLedgerEntry(db->getLedgerEntries("0x1").first().entryId));

        // Another connection can write at once: nothing is left holding the file.
        FileInspector file(path);
        // A write through another handle must go through. A statement left part-way through its
        // rows would still hold a read lock on the file, and this insert would then fail with a
        // busy error.
        QCOMPARE(file.exec("INSERT INTO idempotency_keys (key, processed_at) VALUES ('other', 1)"),
                 QString());
        // And the database itself can still commit a transaction of its own.
        QVERIFY(db->beginTransaction());
        // The instance's own explicit transaction must also begin, write and commit.
        QVERIFY(db->markProcessed("k2"));
        QVERIFY(db->commit());
        // Three keys: k from setup, other from the handle, and k2.
        QCOMPARE(file.single("SELECT COUNT(*) FROM idempotency_keys"), QStringLiteral("3"));
    }

    void schemaStepFailure_data()
    {
        // SQL run on the file before initialize(). It takes a name that one of the schema steps
        // needs.
        QTest::addColumn<QString>("plant");
        // What initialize() must return.
        QTest::addColumn<bool>("expected");
        // The start of the single problem line, including its level letter.
        QTest::addColumn<QString>("problem");
        // The tables the file holds afterwards, in name order. They show where creation stopped.
        QTest::addColumn<QStringList>("tables");

        // A table named like an index makes only that index fail. That is a warning, and
        // initialization still succeeds with every table made.
        QTest::newRow("index name taken")
            << "CREATE TABLE idx_ledger_account (a)" << true
            << "W: Failed to create index idx_ledger_account: there is already a table named "
               "idx_ledger_account"
            << QStringList{"idempotency_keys",    "idx_ledger_account",  "other",
                           "reconciliation_runs", "wallet_ledger_entry", "wallet_tx"};
        // wallet_tx is created first; when it fails, nothing after it is made.
        QTest::newRow("first table name taken")
            << "CREATE INDEX wallet_tx ON other(a)" << false
            << "C: Failed to create wallet_tx table: there is already an index named wallet_tx"
            << QStringList{"other"};
        // wallet_tx exists and nothing after it, so the ledger table comes second.
        QTest::newRow("ledger table name taken") << "CREATE INDEX wallet_ledger_entry ON other(a)" << false
                                                 << "C: Failed to create wallet_ledger_entry table: there is "
                                                    "already an index named wallet_ledger_entry"
                                                 << QStringList{"other", "wallet_tx"};
        // idempotency_keys exists but reconciliation_runs does not, so keys are created before
        // runs. Creation stops at the first table that fails.
        QTest::newRow("runs table name taken")
            << "CREATE INDEX reconciliation_runs ON other(a)" << false
            << "C: Failed to create reconciliation_runs table: there is already an index named "
               "reconciliation_runs"
            << QStringList{"idempotency_keys", "other", "wallet_ledger_entry", "wallet_tx"};
    }
    void schemaStepFailure()
    {
        QFETCH(QString, plant);
        QFETCH(bool, expected);
        QFETCH(QString, problem);
        QFETCH(QStringList, tables);

        const QString path = freshDbPath();
        {
            FileInspector file(path);
            // A table for the planted index to sit on.
            QCOMPARE(file.exec("CREATE TABLE other (a)"), QString());
            QCOMPARE(file.exec(plant), QString());
        }
        WalletDatabase db(path);
        QSignalSpy errors(&db, &WalletDatabase::error);
        LogCapture log;
        // Creation steps run in order, and any table failure ends initialize() with false.
        QCOMPARE(db.initialize(), expected);

        const QStringList problems = log.problems();
        QCOMPARE(problems.size(), 1);
        QVERIFY2(problems.first().startsWith(problem), qPrintable(problems.first()));
        // Only table failures are signalled.
        QCOMPARE(errors.count(), expected ? 0 : 1);
        if (!expected)
            QCOMPARE("C: " + errors.first().first().toString(), problems.first());
        // The version-seeding debug line appears only when initialize() succeeds.
        const bool seeded =
            log.texts(QtDebugMsg).contains("Initialized wallet database, current state version: 0");
        QCOMPARE(seeded, expected);

        FileInspector file(path);
        QCOMPARE(file.rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                           "ORDER BY name"),
                 tables);
    }

    void instancesKeepTheirOwnConnections()
    {
        // Names registered before this test, including any default connection, so only this test's
        // additions are counted.
        const QStringList before = QSqlDatabase::connectionNames();
        const QString pathA = freshDbPath();
        const QString pathB = freshDbPath();
        auto a = openDb(pathA);
        auto b = openDb(pathB);
        QVERIFY(a && b);

        QStringList added = QSqlDatabase::connectionNames();
        for (const QString& n : before)
            added.removeAll(n);
        // Exactly one connection name per instance.
        QCOMPARE(added.size(), 2);
        // Each name must be a braced, lower-case UUID.
        const QRegularExpression braced(
            "^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$");
        for (const QString& n : added)
            QVERIFY2(braced.match(n).hasMatch(), qPrintable(n));

        // Each instance writes its own file, so no row, list or balance crosses between them.
        QVERIFY(a->addTransaction(makeTx("0xa")));
        QVERIFY(b->addTransaction(makeTx("0xb")));
        QVERIFY(a->addLedgerEntry(makeEntry("0xa", "AVAILABLE", 10)));
        QCOMPARE(a->getTransaction("0xb").txid, QString());
        QCOMPARE(b->getTransaction("0xa").txid, QString());
        QCOMPARE(a->listTransactions(QString()).size(), 1);
        QCOMPARE(b->listTransactions(QString()).size(), 1);
        // 10 from the single AVAILABLE entry written through a; b's file has no entries, so its
        // balance is 0.
        QCOMPARE(a->getBalance("acct-1", "VLM"), qint64(10));
        QCOMPARE(b->getBalance("acct-1", "VLM"), qint64(0));

        // Destroys a while b is still open.
        a.reset();
        // The survivor is untouched by the other's shutdown, and the closed
        // instance left nothing behind in the registry.
        QCOMPARE(b->getTransaction("0xb").txid, QStringLiteral("0xb"));
        // Only b's name is left beyond those from before: a removed its own connection when it was
        // destroyed.
        QCOMPARE(QSqlDatabase::connectionNames().size(), before.size() + 1);
    }

    // --- inserts ----------------------------------------------------------------

    void addTransaction_data() { addStorageRows(); }
    void addTransaction()
    {
        QFETCH(QString, storage);
        auto db = openDb(pathFor(storage));
        QVERIFY(db);
        // transactionAdded carries the record that was added.
        QSignalSpy added(db.get(), &WalletDatabase::transactionAdded);
        QSignalSpy errors(db.get(), &WalletDatabase::error);

        // Inserted directly as CONFIRMED: transitions are checked only on update.
        WalletTx tx = makeTx("0xabc", "CONFIRMED"); // no transition check on insert
        tx.direction = "in";
        // Non-ASCII text, given as UTF-8 bytes, must come back unchanged.
        tx.toAddress = QString::fromUtf8("vlm1\xc3\xa9t\xc3\xa9");
        // Seven bytes with a zero byte, an apostrophe and 0xff. The explicit length keeps the zero
        // from ending the data.
        tx.rawTx = QByteArray("\x00\x01raw'\xff", 7);
        tx.blockHash = "0xblock";
        tx.blockHeight = 77;
        tx.confirmations = 3;
        // The largest qint64 amount and a negative fee must both round-trip without clipping.
        tx.amount = std::numeric_limits<qint64>::max();
        tx.fee = -1;
        // Millisecond timestamps, beyond the 32-bit range.
        tx.firstSeenAt = 1700000000123;
        tx.lastUpdateAt = 1700000000456;
        // An apostrophe in text, like the one in rawTx, must be stored as given.
        tx.failureReason = "it's fine";

        LogCapture log;
        QVERIFY(db->addTransaction(tx));
        QCOMPARE(log.problems(), QStringList());
        // One debug line, and it names the stored state.
        QCOMPARE(log.texts(QtDebugMsg), QStringList({"Added transaction: 0xabc state: CONFIRMED"}));
        QCOMPARE(errors.count(), 0);
        QCOMPARE(added.count(), 1);
        // The signal's record and the row read back must both equal the input, field by field.
        QCOMPARE(describe(added.first().first().value<WalletTx>()), describe(tx));
        QCOMPARE(describe(db->getTransaction("0xabc")), describe(tx));
    }

    void addTransactionRefusals_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        // Empty means the record is refused before any SQL, with a warning and no error signal.
        QTest::addColumn<QString>("critical"); // empty: a plain warning and no SQL

        QTest::newRow("empty txid") << "txid"
                                    << ""
                                    << "";
        // The txid contains "%1%2", which must appear literally in the logged message.
        QTest::newRow("duplicate txid") << "txid"
                                        << "0xdup%1%2"
                                        << "Failed to add transaction 0xdup%1%2: UNIQUE constraint failed";
        // The column's CHECK allows only three direction words.
        QTest::newRow("direction outside the three")
            << "direction"
            << "sideways"
            << "Failed to add transaction 0xnew: CHECK constraint failed";
        // QString() is a null string. It reaches the column as NULL, so NOT NULL refuses it.
        QTest::newRow("missing direction")
            << "direction" << QString() << "Failed to add transaction 0xnew: NOT NULL constraint failed";
        // PENDING is not one of the nine state words.
        QTest::newRow("state outside the nine") << "state"
                                                << "PENDING"
                                                << "Failed to add transaction 0xnew: CHECK constraint failed";
        // The state CHECK is case-sensitive.
        QTest::newRow("lower-case state") << "state"
                                          << "confirmed"
                                          << "Failed to add transaction 0xnew: CHECK constraint failed";
        QTest::newRow("missing state")
            << "state" << QString() << "Failed to add transaction 0xnew: NOT NULL constraint failed";
    }
    void addTransactionRefusals()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, critical);

        const QString path = freshDbPath();
        auto db = openDb(path);
        QVERIFY(db);
        // The row the duplicate case collides with. It also shows the file keeps only what was
        // there before the refused add.
        const WalletTx existing = makeTx("0xdup%1%2");
        QVERIFY(db->addTransaction(existing));

        WalletTx tx = makeTx("0xnew");
        // A marker amount: a stray write of the refused record would show as 999.
        tx.amount = 999;
        if (field == "txid")
            tx.txid = value;
        else if (field == "direction")
            tx.direction = value;
        else
            tx.state = value;

        QSignalSpy added(db.get(), &WalletDatabase::transactionAdded);
        QSignalSpy errors(db.get(), &WalletDatabase::error);
        LogCapture log;
        QVERIFY(!db->addTransaction(tx));
        QCOMPARE(added.count(), 0);
        // An empty expectation means a refusal before SQL: one warning and no signal. Otherwise
        // exactly one critical line, which the signal repeats.
        if (critical.isEmpty()) {
            QCOMPARE(log.problems(), QStringList({"W: Cannot add invalid transaction"}));
            QCOMPARE(errors.count(), 0);
        } else {
            const QStringList lines = log.texts(QtCriticalMsg);
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().startsWith(critical), qPrintable(lines.first()));
            QCOMPARE(log.problems().size(), 1);
            QCOMPARE(errors.count(), 1);
            QCOMPARE(errors.first().first().toString(), lines.first());
        }
        FileInspector file(path);
        // Only the row from before remains, with the amount 250 that makeTx gave it.
        QCOMPARE(file.rows("SELECT txid, amount FROM wallet_tx"), QStringList({"0xdup%1%2|250"}));
    }

    void getUnknownGivesDefaultRecord()
    {
        auto db = openDb(":memory:");
        QVERIFY(db);
        QVERIFY(db->addTransaction(makeTx("0x1")));
        LogCapture log;
        // An unknown txid yields a default WalletTx: blockHeight -1, confirmations 0.
        const WalletTx none = db->getTransaction("0x2");
        QCOMPARE(describe(none), describe(WalletTx()));
        QCOMPARE(none.blockHeight, qint64(-1));
        QCOMPARE(none.confirmations, 0);
        // A miss logs nothing at all; it is not treated as a problem.
        QVERIFY(log.lines().isEmpty());
    }

    void metatypeTravelsQueued()
    {
        auto db = openDb(":memory:");
        QVERIFY(db);
        QList<WalletTx> received;
        // A queued connection copies the argument into an event, so WalletTx must be usable as a
        // Qt metatype.
        connect(
            db.get(), &WalletDatabase::transactionAdded, this,
            [&received](const WalletTx& tx) { received.append(tx); }, Qt::QueuedConnection);
        const WalletTx tx = makeTx("0xq");
        QVERIFY(db->addTransaction(tx));
        // Nothing arrives during the emit. The slot runs once the event loop is spun.
        QVERIFY(received.isEmpty()); // not yet delivered: it is queued
        // QTRY_COMPARE runs the event loop until the queued call lands or the wait times out.
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(describe(received.first()), describe(tx));
    }

    // --- the state machine ------------------------------------------------------

    void transitions_data()
    {
        // Each of the 81 state pairs, with the expected verdict taken from allowedFrom.
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("allowed");
        for (const QString& from : kStates) {
            for (const QString& to : kStates) {
                // A move to the same state is always allowed. Example: REORGED→MEMPOOL is allowed,
                // MEMPOOL→REORGED is not.
                const bool allowed = from == to || allowedFrom(from).contains(to);
                QTest::newRow(qPrintable(from + " -> " + to)) << from << to << allowed;
            }
        }
        // Words are compared exactly: a lower-case word is no state.
        QTest::newRow("BROADCAST -> mempool") << "BROADCAST"
                                              << "mempool" << false;
        QTest::newRow("MEMPOOL -> confirmed") << "MEMPOOL"
                                              << "confirmed" << false;
        QTest::newRow("CONFIRMED -> Confirmed") << "CONFIRMED"
                                                << "Confirmed" << false;
        QTest::newRow("FINAL -> empty") << "FINAL"
                                        << "" << false;
    }
    void transitions()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, allowed);

        auto db = openDb(":memory:");
        QVERIFY(db);
        // The stored row starts in the row's from state.
        const WalletTx stored = makeTx("0xt", from);
        QVERIFY(db->addTransaction(stored));

        WalletTx next = stored;
        next.state = to;
        // The other fields change too, so a refused update can be seen to have left the whole
        // record as stored.
        next.confirmations = 4;
        next.blockHash = "0xnew";
        next.blockHeight = 12;
        next.lastUpdateAt = 2000;

        QSignalSpy updated(db.get(), &WalletDatabase::transactionUpdated);
        QSignalSpy errors(db.get(), &WalletDatabase::error);
        LogCapture log;
        QCOMPARE(db->updateTransaction("0xt", next), allowed);
        // A refused transition warns but does not signal error.
        QCOMPARE(errors.count(), 0);
        if (allowed) {
            QCOMPARE(log.problems(), QStringList());
            QCOMPARE(log.texts(QtDebugMsg),
                     QStringList({"Updated transaction: 0xt state: " + from + " -> " + to}));
            QCOMPARE(updated.count(), 1);
            QCOMPARE(describe(updated.first().first().value<WalletTx>()), describe(next));
            QCOMPARE(describe(db->getTransaction("0xt")), describe(next));
        } else {
            QCOMPARE(log.problems(), QStringList({"W: Invalid state transition: " + from + " -> " + to}));
            QCOMPARE(updated.count(), 0);
            // After a refusal, the row read back is the stored one unchanged.
            QCOMPARE(describe(db->getTransaction("0xt")), describe(stored));
        }
    }

    // A write's signals go out once the write is committed: a slot that looks
    // through a connection of its own sees the row and its postings as the
    // write left them, not as they were before it.
    void signalsFollowTheCommittedWrite_data()
    {
        QTest::addColumn<QString>("write");
        // The row and its two postings are written in one call.
        QTest::newRow("a row recorded with its postings") << "record";
        // A state change whose ledger move removes the existing posting.
        QTest::newRow("a row moved with its postings") << "move";
        // A ledger move with no change to the row.
        QTest::newRow("postings moved alone") << "postings";
    }
    void signalsFollowTheCommittedWrite()
    {
        QFETCH(QString, write);
        QStringList seen;
        const QString path = freshDbPath();
        auto db = openDb(path);
        QVERIFY(db);
        FileInspector file(path);
        // Reads through FileInspector, never through the instance, so it sees only what is
        // committed to the file.
        const auto look = [&file] {
            return file.single("SELECT state FROM wallet_tx WHERE txid = '0xt'") + " / " +
                   file.rows("SELECT type || ':' || delta FROM wallet_ledger_entry WHERE txid = '0xt' ORDER BY type")
                       .join(',');
        };
        const WalletTx tx = makeTx("0xt", "MEMPOOL");
        const LedgerEntry reserved = makeEntry("0xt", "PENDING_OUT", -250, "acct-1", "VLM", 1);
        const LedgerEntry fee = makeEntry("0xt", "FEE_RESERVED", -21, "acct-1", "VLM", 2);
        // For the move and postings rows, the row and its reserved posting exist before the slots
        // are connected, so setup fires no snapshot.
        if (write != QLatin1String("record"))
            QVERIFY(db->addTransaction(tx, {reserved}));
        const auto lookNow = [&] { seen << look(); };
        // DirectConnection runs the slot inside the emit, so each snapshot shows the file at the
        // moment of the signal.
        connect(db.get(), &WalletDatabase::transactionAdded, this, lookNow, Qt::DirectConnection);
        connect(db.get(), &WalletDatabase::transactionUpdated, this, lookNow, Qt::DirectConnection);
        connect(db.get(), &WalletDatabase::ledgerUpdated, this, lookNow, Qt::DirectConnection);

        if (write == QLatin1String("record")) {
            QVERIFY(db->addTransaction(tx, {reserved, fee}));
        } else if (write == QLatin1String("move")) {
            WalletTx mined = tx;
            mined.state = QStringLiteral("CONFIRMED");
            mined.blockHash = QStringLiteral("0xb3");
            mined.blockHeight = 3;
            LedgerMove release;
            // At this point 0xt's only posting is PENDING_OUT, so the move removes it and leaves
            // no postings.
            release.removals << db->getLedgerEntries("0xt").first().entryId;
            QCOMPARE(db->moveTransaction("0xt", mined, release), WalletDatabase::WriteResult::Written);
        } else {
            LedgerMove reserve;
            reserve.postings << fee;
            // Adds the fee posting beside the reserved one.
            QCOMPARE(db->applyLedgerMove(reserve), WalletDatabase::WriteResult::Written);
        }

        const QString after = look();
        // The move leaves CONFIRMED with no postings. Both other writes leave MEMPOOL with the two
        // postings, sorted by type.
        QCOMPARE(after, write == QLatin1String("move") ? QStringLiteral("CONFIRMED / ")
                                                       : QStringLiteral("MEMPOOL / FEE_RESERVED:-21,PENDING_OUT:-250"));
        // At least one signal fired, and every snapshot already equals the final state.
        QVERIFY(!seen.isEmpty());
        for (const QString& atSignal : std::as_const(seen))
            QCOMPARE(atSignal, after);
    }

    void updateGuards_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("recordTxid");
        QTest::addColumn<QString>("warning");
        // The argument and the record's txid must match exactly and be non-empty.
        QTest::newRow("txid mismatch") << "0xa"
                                       << "0xb"
                                       << "Invalid transaction update";
        QTest::newRow("empty record txid") << "0xa"
                                           << ""
                                           << "Invalid transaction update";
        QTest::newRow("both empty") << ""
                                    << ""
                                    << "Invalid transaction update";
        // txids are compared case-sensitively.
        QTest::newRow("case differs") << "0xA"
                                      << "0xa"
                                      << "Invalid transaction update";
    }
    void updateGuards()
    {
        QFETCH(QString, argument);
        QFETCH(QString, recordTxid);
        QFETCH(QString, warning);
        // Never opened: any statement would fail and log its own warning, so
        // a single line shows the refusal came before any SQL.
        WalletDatabase db(":memory:");
        QSignalSpy errors(&db, &WalletDatabase::error);
        QSignalSpy updated(&db, &WalletDatabase::transactionUpdated);
        LogCapture log;
        QVERIFY(!db.updateTransaction(argument, makeTx(recordTxid, "MEMPOOL")));
        // The only line is the refusal warning.
        QCOMPARE(log.problems(), QStringList({"W: " + warning}));
        QCOMPARE(log.lines().size(), 1);
        QCOMPARE(errors.count(), 0);
        // No signal of either kind for a refused update.
        QCOMPARE(updated.count(), 0);
    }

    void updateOfMissingRow()
    {
        auto db = openDb(":memory:");
        QVERIFY(db);
        QVERIFY(db->addTransaction(makeTx("0xother")));
        QSignalSpy errors(db.get(), &WalletDatabase::error);
        LogCapture log;
        // An update of an absent row fails with a warning and creates nothing.
        QVERIFY(!db->updateTransaction("0xmissing", makeTx("0xmissing", "MEMPOOL")));
        QCOMPARE(log.problems(), QStringList({"W: Transaction not found: 0xmissing"}));
        QCOMPARE(errors.count(), 0);
        QVERIFY(db->getTransaction("0xmissing").txid.isEmpty());
    }

    void updateRewritesAllButFirstSeen()
    {
        auto db = openDb(":memory:");
        QVERIFY(db);
        const WalletTx stored = makeTx("0xu", "MEMPOOL");
        QVERIFY(db->addTransaction(stored));

        // Every field differs from the stored row.
        WalletTx next;
        next.txid = "0xu";
        next.direction = "self";
        next.fromAccountId = "acct-9";
        next.toAddress = "vlm1elsewhere";
        next.amount = 7;
        next.fee = 3;
        next.state = "CONFIRMED";
        next.firstSeenAt = 123456; // must not reach the file
        next.lastUpdateAt = 5555;
        next.blockHash = "0xb";
        // blockHeight 0 is a real height, distinct from the default -1.
        next.blockHeight = 0;
        next.confirmations = 1;
        next.rawTx = "raw";
        next.failureReason = "reason";
        QSignalSpy updated(db.get(), &WalletDatabase::transactionUpdated);
        // The update succeeds because MEMPOOL may move to CONFIRMED.
        QVERIFY(db->updateTransaction("0xu", next));

        WalletTx expected = next;
        // Every field is rewritten except firstSeenAt, which keeps its stored value.
        expected.firstSeenAt = stored.firstSeenAt;
        QCOMPARE(describe(db->getTransaction("0xu")), describe(expected));
        // The signal carries the record as passed, not the row read back.
        QCOMPARE(updated.first().first().value<WalletTx>().firstSeenAt, qint64(123456));
        // The row moved to its new account.
        QVERIFY(db->listTransactions("acct-1").isEmpty());
        // The account column is rewritten, so the row is now listed under acct-9.
        QCOMPARE(db->listTransactions("acct-9").size(), 1);
    }

    void updateRefusedBySqlite()
    {
        auto db = openDb(":memory:");
        QVERIFY(db);
        // The "%1" in the txid must survive literally in the update's message.
        const WalletTx stored = makeTx("0xs%1", "MEMPOOL");
        QVERIFY(db->addTransaction(stored));
        WalletTx next = stored;
        next.direction = "sideways"; // same state passes the table, the CHECK refuses it
        QSignalSpy errors(db.get(), &WalletDatabase::error);
        QSignalSpy updated(db.get(), &WalletDatabase::transactionUpdated);
        LogCapture log;
        QVERIFY(!db->updateTransaction("0xs%1", next));
        const QStringList critical = log.texts(QtCriticalMsg);
        QCOMPARE(critical.size(), 1);
        // SQLite's CHECK refusal is a critical line, and the signal repeats it.
        QVERIFY2(critical.first().startsWith("Failed to update transaction 0xs%1: CHECK constraint failed"),
                 qPrintable(critical.first()));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toString(), critical.first());
        QCOMPARE(updated.count(), 0);
        // The failed update changed nothing in the stored row.
        QCOMPARE(describe(db->getTransaction("0xs%1")), describe(stored));
    }

    // --- listing ---------------------------------------------------------------

    void listTransactions_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QStringList>("expected");
        // An empty account lists every row, ordered by the number given to makeTx after the
        // account, largest first: 400, 300, 200, 100, 50.
        QTest::newRow("all accounts, newest first") << "" << QStringList{"0xd", "0xb", "0xc", "0xa", "0xe"};
        QTest::newRow("one account, newest first") << "acct-1" << QStringList{"0xb", "0xa"};
        // Exact account match: neither acct nor acct-1 picks up acct-10.
        QTest::newRow("exact match only") << "acct" << QStringList{};
        // Account matching is case-sensitive.
        QTest::newRow("case-sensitive") << "ACCT-1" << QStringList{};
        QTest::newRow("unknown account") << "nobody" << QStringList{};
    }
    void listTransactions()
    {
        QFETCH(QString, account);
        QFETCH(QStringList, expected);
        auto db = openDb(":memory:");
        QVERIFY(db);
        QVERIFY(db->addTransaction(makeTx("0xa", "MEMPOOL", "acct-1", 100)));
        QVERIFY(db->addTransaction(makeTx("0xb", "MEMPOOL", "acct-1", 300)));
        QVERIFY(db->addTransaction(makeTx("0xc", "MEMPOOL", "acct-2", 200)));
        QVERIFY(db->addTransaction(makeTx("0xd", "MEMPOOL", "acct-10", 400)));
        QVERIFY(db->addTransaction(makeTx("0xe", "MEMPOOL", "acct-10", 50)));
        LogCapture log;
        QStringList got;
        const QList<WalletTx> rows = db->listTransactions(account);
        for (const WalletTx& tx : rows)
            got << tx.txid;
        QCOMPARE(got, expected);
        QVERIFY(log.lines().isEmpty());
        // A listed row carries the full record, the same as getTransaction returns.
        if (!rows.isEmpty())
            QCOMPARE(describe(rows.last()), describe(db->getTransaction(rows.last().txid)));
    }

    // The rows not yet settled: every state but FINAL, DROPPED and FAILED,
    // newest first, read through a statement kept for reuse that leaves no
    // lock on the file. Nothing open is an empty list; a failed read is none.
    void listOpenTransactions()
    {
        const QString path = freshDbPath();
        auto db = openDb(path);
        QVERIFY(db);
        // An empty database gives an empty list, which is distinct from nullopt, the value for a
        // failed read.
        QVERIFY(db->listOpenTransactions().has_value());
        QVERIFY(db->listOpenTransactions()->isEmpty());
        // Row i gets 100·(i+1), so REORGED at index 7 (800) is the newest. The rows in FINAL,
        // DROPPED and FAILED are left out of the open list.
        for (int i = 0; i < kStates.size(); ++i)
            QVERIFY(db->addTransaction(makeTx("0x" + kStates.at(i).toLower(), kStates.at(i), "acct-1", 100 * (i + 1))));
        WalletTx mined = makeTx("0xmined", "CONFIRMED", "acct-2", 50);
        mined.blockHeight = 7;
        mined.blockHash = "0xb7";
        mined.confirmations = 3;
        // Mined fields and raw bytes with a zero byte must come through the kept statement intact.
        mined.rawTx = QByteArray("\x00raw", 4);
        QVERIFY(db->addTransaction(mined));
        LogCapture log;

        // Newest first. 0xmined, at 50, comes last.
        QStringList expected{"0xreorged", "0xconfirmed", "0xmempool", "0xbroadcast", "0xsigned", "0xcreated",
                             "0xmined"};
        // A second pass reuses the kept statement and must see a change made in between.
        for (int round = 0; round < 2; ++round) {
            const std::optional<QList<WalletTx>> open = db->listOpenTransactions();
            QVERIFY(open);
            QStringList got;
            for (const WalletTx& tx : *open)
                got << tx.txid;
            QCOMPARE(got, expected);
            QCOMPARE(describe(open->last()), describe(mined));
            // A row that settles leaves the next reading.
            QVERIFY(db->updateTransaction("0xconfirmed", makeTx("0xconfirmed", "FINAL", "acct-1", 10000)));
            expected.removeOne("0xconfirmed");
        }
        QCOMPARE(log.problems(), QStringList());
        FileInspector file(path);
        // A write from another handle succeeds, so the kept statement left no lock on the file.
        QCOMPARE(file.exec("INSERT INTO idempotency_keys (key, processed_at) VALUES ('other', 1)"), QString());

        WalletDatabase unopened(freshDbPath());
        // Unopened, the read gives nullopt and a single warning.
        QVERIFY(!unopened.listOpenTransactions());
        QCOMPARE(log.problems(), QStringList({"W: Failed to list open transactions: Database not open"}));
    }

    // --- deletion and SQL transactions ---------------------------------------------

    void deleteTransaction_data() { addStorageRows(); }
    void deleteTransaction()
    {
        QFETCH(QString, storage);
        auto db = openDb(pathFor(storage));
        QVERIFY(db);
        QVERIFY(db->addTransaction(makeTx("0xgone")));
        QVERIFY(db->addTransaction(makeTx("0xkept")));
        // Two entries belong to the row being deleted; one belongs to the row that is kept.
        QVERIFY(db->addLedgerEntry(makeEntry("0xgone", "PENDING_OUT", -250, "acct-1", "VLM", 1)));
        QVERIFY(db->addLedgerEntry(makeEntry("0xgone", "FEE_RESERVED", -21, "acct-1", "VLM", 2)));
        QVERIFY(db->addLedgerEntry(makeEntry("0xkept", "PENDING_OUT", -250, "acct-1", "VLM", 3)));

        QSignalSpy ledger(db.get(), &WalletDatabase::ledgerUpdated);
        QSignalSpy errors(db.get(), &WalletDatabase::error);
        LogCapture log;
        // Deletion removes the row together with all of its ledger entries.
        QVERIFY(db->deleteTransaction("0xgone"));
        QCOMPARE(log.problems(), QStringList());
        QCOMPARE(log.texts(QtDebugMsg), QStringList({"Deleted transaction: 0xgone"}));
        // The entries go with the row, but ledgerUpdated is not emitted.
        QCOMPARE(ledger.count(), 0);
        QCOMPARE(errors.count(), 0);
        QVERIFY(db->getTransaction("0xgone").txid.isEmpty());
        QVERIFY(db->getLedgerEntries("0xgone").isEmpty());
        QCOMPARE(db->getLedgerEntries("0xkept").size(), 1);
        QCOMPARE(db->getTransaction("0xkept").txid, QStringLiteral("0xkept"));

        // Nothing to delete still succeeds.
        QVERIFY(db->deleteTransaction("0xnever"));
        QCOMPARE(db->listTransactions(QString()).size(), 1);
    }

    void deleteTransactionIsAtomic_data()
    {
        // The table whose DELETE a trigger aborts. Ledger entries are deleted first and wallet_tx
        // second, so this chooses which step fails.
        QTest::addColumn<QString>("blockedTable");
        // Whether the caller already holds an explicit transaction when the deletion runs.
        QTest::addColumn<bool>("insideCallerTransaction");
        QTest::addColumn<QString>("warning");
        QTest::newRow("second deletion fails") << "wallet_tx" << false << "W: Failed to delete transaction: ";
        QTest::newRow("second deletion fails in caller's transaction")
            << "wallet_tx" << true << "W: Failed to delete transaction: ";
        QTest::newRow("first deletion fails")
            << "wallet_ledger_entry" << false << "W: Failed to delete ledger entries: ";
        QTest::newRow("first deletion fails in caller's transaction")
            << "wallet_ledger_entry" << true << "W: Failed to delete ledger entries: ";
    }
    void deleteTransactionIsAtomic()
    {
        QFETCH(QString, blockedTable);
        QFETCH(bool, insideCallerTransaction);
        QFETCH(QString, warning);

        const QString path = freshDbPath();
        auto db = openDb(path);
        QVERIFY(db);
        QVERIFY(db->addTransaction(makeTx("0xd")));
        QVERIFY(db->addLedgerEntry(makeEntry("0xd", "PENDING_OUT", -250, "acct-1", "VLM", 1)));
        QVERIFY(db->addLedgerEntry(makeEntry("0xd", "FEE_RESERVED", -21, "acct-1", "VLM", 2)));
        {
            FileInspector file(path);
            // RAISE(ABORT) makes each DELETE on the chosen table fail, with the fixture's text in
            // the error.
            QCOMPARE(file.exec(QStringLiteral("CREATE TRIGGER block_delete BEFORE DELETE ON %1 "
                                              "BEGIN SELECT RAISE(ABORT, 'blocked by fixture'); END")
                                   .arg(blockedTable)),
                     QString());
        }

        // The caller's open transaction already holds an added row that must survive the failed
        // deletion.
        if (insideCallerTransaction) {
            QVERIFY(db->beginTransaction());
            QVERIFY(db->addTransaction(makeTx("0xcaller")));
        }
        QSignalSpy errors(db.get(), &WalletDatabase::error);
        LogCapture log;
        // Either failing step makes the whole deletion fail, with one warning and no error signal.
        QVERIFY(!db->deleteTransaction("0xd"));
        const QStringList problems = log.problems();
        QCOMPARE(problems.size(), 1);
        QVERIFY2(problems.first().startsWith(warning), qPrintable(problems.first()));
        QVERIFY2(problems.first().contains("blocked by fixture"), qPrintable(problems.first()));
        QCOMPARE(errors.count(), 0);
        if (insideCallerTransaction) {
            // The caller's own work survives the failed deletion and commits.
            QVERIFY(db->addLedgerEntry(makeEntry("0xcaller", "PENDING_OUT", -5, "acct-1", "VLM", 3)));
            QVERIFY(db->commit());
        }

        FileInspector file(path);
        // Both 0xd entries remain even when wallet_tx's deletion failed: the ledger deletion
        // already done was undone with it.
        QCOMPARE(file.rows("SELECT txid, type FROM wallet_ledger_entry ORDER BY state_version"),
                 insideCallerTransaction
                     ? QStringList({"0xd|PENDING_OUT", "0xd|FEE_RESERVED", "0xcaller|PENDING_OUT"})
                     : QStringList({"0xd|PENDING_OUT", "0xd|FEE_RESERVED"}));
        QCOMPARE(file.rows("SELECT txid FROM wallet_tx ORDER BY txid"),
                 insideCallerTransaction ? QStringList({"0xcaller", "0xd"}) : QStringList({"0xd"}));
    }

    void deleteInsideCallerTransactionRollsBackWithIt()
    {
        const QString path = freshDbPath();
        auto db = openDb(path);
        QVERIFY(db);
        QVERIFY(db->addTransaction(makeTx("0xd")));
        QVERIFY(db->addLedgerEntry(makeEntry("0xd", "PENDING_OUT", -250)));

        // A deletion inside the caller's transaction must not commit on its own.
        QVERIFY(db->beginTransaction());
        QVERIFY(db->deleteTransaction("0xd"));
        QVERIFY(db->getTransaction("0xd").txid.isEmpty());
        // Rolling back the caller's transaction restores the row and its entry.
        QVERIFY(db->rollback());

        QCOMPARE(db->getTransaction("0xd").txid, QStringLiteral("0xd"));
        QCOMPARE(db->getLedgerEntries("0xd").size(), 1);
        // The savepoint left no transaction open: the next write commits on its own.
        QVERIFY(db->deleteTransaction("0xd"));
        FileInspector file(path);
        // The deleted row is gone in the file itself, read through another handle.
        QCOMPARE(file.single("SELECT COUNT(*) FROM wallet_tx"), QStringLiteral("0"));
    }

    void transactionControl_data()
    {
        // Words run in order: begin, commit and rollback call the instance; any other word adds
        // row 0xc.
        QTest::addColumn<QString>("steps");
        // Whether 0xc is in the file after the instance is destroyed.
        QTest::addColumn<bool>("rowKept");
        // Empty when every control call succeeds. Otherwise the start of the single warning.
        QTest::addColumn<QString>("warningPrefix");
        QTest::newRow("begin add commit") << "begin add commit" << true << "";
        QTest::newRow("begin add rollback") << "begin add rollback" << false << "";
        // Without begin, the add commits by itself, so the unmatched commit fails and the row
        // stays.
        QTest::newRow("commit without begin") << "add commit" << true << "W: Failed to commit transaction: ";
        QTest::newRow("rollback without begin")
            << "add rollback" << true << "W: Failed to rollback transaction: ";
        // The second begin fails, the first stays open, and commit keeps the row.
        QTest::newRow("begin twice") << "begin begin add commit" << true
                                     << "W: Failed to begin transaction: ";
    }
    void transactionControl()
    {
        QFETCH(QString, steps);
        QFETCH(bool, rowKept);
        QFETCH(QString, warningPrefix);

        const QString path = freshDbPath();
        auto db = openDb(path);
        QVERIFY(db);
        QSignalSpy errors(db.get(), &WalletDatabase::error);
        LogCapture log;
        bool allOk = true;
        for (const QString& step : steps.split(' ')) {
            if (step == "begin")
                allOk &= db->beginTransaction();
            else if (step == "commit")
                allOk &= db->commit();
            else if (step == "rollback")
                allOk &= db->rollback();
            else
                QVERIFY(db->addTransaction(makeTx("0xc")));
        }
        // allOk is false exactly when a warning is expected.
        QCOMPARE(allOk, warningPrefix.isEmpty());
        const QStringList problems = log.problems();
        if (warningPrefix.isEmpty()) {
            QCOMPARE(problems, QStringList());
        } else {
            QCOMPARE(problems.size(), 1);
            // The warning must carry text after its prefix, the reason for the failure.
            QVERIFY2(problems.first().startsWith(warningPrefix) &&
                         problems.first().size() > warningPrefix.size(),
                     qPrintable(problems.first()));
        }
        // Transaction-control failures only warn; they never signal error.
        QCOMPARE(errors.count(), 0);
        // Destroying the instance closes it; a transaction still open at that point is not
        // committed.
        db.reset(); // whatever is still open is closed, not committed
        FileInspector file(path);
        QCOMPARE(file.single("SELECT COUNT(*) FROM wallet_tx"),
                 rowKept ? QStringLiteral("1") : QStringLiteral("0"));
    }
};

VELMORA_TEST_GUILESS_MAIN(WalletDatabaseTest)
#include "WalletDatabaseTest.moc"
