/*
 * Reads a JSON wallets file, checks its shape, and writes it over, or merges it into, the target
 * wallets file. importWallets drives the flow: validateWalletFile loads and checks the source;
 * when the target exists, Replace and Merge each first take an owner-only backup through
 * createBackup and write nothing if it fails. Merge adds only wallets whose lowercased address the
 * target lacks, and writeWalletFileAtomic replaces the target through a temp file in the target's
 * own directory. A missing target takes the source unchanged, while Cancel returns before anything
 * is touched; no state is kept between calls.
 */
#include "wallet/WalletImporter.h"

#include "wallet/AtomicFileWriter.h"
#include "wallet/UtcClock.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// writeWalletFileAtomic places this beside the target; the leading dot keeps it out of ordinary
// directory listings.
const QString kTempName = QStringLiteral(".wallets.json.tmp");

// Addresses compare case-insensitively, so "0xAB" and "0xab" count as one wallet. A missing or
// non-string address gives an empty key, so in a merge all such wallets share that key and only
// the first one is kept.
QString walletKey(const QJsonValue& wallet)
{
    const QJsonValue address = wallet.toObject().value(QStringLiteral("address"));
    return address.isString() ? address.toString().toLower() : QString();
}

} // namespace

WalletImporter::WalletImporter(QObject* parent) : QObject(parent) {}

QJsonObject WalletImporter::loadWalletFile(const QString& path, QString& error) const
{
    // Bytes, not text: text mode drops every CR, which would let a CR inside
    // a string through instead of failing the parse.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Cannot open file: ") + file.errorString();
        return {};
    }
    const QByteArray data = file.readAll();
    file.close();

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = QStringLiteral("JSON parse error: ") + parseError.errorString();
        return {};
    }
    if (!document.isObject()) {
        error = QStringLiteral("Root element must be a JSON object");
        return {};
    }
    // Callers take an empty object for a failed load, so an empty root needs
    // its own reason.
    if (document.object().isEmpty()) {
        error = QStringLiteral("Root object is empty");
        return {};
    }
    return document.object();
}

// The checks stop at the first fault and name its index. For example, a first entry of {} fails
// with "Wallet at index 0 missing required field: address". 'version' only has to be present,
// whatever its type, and extra fields pass untouched.
bool WalletImporter::validateWalletStructure(const QJsonObject& root, QString& error) const
{
    if (!root.contains(QStringLiteral("version"))) {
        error = QStringLiteral("Missing 'version' field");
        return false;
    }
    if (!root.contains(QStringLiteral("wallets"))) {
        error = QStringLiteral("Missing 'wallets' array");
        return false;
    }
    const QJsonValue wallets = root.value(QStringLiteral("wallets"));
    if (!wallets.isArray()) {
        error = QStringLiteral("'wallets' must be an array");
        return false;
    }
    const QJsonArray list = wallets.toArray();
    for (int i = 0; i < list.size(); ++i) {
        if (!list.at(i).isObject()) {
            error = QStringLiteral("Wallet at index %1 is not an object").arg(i);
            return false;
        }
        const QJsonObject wallet = list.at(i).toObject();
        for (const QString& key :
             {QStringLiteral("address"), QStringLiteral("public_key_hex"), QStringLiteral("secret_key_hex")}) {
            if (!wallet.contains(key)) {
                error = QStringLiteral("Wallet at index %1 missing required field: %2").arg(i).arg(key);
                return false;
            }
            const QJsonValue value = wallet.value(key);
            if (!value.isString() || value.toString().isEmpty()) {
                error = QStringLiteral("Wallet at index %1 has invalid %2").arg(i).arg(key);
                return false;
            }
        }
    }
    return true;
}

// Three steps run in order: the file must exist, parse to a non-empty object, and pass the
// structure check. Only after all three is walletCount filled in.
WalletImporter::ValidationResult WalletImporter::validateWalletFile(const QString& sourcePath) const
{
    ValidationResult result;
    if (!walletFileExists(sourcePath)) {
        result.error = QStringLiteral("File does not exist");
        return result;
    }
    QString error;
    const QJsonObject root = loadWalletFile(sourcePath, error);
    if (root.isEmpty()) {
        result.error = error;
        return result;
    }
    if (!validateWalletStructure(root, error)) {
        result.error = error;
        return result;
    }
    result.valid = true;
    result.walletCount = int(root.value(QStringLiteral("wallets")).toArray().size());
    return result;
}

WalletImporter::ImportResult WalletImporter::importWallets(const QString& sourcePath, const QString& targetPath,
                                                           ConflictResolution resolution)
{
    ImportResult result;
    const ValidationResult validation = validateWalletFile(sourcePath);
    if (!validation.valid) {
        result.error = QStringLiteral("Source file validation failed: ") + validation.error;
        return result;
    }
    QString error;
    // Validation kept only the count, so the source is parsed a second time here to get its
    // contents.
    const QJsonObject source = loadWalletFile(sourcePath, error);
    if (source.isEmpty()) {
        result.error = QStringLiteral("Failed to load source: ") + error;
        return result;
    }
    const QJsonArray incoming = source.value(QStringLiteral("wallets")).toArray();

    QJsonObject toWrite;
    if (walletFileExists(targetPath)) {
        switch (resolution) {
        case Replace: {
            // "Replace (backup created)" promises a copy of the old keys: without
            // one nothing is written.
            QString backupError;
            result.backupPath = createBackup(targetPath, &backupError);
            if (result.backupPath.isEmpty()) {
                result.error = QStringLiteral("Failed to create backup: ") + backupError;
                return result;
            }
            toWrite = source;
            // Every incoming wallet counts as imported on a replace, duplicates within the source
            // included.
            result.imported = int(incoming.size());
            break;
        }
        case Merge: {
            QString loadError;
            // The target goes through the same loader, so a target with an empty root object fails
            // the merge instead of merging as an empty list.
            QJsonObject existing = loadWalletFile(targetPath, loadError);
            if (existing.isEmpty()) {
                result.error = QStringLiteral("Failed to load existing file for merge: ") + loadError;
                return result;
            }
            // Anything but an array would be dropped by the merge; an absent
            // member merges as an empty list.
            const QJsonValue held = existing.value(QStringLiteral("wallets"));
            if (!held.isUndefined() && !held.isArray()) {
                result.error = QStringLiteral("Failed to load existing file for merge: 'wallets' must be an array");
                return result;
            }
            QString backupError;
            result.backupPath = createBackup(targetPath, &backupError);
            if (result.backupPath.isEmpty()) {
                result.error = QStringLiteral("Failed to create backup: ") + backupError;
                return result;
            }
            const QJsonArray current = existing.value(QStringLiteral("wallets")).toArray();
            const QJsonArray merged = mergeWallets(current, incoming, result.duplicatesSkipped);
            existing.insert(QStringLiteral("wallets"), merged);
            toWrite = existing;
            // For example, 3 held wallets and 4 incoming, one of them already held, give a merged
            // list of 6. That makes imported 3 and duplicatesSkipped 1.
            result.imported = int(merged.size() - current.size());
            break;
        }
        case Cancel:
            result.error = QStringLiteral("Import cancelled by user");
            return result;
        }
    } else {
        // With no target there is nothing to lose, so no backup is taken.
        toWrite = source;
        result.imported = int(incoming.size());
    }

    QString writeError;
    if (!writeWalletFileAtomic(targetPath, toWrite, writeError)) {
        result.error = QStringLiteral("Failed to write wallet file: ") + writeError;
        return result;
    }
    result.success = true;
    qDebug() << "Import successful:" << result.imported << "wallets imported," << result.duplicatesSkipped
             << "duplicates skipped";
    return result;
}

bool WalletImporter::walletFileExists(const QString& path)
{
    return QFile::exists(path);
}

// Returns the backup's path, or an empty string on failure with the reason in `error` when it is
// given. Once a backup name is chosen, the reason reads "path (reason)".
QString WalletImporter::createBackup(const QString& path, QString* error)
{
    const auto failed = [&](const QString& backupPath, const QString& reason) {
        qWarning() << "Failed to create backup:" << backupPath << reason;
        if (error)
            *error = backupPath.isEmpty() ? reason : QStringLiteral("%1 (%2)").arg(backupPath, reason);
        return QString();
    };
    if (!walletFileExists(path)) {
        if (error)
            *error = QStringLiteral("File does not exist");
        return {};
    }

    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        return failed(QString(), source.errorString());
    // The whole original is read into memory before any backup file is created, so a read failure
    // leaves nothing behind.
    const QByteArray bytes = source.readAll();
    if (source.error() != QFileDevice::NoError)
        return failed(QString(), source.errorString());
    source.close();

    const QDateTime now = UtcClock::now();
    // Colons become hyphens, so names take the form wallets.json.bak.YYYY-MM-DDTHH-MM-SSZ, which
    // is safe on filesystems that refuse colons.
    const QString stamp = now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).replace(QLatin1Char(':'), QLatin1Char('-'));
    QString backupPath = path + QStringLiteral(".bak.") + stamp + QStringLiteral("Z");
    // Never over an earlier backup: a taken name gets the milliseconds of a
    // second clock reading, as recovery copies do.
    const auto taken = [](const QString& candidate) {
        // A dangling symbolic link fails QFileInfo::exists, since that follows links, so isSymLink
        // is checked as well.
        return QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink();
    };
    // If the millisecond name is also taken, the exclusive open below fails and the backup fails
    // rather than writing over anything.
    if (taken(backupPath))
        backupPath = path + QStringLiteral(".bak.") + stamp + QLatin1Char('-') +
                     UtcClock::now().toString(QStringLiteral("zzz")) + QStringLiteral("Z");

    // The copy holds the same secret keys: owner-only from creation, created
    // exclusively (no link followed, nothing overwritten) and on storage
    // before the original is replaced.
    const QByteArray name = QFile::encodeName(backupPath);
    // O_EXCL with O_CREAT refuses any existing path, a symbolic link included. The mode is still
    // reduced by the umask.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return failed(backupPath, QString::fromLocal8Bit(std::strerror(errno)));
    QString reason;
    // fchmod sets exactly owner read and write, whatever the umask removed from the mode given to
    // open.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
    } else {
        qsizetype done = 0;
        while (done < bytes.size()) {
            // Writes may be partial, so the loop resumes from `done`. An interrupted call is
            // retried, and a zero-byte write is reported as no space left.
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                reason = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC));
                break;
            }
            done += n;
        }
        // fsync puts the copy on storage before the caller replaces the original.
        if (reason.isEmpty() && ::fsync(fd) != 0)
            reason = QString::fromLocal8Bit(std::strerror(errno));
    }
    // A failed close also fails the backup, but it never hides an earlier reason.
    if (::close(fd) != 0 && reason.isEmpty())
        reason = QString::fromLocal8Bit(std::strerror(errno));
    if (!reason.isEmpty()) {
        ::unlink(name.constData());
        return failed(backupPath, reason);
    }
    qDebug() << "Created backup:" << backupPath;
    return backupPath;
}

// Held wallets keep their order and new ones are appended in incoming order. Each added key joins
// `known`, so a repeat within `incoming` is also skipped and counted.
QJsonArray WalletImporter::mergeWallets(const QJsonArray& existing, const QJsonArray& incoming, int& duplicates) const
{
    duplicates = 0;
    QSet<QString> known;
    for (const QJsonValue& wallet : existing)
        known.insert(walletKey(wallet));
    QJsonArray merged = existing;
    for (const QJsonValue& wallet : incoming) {
        const QString key = walletKey(wallet);
        if (known.contains(key)) {
            ++duplicates;
            qDebug() << "Skipping duplicate wallet:" << key;
            continue;
        }
        merged.append(wallet);
        known.insert(key);
    }
    return merged;
}

bool WalletImporter::writeWalletFileAtomic(const QString& targetPath, const QJsonObject& root, QString& error) const
{
    const QString tempPath = QFileInfo(targetPath).dir().filePath(kTempName);
    // The root is written back whole, indented, with any fields other than 'wallets' kept.
    const QByteArray data = QJsonDocument(root).toJson(QJsonDocument::Indented);
    const AtomicFileWriter::Result written =
        AtomicFileWriter::replace(targetPath, tempPath, data, AtomicFileWriter::SyncFailure::Continue);
    if (written.syncFailed)
        qWarning() << "fsync failed, continuing anyway";
    if (!written.ok) {
        // Write, Sync and Close failures share one message, which drops the writer's errorString.
        switch (written.failedStep) {
        case AtomicFileWriter::Step::Create:
            error = QStringLiteral("Cannot create temp file: ") + written.errorString;
            break;
        case AtomicFileWriter::Step::Write:
        case AtomicFileWriter::Step::Sync:
        case AtomicFileWriter::Step::Close:
            error = QStringLiteral("Failed to write all data to temp file");
            break;
        case AtomicFileWriter::Step::Rename:
            error = QStringLiteral("Cannot rename temp file to final path");
            break;
        }
        return false;
    }
    // The result is ignored: the import succeeds even if the permissions cannot be narrowed.
    setRestrictivePermissions(targetPath);
    qDebug() << "Wallet file written atomically:" << targetPath;
    return true;
}

bool WalletImporter::setRestrictivePermissions(const QString& path) const
{
    // Sets exactly owner read and write (0600), clearing any group or other bits the file had.
    const bool set = QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (set)
        qDebug() << "Set permissions 0600 on:" << path;
    else
        qWarning() << "Failed to set restrictive permissions on:" << path;
    return set;
}
