#pragma once

// Keystore files in the format EncryptedKeystore writes, sealed under a key
// the test chooses, so a test can pick any iteration count (a low one to keep
// a run cheap, an out-of-range one to see it refused).

#include "wallet/EncryptedKeystore.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

inline QJsonObject sealedDocument(const QByteArray& key, const QByteArray& salt, const QJsonValue& iterations,
                                  const QByteArray& payload)
{
    const QByteArray nonce = EncryptedKeystore::randomBytes(12);
    QByteArray ciphertext;
    QByteArray tag;
    if (!EncryptedKeystore::encryptAES256GCM(payload, key, nonce, ciphertext, tag))
        return {};
    return QJsonObject{
        {"schema_version", 1},
        {"kdf", QJsonObject{{"algorithm", "pbkdf2-sha3-256"},
                            {"params", QJsonObject{{"iterations", iterations},
                                                   {"salt", QString::fromLatin1(salt.toBase64())}}}}},
        {"encryption", QJsonObject{{"algorithm", "aes-256-gcm"},
                                   {"nonce", QString::fromLatin1(nonce.toBase64())},
                                   {"tag", QString::fromLatin1(tag.toBase64())}}},
        {"public_accounts", QJsonArray()},
        {"encrypted_payload", QString::fromLatin1(ciphertext.toBase64())},
        {"created_at", "2026-01-01T00:00:00Z"},
        {"updated_at", "2026-01-01T00:00:00Z"}};
}
