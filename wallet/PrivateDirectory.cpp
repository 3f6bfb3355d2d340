#include "wallet/PrivateDirectory.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QStringList>

#include <cerrno>
#include <sys/stat.h>

namespace {

void warnOnceIfOpen(const QString& path)
{
    if (!PrivateDirectory::othersCanWrite(path))
        return;
    static QMutex mutex;
    static QSet<QString> warned;
    {
        QMutexLocker locker(&mutex);
        if (warned.contains(path))
            return;
        warned.insert(path);
    }
    qWarning().noquote() << "Folder is writable by group or others; anyone who can write there can replace "
                            "the wallet's files:"
                         << path;
}

} // namespace

bool PrivateDirectory::make(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QFileInfo existing(absolute);
    if (existing.exists()) {
        if (!existing.isDir())
            return false;
        warnOnceIfOpen(absolute);
        return true;
    }

    // The missing folders, outermost first. A dangling link is not missing:
    // creating through it would make a folder wherever it points.
    QStringList missing;
    for (QString current = absolute; !QFileInfo::exists(current) && !QFileInfo(current).isSymLink();) {
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            break;
        current = parent;
    }
    for (const QString& folder : std::as_const(missing)) {
        const QByteArray native = QFile::encodeName(folder);
        if (::mkdir(native.constData(), S_IRWXU) != 0) {
            if (errno == EEXIST && QFileInfo(folder).isDir())
                continue; // made meanwhile by someone else: not ours to change
            return false;
        }
        // The creation mode passed through the umask, which may have taken
        // the owner's own bits away.
        ::chmod(native.constData(), S_IRWXU);
    }
    return QFileInfo(absolute).isDir();
}

bool PrivateDirectory::othersCanWrite(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}
