/*
 * Keeps the wallet's accounts as a list of WalletAccount values in memory and makes new ones by
 * running short Python programs in a child interpreter. One program prints a fresh key pair as hex
 * in JSON, and the other prints the address for a public key. createAccount calls generateKeypair
 * and then deriveAddress, both of which run through runPythonInline, and it adds the account only
 * when both steps succeed. loadAccounts and saveAccounts convert between the list and a compact
 * secret payload plus an array of public records. clearAccounts wipes the secrets on reload and on
 * destruction.
 */
#include "wallet/AccountManager.h"

#include "rpc/BoundedText.h"
#include "wallet/VelmoraWalletBackend.h"

#include <QDateTime>
#include <QDebug>
#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QProcess>
#include <QRegularExpression>
#include <QUuid>

#include <openssl/crypto.h>

namespace {

// Times are in milliseconds. The first is the wait for the child to start, the next two are
// whole-run limits, and the last is the wait that reaps a killed child.
constexpr int kStartTimeoutMs = 5000;
constexpr int kKeygenTimeoutMs = 15000;
constexpr int kAddressTimeoutMs = 10000;
constexpr int kKillWaitMs = 500;

// A random UUID as text without braces, in the form xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx.
QString newAccountId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Overwrites a buffer that held key material before it is released.
void wipe(QByteArray& bytes)
{
    // OPENSSL_cleanse is an overwrite that the optimiser may not remove as a dead store.
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

// A missing or non-string value becomes an empty string, which parses to an invalid QDateTime
// rather than raising an error.
QDateTime isoTime(const QJsonValue& value)
{
    return QDateTime::fromString(value.toString(), Qt::ISODate);
}

} // namespace

AccountManager::AccountManager(QObject* parent) : QObject(parent) {}

AccountManager::~AccountManager()
{
    // The secrets are wiped before the list is freed.
    clearAccounts();
}

// An unknown id gives an empty name, which generateKeypair reports as failure.
QString AccountManager::algIdToName(int algId) const
{
    switch (algId) {
    case WalletAccount::Dilithium3Id:
        return QStringLiteral("dilithium3");
    case WalletAccount::SphincsShake128sId:
        return QStringLiteral("sphincs_shake_128s");
    case WalletAccount::MlDsa65Id:
        return QStringLiteral("ml_dsa_65");
    default:
        return {};
    }
}

// On any failure this returns a default WalletAccount, and nothing is added to the list or
// emitted.
WalletAccount AccountManager::createAccount(const QString& label, int algId)
{
    WalletAccount account;
    account.accountId = newAccountId();
    account.label = label;
    account.algId = algId;
    account.algName = algIdToName(algId);
    account.createdAt = QDateTime::currentDateTimeUtc();
    account.lastUsedAt = account.createdAt;
    // Only the first account in an empty list becomes the default.
    account.isDefault = accounts.isEmpty();

    if (!generateKeypair(algId, account.publicKey, account.secretKey)) {
        qWarning() << "Failed to generate keypair for algorithm" << algId;
        // Any key material already generated is wiped before the account is thrown away.
        account.clearSecrets();
        return WalletAccount();
    }
    account.address = deriveAddress(account.publicKey, algId);
    if (account.address.isEmpty()) {
        qWarning() << "Failed to derive address";
        account.clearSecrets();
        return WalletAccount();
    }
    accounts.append(account);
    Q_EMIT accountAdded(account);
    return account;
}

bool AccountManager::generateKeypair(int algId, QByteArray& publicKey, QByteArray& secretKey)
{
    const QString name = algIdToName(algId);
    if (name.isEmpty())
        return false;
    // The name goes into program text: only plain identifiers may.
    static const QRegularExpression safeName(QStringLiteral("^[a-z0-9_]+$"));
    if (!safeName.match(name).hasMatch()) {
        qWarning() << "Invalid algorithm name:" << name;
        return false;
    }
    // The program prints one JSON object, for example {"public_key": "ab…", "secret_key": "cd…"},
    // and %1 is filled with the checked name.
    const QString program = QStringLiteral("from pq.py.keygen import keygen_sig\n"
                                           "import json\n"
                                           "public_key, secret_key = keygen_sig(\"%1\")\n"
                                           "print(json.dumps({\"public_key\": public_key.hex(), "
                                           "\"secret_key\": secret_key.hex()}))\n")
                                .arg(name);
    QByteArray output;
    if (!runPythonInline(program, kKeygenTimeoutMs, output)) {
        qWarning() << "Python keygen failed";
        return false;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(output, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        // The output can hold the secret key in hex: only its size is told.
        qWarning().nospace() << "Invalid keygen output: " << output.size() << " bytes";
        wipe(output);
        return false;
    }
    // Once the output is parsed, the raw bytes are no longer needed and are wiped.
    wipe(output);
    const QJsonObject keys = document.object();
    // The secret hex is held in a byte array so it can be wiped right after decoding.
    QByteArray secretHex = keys.value(QStringLiteral("secret_key")).toString().toLatin1();
    publicKey = QByteArray::fromHex(keys.value(QStringLiteral("public_key")).toString().toLatin1());
    secretKey = QByteArray::fromHex(secretHex);
    wipe(secretHex);
    // A missing key field gives an empty string, which fromHex decodes to empty, so the call
    // reports failure.
    return !publicKey.isEmpty() && !secretKey.isEmpty();
}

QString AccountManager::deriveAddress(const QByteArray& publicKey, int algId)
{
    // Only this hex text and the integer algId go into the program text, and the pattern admits
    // only the lowercase digits that toHex produces.
    const QString hex = QString::fromLatin1(publicKey.toHex());
    static const QRegularExpression hexOnly(QStringLiteral("^[0-9a-f]*$"));
    if (!hexOnly.match(hex).hasMatch()) {
        qWarning() << "Invalid public key hex encoding";
        return {};
    }
    const QString program = QStringLiteral("from pq.py.address import address_from_pubkey\n"
                                           "print(address_from_pubkey(bytes.fromhex(\"%1\"), %2))\n")
                                .arg(hex)
                                .arg(algId);
    QByteArray output;
    if (!runPythonInline(program, kAddressTimeoutMs, output)) {
        qWarning() << "Python address derivation failed";
        return {};
    }
    // Trimming drops the newline that print adds. Empty output yields an empty address, which
    // createAccount treats as failure.
    return QString::fromUtf8(output).trimmed();
}

bool AccountManager::runPythonInline(const QString& program, int timeoutMs, QByteArray& output)
{
    const QString interpreter = VelmoraWalletBackend::findPythonInterpreter();
    if (interpreter.isEmpty()) {
        qWarning() << "No Python interpreter found for the Velmora wallet backend";
        return false;
    }
    const QString root = VelmoraWalletBackend::findRepoRoot();
    QProcess process;
    process.setProcessEnvironment(VelmoraWalletBackend::runtimeEnvironment(root));
    // "-c" puts the working directory first on sys.path: the child starts in
    // the same fixed directory as every runtime child, never in the caller's.
    process.setWorkingDirectory(VelmoraWalletBackend::runtimeWorkingDirectory(root));
    // A child that reads its input sees end of file at once instead of blocking until the timeout.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(interpreter, {QStringLiteral("-c"), program});
    if (!process.waitForStarted(kStartTimeoutMs)) {
        qWarning() << "Failed to start Python process:" << interpreter << process.errorString();
        return false;
    }
    if (!process.waitForFinished(timeoutMs)) {
        qWarning() << "Python process timeout";
        // The child is killed and then given a short wait, so no running or unreaped process is
        // left behind.
        process.kill();
        process.waitForFinished(kKillWaitMs);
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << "Python process failed:" << BoundedText::loggedUtf8(process.readAllStandardError());
        return false;
    }
    // Only standard output is returned, and only after a normal exit with code 0.
    output = process.readAllStandardOutput();
    return true;
}

// Unlike createAccount, this never fails. A missing id or missing times are filled in, and the
// address is derived only when it is absent and a public key exists, so a failed derivation leaves
// it empty. No duplicate check is made.
WalletAccount AccountManager::importAccount(const QJsonObject& object)
{
    WalletAccount account = WalletAccount::fromSecretJson(object);
    if (account.accountId.isEmpty())
        account.accountId = newAccountId();
    if (!account.createdAt.isValid())
        account.createdAt = QDateTime::currentDateTimeUtc();
    if (!account.lastUsedAt.isValid())
        account.lastUsedAt = account.createdAt;
    if (account.address.isEmpty() && !account.publicKey.isEmpty())
        account.address = deriveAddress(account.publicKey, account.algId);
    // Any default flag in the imported object is overridden.
    account.isDefault = accounts.isEmpty();
    accounts.append(account);
    Q_EMIT accountAdded(account);
    return account;
}

// Only the first account with a matching id is renamed. An unknown id returns false without
// emitting anything.
bool AccountManager::renameAccount(const QString& accountId, const QString& label)
{
    for (int i = 0; i < accounts.size(); ++i) {
        if (accounts.at(i).accountId == accountId) {
            accounts[i].label = label;
            Q_EMIT accountUpdated(accounts.at(i));
            return true;
        }
    }
    return false;
}

// Example: with A as the default, setDefault(B) clears A's flag and sets B's, emits accountUpdated
// for A and then B in list order, and returns B. Calling it again for B emits only B.
WalletAccount AccountManager::setDefault(const QString& accountId)
{
    // An unknown id leaves the flags alone rather than leaving no default.
    bool known = false;
    for (const WalletAccount& account : accounts)
        known = known || account.accountId == accountId;
    if (!known)
        return WalletAccount();

    // Each change is collected first and announced after the list is
    // consistent, so a receiver never sees two defaults or none.
    QList<WalletAccount> changed;
    WalletAccount result;
    for (WalletAccount& account : accounts) {
        if (account.accountId == accountId) {
            account.isDefault = true;
            changed.append(account);
            result = account;
        } else if (account.isDefault) {
            account.isDefault = false;
            changed.append(account);
        }
    }
    for (const WalletAccount& account : changed)
        Q_EMIT accountUpdated(account);
    return result;
}

// An unknown id does nothing.
void AccountManager::updateLastUsed(const QString& accountId)
{
    for (int i = 0; i < accounts.size(); ++i) {
        if (accounts.at(i).accountId == accountId) {
            accounts[i].lastUsedAt = QDateTime::currentDateTimeUtc();
            Q_EMIT accountUpdated(accounts.at(i));
            return;
        }
    }
}

WalletAccount AccountManager::getAccount(const QString& accountId) const
{
    for (const WalletAccount& account : accounts) {
        if (account.accountId == accountId)
            return account;
    }
    return WalletAccount();
}

QList<WalletAccount> AccountManager::listAccounts() const
{
    return accounts;
}

// Public records are indexed by account_id, and a later duplicate replaces an earlier one. A
// payload that is not a JSON object leaves the list empty. No signal is emitted for the loaded
// accounts.
void AccountManager::loadAccounts(const QByteArray& payload, const QJsonArray& publicAccounts)
{
    clearAccounts();
    const QJsonDocument document = QJsonDocument::fromJson(payload);
    if (!document.isObject())
        return;

    QHash<QString, QJsonObject> publicById;
    for (const QJsonValue& entry : publicAccounts) {
        const QJsonObject object = entry.toObject();
        publicById.insert(object.value(QStringLiteral("account_id")).toString(), object);
    }
    const QJsonArray saved = document.object().value(QStringLiteral("accounts")).toArray();
    for (const QJsonValue& entry : saved) {
        WalletAccount account = WalletAccount::fromSecretJson(entry.toObject());
        const auto match = publicById.constFind(account.accountId);
        if (match != publicById.constEnd()) {
            // A matching public record supplies label, address and both times, overriding the
            // secret record. Absent times become invalid QDateTime values.
            const QJsonObject& pub = match.value();
            account.accountId = pub.value(QStringLiteral("account_id")).toString();
            account.label = pub.value(QStringLiteral("label")).toString();
            account.address = pub.value(QStringLiteral("address")).toString();
            account.createdAt = isoTime(pub.value(QStringLiteral("created_at")));
            account.lastUsedAt = isoTime(pub.value(QStringLiteral("last_used_at")));
        }
        accounts.append(account);
    }
}

// The two arrays are built in the same order, so entry i of each describes the same account. The
// payload always carries a null master_seed and an empty notes object.
void AccountManager::saveAccounts(QByteArray& payload, QJsonArray& publicAccounts) const
{
    QJsonArray secret;
    QJsonArray pub;
    for (const WalletAccount& account : accounts) {
        secret.append(account.toSecretJson());
        pub.append(account.toPublicJson());
    }
    publicAccounts = pub;
    payload = QJsonDocument(QJsonObject{{QStringLiteral("accounts"), secret},
                                        {QStringLiteral("master_seed"), QJsonValue::Null},
                                        {QStringLiteral("address_book_notes"), QJsonObject()}})
                  .toJson(QJsonDocument::Compact);
}

// Secrets are wiped in place before the entries are dropped, and no removal signal is emitted.
void AccountManager::clearAccounts()
{
    for (WalletAccount& account : accounts)
        account.clearSecrets();
    accounts.clear();
}
