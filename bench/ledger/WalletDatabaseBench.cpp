// Measures the activity database against the same statements run through the
// SQLite C API in the same run, on files in the same temporary folder and with
// the same journal settings (SQLite's defaults, which the Qt driver keeps).
//
// Phases, each inside one SQL transaction on both sides so that the figures
// show the statement path and not the disk's flush time:
//   insert   10,000 transactions, each with an AVAILABLE credit, a PENDING_OUT
//            and a FEE_RESERVED entry (the credit runs the balance check)
//   update   every transaction BROADCAST -> MEMPOOL -> CONFIRMED through the
//            state machine (read the stored state, check the move, rewrite the row)
//   balance  getBalance of every account, repeatedly
//   list     listTransactions of every account and of all accounts
// The floor takes and gives the project's own records (WalletTx, LedgerEntry,
// QList), so it pays for the text conversions any caller's records need and
// nothing more; one driver runs the phases on both sides.
// Then the growth of getBalance of one account from 1,000 to 100,000 ledger
// rows of other accounts, which stays flat while the account index is used.
//
// Listing has a second floor, the one reachable through Qt SQL: the same
// statements through QSqlQuery (prepared once, forward-only, the same binds)
// on a second connection to the project's file, stepping every row without
// building records. Both listings are timed alternately on the same data.
//
// Aims: listing within 1.3x of the Qt SQL floor; insert, update and
// getBalance within 1.5x of the SQLite C API floor. The listing against the
// SQLite C API is printed as information.
//
// Usage: wallet_database_bench [repetitions]

#include "ledger/WalletDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QLoggingCategory>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/BenchSupport.h"

using bench::check;
using bench::median;

namespace {

constexpr int kTransactions = 10000;
constexpr int kAccounts = 100;
constexpr int kBalanceRounds = 20; // getBalance calls per account per repetition
constexpr int kListAllRounds = 5;
constexpr int kGrowthCalls = 2000;

QString accountName(int i)
{
    return QStringLiteral("acct-%1").arg(i % kAccounts, 3, 10, QLatin1Char('0'));
}

QString txName(int i)
{
    return QStringLiteral("0x%1").arg(i, 16, 16, QLatin1Char('0'));
}

[[noreturn]] void die(const char* what, sqlite3* db)
{
    std::fprintf(stderr, "fatal: %s: %s\n", what, db ? sqlite3_errmsg(db) : "");
    std::exit(2);
}

double msSince(const QElapsedTimer& t)
{
    return t.nsecsElapsed() / 1e6;
}

// ---------------------------------------------------------------------------
// The floor: the same statements through the SQLite C API, each prepared once.

const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS wallet_tx (txid TEXT PRIMARY KEY, direction TEXT NOT NULL, from_account_id "
    "TEXT, "
    "to_address TEXT, amount INTEGER NOT NULL, fee INTEGER, state TEXT NOT NULL, first_seen_at INTEGER NOT "
    "NULL, "
    "last_update_at INTEGER NOT NULL, block_hash TEXT, block_height INTEGER, confirmations INTEGER DEFAULT "
    "0, "
    "raw_tx BLOB, failure_reason TEXT, CHECK (direction IN ('in', 'out', 'self')), CHECK (state IN "
    "('CREATED', "
    "'SIGNED', 'BROADCAST', 'MEMPOOL', 'CONFIRMED', 'FINAL', 'DROPPED', 'REORGED', 'FAILED')))",
    "CREATE INDEX IF NOT EXISTS idx_wallet_tx_state ON wallet_tx(state)",
    "CREATE INDEX IF NOT EXISTS idx_wallet_tx_account ON wallet_tx(from_account_id)",
    "CREATE INDEX IF NOT EXISTS idx_wallet_tx_block ON wallet_tx(block_height)",
    "CREATE TABLE IF NOT EXISTS wallet_ledger_entry (entry_id INTEGER PRIMARY KEY AUTOINCREMENT, txid TEXT "
    "NOT "
    "NULL, account_id TEXT NOT NULL, asset TEXT NOT NULL, type TEXT NOT NULL, delta INTEGER NOT NULL, "
    "state_version INTEGER NOT NULL, created_at INTEGER NOT NULL, FOREIGN KEY (txid) REFERENCES "
    "wallet_tx(txid), "
    "CHECK (type IN ('AVAILABLE', 'PENDING_IN', 'PENDING_OUT', 'FEE_RESERVED')))",
    "CREATE INDEX IF NOT EXISTS idx_ledger_txid ON wallet_ledger_entry(txid)",
    "CREATE INDEX IF NOT EXISTS idx_ledger_account ON wallet_ledger_entry(account_id)",
    "CREATE INDEX IF NOT EXISTS idx_ledger_version ON wallet_ledger_entry(state_version)",
    "CREATE TABLE IF NOT EXISTS idempotency_keys (key TEXT PRIMARY KEY, processed_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS reconciliation_runs (run_id TEXT PRIMARY KEY, started_at INTEGER NOT NULL, "
    "completed_at INTEGER, status TEXT NOT NULL, before_snapshot TEXT, after_snapshot TEXT, changes_applied "
    "TEXT, "
    "CHECK (status IN ('running', 'completed', 'failed')))",
};

const char kSelectState[] = "SELECT state FROM wallet_tx WHERE txid = :txid";
const char kInsertTx[] =
    "INSERT INTO wallet_tx (txid, direction, from_account_id, to_address, amount, fee, state, "
    "first_seen_at, last_update_at, block_hash, block_height, confirmations, raw_tx, "
    "failure_reason) VALUES (:txid, :direction, :from_account_id, :to_address, :amount, :fee, "
    ":state, :first_seen_at, :last_update_at, :block_hash, :block_height, :confirmations, "
    ":raw_tx, :failure_reason)";
const char kUpdateTx[] =
    "UPDATE wallet_tx SET direction = :direction, from_account_id = :from_account_id, "
    "to_address = :to_address, amount = :amount, fee = :fee, state = :state, last_update_at = "
    ":last_update_at, block_hash = :block_hash, block_height = :block_height, confirmations = "
    ":confirmations, raw_tx = :raw_tx, failure_reason = :failure_reason WHERE txid = :txid";
const char kSum[] =
    "SELECT COALESCE(SUM(delta), 0) FROM wallet_ledger_entry WHERE account_id = :account_id AND "
    "asset = :asset AND type = 'AVAILABLE'";
const char kInsertEntry[] =
    "INSERT INTO wallet_ledger_entry (txid, account_id, asset, type, delta, state_version, "
    "created_at) VALUES (:txid, :account_id, :asset, :type, :delta, :state_version, "
    ":created_at)";
const char kListAll[] =
    "SELECT txid, direction, from_account_id, to_address, amount, fee, state, first_seen_at, "
    "last_update_at, block_hash, block_height, confirmations, raw_tx, failure_reason FROM "
    "wallet_tx ORDER BY last_update_at DESC";
const char kListAccount[] = "SELECT txid, direction, from_account_id, to_address, amount, fee, state, "
                            "first_seen_at, last_update_at, block_hash, block_height, confirmations, raw_tx, "
                            "failure_reason FROM wallet_tx WHERE from_account_id = :account_id ORDER BY "
                            "last_update_at DESC";

// Text as a caller of the database gets it: a QString, NULL as a null string.
QString textAt(sqlite3_stmt* s, int col)
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
    return p ? QString::fromUtf8(p, sqlite3_column_bytes(s, col)) : QString();
}

// One row as the record a caller of the database gets, columns in table order.
WalletTx rowOf(sqlite3_stmt* s)
{
    WalletTx t;
    t.txid = textAt(s, 0);
    t.direction = textAt(s, 1);
    t.fromAccountId = textAt(s, 2);
    t.toAddress = textAt(s, 3);
    t.amount = sqlite3_column_int64(s, 4);
    t.fee = sqlite3_column_int64(s, 5);
    t.state = textAt(s, 6);
    t.firstSeenAt = sqlite3_column_int64(s, 7);
    t.lastUpdateAt = sqlite3_column_int64(s, 8);
    t.blockHash = textAt(s, 9);
    t.blockHeight = sqlite3_column_int64(s, 10);
    t.confirmations = sqlite3_column_int(s, 11);
    const void* blob = sqlite3_column_blob(s, 12);
    if (blob)
        t.rawTx = QByteArray(static_cast<const char*>(blob), sqlite3_column_bytes(s, 12));
    t.failureReason = textAt(s, 13);
    return t;
}

// Binds a caller's values by position and stores what the Qt driver stores: a
// null string or byte array as NULL. Text is converted once to the file's
// encoding (UTF-8) and kept here until the statement has run.
class Binder
{
public:
    explicit Binder(sqlite3_stmt* s) : s(s) {}

    void text(int pos, const QString& v)
    {
        if (v.isNull()) {
            sqlite3_bind_null(s, pos);
            return;
        }
        check(used < held.size(), "binder capacity");
        QByteArray& utf8 = held[used++];
        utf8 = v.toUtf8();
        sqlite3_bind_text(s, pos, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
    }
    // The caller's record outlives the statement's run.
    void blob(int pos, const QByteArray& v)
    {
        if (v.isNull())
            sqlite3_bind_null(s, pos);
        else
            sqlite3_bind_blob(s, pos, v.constData(), int(v.size()), SQLITE_STATIC);
    }
    void integer(int pos, qint64 v) { sqlite3_bind_int64(s, pos, v); }

private:
    sqlite3_stmt* s;
    std::array<QByteArray, 8> held;
    size_t used = 0;
};

// The floor. Its operations take and give the project's records, so that both
// sides are driven by the same code with the same values.
class RawDb
{
public:
    explicit RawDb(const QString& path)
    {
        // The flags the Qt driver opens with.
        if (sqlite3_open_v2(path.toUtf8().constData(), &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK)
            die("open", db);
        exec("PRAGMA foreign_keys = ON");
        for (const char* sql : kSchema)
            exec(sql);
        selectState = prepare(kSelectState);
        insertTx = prepare(kInsertTx);
        updateTx = prepare(kUpdateTx);
        sum = prepare(kSum);
        insertEntry = prepare(kInsertEntry);
        listAll = prepare(kListAll);
        listAccount = prepare(kListAccount);
    }
    ~RawDb()
    {
        for (sqlite3_stmt* s : {selectState, insertTx, updateTx, sum, insertEntry, listAll, listAccount})
            sqlite3_finalize(s);
        sqlite3_close(db);
    }

    void exec(const char* sql)
    {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            die(sql, db);
    }
    bool beginTransaction()
    {
        exec("BEGIN");
        return true;
    }
    bool commit()
    {
        exec("COMMIT");
        return true;
    }

    QString pragma(const char* sql)
    {
        sqlite3_stmt* s = prepare(sql);
        QString out = sqlite3_step(s) == SQLITE_ROW ? textAt(s, 0) : QString();
        sqlite3_finalize(s);
        return out;
    }

    qint64 nextStateVersion() { return ++version; }

    bool addTransaction(const WalletTx& t)
    {
        Binder b(insertTx);
        b.text(1, t.txid);
        b.text(2, t.direction);
        b.text(3, t.fromAccountId);
        b.text(4, t.toAddress);
        b.integer(5, t.amount);
        b.integer(6, t.fee);
        b.text(7, t.state);
        b.integer(8, t.firstSeenAt);
        b.integer(9, t.lastUpdateAt);
        b.text(10, t.blockHash);
        b.integer(11, t.blockHeight);
        b.integer(12, t.confirmations);
        b.blob(13, t.rawTx);
        b.text(14, t.failureReason);
        stepDone(insertTx, "insert tx");
        return true;
    }

    bool updateTransaction(const QString& txid, const WalletTx& t)
    {
        if (t.txid.isEmpty() || t.txid != txid)
            return false;
        Binder key(selectState);
        key.text(1, txid);
        const bool found = sqlite3_step(selectState) == SQLITE_ROW;
        const QString stored = found ? textAt(selectState, 0) : QString();
        sqlite3_reset(selectState);
        if (!found || !validMove(stored, t.state))
            return false;
        Binder b(updateTx);
        b.text(1, t.direction);
        b.text(2, t.fromAccountId);
        b.text(3, t.toAddress);
        b.integer(4, t.amount);
        b.integer(5, t.fee);
        b.text(6, t.state);
        b.integer(7, t.lastUpdateAt);
        b.text(8, t.blockHash);
        b.integer(9, t.blockHeight);
        b.integer(10, t.confirmations);
        b.blob(11, t.rawTx);
        b.text(12, t.failureReason);
        b.text(13, t.txid);
        stepDone(updateTx, "update tx");
        return true;
    }

    qint64 getBalance(const QString& account, const QString& asset)
    {
        Binder b(sum);
        b.text(1, account);
        b.text(2, asset);
        if (sqlite3_step(sum) != SQLITE_ROW)
            die("sum", db);
        const qint64 v = sqlite3_column_int64(sum, 0);
        sqlite3_reset(sum);
        return v;
    }

    bool addLedgerEntry(const LedgerEntry& e)
    {
        if (e.type == QLatin1String("AVAILABLE") && getBalance(e.accountId, e.asset) + e.delta < 0)
            return false;
        Binder b(insertEntry);
        b.text(1, e.txid);
        b.text(2, e.accountId);
        b.text(3, e.asset);
        b.text(4, e.type);
        b.integer(5, e.delta);
        b.integer(6, e.stateVersion);
        b.integer(7, e.createdAt);
        stepDone(insertEntry, "insert entry");
        return true;
    }

    QList<WalletTx> listTransactions(const QString& account)
    {
        sqlite3_stmt* s = account.isEmpty() ? listAll : listAccount;
        Binder b(s);
        if (!account.isEmpty())
            b.text(1, account);
        QList<WalletTx> rows;
        while (sqlite3_step(s) == SQLITE_ROW)
            rows.append(rowOf(s));
        sqlite3_reset(s);
        return rows;
    }

private:
    // The project's rule, on the same kind of table.
    static bool validMove(const QString& from, const QString& to)
    {
        static const QHash<QString, QSet<QString>> moves = {
            {QStringLiteral("CREATED"), {QStringLiteral("SIGNED"), QStringLiteral("FAILED")}},
            {QStringLiteral("SIGNED"), {QStringLiteral("BROADCAST"), QStringLiteral("FAILED")}},
            {QStringLiteral("BROADCAST"),
             {QStringLiteral("MEMPOOL"), QStringLiteral("CONFIRMED"), QStringLiteral("DROPPED"),
              QStringLiteral("FAILED")}},
            {QStringLiteral("MEMPOOL"),
             {QStringLiteral("CONFIRMED"), QStringLiteral("DROPPED"), QStringLiteral("FAILED")}},
            {QStringLiteral("CONFIRMED"), {QStringLiteral("FINAL"), QStringLiteral("REORGED")}},
            {QStringLiteral("REORGED"),
             {QStringLiteral("MEMPOOL"), QStringLiteral("CONFIRMED"), QStringLiteral("DROPPED")}},
        };
        if (from == to)
            return true;
        const auto it = moves.constFind(from);
        return it != moves.constEnd() && it->contains(to);
    }

    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
            die(sql, db);
        return s;
    }

    void stepDone(sqlite3_stmt* s, const char* what)
    {
        if (sqlite3_step(s) != SQLITE_DONE)
            die(what, db);
        sqlite3_reset(s);
    }

    sqlite3* db = nullptr;
    qint64 version = 0;
    sqlite3_stmt* selectState = nullptr;
    sqlite3_stmt* insertTx = nullptr;
    sqlite3_stmt* updateTx = nullptr;
    sqlite3_stmt* sum = nullptr;
    sqlite3_stmt* insertEntry = nullptr;
    sqlite3_stmt* listAll = nullptr;
    sqlite3_stmt* listAccount = nullptr;
};

// ---------------------------------------------------------------------------

// The listing floor through Qt SQL: the project's statements on a connection
// of its own, each prepared once, stepped forward-only with no records built.
class QtListFloor
{
public:
    explicit QtListFloor(const QString& path)
        : name(QStringLiteral("list-floor-") + QUuid::createUuid().toString(QUuid::Id128))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        check(db.open(), "floor connection");
        all = std::make_unique<QSqlQuery>(db);
        account = std::make_unique<QSqlQuery>(db);
        for (auto& [query, sql] : {std::pair{all.get(), kListAll}, std::pair{account.get(), kListAccount}}) {
            query->setForwardOnly(true);
            check(query->prepare(QString::fromLatin1(sql)), "floor prepare");
        }
    }
    ~QtListFloor()
    {
        all.reset();
        account.reset();
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }

    // The number of rows listed.
    size_t listTransactions(const QString& accountId)
    {
        QSqlQuery& q = accountId.isEmpty() ? *all : *account;
        if (!accountId.isEmpty())
            q.bindValue(QStringLiteral(":account_id"), accountId);
        check(q.exec(), "floor list");
        size_t rows = 0;
        while (q.next())
            ++rows;
        q.finish();
        return rows;
    }

private:
    QString name;
    std::unique_ptr<QSqlQuery> all;
    std::unique_ptr<QSqlQuery> account;
};

// The list phase's calls, on any side; the number of rows listed.
template <typename ListFn> size_t listPhase(ListFn list)
{
    size_t rows = 0;
    for (int a = 0; a < kAccounts; ++a)
        rows += list(accountName(a));
    for (int r = 0; r < kListAllRounds; ++r)
        rows += list(QString());
    return rows;
}

WalletTx projectTx(int i)
{
    WalletTx tx;
    tx.txid = txName(i);
    tx.direction = QStringLiteral("out");
    tx.fromAccountId = accountName(i);
    tx.toAddress = QStringLiteral("vlm1qxy2kgdygjrsqtzq2n0yrf2493p83kkfjhx0wlh");
    tx.amount = 1000 + i;
    tx.fee = 21000;
    tx.state = QStringLiteral("BROADCAST");
    tx.firstSeenAt = 1700000000000 + i;
    tx.lastUpdateAt = tx.firstSeenAt;
    tx.rawTx = QByteArray(120, char('a' + i % 26));
    return tx;
}

struct PhaseTimes
{
    double insert = 0, update = 0, balance = 0, list = 0;
    // The listing timed against the Qt SQL floor on the same file.
    double listAgain = 0, qtList = 0;
    // What the phases read back, which must agree between the two sides.
    qint64 balances = 0;
    qint64 listed = 0;
};

// A digest of listed records, so that a floor reading less than the project shows.
qint64 digest(const QList<WalletTx>& rows)
{
    qint64 d = 0;
    for (const WalletTx& t : rows) {
        d += t.txid.size() + t.direction.size() + t.fromAccountId.size() + t.toAddress.size() + t.amount +
             t.fee + t.state.size() + t.firstSeenAt + t.lastUpdateAt + t.blockHash.size() + t.blockHeight +
             t.confirmations + t.rawTx.size() + t.failureReason.size();
    }
    return d;
}

// Both sides run the phases through this one driver.
template <typename Db> PhaseTimes runPhases(Db& db)
{
    PhaseTimes t;
    QElapsedTimer timer;
    timer.start();
    check(db.beginTransaction(), "begin");
    for (int i = 0; i < kTransactions; ++i) {
        const WalletTx tx = projectTx(i);
        check(db.addTransaction(tx), "add tx");
        LedgerEntry e;
        e.txid = tx.txid;
        e.accountId = tx.fromAccountId;
        e.asset = QStringLiteral("VLM");
        e.createdAt = tx.firstSeenAt;
        e.type = QStringLiteral("AVAILABLE");
        e.delta = tx.amount + tx.fee;
        e.stateVersion = db.nextStateVersion();
        check(db.addLedgerEntry(e), "add credit");
        e.type = QStringLiteral("PENDING_OUT");
        e.delta = -tx.amount;
        e.stateVersion = db.nextStateVersion();
        check(db.addLedgerEntry(e), "add pending");
        e.type = QStringLiteral("FEE_RESERVED");
        e.delta = -tx.fee;
        e.stateVersion = db.nextStateVersion();
        check(db.addLedgerEntry(e), "add fee");
    }
    check(db.commit(), "commit");
    t.insert = msSince(timer);

    timer.restart();
    check(db.beginTransaction(), "begin");
    for (const char* state : {"MEMPOOL", "CONFIRMED"}) {
        for (int i = 0; i < kTransactions; ++i) {
            WalletTx tx = projectTx(i);
            tx.state = QLatin1String(state);
            tx.lastUpdateAt += 10;
            tx.confirmations = 1;
            check(db.updateTransaction(tx.txid, tx), "update");
        }
    }
    check(db.commit(), "commit");
    t.update = msSince(timer);

    timer.restart();
    for (int r = 0; r < kBalanceRounds; ++r) {
        for (int a = 0; a < kAccounts; ++a)
            t.balances += db.getBalance(accountName(a), QStringLiteral("VLM"));
    }
    t.balance = msSince(timer);

    timer.restart();
    const size_t rows = listPhase([&db](const QString& account) { return size_t(db.listTransactions(account).size()); });
    t.list = msSince(timer);
    check(rows == size_t(kTransactions) * (1 + kListAllRounds), "list size");
    check(t.balances > 0, "balances");
    // Untimed: the records themselves, compared with the other side's by the caller.
    t.listed = digest(db.listTransactions(QString())) + digest(db.listTransactions(accountName(7)));
    return t;
}

// The project's own connection, to read back its journal settings.
QSqlDatabase projectConnection()
{
    for (const QString& name : QSqlDatabase::connectionNames()) {
        if (name.startsWith(QLatin1Char('{')))
            return QSqlDatabase::database(name, false);
    }
    return {};
}

QString projectPragma(const char* sql)
{
    QSqlQuery q(projectConnection());
    return q.exec(QString::fromLatin1(sql)) && q.next() ? q.value(0).toString() : QStringLiteral("?");
}

PhaseTimes runProject(const QString& path, bool reportSettings, bool floorFirst)
{
    WalletDatabase db(path);
    check(db.initialize(), "project initialize");
    if (reportSettings)
        std::printf("project journal_mode=%s synchronous=%s\n",
                    qPrintable(projectPragma("PRAGMA journal_mode")),
                    qPrintable(projectPragma("PRAGMA synchronous")));
    PhaseTimes t = runPhases(db);

    QtListFloor floor(path);
    const auto projectList = [&db](const QString& account) { return size_t(db.listTransactions(account).size()); };
    const auto floorList = [&floor](const QString& account) { return floor.listTransactions(account); };
    check(listPhase(floorList) == listPhase(projectList), "both listings read the same rows"); // warms both
    QElapsedTimer timer;
    for (int side = 0; side < 2; ++side) {
        const bool floorNow = (side == 0) == floorFirst;
        timer.start();
        const size_t rows = floorNow ? listPhase(floorList) : listPhase(projectList);
        (floorNow ? t.qtList : t.listAgain) = msSince(timer);
        check(rows == size_t(kTransactions) * (1 + kListAllRounds), "list size");
    }
    return t;
}

PhaseTimes runRaw(const QString& path, bool reportSettings)
{
    RawDb db(path);
    if (reportSettings)
        std::printf("floor   journal_mode=%s synchronous=%s\n", qPrintable(db.pragma("PRAGMA journal_mode")),
                    qPrintable(db.pragma("PRAGMA synchronous")));
    return runPhases(db);
}

// A file whose ledger holds `others` rows of other accounts and ten rows of the
// account the growth is measured on.
void fillForGrowth(const QString& path, int others)
{
    RawDb db(path);
    db.exec("BEGIN");
    WalletTx anchor = projectTx(0);
    anchor.fromAccountId = QStringLiteral("target");
    db.addTransaction(anchor);
    LedgerEntry e;
    e.asset = QStringLiteral("VLM");
    e.createdAt = 1;
    e.txid = anchor.txid;
    e.accountId = anchor.fromAccountId;
    e.type = QStringLiteral("AVAILABLE");
    e.delta = 100;
    for (int i = 0; i < 10; ++i) {
        e.stateVersion = db.nextStateVersion();
        db.addLedgerEntry(e);
    }
    e.type = QStringLiteral("PENDING_OUT");
    e.delta = -5;
    for (int i = 0; i < others; ++i) {
        // One transaction row per hundred postings keeps the foreign key honest.
        if (i % 100 == 0) {
            const WalletTx holder = projectTx(i + 1);
            db.addTransaction(holder);
            e.txid = holder.txid;
        }
        e.accountId = QStringLiteral("other-%1").arg(i % 997);
        e.stateVersion = db.nextStateVersion();
        db.addLedgerEntry(e);
    }
    db.exec("COMMIT");
}

struct GrowthTimes
{
    double project = 0, raw = 0;
};

GrowthTimes measureGrowth(const QString& path)
{
    GrowthTimes g;
    WalletDatabase project(path);
    check(project.initialize(), "growth initialize");
    RawDb raw(path);
    const QString target = QStringLiteral("target");
    const QString asset = QStringLiteral("VLM");
    qint64 sum = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kGrowthCalls; ++i)
        sum += project.getBalance(target, asset);
    g.project = msSince(timer);
    timer.restart();
    for (int i = 0; i < kGrowthCalls; ++i)
        sum -= raw.getBalance(target, asset);
    g.raw = msSince(timer);
    check(sum == 0 && project.getBalance(target, asset) == 1000, "growth balances");
    return g;
}

void printRatio(const char* label, const std::vector<double>& project, const std::vector<double>& floor)
{
    const double p = median(project);
    const double f = median(floor);
    std::printf("%s: ratio %.2f (project %.1f ms / floor %.1f ms, median of %zu)\n", label, p / f, p, f,
                project.size());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    // The database logs every insert at debug level; that is not what is measured here.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    QTemporaryDir dir;
    check(dir.isValid(), "temporary folder");
    auto freshPath = [&dir] {
        return QDir(dir.path()).filePath(QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".db"));
    };

    std::vector<double> pIns, pUpd, pBal, pList, pTotal, fIns, fUpd, fBal, fList, fTotal, pListAgain, qtList;
    for (int r = 0; r < repetitions; ++r) {
        // Alternate which side goes first, so neither always meets a warm cache.
        const bool projectFirst = r % 2 == 0;
        PhaseTimes p, f;
        if (projectFirst) {
            p = runProject(freshPath(), r == 0, r % 4 == 0);
            f = runRaw(freshPath(), r == 0);
        } else {
            f = runRaw(freshPath(), false);
            p = runProject(freshPath(), false, r % 4 == 1);
        }
        check(p.balances == f.balances && p.listed == f.listed, "both sides read the same records");
        pIns.push_back(p.insert);
        pUpd.push_back(p.update);
        pBal.push_back(p.balance);
        pList.push_back(p.list);
        pListAgain.push_back(p.listAgain);
        qtList.push_back(p.qtList);
        pTotal.push_back(p.insert + p.update + p.balance + p.list);
        fIns.push_back(f.insert);
        fUpd.push_back(f.update);
        fBal.push_back(f.balance);
        fList.push_back(f.list);
        fTotal.push_back(f.insert + f.update + f.balance + f.list);
    }

    std::printf("%d transactions, %d ledger entries, %d accounts\n", kTransactions, kTransactions * 3,
                kAccounts);
    std::printf("information, the listing against the SQLite C API with records built:\n");
    printRatio("  list", pList, fList);
    std::vector<bench::Figure> figures{
        {"insert against the SQLite C API", median(pIns), median(fIns), 1.5, repetitions},
        {"update against the SQLite C API", median(pUpd), median(fUpd), 1.5, repetitions},
        {"getBalance against the SQLite C API", median(pBal), median(fBal), 1.5, repetitions},
        {"list against the same statements through QSqlQuery", median(pListAgain), median(qtList), 1.3,
         repetitions},
    };

    const QString small = freshPath();
    const QString large = freshPath();
    fillForGrowth(small, 1000);
    fillForGrowth(large, 100000);
    std::vector<double> smallP, smallR, largeP, largeR;
    for (int r = 0; r < repetitions; ++r) {
        const GrowthTimes s = measureGrowth(small);
        const GrowthTimes l = measureGrowth(large);
        smallP.push_back(s.project);
        smallR.push_back(s.raw);
        largeP.push_back(l.project);
        largeR.push_back(l.raw);
    }
    std::printf(
        "getBalance growth from 1,000 to 100,000 rows of other accounts: project %.2fx (%.1f -> %.1f ms), "
        "floor %.2fx (%.1f -> %.1f ms), %d calls, median of %d\n",
        median(largeP) / median(smallP), median(smallP), median(largeP), median(largeR) / median(smallR),
        median(smallR), median(largeR), kGrowthCalls, repetitions);
    figures.push_back({"getBalance at 100,000 rows against the SQLite C API", median(largeP), median(largeR), 1.5,
                       repetitions});
    std::printf("information, all four phases against the SQLite C API:\n");
    printRatio("  total", pTotal, fTotal);
    for (const bench::Figure& f : figures)
        bench::print(f);
    bench::printWorst(figures);
    return 0;
}
