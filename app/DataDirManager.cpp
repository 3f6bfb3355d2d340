/*
 * Chooses the wallet's data folder and checks whether a folder can serve as one. The choice is
 * worked out again on each call. The VELMORA_WALLET_DATA_DIR variable comes first, then the path
 * saved in QSettings under dataDir/customPath. Next comes the per-user application-data folder,
 * and only when that cannot be written, a per-user folder in the temporary directory.
 * isWritableDataDir is the test shared by every step. Construction prepares the settings folder
 * and the current data folder, and setDataDir stores a new choice that the next read picks up.
 */
#include "app/DataDirManager.h"

#include "app/AppPaths.h"
#include "wallet/PrivateDirectory.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {

const char kEnvDataDir[] = "VELMORA_WALLET_DATA_DIR";
const char kCustomPathKey[] = "dataDir/customPath";

// NewOnly fails whenever any entry already stands at the name, so the probe never opens an
// existing file.
bool openProbeFile(QFile& probe)
{
    // NewOnly so a planted link at the probe's name is never followed.
    return probe.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

// Stops at the first failing step and fills reason only when it is non-null. A relative path is
// refused before anything is created, but any later failure may leave the folder made.
bool isWritableDataDir(const QString& path, QString* reason)
{
    const QFileInfo info(path);
    if (info.isRelative()) {
        if (reason)
            *reason = QObject::tr("Path must be absolute.");
        return false;
    }
    QDir dir(path);
    if (!PrivateDirectory::make(path)) {
        if (reason)
            *reason = QObject::tr("Cannot create directory.");
        return false;
    }
    QFile probe(dir.filePath(QStringLiteral(".write_test")));
    bool opened = openProbeFile(probe);
    const QFileInfo entry(probe.fileName());
    // isSymLink is checked too because exists() follows links: for a dangling link it reports
    // false.
    if (!opened && (entry.exists() || entry.isSymLink())) {
        // A stale probe from an interrupted run (or a link) blocks NewOnly: remove the entry itself once.
        if (QFile::remove(probe.fileName()))
            opened = openProbeFile(probe);
    }
    if (!opened) {
        if (reason)
            *reason = QObject::tr("Directory is not writable.");
        return false;
    }
    probe.close();
    probe.remove();
    return true;
}

// Gives each user a separate fallback folder name. When USER and LOGNAME are both unset or blank
// the name ends in "-user", which every such user shares.
QString userWord()
{
    QString word = qEnvironmentVariable("USER").trimmed();
    if (word.isEmpty())
        word = qEnvironmentVariable("LOGNAME").trimmed();
    if (word.isEmpty())
        word = QStringLiteral("user");
    return word;
}

} // namespace

DataDirManager::DataDirManager(QObject* parent) : QObject(parent), settings(new QSettings(this))
{
    // The settings store makes its own folder on its first save, open to
    // everyone under the usual umask; it will hold the password verifier.
    const QString settingsFile = settings->fileName();
    if (!settingsFile.isEmpty())
        PrivateDirectory::make(QFileInfo(settingsFile).absolutePath());
    // May run the whole default search, probe included, when neither the environment nor the
    // settings name a folder.
    PrivateDirectory::make(getDataDir());
}

QString DataDirManager::getDataDir() const
{
    // An empty value counts as unset. A relative value, here or in settings, is made absolute
    // against the current working folder.
    const QString env = qEnvironmentVariable(kEnvDataDir);
    if (!env.isEmpty())
        return QFileInfo(env).absoluteFilePath();
    const QString custom = settings->value(QLatin1String(kCustomPathKey)).toString();
    if (!custom.isEmpty())
        return QFileInfo(custom).absoluteFilePath();
    return getDefaultDataDir();
}

QString DataDirManager::fallbackDataDir()
{
    return QDir(QDir::tempPath()).filePath(QStringLiteral("velmora-wallet-data-%1").arg(userWord()));
}

QString DataDirManager::getDefaultDataDir()
{
    const QString preferred = AppPaths::walletDir();
    QString reason;
    // reason keeps why the preferred folder failed; both log lines below report it.
    if (isWritableDataDir(preferred, &reason))
        return preferred;
    // The fallback is used only when it can be claimed and passes the same write test.
    const QString fallback = fallbackDataDir();
    // The fallback lives in the shared temporary folder under a predictable
    // name and will hold private keys: only a real folder of our own, closed
    // to everyone else, is acceptable.
    if (PrivateDirectory::claim(fallback) && isWritableDataDir(fallback, nullptr)) {
        qWarning().noquote() << "Default wallet data directory is unavailable; using fallback:" << fallback
                             << "(reason:" << reason << ")";
        return fallback;
    }
    qWarning().noquote() << "Wallet data directories are unavailable. Preferred:" << preferred << "(reason:" << reason
                         << "), fallback:" << fallback;
    // With neither folder usable the preferred path is still returned, so callers fail later, when
    // they write there.
    return preferred;
}

bool DataDirManager::setDataDir(const QString& path, bool validate)
{
    // Whether or not validate is set, the path that is stored and signalled is absolute; with
    // validate false nothing about it is checked.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (validate) {
        QString reason;
        if (!isWritableDataDir(absolute, &reason)) {
            qWarning().noquote() << "Data directory validation failed:" << reason;
            return false;
        }
    }
    settings->setValue(QLatin1String(kCustomPathKey), absolute);
    // Writes the choice at once, so it survives the quit that changeDataDirectory performs right
    // after.
    settings->sync();
    Q_EMIT dataDirChanged(absolute);
    return true;
}

bool DataDirManager::validateDataDir(const QString& path, QString& error) const
{
    return isWritableDataDir(path, &error);
}

QString DataDirManager::getWalletsFilePath() const
{
    return QDir(getDataDir()).filePath(QStringLiteral("wallets.json"));
}

QString DataDirManager::getLogsDir() const
{
    return QDir(getDataDir()).filePath(QStringLiteral("logs"));
}

bool DataDirManager::ensureDirectoriesExist()
{
    // Start-up shows only that it failed; the log says why.
    QString reason;
    // The logs folder records its reason only when the data folder succeeded, so the log names the
    // first failure.
    const bool madeData = PrivateDirectory::make(getDataDir(), &reason);
    const bool madeLogs = PrivateDirectory::make(getLogsDir(), madeData ? &reason : nullptr);
    if (!madeData || !madeLogs)
        qWarning().noquote() << "The data directory cannot be prepared:" << reason;
    return madeData && madeLogs;
}

// The folder counts as in use when it holds wallets.json, wallet.db, address_book.json or a
// non-empty logs folder. An empty or freshly made folder does not count.
bool DataDirManager::isDataDirInitialized() const
{
    const QDir dir(getDataDir());
    if (QFileInfo::exists(dir.filePath(QStringLiteral("wallets.json"))))
        return true;
    if (QFileInfo::exists(dir.filePath(QStringLiteral("wallet.db"))) ||
        QFileInfo::exists(dir.filePath(QStringLiteral("address_book.json"))))
        return true;
    const QDir logs(dir.filePath(QStringLiteral("logs")));
    // Hidden and system entries are counted, so a logs folder holding only dotfiles still marks
    // the folder as used.
    return logs.exists() && !logs.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}
