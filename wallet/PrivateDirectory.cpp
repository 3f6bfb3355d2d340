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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

PrivateDirectory::StepHook& stepHook()
{
    static PrivateDirectory::StepHook hook;
    return hook;
}

void step(PrivateDirectory::Step at, const QString& folder)
{
    if (stepHook())
        stepHook()(at, folder);
}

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

// What a folder that was found already there gets.
enum class Existing { LeftAsIs, ClosedToOwner };

// Makes the folder `folder`, the entry `name` of the open folder `parentFd`,
// or takes the one that stands there, and returns a descriptor of it (-1 on
// failure). What stands at the name is opened without following a link and
// must be a folder of this user; one made here, and an existing one when
// asked, gets 0700 through that descriptor (the creation mode passed through
// the umask, which may have taken the owner's own bits away).
int ownFolderAt(int parentFd, const QString& folder, Existing existing)
{
    const QByteArray name = QFile::encodeName(QFileInfo(folder).fileName());
    step(PrivateDirectory::Step::Create, folder);
    const bool made = ::mkdirat(parentFd, name.constData(), S_IRWXU) == 0;
    if (!made && errno != EEXIST)
        return -1;
    step(PrivateDirectory::Step::Check, folder);
    const int fd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    bool ok = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
    if (!ok) {
        qWarning().noquote() << "Not using the folder: it is a link, not a folder, or another user's:" << folder;
    } else if (made || existing == Existing::ClosedToOwner) {
        if ((info.st_mode & 07777) != S_IRWXU)
            ok = ::fchmod(fd, S_IRWXU) == 0;
    } else {
        warnOnceIfOpen(folder); // made by someone else of this user meanwhile: theirs to keep as it is
    }
    if (!ok && fd >= 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int openParentOf(const QString& folder)
{
    // The folder that already holds it is the user's, wherever a link takes it.
    return ::open(QFile::encodeName(QFileInfo(folder).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

QString absoluteClean(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

bool PrivateDirectory::make(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString absolute = absoluteClean(path);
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
    if (missing.isEmpty())
        return false;
    int parentFd = openParentOf(missing.first());
    for (const QString& folder : std::as_const(missing)) {
        if (parentFd < 0)
            return false;
        const int fd = ownFolderAt(parentFd, folder, Existing::LeftAsIs);
        ::close(parentFd);
        parentFd = fd;
    }
    if (parentFd < 0)
        return false;
    ::close(parentFd);
    return true;
}

bool PrivateDirectory::claim(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString absolute = absoluteClean(path);
    if (!make(QFileInfo(absolute).path()))
        return false;
    const int parentFd = openParentOf(absolute);
    if (parentFd < 0)
        return false;
    const int fd = ownFolderAt(parentFd, absolute, Existing::ClosedToOwner);
    ::close(parentFd);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool PrivateDirectory::othersCanWrite(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

void PrivateDirectory::setStepHook(StepHook hook)
{
    stepHook() = std::move(hook);
}
