/*
 * Connects the wallet screens to the Python runtime: most operations are one blocking call through
 * the backend bridge, whose answer's "ok" member decides success and whose error text lands in
 * lastError and the error signal. Opening a store makes sure a canonical wallets.json exists and
 * initialises it in the runtime. An unreadable store is saved to a backup and recovered, and the
 * previous state comes back when initialisation or listing fails. The lock state decides whether
 * the account list is filled and balances are polled, and a single-shot timer re-locks after idle
 * minutes. The engine's mutex guards lastError and is lent to the bridge for its settings, so the
 * bridge's setters and calls must run while this file does not hold it.
 */
#include "wallet/WalletEngine.h"

#include "rpc/BoundedText.h"
#include "rpc/RpcSettings.h"
#include "rpc/VelmoraRpcClient.h"
#include "wallet/AtomicFileWriter.h"
#include "wallet/PrivateDirectory.h"
#include "wallet/VelmoraWalletBackend.h"
#include "wallet/WalletSecuritySettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QSet>

#include <algorithm>
#include <limits>

namespace {

// Time-outs in milliseconds bound only the wait for each runtime child: a minute for store,
// account and ordinary queries, two minutes for key generation and imports, half a minute for
// short lookups, and three minutes for transfers and contract writes.
constexpr int kStoreTimeoutMs = 60000;
constexpr int kCreateTimeoutMs = 120000;
constexpr int kImportTimeoutMs = 120000;
constexpr int kAccountTimeoutMs = 60000;
constexpr int kQueryTimeoutMs = 60000;
constexpr int kShortQueryTimeoutMs = 30000;
constexpr int kSubmitTimeoutMs = 180000;

// Given to the backup copy of an unreadable store, which may hold keys.
const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The runtime's messages for a wallets file it cannot read; any of them,
// in any letter case, starts the recovery.
const char* const kUnreadableStorePhrases[] = {
    "failed to parse wallet store", "failed to parse wallet file", "invalid json",
    "unsupported wallets.json",     "wallets must be a list",
};

bool isUnreadableStoreError(const QString& text)
{
    const QString lower = text.toLower();
    for (const char* phrase : kUnreadableStorePhrases) {
        if (lower.contains(QLatin1String(phrase)))
            return true;
    }
    return false;
}

// The bytes of an empty version-2 store: both stamps are the same UTC time, there is no default
// wallet and the wallet list is empty, indented, with a final newline.
QByteArray canonicalWalletStore(const QDateTime& nowUtc)
{
    const QString stamp = nowUtc.toUTC().toString(Qt::ISODate);
    QJsonObject store;
    store.insert(QStringLiteral("created_at"), stamp);
    store.insert(QStringLiteral("default"), QJsonValue::Null);
    store.insert(QStringLiteral("format"), QStringLiteral("velmora.wallets"));
    store.insert(QStringLiteral("updated_at"), stamp);
    store.insert(QStringLiteral("version"), 2);
    store.insert(QStringLiteral("wallets"), QJsonArray());
    QByteArray text = QJsonDocument(store).toJson(QJsonDocument::Indented);
    if (!text.endsWith('\n'))
        text.append('\n');
    return text;
}

// The store's own name with a leading dot and ".tmp", in the store's folder: "wallets.json" gives
// ".wallets.json.tmp" beside it.
QString storeTempPath(const QFileInfo& store)
{
    return store.absoluteDir().filePath(QLatin1Char('.') + store.fileName() + QStringLiteral(".tmp"));
}

// Writes the empty canonical wallets file. Without `force` an existing file
// is left alone, so an ordinary open never rewrites the user's store.
bool writeCanonicalWalletStore(const QString& path, bool force, const QDateTime& nowUtc, QString* error)
{
    const QFileInfo info(path);
    const QString directory = info.absolutePath();
    if (!PrivateDirectory::make(directory)) {
        *error = WalletEngine::tr("Failed to create wallet data directory: %1").arg(directory);
        return false;
    }
    if (info.exists() && !force)
        return true;

    // The store will hold key material once the runtime writes to it: the
    // file is owner-only from creation, and a link planted at the path (even
    // a dangling one) is replaced rather than followed.
    const AtomicFileWriter::Result written = AtomicFileWriter::replace(
        info.absoluteFilePath(), storeTempPath(info), canonicalWalletStore(nowUtc), AtomicFileWriter::SyncFailure::Abort);
    if (written.ok)
        return true;
    // The steps after the write share one message, as the bytes were written but could not be put
    // in place.
    switch (written.failedStep) {
    case AtomicFileWriter::Step::Create:
        *error = WalletEngine::tr("Failed to create wallets.json: %1").arg(written.errorString);
        break;
    case AtomicFileWriter::Step::Write:
        *error = WalletEngine::tr("Failed to write wallets.json: %1").arg(written.errorString);
        break;
    case AtomicFileWriter::Step::Sync:
    case AtomicFileWriter::Step::Close:
    case AtomicFileWriter::Step::Rename:
        *error = WalletEngine::tr("Failed to finalize wallets.json: %1").arg(written.errorString);
        break;
    }
    return false;
}

// Any non-string value, numbers included, gives the fallback, so a mistyped field reads as empty
// rather than as its numeric text.
QString stringOr(const QJsonValue& value, const QString& fallback = QString())
{
    return value.isString() ? value.toString() : fallback;
}

} // namespace

// Everything openStore changes, the bridge's wallet file included, so a failed open can put the
// engine back exactly as it was.
struct WalletEngine::StoreSnapshot
{
    QString bridgeWalletFile;
    QString walletFilePath;
    QString walletDir;
    QString addressBookPath;
    bool loaded = false;
    bool locked = true;
    QList<WalletAccount> accounts;
};

WalletEngine::WalletEngine(VelmoraRpcClient* rpcClient, QObject* parent)
    : QObject(parent)
    , client(rpcClient)
    , backend(new VelmoraWalletBackend(&mutex, this))
    , addressBook(new AddressBook(this))
    , balanceTracker(new BalanceTracker(rpcClient, this))
    , autoLockTimer(this)
{
    autoLockTimer.setObjectName(QStringLiteral("autoLockTimer"));
    autoLockTimer.setSingleShot(true);
    connect(&autoLockTimer, &QTimer::timeout, this, &WalletEngine::handleAutoLock);

    connect(addressBook, &AddressBook::contactAdded, this, &WalletEngine::contactAdded);
    connect(addressBook, &AddressBook::contactUpdated, this, &WalletEngine::contactUpdated);
    connect(addressBook, &AddressBook::contactRemoved, this, &WalletEngine::contactRemoved);
    connect(balanceTracker, &BalanceTracker::balanceUpdated, this, &WalletEngine::balanceUpdated);
    connect(balanceTracker, &BalanceTracker::syncStatusChanged, this, &WalletEngine::syncStatusChanged);
    connect(balanceTracker, &BalanceTracker::error, this, &WalletEngine::error);

    // Without a client the bridge keeps an empty RPC URL until setRpcEndpoint is called; with one,
    // an empty endpoint is replaced by the canonical URL, which is then also set on the client.
    if (client) {
        const QString current = client->endpoint.toString().trimmed();
        setRpcEndpoint(current.isEmpty() ? RpcSettings::canonicalRpcUrl() : current);
    }
}

WalletEngine::~WalletEngine()
{
    // Polling is stopped first, while the engine and its signal connections still exist.
    balanceTracker->stopTracking();
}

// ---------------------------------------------------------------------------
// Settings that reach the bridge

// The bridge guards its three settings with the engine's `mutex` itself
// (handed over at construction), so these must run without holding it.
void WalletEngine::setRpcEndpoint(const QString& url)
{
    // The client is told only of a real change, so repeating the current URL makes no setEndpoint
    // call; the bridge is always updated.
    if (client && client->endpoint.toString() != url)
        client->setEndpoint(url);
    backend->setRpcUrl(url);
}

void WalletEngine::setExplorerUrl(const QString& url)
{
    backend->setExplorerUrl(url);
}

QString WalletEngine::bridgeWalletFile() const
{
    return backend->walletFile();
}

void WalletEngine::setBridgeWalletFile(const QString& path)
{
    backend->setWalletFile(path);
}

// ---------------------------------------------------------------------------
// Last error

void WalletEngine::fail(const QString& failure) const
{
    // May run on a pool thread: the text is stored under the mutex, and the lock is released
    // before the signal, as a directly connected slot that reads lastErrorText would otherwise
    // wait forever on the non-recursive mutex.
    const QString text = BoundedText::shown(failure);
    {
        QMutexLocker lock(&mutex);
        lastError = text;
    }
    // error() is a non-const signal, so this const method casts to emit it; no member changes
    // here.
    Q_EMIT const_cast<WalletEngine*>(this)->error(text);
}

void WalletEngine::clearLastError() const
{
    QMutexLocker lock(&mutex);
    lastError.clear();
}

QString WalletEngine::lastErrorText() const
{
    QMutexLocker lock(&mutex);
    return lastError;
}

bool WalletEngine::guardLoaded() const
{
    if (loaded)
        return true;
    fail(tr("No wallet store is loaded."));
    return false;
}

bool WalletEngine::guardUnlocked() const
{
    if (!locked)
        return true;
    fail(tr("Wallet store is locked."));
    return false;
}

QJsonObject WalletEngine::backendResult(const QString& op, const QJsonObject& args, int timeoutMs) const
{
    return runBackend(op, args, timeoutMs, nullptr);
}

// The text handed back through `errorText` is copied in the same locked
// section that stores it, so a caller on a pool thread gets the failure of
// its own call even when another operation writes `lastError` right after.
QJsonObject WalletEngine::runBackend(const QString& op, const QJsonObject& args, int timeoutMs,
                                     QString* errorText, VelmoraWalletBackend::Reply* reply) const
{
    // The bridge is called without holding the mutex: it takes that mutex itself to copy its
    // settings, and the child may run for the whole time-out.
    const VelmoraWalletBackend::Reply exchanged = backend->exchange(op, args, timeoutMs);
    if (reply)
        *reply = exchanged;
    const QJsonObject& answer = exchanged.answer;
    // Success is "ok" being true; a missing or non-boolean "ok" counts as failure, and every local
    // failure's errorResponse carries false.
    if (answer.value(QStringLiteral("ok")).toBool()) {
        QMutexLocker lock(&mutex);
        lastError.clear();
        if (errorText)
            errorText->clear();
        return answer;
    }

    // Every failure leaves a text, also when the runtime's is empty: a
    // caller tells a failed check from a verdict by it.
    const QJsonObject failure = answer.value(QStringLiteral("error")).toObject();
    QString message = stringOr(failure.value(QStringLiteral("message")));
    if (message.trimmed().isEmpty())
        message = tr("Wallet backend operation failed.");
    const QString details = failure.value(QStringLiteral("details")).toString().trimmed();
    // For example message "Transfer failed" with details "insufficient funds" gives the message, a
    // blank line, then "Details: insufficient funds"; details already inside the message are not
    // repeated.
    const QString text = BoundedText::shown(
        (!details.isEmpty() && !message.contains(details)) ? QStringLiteral("%1\n\nDetails: %2").arg(message, details)
                                                           : message);
    {
        QMutexLocker lock(&mutex);
        lastError = text;
        if (errorText)
            *errorText = text;
    }
    Q_EMIT const_cast<WalletEngine*>(this)->error(text);
    // The answer goes back unchanged, so callers can still read its error object.
    return answer;
}

// ---------------------------------------------------------------------------
// Account list

WalletAccount WalletEngine::walletFromJson(const QJsonObject& wallet) const
{
    WalletAccount account;
    const QJsonValue id = wallet.value(QStringLiteral("wallet_id"));
    // The id is wallet_id when that is a string, else the address, so an entry without an id is
    // still keyed and compared in reloadAccounts.
    account.accountId = id.isString() ? id.toString() : stringOr(wallet.value(QStringLiteral("address")));
    account.label = stringOr(wallet.value(QStringLiteral("label")));
    account.address = stringOr(wallet.value(QStringLiteral("address")));
    const QJsonValue algId = wallet.value(QStringLiteral("algorithm_id"));
    // A non-numeric algorithm_id gives 0 rather than the class default.
    account.algId = algId.isDouble() ? algId.toInt(0) : 0;
    account.algName = stringOr(wallet.value(QStringLiteral("algorithm")));
    account.publicKey = QByteArray::fromHex(stringOr(wallet.value(QStringLiteral("public_key_hex"))).toLatin1());
    account.secretKey.clear();
    QDateTime created =
        QDateTime::fromString(stringOr(wallet.value(QStringLiteral("created_at"))), Qt::ISODate);
    // A missing or unreadable creation time becomes the current time, and last use is set to the
    // same value.
    if (!created.isValid())
        created = currentUtcTime();
    account.createdAt = created;
    account.lastUsedAt = created;
    const QJsonValue isDefault = wallet.value(QStringLiteral("is_default"));
    account.isDefault = isDefault.isBool() && isDefault.toBool();
    return account;
}

bool WalletEngine::reloadAccounts(bool emitChanges)
{
    // On a failed listing the accounts, lock state and balance polling are left as they were.
    const QJsonObject answer = backendResult(QStringLiteral("list_wallets"), QJsonObject(), kStoreTimeoutMs);
    if (!answer.value(QStringLiteral("ok")).toBool())
        return false;

    QList<WalletAccount> fresh;
    const QJsonArray wallets =
        answer.value(QStringLiteral("result")).toObject().value(QStringLiteral("wallets")).toArray();
    for (const QJsonValue& entry : wallets) {
        if (entry.isObject())
            fresh.append(walletFromJson(entry.toObject()));
    }

    // A locked store shows no accounts and polls no balances. The one change
    // allowed while locked (a wallets-file import) is checked by the listing
    // above, and its accounts appear when the store is unlocked.
    if (locked)
        return true;

    // Ids are compared, not records: an account whose id stays gets accountUpdated even when
    // nothing in it changed.
    QSet<QString> oldIds;
    for (const WalletAccount& account : std::as_const(accounts))
        oldIds.insert(account.accountId);
    accounts = fresh;

    if (emitChanges) {
        QSet<QString> newIds;
        for (const WalletAccount& account : std::as_const(accounts))
            newIds.insert(account.accountId);
        QStringList removed;
        for (const QString& id : std::as_const(oldIds)) {
            if (!newIds.contains(id))
                removed.append(id);
        }
        // Removals go out first, in sorted id order, then one added or updated signal per listed
        // account in the runtime's order; for example old {a, b} and new {b, c} give
        // accountRemoved(a), accountUpdated(b), accountAdded(c).
        std::sort(removed.begin(), removed.end());
        for (const QString& id : std::as_const(removed))
            Q_EMIT accountRemoved(id);
        for (const WalletAccount& account : fresh) {
            if (oldIds.contains(account.accountId))
                Q_EMIT accountUpdated(account);
            else
                Q_EMIT accountAdded(account);
        }
    }

    // Polling restarts with the new address list after every successful unlocked reload, also when
    // emitChanges is false.
    startBalanceTracking();
    return true;
}

void WalletEngine::startBalanceTracking()
{
    QList<QString> addresses;
    for (const WalletAccount& account : std::as_const(accounts)) {
        if (!account.address.isEmpty())
            addresses.append(account.address);
    }
    // With no addresses polling stops rather than starting on an empty list.
    if (addresses.isEmpty())
        balanceTracker->stopTracking();
    else
        balanceTracker->startTracking(addresses);
}

void WalletEngine::stopBalanceTracking()
{
    balanceTracker->stopTracking();
}

QString WalletEngine::algorithmNameForId(int algId) const
{
    // The same identifiers as WalletAccount's constants; any other value, 0 and 4099 included, is
    // sent as "ml_dsa_65".
    switch (algId) {
    case 4097:
        return QStringLiteral("dilithium3");
    case 4098:
        return QStringLiteral("sphincs_shake_128s");
    default:
        return QStringLiteral("ml_dsa_65");
    }
}

// ---------------------------------------------------------------------------
// Opening and recovery

QDateTime WalletEngine::currentUtcTime() const
{
    // Every timestamp in this file comes from here, which keeps store stamps, backup names and
    // fallback account times in UTC.
    return QDateTime::currentDateTimeUtc();
}

WalletEngine::StoreSnapshot WalletEngine::takeSnapshot() const
{
    StoreSnapshot snapshot;
    snapshot.bridgeWalletFile = bridgeWalletFile();
    snapshot.walletFilePath = walletFilePath;
    snapshot.walletDir = walletDir;
    snapshot.addressBookPath = addressBookPath;
    snapshot.loaded = loaded;
    snapshot.locked = locked;
    snapshot.accounts = accounts;
    return snapshot;
}

void WalletEngine::restoreSnapshot(const StoreSnapshot& snapshot)
{
    setBridgeWalletFile(snapshot.bridgeWalletFile);
    walletFilePath = snapshot.walletFilePath;
    walletDir = snapshot.walletDir;
    addressBookPath = snapshot.addressBookPath;
    loaded = snapshot.loaded;
    locked = snapshot.locked;
    accounts = snapshot.accounts;
}

bool WalletEngine::openWallet(const QString& path)
{
    return openStore(path, true);
}

bool WalletEngine::openStore(const QString& path, bool recoverUnreadable)
{
    const QFileInfo info(path);
    // Relative paths are resolved against the working directory once, so the bridge, the snapshot
    // and the address book all get the same absolute path.
    const QString filePath = info.absoluteFilePath();
    const QString directory = info.absolutePath();
    const QString bookPath = QDir(directory).filePath(QStringLiteral("address_book.json"));

    QString writeError;
    // Done before the interpreter check, so the message below can point at a store file that
    // exists.
    if (!writeCanonicalWalletStore(filePath, false, currentUtcTime(), &writeError)) {
        fail(writeError);
        return false;
    }

    // Searched afresh; when nothing is found, the only change so far is the empty store just
    // written.
    if (VelmoraWalletBackend::findPythonInterpreter().trimmed().isEmpty()) {
        fail(tr("Bundled Python runtime was not found for the Velmora wallet backend.\n\n"
                "The canonical wallets.json store exists at:\n%1\n\n"
                "Reinstall the wallet package, or set VELMORA_WALLET_PYTHON to a valid Python 3.10+ "
                "interpreter.")
                 .arg(filePath));
        return false;
    }

    // Taken just before the first change to engine state, so each failure below restores the
    // engine and the bridge's wallet file as they were.
    const StoreSnapshot snapshot = takeSnapshot();
    setBridgeWalletFile(filePath);

    QString firstError;
    bool initialised = runBackend(QStringLiteral("init_store"), QJsonObject(), kStoreTimeoutMs, &firstError)
                           .value(QStringLiteral("ok"))
                           .toBool();
    // Recovery runs only when the caller allows it and the runtime's text names an unreadable
    // file; a time-out or any other failure leaves the file alone.
    if (!initialised && recoverUnreadable && isUnreadableStoreError(firstError))
        initialised = recoverUnreadableStore(filePath, firstError);
    if (!initialised) {
        restoreSnapshot(snapshot);
        return false;
    }

    walletFilePath = filePath;
    walletDir = directory;
    addressBookPath = bookPath;
    loaded = true;
    // Marked unlocked for the listing so reloadAccounts fills the accounts; emitChanges is false,
    // so no add or remove signals go out while opening.
    locked = false;
    if (!reloadAccounts(false)) {
        restoreSnapshot(snapshot);
        return false;
    }

    // A bad address book is reported but does not fail the open.
    if (!addressBook->load(addressBookPath))
        Q_EMIT error(tr("Failed to load address book."));

    // Clears the text left by a first init_store that needed recovery, since the open as a whole
    // succeeded.
    clearLastError();

    // With encryption on, the store opens locked: the listing only proved it readable, and its
    // accounts are dropped until unlockWallet checks the password.
    if (WalletSecuritySettings::walletEncryptionEnabled()) {
        balanceTracker->stopTracking();
        accounts.clear();
        locked = true;
        Q_EMIT walletLocked();
    } else {
        Q_EMIT walletUnlocked();
        armAutoLock();
    }
    return true;
}

// Saves the unreadable file as a copy, replaces it with a fresh canonical
// store and initialises again. The composite texts are stored without a
// further `error`: each failed attempt has already emitted its own.
bool WalletEngine::recoverUnreadableStore(const QString& filePath, const QString& firstError)
{
    const QFileInfo info(filePath);
    QString failure;
    QString backupPath;

    // A store that is gone cannot be backed up, and nothing is written.
    if (!info.exists()) {
        failure = tr("Wallet store does not exist: %1").arg(filePath);
    } else {
        // The backup is "<name>.corrupt.<UTC stamp>.bak" beside the store; when that name is
        // already taken within the same second, a millisecond suffix is added before ".bak".
        const QString base = QStringLiteral("%1.corrupt.%2").arg(info.fileName(),
                                                                 currentUtcTime().toString(QStringLiteral("yyyyMMddTHHmmssZ")));
        backupPath = info.dir().filePath(base + QStringLiteral(".bak"));
        if (QFileInfo::exists(backupPath)) {
            backupPath = info.dir().filePath(
                QStringLiteral("%1-%2.bak").arg(base, currentUtcTime().toString(QStringLiteral("zzz"))));
        }
        QFile source(filePath);
        // When the copy fails, the unreadable file stays in place untouched.
        if (!source.copy(backupPath)) {
            failure = tr("Failed to back up wallet store to %1: %2").arg(backupPath, source.errorString());
        } else {
            QFile::setPermissions(backupPath, kOwnerOnly);
            QString writeError;
            // Forced write: the unreadable store is replaced only after its copy exists.
            if (!writeCanonicalWalletStore(filePath, true, currentUtcTime(), &writeError))
                failure = writeError;
        }
    }

    if (!failure.isEmpty()) {
        QMutexLocker lock(&mutex);
        // firstError leads the text, so the user still sees why the runtime refused the file.
        lastError = BoundedText::shown(QStringLiteral("%1\n\nAutomatic recovery failed: %2").arg(firstError, failure));
        return false;
    }

    QString secondError;
    // The second attempt gets no further recovery; if it fails, its text comes with the backup
    // path so the old bytes can be found.
    if (runBackend(QStringLiteral("init_store"), QJsonObject(), kStoreTimeoutMs, &secondError)
            .value(QStringLiteral("ok"))
            .toBool())
        return true;

    QMutexLocker lock(&mutex);
    lastError = BoundedText::shown(tr("Recovered unreadable wallets.json to a fresh store, but backend "
                                      "initialization still failed.\nBackup saved at: %1\n\n%2")
                                       .arg(backupPath, secondError));
    return false;
}

// An import's file is never "recovered": that would move the keys just
// imported aside and open an empty store in their place. When the runtime
// cannot open it, the file the import replaced comes back from its backup
// and the store that was open before is opened again.
bool WalletEngine::reopenAfterImport(const QString& path, const QString& backupPath)
{
    // Read before the attempt, so the store that was open before the import can be reopened.
    const bool wasLoaded = loaded;
    const QString previousPath = walletFilePath;
    if (openStore(path, false))
        return true;
    // The open's failure text is kept now, as the restore and reopen below overwrite lastError.
    const QString reason = lastErrorText();
    // Without a backup there is nothing to put back, and the failed open's text stays as the
    // error.
    if (backupPath.isEmpty())
        return false;

    QString restoreError;
    QFile backup(backupPath);
    if (!backup.open(QIODevice::ReadOnly)) {
        restoreError = backup.errorString();
    } else {
        // A failed read writes nothing and reports the backup path instead, so no partial bytes
        // reach the store.
        const QByteArray bytes = backup.readAll();
        if (backup.error() != QFileDevice::NoError) {
            restoreError = backup.errorString();
        } else {
            const QFileInfo target(path);
            // The backup goes back through the same atomic replace used for a fresh store.
            const AtomicFileWriter::Result written = AtomicFileWriter::replace(
                target.absoluteFilePath(), storeTempPath(target), bytes, AtomicFileWriter::SyncFailure::Abort);
            if (!written.ok)
                restoreError = written.errorString;
        }
    }

    QString text;
    if (!restoreError.isEmpty()) {
        text = tr("%1\n\nThe previous wallets.json could not be restored (%2); its backup is kept at:\n%3")
                   .arg(reason, restoreError, backupPath);
    } else {
        text = tr("%1\n\nThe previous wallets.json was restored from the backup:\n%2").arg(reason, backupPath);
        // The previous store is reopened only when one was loaded, again without recovery; a
        // failure there is appended and does not replace the import's reason.
        if (wasLoaded && !openStore(previousPath, false))
            text += tr("\n\nReopening it failed: %1").arg(lastErrorText());
    }
    QMutexLocker lock(&mutex);
    lastError = BoundedText::shown(text);
    return false;
}

bool WalletEngine::isLoaded() const
{
    return loaded;
}

bool WalletEngine::createWallet(const QString& unused, const QString& directory)
{
    Q_UNUSED(unused);
    // The directory is made first; a wallets.json already in it is opened as it is.
    if (!PrivateDirectory::make(directory)) {
        fail(tr("Failed to create wallet data directory."));
        return false;
    }
    return openWallet(QDir(directory).filePath(QStringLiteral("wallets.json")));
}

// ---------------------------------------------------------------------------
// Lock state

void WalletEngine::lockWallet()
{
    // Locking twice does nothing, so a second walletLocked signal never goes out.
    if (locked)
        return;
    balanceTracker->stopTracking();
    // The account copies go with the lock, so listAccounts and getAccount give nothing while
    // locked.
    accounts.clear();
    locked = true;
    Q_EMIT walletLocked();
}

void WalletEngine::handleAutoLock()
{
    lockWallet();
}

bool WalletEngine::unlockWallet(const QString& password)
{
    if (!loaded) {
        fail(tr("No wallet store is loaded."));
        return false;
    }
    if (!locked) {
        clearLastError();
        return true;
    }
    // Without encryption any password unlocks; with it, the transfer password is what is checked.
    if (WalletSecuritySettings::walletEncryptionEnabled() && !WalletSecuritySettings::verifyTransferPassword(password)) {
        fail(tr("Wallet password is incorrect."));
        return false;
    }
    locked = false;
    // A failed listing re-locks and leaves the runtime's error in lastError.
    if (!reloadAccounts(false)) {
        locked = true;
        return false;
    }
    clearLastError();
    Q_EMIT walletUnlocked();
    armAutoLock();
    return true;
}

// Starts the auto-lock delay, or stops the timer when there is none. Large
// minute counts are capped at what the timer can hold instead of wrapping
// into a negative or tiny interval.
void WalletEngine::armAutoLock()
{
    // A non-positive delay or a locked store stops the timer; the timer is single-shot, so each
    // call restarts the full delay.
    if (autoLockMinutes <= 0 || locked) {
        autoLockTimer.stop();
        return;
    }
    const qint64 ms = qint64(autoLockMinutes) * 60000;
    // For example 30 minutes gives 1 800 000 ms, while 40 000 minutes gives 2 400 000 000 ms,
    // above 2 147 483 647, so the timer gets that maximum, about 24.8 days.
    autoLockTimer.start(int(std::min<qint64>(ms, std::numeric_limits<int>::max())));
}

void WalletEngine::setAutoLockTimeout(int minutes)
{
    // Negative counts are taken as 0, which turns auto-lock off.
    autoLockMinutes = std::max(0, minutes);
    armAutoLock();
}

void WalletEngine::resetAutoLock()
{
    armAutoLock();
}

bool WalletEngine::changePassword(const QString& currentPassword, const QString& newPassword)
{
    // The length check comes first, so a short new password is refused before the current one is
    // checked.
    if (newPassword.size() < WalletSecuritySettings::MinimumPasswordLength) {
        fail(tr("Password must be at least %1 characters.").arg(WalletSecuritySettings::MinimumPasswordLength));
        return false;
    }
    // The current password is checked only when one is set, so setting the first password needs
    // none.
    if (WalletSecuritySettings::hasTransferPassword()
        && !WalletSecuritySettings::verifyTransferPassword(currentPassword)) {
        fail(tr("Current password is incorrect."));
        return false;
    }
    if (!WalletSecuritySettings::setTransferPassword(newPassword)) {
        fail(tr("Failed to update wallet password."));
        return false;
    }
    clearLastError();
    return true;
}

// ---------------------------------------------------------------------------
// Accounts

QJsonArray WalletEngine::supportedAlgorithms() const
{
    // An empty array comes back both when the runtime fails and when it lists nothing; lastError
    // tells the two apart.
    const QJsonObject answer = backendResult(QStringLiteral("supported_algorithms"), QJsonObject(), kQueryTimeoutMs);
    if (!answer.value(QStringLiteral("ok")).toBool())
        return QJsonArray();
    return answer.value(QStringLiteral("result")).toObject().value(QStringLiteral("algorithms")).toArray();
}

WalletAccount WalletEngine::createAccount(const QString& label, int algId)
{
    // Any failure returns an empty record, with an empty accountId.
    if (!guardLoaded() || !guardUnlocked())
        return WalletAccount();
    const QJsonObject args{
        {QStringLiteral("label"), label},
        {QStringLiteral("algorithm"), algorithmNameForId(algId)},
    };
    const QJsonObject answer = backendResult(QStringLiteral("create_wallet"), args, kCreateTimeoutMs);
    if (!answer.value(QStringLiteral("ok")).toBool())
        return WalletAccount();
    // The reload emits accountAdded for the new account; the record returned is built from the
    // create answer, so it does not depend on the reload succeeding.
    reloadAccounts(true);
    return walletFromJson(answer.value(QStringLiteral("result")).toObject().value(QStringLiteral("wallet")).toObject());
}

bool WalletEngine::importWalletsFile(const QString& path, bool merge)
{
    // No loaded or unlocked guard: an import may run while locked, and its accounts then appear at
    // unlock.
    const QJsonObject args{
        {QStringLiteral("source_file"), path},
        {QStringLiteral("mode"), merge ? QStringLiteral("merge") : QStringLiteral("replace")},
    };
    if (!backendResult(QStringLiteral("import_wallets"), args, kImportTimeoutMs).value(QStringLiteral("ok")).toBool())
        return false;
    return reloadAccounts(true);
}

bool WalletEngine::removeAccount(const QString& accountId)
{
    if (!guardUnlocked())
        return false;
    const QJsonObject args{{QStringLiteral("wallet_id"), accountId}};
    if (!backendResult(QStringLiteral("remove_wallet"), args, kAccountTimeoutMs).value(QStringLiteral("ok")).toBool())
        return false;
    return reloadAccounts(true);
}

bool WalletEngine::renameAccount(const QString& accountId, const QString& label)
{
    if (!guardUnlocked())
        return false;
    const QJsonObject args{{QStringLiteral("wallet_id"), accountId}, {QStringLiteral("label"), label}};
    if (!backendResult(QStringLiteral("rename_wallet"), args, kAccountTimeoutMs).value(QStringLiteral("ok")).toBool())
        return false;
    return reloadAccounts(true);
}

WalletAccount WalletEngine::setDefaultAccount(const QString& accountId)
{
    if (!guardUnlocked())
        return WalletAccount();
    const QJsonObject args{{QStringLiteral("wallet_id"), accountId}};
    const QJsonObject answer = backendResult(QStringLiteral("set_default"), args, kAccountTimeoutMs);
    if (!answer.value(QStringLiteral("ok")).toBool())
        return WalletAccount();
    // As in createAccount, the returned record comes from the answer, carrying the runtime's
    // is_default flag.
    reloadAccounts(true);
    return walletFromJson(answer.value(QStringLiteral("result")).toObject().value(QStringLiteral("wallet")).toObject());
}

QJsonObject WalletEngine::exportPublicInfo(const QString& accountId) const
{
    // No lock guard: only public information leaves the runtime here.
    const QJsonObject args{{QStringLiteral("wallet_id"), accountId}};
    const QJsonObject answer = backendResult(QStringLiteral("export_public"), args, kAccountTimeoutMs);
    if (!answer.value(QStringLiteral("ok")).toBool())
        return QJsonObject();
    return answer.value(QStringLiteral("result")).toObject().value(QStringLiteral("wallet")).toObject();
}

// Secret material leaves the runtime only while the store is unlocked: the
// lock is what stands behind the transfer password.
bool WalletEngine::exportSecretMaterial(const QString& accountId, const QString& destination)
{
    if (!guardUnlocked())
        return false;
    const QJsonObject args{{QStringLiteral("wallet_id"), accountId}, {QStringLiteral("destination"), destination}};
    return backendResult(QStringLiteral("export_secret"), args, kAccountTimeoutMs).value(QStringLiteral("ok")).toBool();
}

QList<WalletAccount> WalletEngine::listAccounts() const
{
    // Empty while locked and before any open.
    return accounts;
}

WalletAccount WalletEngine::getAccount(const QString& accountId) const
{
    for (const WalletAccount& account : accounts) {
        if (account.accountId == accountId)
            return account;
    }
    // An unknown id gives an empty record, told apart by its empty accountId.
    return WalletAccount();
}

WalletAccount WalletEngine::importAccount(const QJsonObject& account)
{
    Q_UNUSED(account);
    fail(tr("Single-account import is not supported; import a canonical wallets.json file instead."));
    return WalletAccount();
}

// ---------------------------------------------------------------------------
// Contacts

bool WalletEngine::validateAddress(const QString& address, QString* errorText) const
{
    const QJsonObject args{{QStringLiteral("address"), address}};
    const QJsonObject answer =
        runBackend(QStringLiteral("validate_address"), args, kQueryTimeoutMs, errorText);
    // A failed check returns false with errorText filled, as runBackend always leaves a text; a
    // verdict of invalid returns false with errorText emptied, which is how contactAddressRefusal
    // tells the two apart.
    if (!answer.value(QStringLiteral("ok")).toBool())
        return false;
    const QJsonValue valid = answer.value(QStringLiteral("result")).toObject().value(QStringLiteral("valid"));
    if (!valid.isBool()) {
        // A success without a verdict says nothing of the address.
        const QString text = tr("The Velmora wallet backend returned an invalid response.");
        fail(text);
        if (errorText)
            *errorText = text;
        return false;
    }
    return valid.toBool();
}

// Only the runtime's verdict makes an address invalid; a check that gave
// none refuses the contact with its reason, so the user can try again.
QString WalletEngine::contactAddressRefusal(const QString& checkFailure)
{
    // An empty reason means the runtime judged the address invalid; any other text comes from a
    // check that gave no verdict.
    const QString reason = checkFailure.trimmed();
    if (reason.isEmpty())
        return tr("Invalid Velmora address.");
    return tr("The address could not be checked: %1").arg(reason);
}

bool WalletEngine::contactAddressAccepted(const QString& address)
{
    QString checkFailure;
    if (validateAddress(address, &checkFailure))
        return true;
    fail(contactAddressRefusal(checkFailure));
    return false;
}

bool WalletEngine::addContact(const QString& label, const QString& address, const QString& note)
{
    if (!contactAddressAccepted(address))
        return false;
    return bookOutcome(addressBook->addContact(label, address, note));
}

bool WalletEngine::updateContact(const QString& address, const QString& label, const QString& note)
{
    if (!contactAddressAccepted(address))
        return false;
    return bookOutcome(addressBook->updateContact(address, label, note));
}

bool WalletEngine::removeContact(const QString& address)
{
    // Removal needs no address check.
    return bookOutcome(addressBook->removeContact(address));
}

// The book's reason for a refused or unsaved change becomes the engine's
// failure, so the screens can say why.
bool WalletEngine::bookOutcome(bool done)
{
    if (done)
        return true;
    const QString reason = addressBook->errorString();
    // A refusal without a reason clears any older error, so the screens do not show a stale one.
    if (reason.isEmpty())
        clearLastError();
    else
        fail(reason);
    return false;
}

QList<Contact> WalletEngine::listContacts(const QString& filter) const
{
    return addressBook->listContacts(filter);
}

AddressBook::ImportResult WalletEngine::importContactsFile(const QString& path, bool replace)
{
    // Each imported address is checked with validateAddress, one runtime call per address.
    return addressBook->importFromFile(path, replace, [this](const QString& address) { return validateAddress(address); });
}

AddressBook::ExportResult WalletEngine::exportContactsFile(const QString& path) const
{
    return addressBook->exportToFile(path);
}

// ---------------------------------------------------------------------------
// Balances

QMap<QString, Balance> WalletEngine::getBalances() const
{
    return balanceTracker->getBalances();
}

Balance WalletEngine::getBalance(const QString& address) const
{
    return balanceTracker->getBalance(address);
}

void WalletEngine::refreshBalances()
{
    // Nothing is polled while locked; otherwise tracking restarts with the current addresses
    // before an immediate refresh.
    if (locked)
        return;
    startBalanceTracking();
    balanceTracker->refresh();
}

// ---------------------------------------------------------------------------
// Transfers, history and contracts

namespace {

// An empty object for any failure; a success without a result object is empty too, so callers use
// errorText or the reply to tell them apart.
QJsonObject resultOrEmpty(const QJsonObject& answer)
{
    if (!answer.value(QStringLiteral("ok")).toBool())
        return QJsonObject();
    return answer.value(QStringLiteral("result")).toObject();
}

} // namespace

// The reply carries the failure kind: after TimedOut or AnswerTooLarge the transaction may have
// been sent even though the answer is an error.
QJsonObject WalletEngine::submitTransaction(const QJsonObject& request, QString* errorText,
                                            VelmoraWalletBackend::Reply* reply)
{
    return resultOrEmpty(
        runBackend(QStringLiteral("send_transaction"), request, kSubmitTimeoutMs, errorText, reply));
}

QJsonObject WalletEngine::transactionDetails(const QString& hash, QString* errorText) const
{
    const QJsonObject args{{QStringLiteral("tx_hash"), hash}};
    return resultOrEmpty(runBackend(QStringLiteral("transaction_details"), args, kShortQueryTimeoutMs, errorText));
}

QJsonObject WalletEngine::fetchTransactionHistory(const QJsonObject& query, QString* errorText) const
{
    return resultOrEmpty(runBackend(QStringLiteral("fetch_history"), query, kQueryTimeoutMs, errorText));
}

QJsonObject WalletEngine::contractRead(const QJsonObject& query, QString* errorText) const
{
    return resultOrEmpty(runBackend(QStringLiteral("contract_read"), query, kQueryTimeoutMs, errorText));
}

QJsonObject WalletEngine::rawContractRead(const QJsonObject& query, QString* errorText) const
{
    return resultOrEmpty(runBackend(QStringLiteral("raw_contract_read"), query, kQueryTimeoutMs, errorText));
}

QJsonObject WalletEngine::previewContractCall(const QJsonObject& query) const
{
    return resultOrEmpty(backendResult(QStringLiteral("preview_contract_call"), query, kShortQueryTimeoutMs));
}

// As with submitTransaction, the reply lets the caller tell a stopped runtime, which may have
// written, from the runtime's own refusal.
QJsonObject WalletEngine::contractWrite(const QJsonObject& request, QString* errorText,
                                        VelmoraWalletBackend::Reply* reply)
{
    return resultOrEmpty(
        runBackend(QStringLiteral("contract_write"), request, kSubmitTimeoutMs, errorText, reply));
}

QJsonObject WalletEngine::transactionStatus(const QString& hash) const
{
    const QJsonObject args{{QStringLiteral("tx_hash"), hash}};
    return resultOrEmpty(backendResult(QStringLiteral("transaction_status"), args, kShortQueryTimeoutMs));
}

QByteArray WalletEngine::signTransaction(const QJsonObject& transaction, const QString& accountId)
{
    Q_UNUSED(transaction);
    Q_UNUSED(accountId);
    fail(tr("Direct transaction signing is not exposed; use the canonical send flow."));
    return QByteArray();
}
