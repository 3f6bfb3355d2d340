/*
 * Resolves the wallet's folder and its logs folder from Qt's writable AppDataLocation, creating
 * each folder as it is asked for. Every getter goes through ensureDir, so merely asking for a path
 * may create folders, and baseDir returns the same folder as walletDir.
 */
#include "app/AppPaths.h"

#include "wallet/PrivateDirectory.h"

#include <QDebug>
#include <QDir>
#include <QStandardPaths>

// A folder that already exists is accepted as it stands, whatever its permissions. Only a missing
// one is made through PrivateDirectory, and either outcome is logged.
bool AppPaths::ensureDir(const QString& path)
{
    QDir dir(path);
    if (dir.exists())
        return true;
    if (PrivateDirectory::make(path)) {
        qDebug() << "Created directory:" << path;
        return true;
    }
    qWarning() << "Failed to create directory:" << path;
    return false;
}

QString AppPaths::walletDir()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    ensureDir(dir);
    return dir;
}

QString AppPaths::baseDir()
{
    return walletDir();
}

QString AppPaths::logsDir()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    ensureDir(base);
    const QString logs = base + QStringLiteral("/logs");
    ensureDir(logs);
    return logs;
}

QString AppPaths::walletLogFile()
{
    return logsDir() + QStringLiteral("/wallet.log");
}

bool AppPaths::ensureDirectoriesExist()
{
    const bool wallet = ensureDir(walletDir());
    const bool logs = ensureDir(logsDir());
    return wallet && logs;
}
