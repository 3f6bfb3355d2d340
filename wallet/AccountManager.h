#pragma once

#include "wallet/WalletAccount.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

// A list of accounts kept in memory, with new accounts made locally: the key
// pair comes from the runtime's key-generation module and the address from its
// address module, each in a child interpreter of its own. The list has a
// saved form (a compact payload with the secret parts and a separate array of
// public records) but the class itself reads and writes no file.
class AccountManager : public QObject
{
    Q_OBJECT
public:
    explicit AccountManager(QObject* parent = nullptr);
    ~AccountManager() override;

    WalletAccount createAccount(const QString& label, int algId);
    QString algIdToName(int algId) const;
    bool generateKeypair(int algId, QByteArray& publicKey, QByteArray& secretKey);
    QString deriveAddress(const QByteArray& publicKey, int algId);
    WalletAccount importAccount(const QJsonObject& object);
    bool renameAccount(const QString& accountId, const QString& label);
    WalletAccount setDefault(const QString& accountId);
    void updateLastUsed(const QString& accountId);
    WalletAccount getAccount(const QString& accountId) const;
    QList<WalletAccount> listAccounts() const;
    void loadAccounts(const QByteArray& payload, const QJsonArray& publicAccounts);
    void saveAccounts(QByteArray& payload, QJsonArray& publicAccounts) const;
    void clearAccounts();

Q_SIGNALS:
    void accountAdded(WalletAccount account);
    void accountUpdated(WalletAccount account);
    void accountRemoved(QString accountId);

private:
    bool runPythonInline(const QString& program, int timeoutMs, QByteArray& output);

    QList<WalletAccount> accounts;
};
