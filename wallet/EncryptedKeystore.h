#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

// The descriptive fields of a keystore file, for display without unlocking.
struct KeystoreInfo
{
    int schemaVersion = 0;
    QString kdfAlgorithm;
    QJsonObject kdfParams;
    QString encryptionAlgorithm;
    int publicAccountCount = 0;
    QDateTime createdAt;
    QDateTime updatedAt;
};

// An opaque payload kept in a JSON file under a password: the key comes from
// PBKDF2-HMAC-SHA3-256 over a random salt, the payload is sealed with
// AES-256-GCM under a fresh nonce for every write. The object never keeps a
// decrypted payload or a derived key between calls.
class EncryptedKeystore
{
public:
    EncryptedKeystore();

    static bool create(const QString& filePath, const QByteArray& payload, const QString& password);
    bool load(const QString& filePath);
    bool unlock(const QString& password, QByteArray& payload);
    void lock();
    // Only the password the payload is sealed under can replace it.
    bool save(const QByteArray& payload, const QString& password);
    bool changePassword(const QString& oldPassword, const QString& newPassword);
    KeystoreInfo readInfo() const;

    static QByteArray randomBytes(int count);
    static QByteArray deriveKey(const QString& password, const QByteArray& salt, int iterations);
    static bool encryptAES256GCM(const QByteArray& payload, const QByteArray& key, const QByteArray& nonce,
                                 QByteArray& ciphertext, QByteArray& tag);
    static bool decryptAES256GCM(const QByteArray& ciphertext, const QByteArray& key, const QByteArray& nonce,
                                 const QByteArray& tag, QByteArray& payload);
    static bool atomicWrite(const QString& filePath, const QJsonObject& object);
    static bool setRestrictivePermissions(const QString& filePath);

    // Iteration counts a file may ask for; outside them nothing is derived,
    // so an altered file can neither skip the derivation nor stall the caller.
    // The upper bound is ten times the count this class writes.
    static constexpr qint64 MinIterations = 1;
    static constexpr qint64 MaxIterations = 2000000;

    // Why the last load failed ("Unsupported keystore" for a file naming a
    // schema, key derivation or cipher this class does not implement).
    QString errorString() const { return lastError; }

private:
    QString path;
    QJsonObject document;
    bool loaded = false;
    QString lastError;
};
