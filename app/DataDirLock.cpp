#include "app/DataDirLock.h"

#include <QDebug>
#include <QDir>

DataDirLock::DataDirLock(const QString& dataDir) : lock(QDir(dataDir).filePath(fileName()))
{
    // Held for the whole run. By default a lock older than 30 seconds counts
    // as left behind even while its holder runs, and where the file system
    // keeps no lock of its own it would then be taken over: only a holder
    // that is no longer running makes this one stale.
    lock.setStaleLockTime(0);
}

DataDirLock::Outcome DataDirLock::take()
{
    if (lock.tryLock(0))
        return Outcome::Held;
    if (lock.error() == QLockFile::LockFailedError)
        return Outcome::HeldByAnotherCopy;
    qWarning().noquote() << QStringLiteral(
                                "Cannot make the data folder's lock file %1 (error %2): a second copy "
                                "on this folder would not be refused")
                                .arg(QDir::toNativeSeparators(lock.fileName()))
                                .arg(int(lock.error()));
    return Outcome::Unavailable;
}
