#pragma once

#include "rpc/BalanceTracker.h"
#include "wallet/AddressBook.h"
#include "wallet/VelmoraWalletBackend.h"
#include "wallet/WalletAccount.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>

class VelmoraRpcClient;

// The one door through which the screens reach the wallet store: accounts,
// lock state, contacts, balances, transfers, history and contracts. Key
// custody and the wallets file's contents belong to the runtime; the engine
// only starts its operations through the bridge and keeps what the screens
// need between them.
//
// Threads: everything runs on the main thread except submitTransaction,
// transactionDetails, fetchTransactionHistory, contractRead, rawContractRead
// and contractWrite, which screens run on the global pool and which hand
// back their own failure through an `errorText` out-parameter. Those touch
// only the last-error text and the bridge. `error` may therefore be emitted
// on a pool thread: connect to it with automatic or queued connections.
class WalletEngine : public QObject
{
    Q_OBJECT

public:
    explicit WalletEngine(VelmoraRpcClient* client, QObject* parent = nullptr);
    ~WalletEngine() override;

    // Endpoint settings that reach every runtime request.
    void setRpcEndpoint(const QString& url);
    void setExplorerUrl(const QString& url);

    // Store and lock.
    bool openWallet(const QString& path);
    // Opens the store after a wallets-file import wrote `path`, without
    // recovery; on failure puts `backupPath` (when not empty) back over it
    // and reopens the store that was open before. lastErrorText() says what
    // failed and what was restored.
    bool reopenAfterImport(const QString& path, const QString& backupPath);
    bool isLoaded() const;
    // A copy of the last failure text, taken under the engine's lock; safe
    // from any thread. Screens show it trimmed.
    QString lastErrorText() const;
    void lockWallet();
    bool unlockWallet(const QString& password);
    void setAutoLockTimeout(int minutes);
    void resetAutoLock();
    bool changePassword(const QString& currentPassword, const QString& newPassword);
    bool createWallet(const QString& unused, const QString& directory);

    // Accounts.
    QJsonArray supportedAlgorithms() const;
    WalletAccount createAccount(const QString& label, int algId);
    bool importWalletsFile(const QString& path, bool merge);
    bool removeAccount(const QString& accountId);
    bool renameAccount(const QString& accountId, const QString& label);
    WalletAccount setDefaultAccount(const QString& accountId);
    QJsonObject exportPublicInfo(const QString& accountId) const;
    bool exportSecretMaterial(const QString& accountId, const QString& destination);
    QList<WalletAccount> listAccounts() const;
    WalletAccount getAccount(const QString& accountId) const;
    WalletAccount importAccount(const QJsonObject& account);

    // Contacts. `errorText` is empty when the runtime gave its verdict and
    // holds the failure when it could not (a success without a verdict
    // included), so a caller can tell "not an address" from "not checked"
    // whatever another operation does to the last error meanwhile. Adding
    // and updating a contact tell the two apart in their failure text.
    bool validateAddress(const QString& address, QString* errorText = nullptr) const;
    // Why a contact's address is refused, given the `errorText` of its
    // failed check: "Invalid Velmora address." for the runtime's verdict,
    // else "The address could not be checked: " and the reason.
    static QString contactAddressRefusal(const QString& checkFailure);
    bool addContact(const QString& label, const QString& address, const QString& note);
    bool updateContact(const QString& address, const QString& label, const QString& note);
    bool removeContact(const QString& address);
    QList<Contact> listContacts(const QString& filter) const;
    AddressBook::ImportResult importContactsFile(const QString& path, bool replace);
    AddressBook::ExportResult exportContactsFile(const QString& path) const;

    // Balances.
    QMap<QString, Balance> getBalances() const;
    Balance getBalance(const QString& address) const;
    void refreshBalances();

    // Transfers, history and contracts. The request objects are built by the
    // screens and passed to the runtime unchanged.
    // `reply` (of a transfer or a contract write) receives the bridge's
    // whole reply, the runtime's answer with the bridge's failure kind
    // beside it, so that a caller can tell a failure the runtime may have
    // outlived (a request then perhaps broadcast) from one where it never
    // ran, and read the runtime's own "ok".
    QJsonObject submitTransaction(const QJsonObject& request, QString* errorText = nullptr,
                                  VelmoraWalletBackend::Reply* reply = nullptr);
    QJsonObject transactionDetails(const QString& hash, QString* errorText = nullptr) const;
    QJsonObject fetchTransactionHistory(const QJsonObject& query, QString* errorText = nullptr) const;
    QJsonObject contractRead(const QJsonObject& query, QString* errorText = nullptr) const;
    QJsonObject rawContractRead(const QJsonObject& query, QString* errorText = nullptr) const;
    QJsonObject previewContractCall(const QJsonObject& query) const;
    QJsonObject contractWrite(const QJsonObject& request, QString* errorText = nullptr,
                              VelmoraWalletBackend::Reply* reply = nullptr);
    QJsonObject transactionStatus(const QString& hash) const;
    QByteArray signTransaction(const QJsonObject& transaction, const QString& accountId);

    // Shared internals of the operations above.
    QJsonObject backendResult(const QString& op, const QJsonObject& args, int timeoutMs) const;
    bool reloadAccounts(bool emitChanges);
    WalletAccount walletFromJson(const QJsonObject& wallet) const;
    void startBalanceTracking();
    void stopBalanceTracking();
    QString algorithmNameForId(int algId) const;

Q_SIGNALS:
    void walletLocked();
    void walletUnlocked();
    void accountAdded(WalletAccount account);
    void accountUpdated(WalletAccount account);
    void accountRemoved(QString accountId);
    void contactAdded(Contact contact);
    void contactUpdated(Contact contact);
    void contactRemoved(QString address);
    void balanceUpdated(QString address, Balance balance);
    void syncStatusChanged(bool syncing);
    void error(QString message);

private Q_SLOTS:
    void handleAutoLock();

protected:
    // The UTC clock used for the stamps of a fresh wallets file and for the
    // names of recovery copies; tests replace it to make names collide.
    virtual QDateTime currentUtcTime() const;

private:
    VelmoraRpcClient* client = nullptr;
    VelmoraWalletBackend* backend = nullptr;
    AddressBook* addressBook = nullptr;

public:
    // Read directly by the receive tab; owned by the engine.
    BalanceTracker* balanceTracker = nullptr;

private:
    QList<WalletAccount> accounts;
    QTimer autoLockTimer;
    int autoLockMinutes = 0;
    bool loaded = false;

public:
    // Read directly by the screens; written only by the engine, on the main
    // thread.
    bool locked = true;
    QString walletFilePath;
    QString walletDir;

private:
    QString addressBookPath;

public:
    // The last failure text, cleared by the next success; only the engine
    // touches it, under `mutex`; everyone else reads lastErrorText(). The
    // lock also guards the bridge's three settings, and is never held across
    // a bridge call or a signal.
    mutable QString lastError;
    mutable QMutex mutex;

private:
    struct StoreSnapshot;

    QJsonObject runBackend(const QString& op, const QJsonObject& args, int timeoutMs, QString* errorText,
                           VelmoraWalletBackend::Reply* reply = nullptr) const;
    void fail(const QString& text) const;
    void clearLastError() const;
    bool guardLoaded() const;
    bool guardUnlocked() const;
    bool openStore(const QString& path, bool recoverUnreadable);
    bool recoverUnreadableStore(const QString& filePath, const QString& firstError);
    bool bookOutcome(bool done);
    bool contactAddressAccepted(const QString& address);
    StoreSnapshot takeSnapshot() const;
    void restoreSnapshot(const StoreSnapshot& snapshot);
    QString bridgeWalletFile() const;
    void setBridgeWalletFile(const QString& path);
    void armAutoLock();
};
