/*
 * Keeps a password-protected payload in a JSON document on disk. create and changePassword derive
 * a key from a new random salt with kNewIterations; unlock and save re-derive it from the salt and
 * count stored in the loaded document through storedKey. openPayload and sealPayload move the
 * payload between the document's Base64 fields and the AES-256-GCM helpers, and every write goes
 * through atomicWrite. load must succeed first: it fills document, path and loaded, which unlock,
 * save and changePassword require. Derived keys and transient plaintext buffers are wiped as soon
 * as they are used.
 */
#include "wallet/EncryptedKeystore.h"

#include "wallet/AtomicFileWriter.h"
#include "wallet/UtcClock.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace {

// Sizes in bytes: a 256-bit AES key, a 16-byte salt, the 12-byte GCM nonce and the full 16-byte
// tag.
constexpr int kKeySize = 32;
constexpr int kSaltSize = 16;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
// Written into every new or re-keyed file; existing files are opened with their own stored count.
constexpr int kNewIterations = 200000;

// Written into new files and required by isSupported on load; any other name is refused.
const QString kKdfName = QStringLiteral("pbkdf2-sha3-256");
const QString kCipherName = QStringLiteral("aes-256-gcm");

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// EVP_CIPHER_CTX_new can return null, so every caller tests the context; the deleter frees it on
// each return path.
CipherContext newContext()
{
    return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

// Overwrites a buffer this code owns before it is released.
void wipe(QByteArray& bytes)
{
    // OPENSSL_cleanse is used because a plain memset just before release may be optimised away.
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

// Strict standard Base64: an altered file must fail, not decode to something else.
bool decodeBase64(const QJsonValue& value, QByteArray& out)
{
    // A missing key gives an undefined value, which fails here like any non-string.
    if (!value.isString())
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // With AbortOnBase64DecodingErrors any invalid character yields a failed result instead of
    // skipped bytes.
    if (!decoded)
        return false;
    out = *decoded;
    return true;
}

QString encodeBase64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

QString timeText(const QDateTime& time)
{
    // Converting to UTC first makes the ISO text end in "Z", matching what Contact and the loaders
    // read back.
    return time.toUTC().toString(Qt::ISODate);
}

// The key of a loaded document, derived with its own salt and count.
QByteArray storedKey(const QJsonObject& document, const QString& password)
{
    // Missing or non-object fields read as empty objects, so a damaged document ends up with a
    // count of 0.
    const QJsonObject params = document.value(QStringLiteral("kdf")).toObject().value(QStringLiteral("params")).toObject();
    // toInteger(0) gives 0 for a missing or non-integral value such as 1.5, which falls below
    // MinIterations.
    const qint64 iterations = params.value(QStringLiteral("iterations")).toInteger(0);
    // Checked again here because storedKey takes whatever document it is given, not only one load
    // accepted.
    if (iterations < EncryptedKeystore::MinIterations || iterations > EncryptedKeystore::MaxIterations)
        return {};
    QByteArray salt;
    if (!decodeBase64(params.value(QStringLiteral("salt")), salt))
        return {};
    // The bound keeps the count within int, so the cast does not truncate.
    return EncryptedKeystore::deriveKey(password, salt, int(iterations));
}

// Opens the sealed payload of a loaded document with a derived key.
bool openPayload(const QJsonObject& document, const QByteArray& key, QByteArray& payload)
{
    const QJsonObject encryption = document.value(QStringLiteral("encryption")).toObject();
    QByteArray nonce;
    QByteArray tag;
    QByteArray ciphertext;
    // Any one missing or malformed field fails the open before OpenSSL is called.
    if (!decodeBase64(encryption.value(QStringLiteral("nonce")), nonce) ||
        !decodeBase64(encryption.value(QStringLiteral("tag")), tag) ||
        !decodeBase64(document.value(QStringLiteral("encrypted_payload")), ciphertext))
        return false;
    // A wrong password and an altered file fail alike here, through the tag check.
    return EncryptedKeystore::decryptAES256GCM(ciphertext, key, nonce, tag, payload);
}

// Seals a payload under a key and a fresh nonce, into the document's fields.
bool sealPayload(QJsonObject& document, const QByteArray& key, const QByteArray& payload)
{
    // The salt, and so the key, stays the same across saves; a fresh random nonce per seal keeps
    // GCM from ever reusing a nonce with one key.
    const QByteArray nonce = EncryptedKeystore::randomBytes(kNonceSize);
    if (nonce.isEmpty())
        return false;
    QByteArray ciphertext;
    QByteArray tag;
    if (!EncryptedKeystore::encryptAES256GCM(payload, key, nonce, ciphertext, tag))
        return false;
    // insert replaces these fields in place, so kdf, public_accounts and the timestamps survive.
    document.insert(QStringLiteral("encryption"),
                    QJsonObject{{QStringLiteral("algorithm"), kCipherName},
                                {QStringLiteral("nonce"), encodeBase64(nonce)},
                                {QStringLiteral("tag"), encodeBase64(tag)}});
    document.insert(QStringLiteral("encrypted_payload"), encodeBase64(ciphertext));
    return true;
}

// Only what this class writes is opened: a file naming another schema, key
// derivation or cipher (or "none") is not one it can protect, and an
// iteration count beyond the bound would stall every unlock.
bool isSupported(const QJsonObject& document)
{
    // JSON numbers are doubles, so version 1 compares as 1.0; a string "1" or 2 is refused.
    const QJsonValue schema = document.value(QStringLiteral("schema_version"));
    if (!schema.isDouble() || schema.toDouble() != 1.0)
        return false;
    const QJsonObject kdf = document.value(QStringLiteral("kdf")).toObject();
    if (kdf.value(QStringLiteral("algorithm")).toString() != kKdfName)
        return false;
    const QJsonValue iterations = kdf.value(QStringLiteral("params")).toObject().value(QStringLiteral("iterations"));
    if (!iterations.isDouble() || iterations.toInteger(0) < EncryptedKeystore::MinIterations ||
        iterations.toInteger(0) > EncryptedKeystore::MaxIterations)
        return false;
    return document.value(QStringLiteral("encryption")).toObject().value(QStringLiteral("algorithm")).toString() ==
           kCipherName;
}

QJsonObject newKdf(const QByteArray& salt)
{
    return QJsonObject{{QStringLiteral("algorithm"), kKdfName},
                       {QStringLiteral("params"), QJsonObject{{QStringLiteral("iterations"), kNewIterations},
                                                              {QStringLiteral("salt"), encodeBase64(salt)}}}};
}

} // namespace

EncryptedKeystore::EncryptedKeystore() = default;

// Static: it writes a new file but does not load it, so load must follow before unlock or save.
// Fails on random-source, derivation, sealing or write failure.
bool EncryptedKeystore::create(const QString& filePath, const QByteArray& payload, const QString& password)
{
    const QByteArray salt = randomBytes(kSaltSize);
    if (salt.isEmpty())
        return false;
    QByteArray key = deriveKey(password, salt, kNewIterations);
    if (key.isEmpty())
        return false;
    const QString now = timeText(UtcClock::now());
    // schema_version 1 and the kdf block satisfy isSupported; public_accounts starts empty and
    // readInfo counts it.
    QJsonObject object{{QStringLiteral("schema_version"), 1},
                       {QStringLiteral("kdf"), newKdf(salt)},
                       {QStringLiteral("public_accounts"), QJsonArray()},
                       {QStringLiteral("created_at"), now},
                       {QStringLiteral("updated_at"), now}};
    const bool sealed = sealPayload(object, key, payload);
    // The key is wiped before the write, so it is not held during file I/O.
    wipe(key);
    return sealed && atomicWrite(filePath, object);
}

bool EncryptedKeystore::load(const QString& filePath)
{
    // Read as bytes: text mode would drop a CR that the parser must refuse.
    QFile file(filePath);
    // A failed open leaves any earlier loaded document and path in place.
    if (!file.open(QIODevice::ReadOnly)) {
        lastError = file.errorString();
        return false;
    }
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(file.readAll(), &error);
    // The parser's error wins; a valid root that is not an object, such as an array, gets its own
    // message.
    if (error.error != QJsonParseError::NoError || !parsed.isObject()) {
        lastError = error.error != QJsonParseError::NoError ? error.errorString()
                                                            : QStringLiteral("Keystore root is not an object");
        return false;
    }
    if (!isSupported(parsed.object())) {
        lastError = QStringLiteral("Unsupported keystore");
        return false;
    }
    // State changes only after every check passes.
    lastError.clear();
    document = parsed.object();
    path = filePath;
    loaded = true;
    return true;
}

bool EncryptedKeystore::unlock(const QString& password, QByteArray& payload)
{
    if (!loaded)
        return false;
    // Empty means kdf params out of range or malformed, or derivation failed; the password itself
    // is checked by the tag.
    QByteArray key = storedKey(document, password);
    if (key.isEmpty())
        return false;
    // payload is assigned only on success; on failure the caller's buffer is left as it was.
    const bool opened = openPayload(document, key, payload);
    wipe(key);
    return opened;
}

void EncryptedKeystore::lock() {}

bool EncryptedKeystore::save(const QByteArray& payload, const QString& password)
{
    if (!loaded)
        return false;
    // The stored salt and count are reused, so the kdf block stays the same and only the nonce,
    // tag, ciphertext and updated_at change.
    QByteArray key = storedKey(document, password);
    if (key.isEmpty())
        return false;
    // Sealing under an unchecked password would lock the owner out after a
    // typing mistake: the current payload must open with this key first.
    QByteArray current;
    const bool verified = openPayload(document, key, current);
    wipe(current);
    if (!verified) {
        wipe(key);
        return false;
    }
    // Sealing works on a copy so a failure leaves document unchanged.
    QJsonObject changed = document;
    const bool sealed = sealPayload(changed, key, payload);
    wipe(key);
    if (!sealed)
        return false;
    changed.insert(QStringLiteral("updated_at"), timeText(UtcClock::now()));
    document = changed;
    // The file is written from the updated document under its loaded path.
    return atomicWrite(path, document);
}

bool EncryptedKeystore::changePassword(const QString& oldPassword, const QString& newPassword)
{
    QByteArray payload;
    // unlock both requires a loaded document and verifies the old password through the tag.
    if (!unlock(oldPassword, payload))
        return false;
    const QByteArray salt = randomBytes(kSaltSize);
    // A salt failure skips derivation and takes the same failure path as an empty key.
    QByteArray key = salt.isEmpty() ? QByteArray() : deriveKey(newPassword, salt, kNewIterations);
    if (key.isEmpty()) {
        wipe(payload);
        return false;
    }
    QJsonObject changed = document;
    const bool sealed = sealPayload(changed, key, payload);
    wipe(key);
    wipe(payload);
    if (!sealed)
        return false;
    // The new kdf block is inserted after sealing and matches the salt and count of the key just
    // used.
    changed.insert(QStringLiteral("kdf"), newKdf(salt));
    changed.insert(QStringLiteral("updated_at"), timeText(UtcClock::now()));
    document = changed;
    return atomicWrite(path, document);
}

KeystoreInfo EncryptedKeystore::readInfo() const
{
    // Needs no password; before any load every field keeps its default: 0, empty strings and
    // invalid times.
    KeystoreInfo info;
    info.schemaVersion = document.value(QStringLiteral("schema_version")).toInt(0);
    const QJsonObject kdf = document.value(QStringLiteral("kdf")).toObject();
    info.kdfAlgorithm = kdf.value(QStringLiteral("algorithm")).toString();
    info.kdfParams = kdf.value(QStringLiteral("params")).toObject();
    info.encryptionAlgorithm =
        document.value(QStringLiteral("encryption")).toObject().value(QStringLiteral("algorithm")).toString();
    info.publicAccountCount = int(document.value(QStringLiteral("public_accounts")).toArray().size());
    info.createdAt = QDateTime::fromString(document.value(QStringLiteral("created_at")).toString(), Qt::ISODate);
    info.updatedAt = QDateTime::fromString(document.value(QStringLiteral("updated_at")).toString(), Qt::ISODate);
    return info;
}

QByteArray EncryptedKeystore::randomBytes(int count)
{
    // Zero or a negative count returns empty, which callers treat as failure, as they do a
    // random-source failure.
    if (count <= 0)
        return {};
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        return {};
    return bytes;
}

QByteArray EncryptedKeystore::deriveKey(const QString& password, const QByteArray& salt, int iterations)
{
    // The UTF-8 bytes of the password are the secret; this copy is wiped whether or not derivation
    // succeeds.
    QByteArray secret = password.toUtf8();
    QByteArray key(kKeySize, Qt::Uninitialized);
    // A count below 1 is refused before OpenSSL is called.
    const bool derived = iterations >= 1 &&
                         PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()),
                                           reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()),
                                           iterations, EVP_sha3_256(), kKeySize,
                                           reinterpret_cast<unsigned char*>(key.data())) == 1;
    wipe(secret);
    if (!derived) {
        wipe(key);
        return {};
    }
    return key;
}

bool EncryptedKeystore::encryptAES256GCM(const QByteArray& payload, const QByteArray& key, const QByteArray& nonce,
                                         QByteArray& ciphertext, QByteArray& tag)
{
    // GCM is a stream mode, so the ciphertext is as long as the payload and the final step adds no
    // bytes, which the length check confirms.
    ciphertext = QByteArray(payload.size(), '\0');
    tag = QByteArray(kTagSize, '\0');
    // On failure both outputs are zeroed but keep their sizes, so no partial ciphertext or tag
    // remains.
    const auto failed = [&] {
        OPENSSL_cleanse(ciphertext.data(), size_t(ciphertext.size()));
        OPENSSL_cleanse(tag.data(), size_t(tag.size()));
        return false;
    };
    // OpenSSL takes lengths as int, so larger payloads are refused rather than truncated.
    if (key.size() != kKeySize || nonce.size() != kNonceSize || payload.size() > INT_MAX)
        return failed();
    CipherContext context = newContext();
    int length = 0;
    // The cipher is chosen first, the nonce length set, and only then are key and nonce given.
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                           reinterpret_cast<const unsigned char*>(nonce.constData())) != 1 ||
        EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(ciphertext.data()), &length,
                          reinterpret_cast<const unsigned char*>(payload.constData()), int(payload.size())) != 1)
        return failed();
    int finalLength = 0;
    if (EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(ciphertext.data()) + length,
                            &finalLength) != 1 ||
        length + finalLength != payload.size() ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag.data()) != 1)
        return failed();
    return true;
}

bool EncryptedKeystore::decryptAES256GCM(const QByteArray& ciphertext, const QByteArray& key, const QByteArray& nonce,
                                         const QByteArray& tag, QByteArray& payload)
{
    // OpenSSL checks only as many tag bytes as it is given: a short tag would
    // make forgeries cheap, so anything but the full tag is refused.
    if (key.size() != kKeySize || nonce.size() != kNonceSize || tag.size() != kTagSize ||
        ciphertext.size() > INT_MAX)
        return false;
    // Decrypts into a local buffer so unauthenticated plaintext never reaches the caller's
    // payload.
    QByteArray plain(ciphertext.size(), '\0');
    CipherContext context = newContext();
    int length = 0;
    int finalLength = 0;
    // A copy, because the tag control call takes a non-const pointer.
    QByteArray expectedTag = tag;
    // The tag must be set before the final step; a mismatch makes EVP_DecryptFinal_ex return other
    // than 1.
    const bool opened =
        context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                           reinterpret_cast<const unsigned char*>(nonce.constData())) == 1 &&
        EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &length,
                          reinterpret_cast<const unsigned char*>(ciphertext.constData()), int(ciphertext.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, expectedTag.data()) == 1 &&
        EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plain.data()) + length, &finalLength) ==
            1 &&
        length + finalLength == ciphertext.size();
    if (!opened) {
        // Bytes produced before the tag check failed are wiped here.
        wipe(plain);
        return false;
    }
    payload = plain;
    return true;
}

bool EncryptedKeystore::atomicWrite(const QString& filePath, const QJsonObject& object)
{
    // The old file stays at its path until the new one replaces it in one
    // rename, so an interrupted write never leaves the path empty. One fixed
    // temporary name: a leftover of an interrupted save is removed by the
    // next one instead of piling up beside the keystore.
    const QString tempPath = filePath + QStringLiteral(".tmp");
    // Indented JSON keeps the keystore readable by eye; the content is the same either way.
    const QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // Abort means a file that may not have reached storage never replaces the old one; the default
    // mode makes it 0600.
    return AtomicFileWriter::replace(filePath, tempPath, data, AtomicFileWriter::SyncFailure::Abort).ok;
}

bool EncryptedKeystore::setRestrictivePermissions(const QString& filePath)
{
    // Owner read and write only, that is 0600.
    return QFile::setPermissions(filePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
