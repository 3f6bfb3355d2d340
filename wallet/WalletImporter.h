#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

// Brings a wallets file chosen by the user into the data directory's
// canonical wallets file, replacing it (after a backup copy) or merging the
// new wallets into it. Keeps no state between calls.
class WalletImporter : public QObject
{
    Q_OBJECT
public:
    enum ConflictResolution {
        Replace = 0, // back up the existing file, then write the source in its place
        Merge = 1,   // back up the existing file, then add the source's new wallets to it
        Cancel = 2,  // leave the existing file alone and report the cancellation
    };
    Q_ENUM(ConflictResolution)

    struct ValidationResult
    {
        bool valid = false;
        QString error;
        int walletCount = 0;
    };

    struct ImportResult
    {
        bool success = false;
        QString error;
        int imported = 0;          // wallets the written file gained
        int duplicatesSkipped = 0; // incoming wallets left out by a merge
        QString backupPath;        // empty when no backup was made
    };

    explicit WalletImporter(QObject* parent = nullptr);

    ValidationResult validateWalletFile(const QString& sourcePath) const;
    QJsonObject loadWalletFile(const QString& path, QString& error) const;
    bool validateWalletStructure(const QJsonObject& root, QString& error) const;

    ImportResult importWallets(const QString& sourcePath, const QString& targetPath, ConflictResolution resolution);

    static bool walletFileExists(const QString& path);
    // Empty when there is no file or the copy fails; `error` then says why.
    QString createBackup(const QString& path, QString* error = nullptr);
    QJsonArray mergeWallets(const QJsonArray& existing, const QJsonArray& incoming, int& duplicates) const;
    bool writeWalletFileAtomic(const QString& targetPath, const QJsonObject& root, QString& error) const;
    bool setRestrictivePermissions(const QString& path) const;
};
