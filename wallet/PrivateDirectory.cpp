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

// Says why, where the caller asked.
void tell(QString* reason, const QString& text)
{
    if (reason)
        *reason = text;
}

QString systemError(const QString& what, int error)
{
    return QStringLiteral("%1: %2").arg(what, qt_error_string(error));
}

// Makes the folder `folder`, the entry `name` of the open folder `parentFd`,
// or takes the one that stands there, and returns a descriptor of it (-1 on
// failure). What stands at the name is opened without following a link and
// must be a folder of this user; one made here, and an existing one when
// asked, gets 0700 through that descriptor (the creation mode passed through
// the umask, which may have taken the owner's own bits away).
int ownFolderAt(int parentFd, const QString& folder, Existing existing, QString* reason)
{
    const QByteArray name = QFile::encodeName(QFileInfo(folder).fileName());
    step(PrivateDirectory::Step::Create, folder);
    const bool made = ::mkdirat(parentFd, name.constData(), S_IRWXU) == 0;
    const int makeError = errno;
    if (!made && makeError != EEXIST) {
        tell(reason, systemError(QStringLiteral("%1 cannot be made").arg(folder), makeError));
        return -1;
    }
    step(PrivateDirectory::Step::Check, folder);
    const int fd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    bool ok = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
    if (!ok) {
        qWarning().noquote() << "Not using the folder: it is a link, not a folder, or another user's:" << folder;
        tell(reason, QStringLiteral("%1 is a link, not a folder, or another user's").arg(folder));
    } else if (made || existing == Existing::ClosedToOwner) {
        if ((info.st_mode & 07777) != S_IRWXU && ::fchmod(fd, S_IRWXU) != 0) {
            const int modeError = errno;
            tell(reason, systemError(QStringLiteral("%1 cannot be closed to others").arg(folder), modeError));
            ok = false;
        }
    } else {
        warnOnceIfOpen(folder); // made by someone else of this user meanwhile: theirs to keep as it is
    }
    if (!ok && fd >= 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int openParentOf(const QString& folder, QString* reason)
{
    // The folder that already holds it is the user's, wherever a link takes it.
    const QString parent = QFileInfo(folder).path();
    const int fd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int openError = errno;
    if (fd < 0)
        tell(reason, systemError(QStringLiteral("%1 cannot be opened as a folder").arg(parent), openError));
    return fd;
}

QString absoluteClean(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

bool PrivateDirectory::make(const QString& path, QString* reason)
{
    if (path.isEmpty()) {
        tell(reason, QStringLiteral("no folder is named"));
        return false;
    }
    const QString absolute = absoluteClean(path);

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
    // Judged on what this walk found, not on an earlier look: a folder that
    // another copy starting at the same time makes in between is taken as
    // any folder already there.
    if (missing.isEmpty()) {
        const QFileInfo existing(absolute);
        if (!existing.exists()) {
            tell(reason, QStringLiteral("%1 is a link to nothing").arg(absolute));
            return false;
        }
        if (!existing.isDir()) {
            tell(reason, QStringLiteral("%1 is not a folder").arg(absolute));
            return false;
        }
        warnOnceIfOpen(absolute);
        return true;
    }
    int parentFd = openParentOf(missing.first(), reason);
    for (const QString& folder : std::as_const(missing)) {
        if (parentFd < 0)
            return false;
        const int fd = ownFolderAt(parentFd, folder, Existing::LeftAsIs, reason);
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
    const int parentFd = openParentOf(absolute, nullptr);
    if (parentFd < 0)
        return false;
    const int fd = ownFolderAt(parentFd, absolute, Existing::ClosedToOwner, nullptr);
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
