#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

// One account of the wallet store as the screens see it. Records built from
// the runtime's answers never carry a secret key; only the local account
// manager fills `secretKey`, and only clearSecrets() wipes it (destroying or
// reassigning a record does not).
class WalletAccount
{
public:
    // Signature algorithm identifiers and their wire names.
    static constexpr int Dilithium3Id = 4097;        // "dilithium3"
    static constexpr int SphincsShake128sId = 4098;  // "sphincs_shake_128s"
    static constexpr int MlDsa65Id = 4099;           // "ml_dsa_65", the default

    QString accountId;
    QString label;
    QString address;
    qint32 algId = MlDsa65Id;
    QString algName = QStringLiteral("ml_dsa_65");
    QByteArray publicKey;
    QByteArray secretKey;
    QDateTime createdAt;
    QDateTime lastUsedAt;
    bool isDefault = false;

    // account_id, label, address, alg_id, created_at, last_used_at.
    QJsonObject toPublicJson() const;
    // account_id, alg_id, alg_name, public_key, secret_key (lower-case hex), seed (null).
    QJsonObject toSecretJson() const;

    static WalletAccount fromPublicJson(const QJsonObject& json);
    static WalletAccount fromSecretJson(const QJsonObject& json);

    // Detaches the secret buffer (a copy that shared it keeps its bytes),
    // overwrites it with a write the compiler may not drop, then empties it.
    void clearSecrets();
    bool hasSecretKey() const { return !secretKey.isEmpty(); }
};

Q_DECLARE_METATYPE(WalletAccount)
