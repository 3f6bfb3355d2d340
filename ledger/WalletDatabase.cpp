/*
 * Keeps the wallet's transactions, their ledger postings, idempotency keys and reconciliation runs
 * in one SQLite file through Qt SQL, with every public method taking the one mutex before touching
 * the connection. Public writers call an *Unlocked worker that gathers Notices and emit signals
 * from them only once the write has succeeded; writers that must stand or fall together go through
 * inOneUnit, which wraps them in a savepoint. Each statement is prepared once under its text's
 * address by statement(), filled and executed by run(), and reset by finish() when the caller's
 * scope guard fires. initialize must succeed before anything else, since until then statement()
 * yields unprepared statements and every call fails. The in-memory stateVersion counter is seeded
 * from the largest stored state_version and draws the version of each new posting.
 */
#include "ledger/WalletDatabase.h"

#include "ledger/TxState.h"
#include "rpc/BoundedText.h"

#include <QDateTime>
#include <QFile>
#include <QDebug>
#include <QHash>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The lines go to the default category, as qDebug() would send them, but are
// formatted only when that category shows debug output: the database writes
// one for every row it changes, and building it costs as much as a short
// statement when nobody reads it.
const QLoggingCategory& defaultLog()
{
    // qCDebug accepts this function as its category, calls it, and evaluates the streamed
    // arguments only when debug output is enabled for the returned category.
    return *QLoggingCategory::defaultCategory();
}

// The statements of the operations. Each has one address, under which its
// prepared form is kept. Rows are selected in table order, so that
// txFromQuery and entriesFromQuery can read them by position.
#define VELMORA_TX_COLUMNS                                                                                   \
    "txid, direction, from_account_id, to_address, amount, fee, state, first_seen_at, last_update_at, "      \
    "block_hash, block_height, confirmations, raw_tx, failure_reason"
// The positions here are the ones entriesFromQuery reads: entry_id at 0 through created_at at 7.
#define VELMORA_LEDGER_COLUMNS "entry_id, txid, account_id, asset, type, delta, state_version, created_at"

const char kSelectTx[] = "SELECT " VELMORA_TX_COLUMNS " FROM wallet_tx WHERE txid = :txid";
// Whether a row exists and its state are all an update needs of the stored row.
const char kSelectTxState[] = "SELECT state FROM wallet_tx WHERE txid = :txid";
// Binds every column, first_seen_at included; txBindings leaves that one out, so
// addTransactionUnlocked appends it before running this.
const char kInsertTx[] =
    "INSERT INTO wallet_tx (" VELMORA_TX_COLUMNS ") VALUES (:txid, :direction, "
    ":from_account_id, :to_address, :amount, :fee, :state, :first_seen_at, :last_update_at, "
    ":block_hash, :block_height, :confirmations, :raw_tx, :failure_reason)";
// first_seen_at is left out on purpose: a row keeps the time it was first recorded.
const char kUpdateTx[] =
    "UPDATE wallet_tx SET direction = :direction, from_account_id = :from_account_id, "
    "to_address = :to_address, amount = :amount, fee = :fee, state = :state, "
    "last_update_at = :last_update_at, block_hash = :block_hash, block_height = :block_height, "
    "confirmations = :confirmations, raw_tx = :raw_tx, failure_reason = :failure_reason "
    "WHERE txid = :txid";
// Newest change first; rows with the same last_update_at come back in no order the statement
// fixes.
const char kListAllTx[] = "SELECT " VELMORA_TX_COLUMNS " FROM wallet_tx ORDER BY last_update_at DESC";
// Matches only on from_account_id, so a row counts as the account's only when the account is its
// sender.
const char kListAccountTx[] =
    "SELECT " VELMORA_TX_COLUMNS " FROM wallet_tx WHERE from_account_id = :account_id "
    "ORDER BY last_update_at DESC";
// The rows still on their way, those the monitor follows: every state but
// FINAL, DROPPED and FAILED, named one by one so that the state index finds
// them and a long settled history costs nothing.
const char kListOpenTx[] = "SELECT " VELMORA_TX_COLUMNS " FROM wallet_tx WHERE state IN ('CREATED', 'SIGNED', "
                           "'BROADCAST', 'MEMPOOL', 'CONFIRMED', 'REORGED') ORDER BY last_update_at DESC";
// Run before kDeleteTx: with foreign keys on, the row cannot go while entries still reference it.
const char kDeleteTxEntries[] = "DELETE FROM wallet_ledger_entry WHERE txid = :txid";
const char kDeleteTx[] = "DELETE FROM wallet_tx WHERE txid = :txid";
// Writes that are one unit (a row's move and its postings, a row's deletion
// with its entries) run inside a savepoint, not BEGIN, so that they stay one
// unit also inside a transaction a caller opened with beginTransaction, where
// BEGIN would fail.
const char kUnitSavepoint[] = "SAVEPOINT ledger_unit";
// Outside a caller's transaction, releasing the outermost savepoint commits the work.
const char kUnitRelease[] = "RELEASE SAVEPOINT ledger_unit";
// ROLLBACK TO undoes the work but leaves the savepoint open, which is why the undo path still
// releases it afterwards.
const char kUnitRollback[] = "ROLLBACK TO SAVEPOINT ledger_unit";

// COALESCE turns the empty sum of an account with no AVAILABLE entries into 0, so the query always
// yields one row.
const char kBalance[] =
    "SELECT COALESCE(SUM(delta), 0) FROM wallet_ledger_entry WHERE account_id = :account_id "
    "AND asset = :asset AND type = 'AVAILABLE'";
// PENDING_IN and PENDING_OUT deltas are summed together; FEE_RESERVED entries count in neither
// this sum nor the available balance.
const char kPendingBalance[] = "SELECT COALESCE(SUM(delta), 0) FROM wallet_ledger_entry WHERE account_id = "
                               ":account_id AND asset = :asset AND type IN ('PENDING_IN', 'PENDING_OUT')";
const char kInsertEntry[] =
    "INSERT INTO wallet_ledger_entry (txid, account_id, asset, type, delta, state_version, "
    "created_at) VALUES (:txid, :account_id, :asset, :type, :delta, :state_version, "
    ":created_at)";
// Read before deletion so the ledgerUpdated notice can name the account whose row is about to
// disappear.
const char kEntryAccount[] = "SELECT account_id FROM wallet_ledger_entry WHERE entry_id = :entry_id";
const char kDeleteEntry[] = "DELETE FROM wallet_ledger_entry WHERE entry_id = :entry_id";
const char kEntriesOfTx[] = "SELECT " VELMORA_LEDGER_COLUMNS " FROM wallet_ledger_entry WHERE txid = :txid "
                            "ORDER BY state_version ASC";
const char kEntriesOfAccount[] =
    "SELECT " VELMORA_LEDGER_COLUMNS " FROM wallet_ledger_entry WHERE account_id = "
    ":account_id ORDER BY state_version ASC";
const char kAllEntries[] =
    "SELECT " VELMORA_LEDGER_COLUMNS " FROM wallet_ledger_entry ORDER BY state_version ASC";
// 0 on an empty ledger, so the first version drawn afterwards is 1.
const char kMaxVersion[] = "SELECT COALESCE(MAX(state_version), 0) FROM wallet_ledger_entry";

// The primary key means a stored key is found by its index and a second insert of it fails.
const char kCheckKey[] = "SELECT key FROM idempotency_keys WHERE key = :key";
// Inserting a key already stored fails on the primary key, so markProcessed returns false for it.
const char kInsertKey[] = "INSERT INTO idempotency_keys (key, processed_at) VALUES (:key, :processed_at)";

// Every run starts as 'running'; only kRunChanges looks at that status afterwards.
const char kStartRun[] = "INSERT INTO reconciliation_runs (run_id, started_at, status) "
                         "VALUES (:run_id, :started_at, 'running')";
const char kSnapshotRun[] = "UPDATE reconciliation_runs SET before_snapshot = :before_snapshot, "
                            "after_snapshot = :after_snapshot WHERE run_id = :run_id";
// Completion replaces whatever changes_applied held, also text written by
// recordReconciliationChanges.
const char kCompleteRun[] =
    "UPDATE reconciliation_runs SET status = 'completed', completed_at = :completed_at, "
    "changes_applied = :changes_applied WHERE run_id = :run_id";
// A run already completed or failed is left as it is; the statement still succeeds on zero rows,
// so recordReconciliationChanges returns true for it.
const char kRunChanges[] = "UPDATE reconciliation_runs SET changes_applied = :changes_applied "
                           "WHERE run_id = :run_id AND status = 'running'";
// A failed run keeps its error text in the changes_applied column.
const char kFailRun[] = "UPDATE reconciliation_runs SET status = 'failed', completed_at = :completed_at, "
                        "changes_applied = :error_msg WHERE run_id = :run_id";

#undef VELMORA_TX_COLUMNS
#undef VELMORA_LEDGER_COLUMNS

// One step of the schema: its statement, the name its log line uses, and whether its failure stops
// createTables (tables) or only warns (indexes).
struct SchemaStep
{
    const char* sql;
    const char* name;
    bool isTable;
};

// Run in order: each index after its table, and wallet_ledger_entry after the wallet_tx it
// references. IF NOT EXISTS makes reruns harmless, but an existing table is never altered to match
// this text.
const SchemaStep kSchema[] = {
    {"CREATE TABLE IF NOT EXISTS wallet_tx ("
     "txid TEXT PRIMARY KEY, "
     "direction TEXT NOT NULL, "
     "from_account_id TEXT, "
     "to_address TEXT, "
     "amount INTEGER NOT NULL, "
     "fee INTEGER, "
     "state TEXT NOT NULL, "
     "first_seen_at INTEGER NOT NULL, "
     "last_update_at INTEGER NOT NULL, "
     "block_hash TEXT, "
     "block_height INTEGER, "
     "confirmations INTEGER DEFAULT 0, "
     "raw_tx BLOB, "
     "failure_reason TEXT, "
     "CHECK (direction IN ('in', 'out', 'self')), "
     "CHECK (state IN ('CREATED', 'SIGNED', 'BROADCAST', 'MEMPOOL', 'CONFIRMED', 'FINAL', 'DROPPED', "
     "'REORGED', 'FAILED')))",
     "wallet_tx", true},
    {"CREATE INDEX IF NOT EXISTS idx_wallet_tx_state ON wallet_tx(state)", "idx_wallet_tx_state", false},
    {"CREATE INDEX IF NOT EXISTS idx_wallet_tx_account ON wallet_tx(from_account_id)",
     "idx_wallet_tx_account", false},
    {"CREATE INDEX IF NOT EXISTS idx_wallet_tx_block ON wallet_tx(block_height)", "idx_wallet_tx_block",
     false},
    {"CREATE TABLE IF NOT EXISTS wallet_ledger_entry ("
     "entry_id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "txid TEXT NOT NULL, "
     "account_id TEXT NOT NULL, "
     "asset TEXT NOT NULL, "
     "type TEXT NOT NULL, "
     "delta INTEGER NOT NULL, "
     "state_version INTEGER NOT NULL, "
     "created_at INTEGER NOT NULL, "
     "FOREIGN KEY (txid) REFERENCES wallet_tx(txid), "
     "CHECK (type IN ('AVAILABLE', 'PENDING_IN', 'PENDING_OUT', 'FEE_RESERVED')))",
     "wallet_ledger_entry", true},
    {"CREATE INDEX IF NOT EXISTS idx_ledger_txid ON wallet_ledger_entry(txid)", "idx_ledger_txid", false},
    {"CREATE INDEX IF NOT EXISTS idx_ledger_account ON wallet_ledger_entry(account_id)", "idx_ledger_account",
     false},
    {"CREATE INDEX IF NOT EXISTS idx_ledger_version ON wallet_ledger_entry(state_version)",
     "idx_ledger_version", false},
    {"CREATE TABLE IF NOT EXISTS idempotency_keys ("
     "key TEXT PRIMARY KEY, "
     "processed_at INTEGER NOT NULL)",
     "idempotency_keys", true},
    {"CREATE TABLE IF NOT EXISTS reconciliation_runs ("
     "run_id TEXT PRIMARY KEY, "
     "started_at INTEGER NOT NULL, "
     "completed_at INTEGER, "
     "status TEXT NOT NULL, "
     "before_snapshot TEXT, "
     "after_snapshot TEXT, "
     "changes_applied TEXT, "
     "CHECK (status IN ('running', 'completed', 'failed')))",
     "reconciliation_runs", true},
};

// The bindings shared by insert and update, every column but first_seen_at. The qint64 values are
// wrapped explicitly so the variant carries the 64-bit type SQLite stores them as.
QList<std::pair<QString, QVariant>> txBindings(const WalletTx& tx)
{
    return {
        {QStringLiteral(":txid"), tx.txid},
        {QStringLiteral(":direction"), tx.direction},
        {QStringLiteral(":from_account_id"), tx.fromAccountId},
        {QStringLiteral(":to_address"), tx.toAddress},
        {QStringLiteral(":amount"), QVariant::fromValue<qint64>(tx.amount)},
        {QStringLiteral(":fee"), QVariant::fromValue<qint64>(tx.fee)},
        {QStringLiteral(":state"), tx.state},
        {QStringLiteral(":last_update_at"), QVariant::fromValue<qint64>(tx.lastUpdateAt)},
        {QStringLiteral(":block_hash"), tx.blockHash},
        {QStringLiteral(":block_height"), QVariant::fromValue<qint64>(tx.blockHeight)},
        {QStringLiteral(":confirmations"), tx.confirmations},
        {QStringLiteral(":raw_tx"), tx.rawTx},
        {QStringLiteral(":failure_reason"), tx.failureReason},
    };
}

// Reads the current row by position, in the order of the column list; a NULL column comes back as
// an empty string, empty bytes or 0.
WalletTx txFromQuery(const QSqlQuery& q)
{
    WalletTx tx;
    tx.txid = q.value(0).toString();
    tx.direction = q.value(1).toString();
    tx.fromAccountId = q.value(2).toString();
    tx.toAddress = q.value(3).toString();
    tx.amount = q.value(4).toLongLong();
    tx.fee = q.value(5).toLongLong();
    tx.state = q.value(6).toString();
    tx.firstSeenAt = q.value(7).toLongLong();
    tx.lastUpdateAt = q.value(8).toLongLong();
    tx.blockHash = q.value(9).toString();
    tx.blockHeight = q.value(10).toLongLong();
    tx.confirmations = q.value(11).toInt();
    tx.rawTx = q.value(12).toByteArray();
    tx.failureReason = q.value(13).toString();
    return tx;
}

// Consumes every remaining row of an executed query, leaving it past its end for finish() to
// reset.
QList<LedgerEntry> entriesFromQuery(QSqlQuery& q)
{
    QList<LedgerEntry> entries;
    while (q.next()) {
        LedgerEntry e;
        e.entryId = q.value(0).toLongLong();
        e.txid = q.value(1).toString();
        e.accountId = q.value(2).toString();
        e.asset = q.value(3).toString();
        e.type = q.value(4).toString();
        e.delta = q.value(5).toLongLong();
        e.stateVersion = q.value(6).toLongLong();
        e.createdAt = q.value(7).toLongLong();
        entries.append(e);
    }
    return entries;
}

// The exact sum of two 64-bit values, also when it does not fit in 64 bits,
// for the invariant's log line.
QString wideSumText(qint64 a, qint64 b)
{
    // Two 64-bit values always fit in 128 bits: 9223372036854775807 + 1 gives 9223372036854775808
    // here rather than wrapping.
    __int128 sum = static_cast<__int128>(a) + b;
    const bool negative = sum < 0;
    // Negating in the unsigned type keeps the magnitude of the most negative sum representable.
    unsigned __int128 magnitude = negative ? -static_cast<unsigned __int128>(sum) : sum;
    QString digits;
    // do/while so a sum of 0 still yields the digit "0".
    do {
        digits.prepend(QChar(u'0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    return negative ? QLatin1Char('-') + digits : digits;
}

} // namespace

// The UUID makes each instance's connection name unique in Qt's process-wide connection registry.
// Registering WalletTx lets the signals carrying it cross threads through queued connections.
WalletDatabase::WalletDatabase(const QString& dbPath, QObject* parent)
    : QObject(parent), dbPath(dbPath), connectionName(QUuid::createUuid().toString(QUuid::WithBraces))
{
    qRegisterMetaType<WalletTx>("WalletTx");
}

WalletDatabase::~WalletDatabase()
{
    // Held so that no call on another thread is running a statement while the connection is torn
    // down.
    QMutexLocker lock(&mutex);
    // Prepared statements go before the connection they belong to.
    statements.clear();
    if (db.isValid() && db.isOpen())
        db.close();
    // Qt's removeDatabase expects no handle to the connection to remain, so this instance's copy
    // is dropped first.
    db = QSqlDatabase();
    // The registry would otherwise keep one dead connection per instance.
    if (QSqlDatabase::contains(connectionName))
        QSqlDatabase::removeDatabase(connectionName);
}

namespace {

// The activity records are the user's alone. SQLite creates the file 0644
// less the umask and gives each journal the database file's mode, so the
// file is made (or narrowed) to 0600 before SQLite opens it.
//
// SQLite follows a link at the file's name and keeps its journal beside the
// link's target, and it opens a journal by name as well: a link at either
// would have the records written wherever it points. Such a name is refused
// before anything is made: the reason is returned, empty when the file may
// be opened.
QString prepareDatabaseFile(const QString& path)
{
    // An empty name, a name starting with ':' (such as SQLite's in-memory database) or a URI
    // filename names no plain file to check or create, so it is passed through.
    if (path.isEmpty() || path.startsWith(QLatin1Char(':')) || path.startsWith(QLatin1String("file:")))
        return QString();
    // lstat looks at the name itself without following a link, so a link planted at any journal,
    // WAL or shared-memory name is seen.
    for (const char* journal : {"-journal", "-wal", "-shm"}) {
        const QString name = path + QLatin1String(journal);
        struct stat info {};
        if (::lstat(QFile::encodeName(name).constData(), &info) == 0 && S_ISLNK(info.st_mode))
            return QStringLiteral("%1 is a link").arg(name);
    }
    // O_NOFOLLOW makes a link at the file's own name fail with ELOOP; O_CREAT with 0600 makes a
    // new file user-only, and without O_TRUNC an existing database keeps its contents.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                          S_IRUSR | S_IWUSR);
    // Other failures, such as a missing directory, return empty so that SQLite's own open fails
    // and reports them.
    if (fd < 0)
        return errno == ELOOP ? QStringLiteral("%1 is a link").arg(path) : QString(); // SQLite reports the rest
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
    return QString();
}

} // namespace

// The steps run in order: register the connection, name the file, check and create it, open,
// enable foreign keys, create the schema, seed the version counter. A repeated call on an open
// connection skips the file check and the open.
bool WalletDatabase::initialize()
{
    QMutexLocker lock(&mutex);

    // A second call reuses this instance's connection instead of replacing it
    // in the registry under the same name.
    if (!db.isValid())
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setDatabaseName(dbPath);

    // Checked only before the first open; an open connection already has its file.
    const QString refused = db.isOpen() ? QString() : prepareDatabaseFile(dbPath);
    if (!refused.isEmpty() || (!db.isOpen() && !db.open())) {
        const QString message =
            QStringLiteral("Failed to open database: %1").arg(refused.isEmpty() ? db.lastError().text() : refused);
        qCritical().noquote() << message;
        Q_EMIT error(message);
        return false;
    }

    QSqlQuery pragma(db);
    // SQLite keeps foreign keys off unless each connection turns them on; if this fails the
    // database still opens, only without the reference check.
    if (!pragma.exec(QStringLiteral("PRAGMA foreign_keys = ON")))
        qWarning().noquote() << "Failed to enable foreign key constraints:" << pragma.lastError().text();

    qCDebug(defaultLog).noquote() << "Opened wallet database:" << dbPath;

    // The counter is seeded only once the schema exists; if the MAX query fails, stateVersion
    // keeps the value it had.
    const bool created = createTables();
    if (created) {
        QSqlQuery seed(db);
        if (seed.exec(QString::fromLatin1(kMaxVersion)) && seed.next())
            stateVersion = seed.value(0).toLongLong();
        qCDebug(defaultLog).noquote()
            << "Initialized wallet database, current state version:" << stateVersion;
    }
    return created;
}

// A table that cannot be created ends the run with false and an error signal; a missing index only
// slows its queries, so that failure is logged and the loop goes on.
bool WalletDatabase::createTables()
{
    QSqlQuery q(db);
    for (const SchemaStep& step : kSchema) {
        if (q.exec(QString::fromLatin1(step.sql)))
            continue;
        const QString errorText = q.lastError().text();
        if (step.isTable) {
            const QString message = QStringLiteral("Failed to create %1 table: %2")
                                        .arg(QString::fromLatin1(step.name), errorText);
            qCritical().noquote() << message;
            Q_EMIT error(message);
            return false;
        }
        qWarning().noquote()
            << QStringLiteral("Failed to create index %1:").arg(QString::fromLatin1(step.name)) << errorText;
    }
    qCDebug(defaultLog) << "Created wallet database tables";
    return true;
}

// Accepts the same state again, also for FINAL, DROPPED and FAILED, so a row can be rewritten
// without moving. Otherwise the pair must be listed: CONFIRMED to REORGED passes, CONFIRMED to
// MEMPOOL does not, and an unknown from-state allows nothing.
bool WalletDatabase::isValidStateTransition(const QString& from, const QString& to)
{
    if (from == to)
        return true;
    // Built once on first use and shared by every instance; the initialisation
    // of a function-local static is thread-safe.
    static const QHash<QString, QSet<QString>> allowed = {
        {TxState::Created, {TxState::Signed, TxState::Failed}},
        {TxState::Signed, {TxState::Broadcast, TxState::Failed}},
        {TxState::Broadcast, {TxState::Mempool, TxState::Confirmed, TxState::Dropped, TxState::Failed}},
        {TxState::Mempool, {TxState::Confirmed, TxState::Dropped, TxState::Failed}},
        {TxState::Confirmed, {TxState::Final, TxState::Reorged}},
        {TxState::Reorged, {TxState::Mempool, TxState::Confirmed, TxState::Dropped}},
        {TxState::Final, {}},
        {TxState::Dropped, {}},
        {TxState::Failed, {}},
    };
    const auto it = allowed.constFind(from);
    return it != allowed.constEnd() && it->contains(to);
}

// Milliseconds since the Unix epoch, the unit of every *_at column written here.
qint64 WalletDatabase::getCurrentTimestamp()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The cache is keyed by the pointer, not the text, so each constant above gets one prepared query.
// Before initialize the statement has no query and stays unprepared; run() then fails and
// errorText() reports that the database is not open. Forward-only means rows are read once in
// order and need not be buffered for scrolling back.
WalletDatabase::Statement& WalletDatabase::statement(const char* sql) const
{
    std::unique_ptr<Statement>& slot = statements[sql];
    if (!slot || !slot->prepared) {
        // Made afresh, so a retry after a failure uses the connection as it is now.
        slot = std::make_unique<Statement>();
        if (db.isValid()) {
            slot->query.emplace(db);
            slot->query->setForwardOnly(true);
            slot->prepared = slot->query->prepare(QString::fromLatin1(sql));
        }
    }
    return *slot;
}

// Values bound in an earlier run stay bound on the reused query, so each caller binds every
// placeholder its statement has.
bool WalletDatabase::run(Statement& s, const Bindings& bindings)
{
    if (!s.prepared)
        return false;
    for (const auto& [name, value] : bindings)
        s.query->bindValue(name, value);
    return s.query->exec();
}

// Static, so statements of any instance can be reported; failReconciliation has to call it
// qualified because its parameter has the same name.
QString WalletDatabase::errorText(const Statement& s)
{
    // An unprepared statement keeps the error of its preparation.
    return s.query ? s.query->lastError().text() : QStringLiteral("Database not open");
}

void WalletDatabase::finish(Statement& s)
{
    // A reused SELECT must be reset, or it holds its read transaction open.
    if (s.query)
        s.query->finish();
}

// A missing row and a failed query both give a default WalletTx, whose empty txid is the only mark
// of it.
WalletTx WalletDatabase::getTransactionUnlocked(const QString& txid) const
{
    Statement& s = statement(kSelectTx);
    const auto reset = qScopeGuard([&s] { finish(s); });
    if (!run(s, {{QStringLiteral(":txid"), txid}})) {
        qWarning().noquote() << "Failed to get transaction:" << errorText(s);
        return {};
    }
    if (!s.query->next())
        return {};
    return txFromQuery(*s.query);
}

// Both a failed query and a missing row give nullopt, and updateTransactionUnlocked refuses both
// as not found.
std::optional<QString> WalletDatabase::storedStateUnlocked(const QString& txid) const
{
    Statement& s = statement(kSelectTxState);
    const auto reset = qScopeGuard([&s] { finish(s); });
    if (!run(s, {{QStringLiteral(":txid"), txid}})) {
        // It stands in for reading the whole row, and fails in the same words.
        qWarning().noquote() << "Failed to get transaction:" << errorText(s);
        return std::nullopt;
    }
    if (!s.query->next())
        return std::nullopt;
    return s.query->value(0).toString();
}

// The notices are emitted while the mutex is still held, after the insert has succeeded.
bool WalletDatabase::addTransaction(const WalletTx& tx)
{
    QMutexLocker lock(&mutex);
    Notices notices;
    const WriteResult result = addTransactionUnlocked(tx, notices);
    emitNotices(notices);
    return result == WriteResult::Written;
}

// Refused means nothing was written and no error signal went out; Failed means SQLite rejected the
// insert, for example a txid that already exists or a state the CHECK does not list, and error()
// was emitted.
WalletDatabase::WriteResult WalletDatabase::addTransactionUnlocked(const WalletTx& tx, Notices& notices)
{
    if (tx.txid.isEmpty()) {
        qWarning() << "Cannot add invalid transaction";
        return WriteResult::Refused;
    }

    Statement& s = statement(kInsertTx);
    const auto reset = qScopeGuard([&s] { finish(s); });
    Bindings bindings = txBindings(tx);
    // Only an insert sets first_seen_at; kUpdateTx leaves it as first stored.
    bindings.append({QStringLiteral(":first_seen_at"), QVariant::fromValue<qint64>(tx.firstSeenAt)});
    if (!run(s, bindings)) {
        const QString message = QStringLiteral("Failed to add transaction %1: %2")
                                    .arg(BoundedText::logged(tx.txid), errorText(s));
        qCritical().noquote() << message;
        Q_EMIT error(message);
        return WriteResult::Failed;
    }
    qCDebug(defaultLog).noquote() << "Added transaction:" << BoundedText::logged(tx.txid) << "state:"
                                  << tx.state;
    // Collected, not emitted: inside a unit the signal must wait until the savepoint is released.
    notices.added.append(tx);
    return WriteResult::Written;
}

bool WalletDatabase::updateTransaction(const QString& txid, const WalletTx& tx)
{
    QMutexLocker lock(&mutex);
    Notices notices;
    const WriteResult result = updateTransactionUnlocked(txid, tx, notices);
    emitNotices(notices);
    return result == WriteResult::Written;
}

// The txid argument must equal tx.txid, so an update can never move a row to another key. The
// stored state then decides: a row in MEMPOOL may become CONFIRMED, a row in FINAL may only stay
// FINAL.
WalletDatabase::WriteResult WalletDatabase::updateTransactionUnlocked(const QString& txid, const WalletTx& tx,
                                                                      Notices& notices)
{
    if (tx.txid.isEmpty() || tx.txid != txid) {
        qWarning() << "Invalid transaction update";
        return WriteResult::Refused;
    }

    // Of the stored row only its existence and its state decide the update;
    // reading the other thirteen columns would cost more than the check.
    const std::optional<QString> storedState = storedStateUnlocked(txid);
    if (!storedState) {
        qWarning().noquote() << "Transaction not found:" << BoundedText::logged(txid);
        return WriteResult::Refused;
    }
    if (!isValidStateTransition(*storedState, tx.state)) {
        qWarning().noquote() << "Invalid state transition:" << *storedState << "->" << tx.state;
        return WriteResult::Refused;
    }

    Statement& s = statement(kUpdateTx);
    const auto reset = qScopeGuard([&s] { finish(s); });
    if (!run(s, txBindings(tx))) {
        const QString message = QStringLiteral("Failed to update transaction %1: %2")
                                    .arg(BoundedText::logged(txid), errorText(s));
        qCritical().noquote() << message;
        Q_EMIT error(message);
        return WriteResult::Failed;
    }
    qCDebug(defaultLog).noquote() << "Updated transaction:" << BoundedText::logged(txid) << "state:"
                                  << *storedState << "->" << tx.state;
    notices.updated.append(tx);
    return WriteResult::Written;
}

// The row and its postings commit together: a posting refused by the balance check, or any failed
// insert, rolls the row back too, and no signal is sent for any of them.
bool WalletDatabase::addTransaction(const WalletTx& tx, const QList<LedgerEntry>& postings)
{
    QMutexLocker lock(&mutex);
    LedgerMove move;
    move.postings = postings;
    return inOneUnit([&](Notices& notices) {
               const WriteResult result = addTransactionUnlocked(tx, notices);
               return result == WriteResult::Written ? applyLedgerMoveUnlocked(move, notices) : result;
           }) == WriteResult::Written;
}

// Returns the WriteResult rather than a bool, so the caller can tell a refused transition from a
// database failure.
WalletDatabase::WriteResult WalletDatabase::moveTransaction(const QString& txid, const WalletTx& tx,
                                                            const LedgerMove& move)
{
    QMutexLocker lock(&mutex);
    return inOneUnit([&](Notices& notices) {
        const WriteResult result = updateTransactionUnlocked(txid, tx, notices);
        return result == WriteResult::Written ? applyLedgerMoveUnlocked(move, notices) : result;
    });
}

WalletDatabase::WriteResult WalletDatabase::applyLedgerMove(const LedgerMove& move)
{
    QMutexLocker lock(&mutex);
    return inOneUnit([&](Notices& notices) { return applyLedgerMoveUnlocked(move, notices); });
}

// Removals run before postings, and postings in list order, each checked against the balance as it
// stands after the ones before it. With an available balance of 100, postings of -150 then +100
// are refused at the first, though their sum is -50... and the whole move is undone. A removal of
// an entry that no longer exists counts as written.
WalletDatabase::WriteResult WalletDatabase::applyLedgerMoveUnlocked(const LedgerMove& move, Notices& notices)
{
    for (const qint64 entryId : move.removals) {
        const WriteResult result = deleteLedgerEntryUnlocked(entryId, notices);
        if (result != WriteResult::Written)
            return result;
    }
    // Taken by value, so the version drawn below does not alter the caller's move.
    for (LedgerEntry entry : move.postings) {
        // Drawn here, once the row's move has been accepted: a move that is
        // refused draws no version.
        if (entry.stateVersion == 0)
            entry.stateVersion = ++stateVersion;
        const WriteResult result = addLedgerEntryUnlocked(entry, notices);
        if (result != WriteResult::Written)
            return result;
    }
    return WriteResult::Written;
}

// Notices gathered by the writes are emitted only after the savepoint is released, so listeners
// never hear of work that was rolled back. Both Refused and Failed results roll back everything
// the writes did.
WalletDatabase::WriteResult WalletDatabase::inOneUnit(const std::function<WriteResult(Notices&)>& writes,
                                                      const char* beginFailure, const char* commitFailure)
{
    // A savepoint, not BEGIN, so that a unit also nests inside a transaction
    // a caller opened with beginTransaction.
    Statement& begin = statement(kUnitSavepoint);
    if (!run(begin)) {
        qWarning().noquote() << beginFailure << errorText(begin);
        return WriteResult::Failed;
    }
    // Versions drawn for postings that are rolled back are given out again;
    // nobody else can draw one while the mutex is held.
    const qint64 versionBefore = stateVersion;
    // The counter is restored only when the rollback itself succeeded; otherwise rows holding the
    // drawn versions might still be there, and handing those versions out again could repeat them.
    const auto undo = [this, versionBefore] {
        Statement& rollbackTo = statement(kUnitRollback);
        if (run(rollbackTo))
            stateVersion = versionBefore;
        else
            qWarning().noquote() << "Failed to rollback transaction:" << errorText(rollbackTo);
        Statement& release = statement(kUnitRelease);
        if (!run(release))
            qWarning().noquote() << "Failed to rollback transaction:" << errorText(release);
    };

    Notices notices;
    const WriteResult result = writes(notices);
    if (result != WriteResult::Written) {
        undo();
        return result;
    }
    // Outside a caller's transaction this release is the commit, which can fail too.
    Statement& release = statement(kUnitRelease);
    // A failed release, such as a commit SQLite cannot complete, is treated like a failed write:
    // everything is rolled back and Failed returned.
    if (!run(release)) {
        qWarning().noquote() << commitFailure << errorText(release);
        undo();
        return WriteResult::Failed;
    }
    emitNotices(notices);
    return WriteResult::Written;
}

// Added rows first, then updated rows, then one ledgerUpdated per posting or removal collected, so
// an account touched by two entries is signalled twice.
void WalletDatabase::emitNotices(const Notices& notices)
{
    for (const WalletTx& tx : notices.added)
        Q_EMIT transactionAdded(tx);
    for (const WalletTx& tx : notices.updated)
        Q_EMIT transactionUpdated(tx);
    for (const QString& accountId : notices.ledgerAccounts)
        Q_EMIT ledgerUpdated(accountId);
}

WalletTx WalletDatabase::getTransaction(const QString& txid) const
{
    QMutexLocker lock(&mutex);
    return getTransactionUnlocked(txid);
}

// An empty account id lists every row; any other id lists only the rows it sent.
QList<WalletTx> WalletDatabase::listTransactions(const QString& accountId) const
{
    QMutexLocker lock(&mutex);
    Statement& s = statement(accountId.isEmpty() ? kListAllTx : kListAccountTx);
    const auto reset = qScopeGuard([&s] { finish(s); });
    const bool ran = accountId.isEmpty() ? run(s) : run(s, {{QStringLiteral(":account_id"), accountId}});
    if (!ran) {
        qWarning().noquote() << "Failed to list transactions:" << errorText(s);
        return {};
    }
    QList<WalletTx> rows;
    while (s.query->next())
        rows.append(txFromQuery(*s.query));
    return rows;
}

// nullopt on failure, so a caller can tell a failed read from having no open rows at all.
std::optional<QList<WalletTx>> WalletDatabase::listOpenTransactions() const
{
    QMutexLocker lock(&mutex);
    Statement& s = statement(kListOpenTx);
    const auto reset = qScopeGuard([&s] { finish(s); });
    if (!run(s)) {
        qWarning().noquote() << "Failed to list open transactions:" << errorText(s);
        return std::nullopt;
    }
    QList<WalletTx> rows;
    while (s.query->next())
        rows.append(txFromQuery(*s.query));
    return rows;
}

// Returns true also for a txid that has no row, since a delete matching nothing succeeds.
// Listeners get no signal for a deletion.
bool WalletDatabase::deleteTransaction(const QString& txid)
{
    QMutexLocker lock(&mutex);
    // The warnings name the deletion that did not happen: the ledger's when
    // the unit cannot start, the row's when it cannot be committed.
    const WriteResult result = inOneUnit(
        [&](Notices&) {
            // Ledger rows first: they reference the transaction row.
            Statement& entries = statement(kDeleteTxEntries);
            const bool entriesDeleted = run(entries, {{QStringLiteral(":txid"), txid}});
            finish(entries);
            if (!entriesDeleted) {
                qWarning().noquote() << "Failed to delete ledger entries:" << errorText(entries);
                return WriteResult::Failed;
            }
            Statement& row = statement(kDeleteTx);
            const bool rowDeleted = run(row, {{QStringLiteral(":txid"), txid}});
            finish(row);
            if (!rowDeleted) {
                qWarning().noquote() << "Failed to delete transaction:" << errorText(row);
                return WriteResult::Failed;
            }
            return WriteResult::Written;
        },
        "Failed to delete ledger entries:", "Failed to delete transaction:");
    if (result != WriteResult::Written)
        return false;
    qCDebug(defaultLog).noquote() << "Deleted transaction:" << BoundedText::logged(txid);
    return true;
}

// Opens a transaction on the shared connection that lasts until commit or rollback. The mutex is
// released between these calls, so writes made meanwhile by other threads on this instance become
// part of it; units inside it nest as savepoints.
bool WalletDatabase::beginTransaction()
{
    QMutexLocker lock(&mutex);
    const bool ok = db.transaction();
    if (!ok)
        qWarning().noquote() << "Failed to begin transaction:" << db.lastError().text();
    return ok;
}

bool WalletDatabase::commit()
{
    QMutexLocker lock(&mutex);
    const bool ok = db.commit();
    if (!ok)
        qWarning().noquote() << "Failed to commit transaction:" << db.lastError().text();
    return ok;
}

bool WalletDatabase::rollback()
{
    QMutexLocker lock(&mutex);
    const bool ok = db.rollback();
    if (!ok)
        qWarning().noquote() << "Failed to rollback transaction:" << db.lastError().text();
    return ok;
}

// 0 on failure, the same value an account with no AVAILABLE entries has.
qint64 WalletDatabase::getBalanceUnlocked(const QString& accountId, const QString& asset) const
{
    Statement& s = statement(kBalance);
    const auto reset = qScopeGuard([&s] { finish(s); });
    if (!run(s, {{QStringLiteral(":account_id"), accountId}, {QStringLiteral(":asset"), asset}}) ||
        !s.query->next()) {
        qWarning().noquote() << "Failed to get balance:" << errorText(s);
        return 0;
    }
    return s.query->value(0).toLongLong();
}

// Only AVAILABLE postings are checked; pending and fee entries may drive their sums below zero.
// With a balance of 30 a delta of -50 is refused and logged as -20; with a balance of
// 9223372036854775807 a delta of 1 overflows and is refused as well.
bool WalletDatabase::checkBalanceInvariant(const LedgerEntry& entry) const
{
    if (entry.type != LedgerEntryType::Available)
        return true;
    const qint64 current = getBalanceUnlocked(entry.accountId, entry.asset);
    qint64 next = 0;
    // A sum past the 64-bit range is refused too: SQLite could no longer add
    // up the account's balance afterwards.
    const bool overflow = __builtin_add_overflow(current, entry.delta, &next);
    if (!overflow && next >= 0)
        return true;
    qWarning().noquote() << "Balance invariant violation: account" << BoundedText::logged(entry.accountId)
                         << "asset" << entry.asset << "would have balance"
                         << wideSumText(current, entry.delta);
    return false;
}

bool WalletDatabase::addLedgerEntry(const LedgerEntry& entry)
{
    QMutexLocker lock(&mutex);
    Notices notices;
    const WriteResult result = addLedgerEntryUnlocked(entry, notices);
    emitNotices(notices);
    return result == WriteResult::Written;
}

// The balance is read through the same connection, so it includes entries written earlier in the
// same unit but not yet committed.
WalletDatabase::WriteResult WalletDatabase::addLedgerEntryUnlocked(const LedgerEntry& entry, Notices& notices)
{
    // Check and insert under the same lock, so no other posting comes in between.
    if (!checkBalanceInvariant(entry)) {
        const QString message =
            QStringLiteral("Cannot add ledger entry: would violate balance invariant for account %1")
                .arg(BoundedText::logged(entry.accountId));
        qWarning().noquote() << message;
        Q_EMIT error(message);
        return WriteResult::Failed;
    }

    Statement& s = statement(kInsertEntry);
    const auto reset = qScopeGuard([&s] { finish(s); });
    const bool inserted =
        run(s, {
                   {QStringLiteral(":txid"), entry.txid},
                   {QStringLiteral(":account_id"), entry.accountId},
                   {QStringLiteral(":asset"), entry.asset},
                   {QStringLiteral(":type"), entry.type},
                   {QStringLiteral(":delta"), QVariant::fromValue<qint64>(entry.delta)},
                   {QStringLiteral(":state_version"), QVariant::fromValue<qint64>(entry.stateVersion)},
                   {QStringLiteral(":created_at"), QVariant::fromValue<qint64>(entry.createdAt)},
               });
    if (!inserted) {
        const QString message = QStringLiteral("Failed to add ledger entry: %1").arg(errorText(s));
        qCritical().noquote() << message;
        Q_EMIT error(message);
        return WriteResult::Failed;
    }
    qCDebug(defaultLog).noquote() << "Added ledger entry: account" << BoundedText::logged(entry.accountId)
                                  << "type" << entry.type << "delta" << entry.delta;
    notices.ledgerAccounts.append(entry.accountId);
    return WriteResult::Written;
}

bool WalletDatabase::deleteLedgerEntry(qint64 entryId)
{
    QMutexLocker lock(&mutex);
    Notices notices;
    const WriteResult result = deleteLedgerEntryUnlocked(entryId, notices);
    emitNotices(notices);
    return result == WriteResult::Written;
}

// Missing entries count as removed: an id with no row returns Written and queues no notice. The
// account is read first because after the delete there is nothing left to read it from.
WalletDatabase::WriteResult WalletDatabase::deleteLedgerEntryUnlocked(qint64 entryId, Notices& notices)
{
    const QString id = QString::number(entryId);
    const Bindings byId = {{QStringLiteral(":entry_id"), QVariant::fromValue<qint64>(entryId)}};

    QString accountId;
    {
        Statement& s = statement(kEntryAccount);
        const auto reset = qScopeGuard([&s] { finish(s); });
        if (!run(s, byId)) {
            const QString message =
                QStringLiteral("Failed to fetch ledger entry %1: %2").arg(id, errorText(s));
            qWarning().noquote() << message;
            Q_EMIT error(message);
            return WriteResult::Failed;
        }
        if (!s.query->next())
            return WriteResult::Written;
        accountId = s.query->value(0).toString();
    }

    // The lookup's scope has ended by here, so its guard has already reset that SELECT before the
    // delete runs.
    Statement& s = statement(kDeleteEntry);
    const auto reset = qScopeGuard([&s] { finish(s); });
    if (!run(s, byId)) {
        const QString message = QStringLiteral("Failed to delete ledger entry %1: %2").arg(id, errorText(s));
        qWarning().noquote() << message;
        Q_EMIT error(message);
        return WriteResult::Failed;
    }
    if (!accountId.isEmpty())
        notices.ledgerAccounts.append(accountId);
    return WriteResult::Written;
}

// Entries in the order of their state versions, which is the order they were drawn in.
QList<LedgerEntry> WalletDatabase::getLedgerEntries(const QString& txid) const
{
    QMutexLocker lock(&mutex);
    Statement& s = statement(kEntriesOfTx);
    const auto reset = qScopeGuard([&s] { finish(s); });
    if (!run(s, {{QStringLiteral(":txid"), txid}})) {
        qWarning().noquote() << "Failed to get ledger entries:" << errorText(s);
        return {};
    }
    return entriesFromQuery(*s.query);
}

// The account's whole history, oldest version first; entries sharing a version come back in no
// order the statement fixes.
QList<LedgerEntry> WalletDatabase::getAccountLedger(const QString& accountId) const
{
    QMutexLocker lock(&mutex);
    Statement& s = statement(kEntriesOfAccount);
    const auto reset = qScopeGuard([&s] { finish(s); });
    if (!run(s, {{QStringLiteral(":account_id"), accountId}})) {
        qWarning().noquote() << "Failed to get account ledger:" << errorText(s);
        return {};
    }
    return entriesFromQuery(*s.query);
}

QList<LedgerEntry> WalletDatabase::listLedgerEntries() const
{
    QMutexLocker lock(&mutex);
    Statement& s = statement(kAllEntries);
    const auto reset = qScopeGuard([&s] { finish(s); });
    if (!run(s)) {
        qWarning().noquote() << "Failed to list ledger entries:" << errorText(s);
        return {};
    }
    return entriesFromQuery(*s.query);
}

qint64 WalletDatabase::getBalance(const QString& accountId, const QString& asset) const
{
    QMutexLocker lock(&mutex);
    return getBalanceUnlocked(accountId, asset);
}

// 0 on failure, as for an account with no pending entries.
qint64 WalletDatabase::getPendingBalance(const QString& accountId, const QString& asset) const
{
    QMutexLocker lock(&mutex);
    Statement& s = statement(kPendingBalance);
    const auto reset = qScopeGuard([&s] { finish(s); });
    if (!run(s, {{QStringLiteral(":account_id"), accountId}, {QStringLiteral(":asset"), asset}}) ||
        !s.query->next()) {
        qWarning().noquote() << "Failed to get pending balance:" << errorText(s);
        return 0;
    }
    return s.query->value(0).toLongLong();
}

// A caller may draw a version here and set it on a posting; applyLedgerMoveUnlocked keeps a
// non-zero version as given instead of drawing another.
qint64 WalletDatabase::nextStateVersion()
{
    QMutexLocker lock(&mutex);
    return ++stateVersion;
}

// A failed query gives false, the same answer as for a key never marked.
bool WalletDatabase::checkIdempotency(const QString& key) const
{
    QMutexLocker lock(&mutex);
    Statement& s = statement(kCheckKey);
    const auto reset = qScopeGuard([&s] { finish(s); });
    if (!run(s, {{QStringLiteral(":key"), key}})) {
        qWarning().noquote() << "Failed to check idempotency:" << errorText(s);
        return false;
    }
    return s.query->next();
}

// Marking a key already stored fails on the primary key and returns false.
bool WalletDatabase::markProcessed(const QString& key)
{
    QMutexLocker lock(&mutex);
    Statement& s = statement(kInsertKey);
    const auto reset = qScopeGuard([&s] { finish(s); });
    if (!run(s, {{QStringLiteral(":key"), key},
                 {QStringLiteral(":processed_at"), QVariant::fromValue<qint64>(getCurrentTimestamp())}})) {
        qWarning().noquote() << "Failed to mark processed:" << errorText(s);
        return false;
    }
    qCDebug(defaultLog).noquote() << "Marked as processed:" << key;
    return true;
}

// Returns the new run's id without braces, or an empty string when the row could not be written.
QString WalletDatabase::startReconciliation()
{
    QMutexLocker lock(&mutex);
    const QString runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    Statement& s = statement(kStartRun);
    const auto reset = qScopeGuard([&s] { finish(s); });
    if (!run(s, {{QStringLiteral(":run_id"), runId},
                 {QStringLiteral(":started_at"), QVariant::fromValue<qint64>(getCurrentTimestamp())}})) {
        qWarning().noquote() << "Failed to start reconciliation:" << errorText(s);
        return {};
    }
    qCDebug(defaultLog).noquote() << "Started reconciliation run:" << runId;
    return runId;
}

// Replaces both snapshots on each call; an unknown run id matches no row, and the call still
// returns true.
bool WalletDatabase::recordReconciliationSnapshot(const QString& runId, const QString& before,
                                                  const QString& after)
{
    QMutexLocker lock(&mutex);
    Statement& s = statement(kSnapshotRun);
    const auto reset = qScopeGuard([&s] { finish(s); });
    if (!run(s, {{QStringLiteral(":before_snapshot"), before},
                 {QStringLiteral(":after_snapshot"), after},
                 {QStringLiteral(":run_id"), runId}})) {
        qWarning().noquote() << "Failed to record reconciliation snapshot:" << errorText(s);
        return false;
    }
    return true;
}

// Marks the run completed whatever status it had, including a run already marked failed.
bool WalletDatabase::completeReconciliation(const QString& runId, const QString& changes)
{
    QMutexLocker lock(&mutex);
    Statement& s = statement(kCompleteRun);
    const auto reset = qScopeGuard([&s] { finish(s); });
    if (!run(s, {{QStringLiteral(":completed_at"), QVariant::fromValue<qint64>(getCurrentTimestamp())},
                 {QStringLiteral(":changes_applied"), changes},
                 {QStringLiteral(":run_id"), runId}})) {
        qWarning().noquote() << "Failed to complete reconciliation:" << errorText(s);
        return false;
    }
    qCDebug(defaultLog).noquote() << "Completed reconciliation run:" << runId;
    return true;
}

bool WalletDatabase::recordReconciliationChanges(const QString& runId, const QString& changes)
{
    QMutexLocker lock(&mutex);
    Statement& s = statement(kRunChanges);
    const auto reset = qScopeGuard([&s] { finish(s); });
    if (!run(s, {{QStringLiteral(":changes_applied"), changes}, {QStringLiteral(":run_id"), runId}})) {
        qWarning().noquote() << "Failed to record reconciliation changes:" << errorText(s);
        return false;
    }
    return true;
}

// The parameter hides the static errorText, which is why the statement's error is fetched through
// the qualified name below.
bool WalletDatabase::failReconciliation(const QString& runId, const QString& errorText)
{
    QMutexLocker lock(&mutex);
    Statement& s = statement(kFailRun);
    const auto reset = qScopeGuard([&s] { finish(s); });
    if (!run(s, {{QStringLiteral(":completed_at"), QVariant::fromValue<qint64>(getCurrentTimestamp())},
                 {QStringLiteral(":error_msg"), errorText},
                 {QStringLiteral(":run_id"), runId}})) {
        qWarning().noquote() << "Failed to mark reconciliation as failed:" << WalletDatabase::errorText(s);
        return false;
    }
    qCDebug(defaultLog).noquote() << "Failed reconciliation run:" << runId << "error:" << errorText;
    return true;
}
