// Measures the activity database against the same statements run through the
// SQLite C API in the same run, on files in the same temporary folder and with
// the same journal settings (SQLite's defaults, which the Qt driver keeps).
//
// Phases, each inside one SQL transaction on both sides so that the figures
// show the statement path and not the disk's flush time:
//   insert   10,000 transactions, each with an AVAILABLE credit, a PENDING_OUT
//            and a FEE_RESERVED entry (the credit runs the balance check)
//   update   every transaction BROADCAST -> MEMPOOL -> CONFIRMED through the
//            state machine (read the row, check the move, rewrite it)
//   balance  getBalance of every account, repeatedly
//   list     listTransactions of every account and of all accounts
// Then the growth of getBalance of one account from 1,000 to 100,000 ledger
// rows of other accounts, which stays flat while the account index is used.
//
// Usage: wallet_database_bench [repetitions]

#include "ledger/WalletDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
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

const char kSelectTx[] =
    "SELECT txid, direction, from_account_id, to_address, amount, fee, state, first_seen_at, "
    "last_update_at, block_hash, block_height, confirmations, raw_tx, failure_reason FROM "
    "wallet_tx WHERE txid = :txid";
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

struct RawTx
{
    std::string txid, direction, from, to, state, blockHash, failure;
    std::string raw;
    long long amount = 0, fee = 0, firstSeen = 0, lastUpdate = 0, height = -1;
    int confirmations = 0;
};

std::string text(sqlite3_stmt* s, int col)
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
    return p ? std::string(p, sqlite3_column_bytes(s, col)) : std::string();
}

RawTx rowOf(sqlite3_stmt* s)
{
    RawTx t;
    t.txid = text(s, 0);
    t.direction = text(s, 1);
    t.from = text(s, 2);
    t.to = text(s, 3);
    t.amount = sqlite3_column_int64(s, 4);
    t.fee = sqlite3_column_int64(s, 5);
    t.state = text(s, 6);
    t.firstSeen = sqlite3_column_int64(s, 7);
    t.lastUpdate = sqlite3_column_int64(s, 8);
    t.blockHash = text(s, 9);
    t.height = sqlite3_column_int64(s, 10);
    t.confirmations = sqlite3_column_int(s, 11);
    const void* blob = sqlite3_column_blob(s, 12);
    t.raw.assign(static_cast<const char*>(blob ? blob : ""), sqlite3_column_bytes(s, 12));
    t.failure = text(s, 13);
    return t;
}

class RawDb
{
public:
    explicit RawDb(const std::string& path)
    {
        // The flags the Qt driver opens with.
        if (sqlite3_open_v2(path.c_str(), &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK)
            die("open", db);
        exec("PRAGMA foreign_keys = ON");
        for (const char* sql : kSchema)
            exec(sql);
        selectTx = prepare(kSelectTx);
        insertTx = prepare(kInsertTx);
        updateTx = prepare(kUpdateTx);
        sum = prepare(kSum);
        insertEntry = prepare(kInsertEntry);
        listAll = prepare(kListAll);
        listAccount = prepare(kListAccount);
    }
    ~RawDb()
    {
        for (sqlite3_stmt* s : {selectTx, insertTx, updateTx, sum, insertEntry, listAll, listAccount})
            sqlite3_finalize(s);
        sqlite3_close(db);
    }

    void exec(const char* sql)
    {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            die(sql, db);
    }

    std::string pragma(const char* sql)
    {
        sqlite3_stmt* s = prepare(sql);
        std::string out = sqlite3_step(s) == SQLITE_ROW ? text(s, 0) : std::string();
        sqlite3_finalize(s);
        return out;
    }

    void addTransaction(const RawTx& t)
    {
        bindTx(insertTx, t);
        sqlite3_bind_int64(insertTx, 8, t.firstSeen);
        stepDone(insertTx, "insert tx");
    }

    bool getTransaction(const std::string& txid, RawTx& out)
    {
        sqlite3_bind_text(selectTx, 1, txid.data(), int(txid.size()), SQLITE_TRANSIENT);
        const int rc = sqlite3_step(selectTx);
        if (rc == SQLITE_ROW)
            out = rowOf(selectTx);
        sqlite3_reset(selectTx);
        return rc == SQLITE_ROW;
    }

    bool updateTransaction(const RawTx& t)
    {
        RawTx stored;
        if (!getTransaction(t.txid, stored) || !validMove(stored.state, t.state))
            return false;
        bindTx(updateTx, t);
        stepDone(updateTx, "update tx");
        return true;
    }

    long long balance(const std::string& account, const std::string& asset)
    {
        sqlite3_bind_text(sum, 1, account.data(), int(account.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(sum, 2, asset.data(), int(asset.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(sum) != SQLITE_ROW)
            die("sum", db);
        const long long v = sqlite3_column_int64(sum, 0);
        sqlite3_reset(sum);
        return v;
    }

    bool addEntry(const std::string& txid, const std::string& account, const std::string& type,
                  long long delta, long long version, long long createdAt)
    {
        if (type == "AVAILABLE" && balance(account, "VLM") + delta < 0)
            return false;
        sqlite3_bind_text(insertEntry, 1, txid.data(), int(txid.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insertEntry, 2, account.data(), int(account.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insertEntry, 3, "VLM", 3, SQLITE_STATIC);
        sqlite3_bind_text(insertEntry, 4, type.data(), int(type.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insertEntry, 5, delta);
        sqlite3_bind_int64(insertEntry, 6, version);
        sqlite3_bind_int64(insertEntry, 7, createdAt);
        stepDone(insertEntry, "insert entry");
        return true;
    }

    std::vector<RawTx> list(const std::string& account)
    {
        sqlite3_stmt* s = account.empty() ? listAll : listAccount;
        if (!account.empty())
            sqlite3_bind_text(s, 1, account.data(), int(account.size()), SQLITE_TRANSIENT);
        std::vector<RawTx> rows;
        while (sqlite3_step(s) == SQLITE_ROW)
            rows.push_back(rowOf(s));
        sqlite3_reset(s);
        return rows;
    }

    sqlite3* handle() const { return db; }

private:
    static bool validMove(const std::string& from, const std::string& to)
    {
        static const std::unordered_map<std::string, std::unordered_set<std::string>> moves = {
            {"CREATED", {"SIGNED", "FAILED"}},
            {"SIGNED", {"BROADCAST", "FAILED"}},
            {"BROADCAST", {"MEMPOOL", "CONFIRMED", "DROPPED", "FAILED"}},
            {"MEMPOOL", {"CONFIRMED", "DROPPED", "FAILED"}},
            {"CONFIRMED", {"FINAL", "REORGED"}},
            {"REORGED", {"MEMPOOL", "CONFIRMED", "DROPPED"}},
        };
        if (from == to)
            return true;
        const auto it = moves.find(from);
        return it != moves.end() && it->second.count(to) > 0;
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

    // Binds by name, as the project does; the positions follow the placeholders.
    void bindTx(sqlite3_stmt* s, const RawTx& t)
    {
        auto bindText = [s](const char* name, const std::string& v) {
            sqlite3_bind_text(s, sqlite3_bind_parameter_index(s, name), v.data(), int(v.size()),
                              SQLITE_TRANSIENT);
        };
        auto bindInt = [s](const char* name, long long v) {
            sqlite3_bind_int64(s, sqlite3_bind_parameter_index(s, name), v);
        };
        bindText(":txid", t.txid);
        bindText(":direction", t.direction);
        bindText(":from_account_id", t.from);
        bindText(":to_address", t.to);
        bindInt(":amount", t.amount);
        bindInt(":fee", t.fee);
        bindText(":state", t.state);
        bindInt(":last_update_at", t.lastUpdate);
        bindText(":block_hash", t.blockHash);
        bindInt(":block_height", t.height);
        bindInt(":confirmations", t.confirmations);
        sqlite3_bind_blob(s, sqlite3_bind_parameter_index(s, ":raw_tx"), t.raw.data(), int(t.raw.size()),
                          SQLITE_TRANSIENT);
        bindText(":failure_reason", t.failure);
    }

    sqlite3* db = nullptr;
    sqlite3_stmt* selectTx = nullptr;
    sqlite3_stmt* insertTx = nullptr;
    sqlite3_stmt* updateTx = nullptr;
    sqlite3_stmt* sum = nullptr;
    sqlite3_stmt* insertEntry = nullptr;
    sqlite3_stmt* listAll = nullptr;
    sqlite3_stmt* listAccount = nullptr;
};

// ---------------------------------------------------------------------------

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

RawTx rawTx(int i)
{
    const WalletTx p = projectTx(i);
    RawTx t;
    t.txid = p.txid.toStdString();
    t.direction = p.direction.toStdString();
    t.from = p.fromAccountId.toStdString();
    t.to = p.toAddress.toStdString();
    t.amount = p.amount;
    t.fee = p.fee;
    t.state = p.state.toStdString();
    t.firstSeen = p.firstSeenAt;
    t.lastUpdate = p.lastUpdateAt;
    t.height = p.blockHeight;
    t.raw = p.rawTx.toStdString();
    return t;
}

struct PhaseTimes
{
    double insert = 0, update = 0, balance = 0, list = 0;
};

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

PhaseTimes runProject(const QString& path, bool reportSettings)
{
    PhaseTimes t;
    WalletDatabase db(path);
    check(db.initialize(), "project initialize");
    if (reportSettings)
        std::printf("project journal_mode=%s synchronous=%s\n",
                    qPrintable(projectPragma("PRAGMA journal_mode")),
                    qPrintable(projectPragma("PRAGMA synchronous")));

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

    qint64 checksum = 0;
    timer.restart();
    for (int r = 0; r < kBalanceRounds; ++r) {
        for (int a = 0; a < kAccounts; ++a)
            checksum += db.getBalance(accountName(a), QStringLiteral("VLM"));
    }
    t.balance = msSince(timer);

    size_t rows = 0;
    timer.restart();
    for (int a = 0; a < kAccounts; ++a)
        rows += db.listTransactions(accountName(a)).size();
    for (int r = 0; r < kListAllRounds; ++r)
        rows += db.listTransactions(QString()).size();
    t.list = msSince(timer);
    check(rows == size_t(kTransactions) * (1 + kListAllRounds), "project list size");
    check(checksum > 0, "project balances");
    return t;
}

PhaseTimes runRaw(const QString& path, bool reportSettings)
{
    PhaseTimes t;
    RawDb db(path.toStdString());
    if (reportSettings)
        std::printf("floor   journal_mode=%s synchronous=%s\n", db.pragma("PRAGMA journal_mode").c_str(),
                    db.pragma("PRAGMA synchronous").c_str());
    long long version = 0;

    QElapsedTimer timer;
    timer.start();
    db.exec("BEGIN");
    for (int i = 0; i < kTransactions; ++i) {
        const RawTx tx = rawTx(i);
        db.addTransaction(tx);
        check(db.addEntry(tx.txid, tx.from, "AVAILABLE", tx.amount + tx.fee, ++version, tx.firstSeen),
              "credit");
        check(db.addEntry(tx.txid, tx.from, "PENDING_OUT", -tx.amount, ++version, tx.firstSeen), "pending");
        check(db.addEntry(tx.txid, tx.from, "FEE_RESERVED", -tx.fee, ++version, tx.firstSeen), "fee");
    }
    db.exec("COMMIT");
    t.insert = msSince(timer);

    timer.restart();
    db.exec("BEGIN");
    for (const char* state : {"MEMPOOL", "CONFIRMED"}) {
        for (int i = 0; i < kTransactions; ++i) {
            RawTx tx = rawTx(i);
            tx.state = state;
            tx.lastUpdate += 10;
            tx.confirmations = 1;
            check(db.updateTransaction(tx), "raw update");
        }
    }
    db.exec("COMMIT");
    t.update = msSince(timer);

    long long checksum = 0;
    timer.restart();
    for (int r = 0; r < kBalanceRounds; ++r) {
        for (int a = 0; a < kAccounts; ++a)
            checksum += db.balance(accountName(a).toStdString(), "VLM");
    }
    t.balance = msSince(timer);

    size_t rows = 0;
    timer.restart();
    for (int a = 0; a < kAccounts; ++a)
        rows += db.list(accountName(a).toStdString()).size();
    for (int r = 0; r < kListAllRounds; ++r)
        rows += db.list(std::string()).size();
    t.list = msSince(timer);
    check(rows == size_t(kTransactions) * (1 + kListAllRounds), "raw list size");
    check(checksum > 0, "raw balances");
    return t;
}

// A file whose ledger holds `others` rows of other accounts and ten rows of the
// account the growth is measured on.
void fillForGrowth(const QString& path, int others)
{
    RawDb db(path.toStdString());
    db.exec("BEGIN");
    RawTx anchor = rawTx(0);
    anchor.from = "target";
    db.addTransaction(anchor);
    long long version = 0;
    for (int i = 0; i < 10; ++i)
        db.addEntry(anchor.txid, "target", "AVAILABLE", 100, ++version, 1);
    for (int i = 0; i < others; ++i) {
        // One transaction row per hundred postings keeps the foreign key honest.
        if (i % 100 == 0)
            db.addTransaction(rawTx(i + 1));
        db.addEntry(rawTx(i / 100 * 100 + 1).txid, "other-" + std::to_string(i % 997), "PENDING_OUT", -5,
                    ++version, 1);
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
    RawDb raw(path.toStdString());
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
        sum -= raw.balance("target", "VLM");
    g.raw = msSince(timer);
    check(sum == 0 && project.getBalance(target, asset) == 1000, "growth balances");
    return g;
}

void printRatio(const char* label, const std::vector<double>& project, const std::vector<double>& floor)
{
    const double p = median(project);
    const double f = median(floor);
    std::printf("%-8s ratio %.2f (project %.1f ms / floor %.1f ms, median of %zu)\n", label, p / f, p, f,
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

    std::vector<double> pIns, pUpd, pBal, pList, pTotal, fIns, fUpd, fBal, fList, fTotal;
    for (int r = 0; r < repetitions; ++r) {
        // Alternate which side goes first, so neither always meets a warm cache.
        const bool projectFirst = r % 2 == 0;
        PhaseTimes p, f;
        if (projectFirst) {
            p = runProject(freshPath(), r == 0);
            f = runRaw(freshPath(), r == 0);
        } else {
            f = runRaw(freshPath(), false);
            p = runProject(freshPath(), false);
        }
        pIns.push_back(p.insert);
        pUpd.push_back(p.update);
        pBal.push_back(p.balance);
        pList.push_back(p.list);
        pTotal.push_back(p.insert + p.update + p.balance + p.list);
        fIns.push_back(f.insert);
        fUpd.push_back(f.update);
        fBal.push_back(f.balance);
        fList.push_back(f.list);
        fTotal.push_back(f.insert + f.update + f.balance + f.list);
    }

    std::printf("%d transactions, %d ledger entries, %d accounts\n", kTransactions, kTransactions * 3,
                kAccounts);
    printRatio("insert", pIns, fIns);
    printRatio("update", pUpd, fUpd);
    printRatio("balance", pBal, fBal);
    printRatio("list", pList, fList);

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
    printRatio("balance at 100,000 rows", largeP, largeR);

    printRatio("total", pTotal, fTotal);
    return 0;
}
