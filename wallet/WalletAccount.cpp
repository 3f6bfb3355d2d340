/*
 * Converts account records to and from two JSON shapes: a public one with the listing fields and
 * ISO-8601 times, and a secret one with the keys as lower-case hex. Readers are lenient, so a
 * missing field gives an empty text, a zero identifier or an invalid time rather than a failure.
 * Each transient byte copy of a secret that these functions make themselves is overwritten with
 * OPENSSL_cleanse before it is released.
 */
#include "wallet/WalletAccount.h"

#include <QJsonValue>

#include <openssl/crypto.h>

namespace {

QString stringOf(const QJsonObject& json, const char* key)
{
    return json.value(QLatin1String(key)).toString();
}

QString isoText(const QDateTime& time)
{
    // An invalid time becomes an empty text, which isoTime reads back as an invalid time, so an
    // unset time survives a round trip.
    return time.isValid() ? time.toString(Qt::ISODate) : QString();
}

QDateTime isoTime(const QJsonObject& json, const char* key)
{
    // A missing or unparsable text gives an invalid time.
    return QDateTime::fromString(stringOf(json, key), Qt::ISODate);
}

// Lenient: characters that are not hex digits are skipped. The Latin-1 copy
// of a secret is wiped before it goes.
QByteArray hexBytes(const QJsonObject& json, const char* key)
{
    QByteArray latin = stringOf(json, key).toLatin1();
    const QByteArray bytes = QByteArray::fromHex(latin);
    if (!latin.isEmpty())
        OPENSSL_cleanse(latin.data(), static_cast<size_t>(latin.size()));
    return bytes;
}

} // namespace

QJsonObject WalletAccount::toPublicJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("account_id"), accountId);
    json.insert(QStringLiteral("label"), label);
    json.insert(QStringLiteral("address"), address);
    json.insert(QStringLiteral("alg_id"), algId);
    json.insert(QStringLiteral("created_at"), isoText(createdAt));
    json.insert(QStringLiteral("last_used_at"), isoText(lastUsedAt));
    return json;
}

QJsonObject WalletAccount::toSecretJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("account_id"), accountId);
    json.insert(QStringLiteral("alg_id"), algId);
    json.insert(QStringLiteral("alg_name"), algName);
    json.insert(QStringLiteral("public_key"), QString::fromLatin1(publicKey.toHex()));
    // Only this hex byte copy is wiped; the QString inserted into the object holds the same secret
    // for as long as the returned object lives.
    QByteArray secretHex = secretKey.toHex();
    json.insert(QStringLiteral("secret_key"), QString::fromLatin1(secretHex));
    if (!secretHex.isEmpty())
        OPENSSL_cleanse(secretHex.data(), static_cast<size_t>(secretHex.size()));
    json.insert(QStringLiteral("seed"), QJsonValue(QJsonValue::Null));
    return json;
}

WalletAccount WalletAccount::fromPublicJson(const QJsonObject& json)
{
    WalletAccount account;
    account.accountId = stringOf(json, "account_id");
    account.label = stringOf(json, "label");
    account.address = stringOf(json, "address");
    // A missing or non-numeric alg_id gives 0, not the class's default identifier.
    account.algId = json.value(QLatin1String("alg_id")).toInt(0);
    account.createdAt = isoTime(json, "created_at");
    account.lastUsedAt = isoTime(json, "last_used_at");
    return account;
}

// Label, address and both times stay empty; of the fields toSecretJson writes, everything but seed
// is read back.
WalletAccount WalletAccount::fromSecretJson(const QJsonObject& json)
{
    WalletAccount account;
    account.accountId = stringOf(json, "account_id");
    account.algName = stringOf(json, "alg_name");
    account.algId = json.value(QLatin1String("alg_id")).toInt(0);
    account.publicKey = hexBytes(json, "public_key");
    account.secretKey = hexBytes(json, "secret_key");
    return account;
}

void WalletAccount::clearSecrets()
{
    // An empty key has no buffer to wipe, so nothing is done.
    if (secretKey.isEmpty())
        return;
    // data() detaches first, so only this record's own buffer is wiped.
    char* bytes = secretKey.data();
    OPENSSL_cleanse(bytes, static_cast<size_t>(secretKey.size()));
    secretKey.clear();
}
