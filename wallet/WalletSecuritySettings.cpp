#include "wallet/WalletSecuritySettings.h"

#include "wallet/PrivateDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QList>
#include <QSettings>
#include <QVariant>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kSaltKey = QStringLiteral("WalletQt/security/transferPasswordSalt");
const QString kHashKey = QStringLiteral("WalletQt/security/transferPasswordHash");
const QString kEncryptionKey = QStringLiteral("WalletQt/security/walletEncryptionEnabled");
const QString kRequireKey = QStringLiteral("WalletQt/security/requireTransferPassword");

constexpr int kIterations = 200000;
constexpr int kVerifierBytes = 32;
constexpr int kSaltBytes = 16;

// A zeroing write the optimiser may not drop. Secret bytes must not outlive
// the step that needs them.
void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
}

bool storedPasswordExists(const QSettings& settings)
{
    return !settings.value(kSaltKey).toString().isEmpty() && !settings.value(kHashKey).toString().isEmpty();
}

// Puts a key back as it was before a write that did not reach the disk, so
// this run does not act on a value the next start will not see.
void restoreKey(QSettings& settings, const QString& key, const QVariant& previous)
{
    if (previous.isValid())
        settings.setValue(key, previous);
    else
        settings.remove(key);
}

QByteArray newSalt()
{
    // The operating system's generator: a salt must never repeat across
    // processes, whatever a seeded generator's state happens to be.
    QRandomGenerator* generator = QRandomGenerator::system();
    QByteArray salt(kSaltBytes, '\0');
    for (int i = 0; i < kSaltBytes; ++i)
        salt[i] = static_cast<char>(generator->generate() >> 24);
    return salt;
}

// The salt and verifier allow offline guessing of the transfer password, so
// they go only into a settings file that is the owner's alone: a regular
// file, not a link (the store writes through one, into a target whose mode
// and place are anyone's guess), owned by this user and 0600. A missing file
// is created so, in a folder made 0700 when missing; an existing one of ours
// is narrowed to 0600 before anything is written, and the store's saves keep
// that mode.
bool prepareOwnerOnlySettingsFile(const QString& path)
{
    if (path.isEmpty() || !PrivateDirectory::make(QFileInfo(path).absolutePath()))
        return false;
    // O_NOFOLLOW refuses a link; O_NONBLOCK keeps a planted FIFO from
    // blocking the open, and the type test below refuses it.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
    if (ok && (info.st_mode & 07777) != (S_IRUSR | S_IWUSR))
        ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    ::close(fd);
    return ok;
}

// Whether the settings file is, after a save, still what the verifier may be
// kept in.
bool isOwnerOnlySettingsFile(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 07777) == (S_IRUSR | S_IWUSR);
}

} // namespace

bool WalletSecuritySettings::hasTransferPassword()
{
    const QSettings settings;
    return storedPasswordExists(settings);
}

bool WalletSecuritySettings::walletEncryptionEnabled()
{
    const QSettings settings;
    return storedPasswordExists(settings) && settings.value(kEncryptionKey, false).toBool();
}

bool WalletSecuritySettings::requireTransferPasswordForSend()
{
    const QSettings settings;
    return storedPasswordExists(settings) && settings.value(kRequireKey, false).toBool();
}

QByteArray WalletSecuritySettings::deriveVerifier(const QString& password, const QByteArray& salt)
{
    if (password.isEmpty() || salt.isEmpty())
        return {};

    QByteArray secret = password.toUtf8();
    QByteArray out(kVerifierBytes, '\0');
    const int ok = PKCS5_PBKDF2_HMAC(secret.constData(), static_cast<int>(secret.size()),
                                     reinterpret_cast<const unsigned char*>(salt.constData()),
                                     static_cast<int>(salt.size()), kIterations, EVP_sha256(), kVerifierBytes,
                                     reinterpret_cast<unsigned char*>(out.data()));
    wipe(secret);
    if (ok != 1) {
        wipe(out);
        return {};
    }
    return out;
}

bool WalletSecuritySettings::setTransferPassword(const QString& password)
{
    if (password.size() < MinimumPasswordLength)
        return false;

    const QByteArray salt = newSalt();
    QByteArray verifier = deriveVerifier(password, salt);
    if (verifier.isEmpty())
        return false;

    bool stored = false;
    {
        QSettings settings;
        if (settings.status() != QSettings::NoError || !prepareOwnerOnlySettingsFile(settings.fileName())) {
            wipe(verifier);
            return false;
        }
        const QVariant previousSalt = settings.value(kSaltKey);
        const QVariant previousHash = settings.value(kHashKey);
        settings.setValue(kSaltKey, QString::fromLatin1(salt.toBase64()));
        settings.setValue(kHashKey, QString::fromLatin1(verifier.toHex()));
        settings.sync();
        // Checked again after the save: the file could have been swapped for
        // a link or opened up meanwhile, and the new verifier must not stay
        // in it then.
        stored = settings.status() == QSettings::NoError && isOwnerOnlySettingsFile(settings.fileName());
        if (!stored) {
            restoreKey(settings, kSaltKey, previousSalt);
            restoreKey(settings, kHashKey, previousHash);
            settings.sync();
        }
    }
    wipe(verifier);
    return stored;
}

bool WalletSecuritySettings::verifyTransferPassword(const QString& password)
{
    if (password.isEmpty())
        return false;

    QByteArray salt;
    QByteArray stored;
    {
        const QSettings settings;
        salt = QByteArray::fromBase64(settings.value(kSaltKey).toString().toLatin1());
        stored = QByteArray::fromHex(settings.value(kHashKey).toString().toLatin1());
    }
    if (salt.isEmpty() || stored.isEmpty())
        return false;

    QByteArray derived = deriveVerifier(password, salt);
    if (derived.isEmpty())
        return false;

    // Compared without stopping at the first difference, so the time taken
    // says nothing about how much of a guess was right.
    const bool match =
        derived.size() == stored.size() &&
        CRYPTO_memcmp(derived.constData(), stored.constData(), static_cast<size_t>(derived.size())) == 0;
    wipe(derived);
    return match;
}

bool WalletSecuritySettings::clearTransferPassword(const QString& currentPassword)
{
    if (!verifyTransferPassword(currentPassword))
        return false;

    QSettings settings;
    if (settings.status() != QSettings::NoError)
        return false;
    const QList<QString> keys{kSaltKey, kHashKey, kRequireKey, kEncryptionKey};
    QList<QVariant> previous;
    for (const QString& key : keys)
        previous.append(settings.value(key));
    settings.remove(kSaltKey);
    settings.remove(kHashKey);
    settings.setValue(kRequireKey, false);
    settings.setValue(kEncryptionKey, false);
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    for (int i = 0; i < keys.size(); ++i)
        restoreKey(settings, keys.at(i), previous.at(i));
    return false;
}

bool WalletSecuritySettings::setProtectionFlags(bool requireTransferPasswordForSend, bool walletEncryptionEnabled)
{
    QSettings settings;
    if (settings.status() != QSettings::NoError)
        return false;
    const QVariant previousRequire = settings.value(kRequireKey);
    const QVariant previousEncryption = settings.value(kEncryptionKey);
    settings.setValue(kRequireKey, requireTransferPasswordForSend);
    settings.sync();
    settings.setValue(kEncryptionKey, walletEncryptionEnabled);
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    restoreKey(settings, kRequireKey, previousRequire);
    restoreKey(settings, kEncryptionKey, previousEncryption);
    return false;
}
