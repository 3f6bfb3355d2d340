#include "app/DataDirLock.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What stands at the lock's name when it is not a file this user's copies can
// lock: the words finish "... is %1", empty when it is such a file. A link is
// never followed, since taking whatever it points at would lock, and write
// into, a file of someone's choosing; and another user's file would let them
// keep the folder from the user for as long as they hold it.
QString notALockFile(const struct stat& info)
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("DataDirLock", text); };
    if (S_ISLNK(info.st_mode))
        return tr("a link");
    if (S_ISDIR(info.st_mode))
        return tr("a folder");
    if (S_ISFIFO(info.st_mode))
        return tr("a FIFO (named pipe)");
    if (S_ISSOCK(info.st_mode))
        return tr("a socket");
    if (!S_ISREG(info.st_mode))
        return tr("a device or other special file");
    if (info.st_uid != ::geteuid())
        return tr("another user's file (uid %1)").arg(info.st_uid);
    // Another name of a file kept elsewhere: the process id would be written into it.
    if (info.st_nlink > 1)
        return tr("a file with other names (a hard link)");
    return QString();
}

// The same, for whatever stands at the name now; empty when nothing does.
QString notALockFileAt(const QByteArray& path)
{
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0 ? notALockFile(info) : QString();
}

} // namespace

DataDirLock::DataDirLock(const QString& dataDir) : path(QDir(dataDir).filePath(fileName())) {}

DataDirLock::~DataDirLock()
{
    // The file stays: removing it would let a copy that opened it just
    // before hold a lock on a file no longer there, while the next copy locks
    // a new one of the same name, and both would run.
    if (fd >= 0)
        ::close(fd);
}

DataDirLock::Outcome DataDirLock::take()
{
    const QByteArray native = QFile::encodeName(path);
    const auto unavailable = [this](const char* what, int error) {
        qWarning().noquote() << QStringLiteral(
                                    "Cannot %1 the data folder's lock file %2 (%3): a second copy on this "
                                    "folder would not be refused")
                                    .arg(QLatin1String(what), QDir::toNativeSeparators(path),
                                         qt_error_string(error));
        return Outcome::Unavailable;
    };

    // Looked at before it is opened, so that no FIFO or device is opened at
    // all; the open file is looked at again, as something may have taken the
    // name in between. Neither a link nor a FIFO can hold the open up.
    standing = notALockFileAt(native);
    if (!standing.isEmpty())
        return Outcome::NotALockFile;
    const int opened =
        ::open(native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (opened < 0) {
        const int openError = errno;
        standing = notALockFileAt(native);
        if (!standing.isEmpty())
            return Outcome::NotALockFile;
        return unavailable(QFileInfo(path).isFile() ? "open" : "make", openError);
    }
    struct stat info {};
    if (::fstat(opened, &info) != 0) {
        const int statError = errno;
        ::close(opened);
        return unavailable("examine", statError);
    }
    standing = notALockFile(info);
    if (!standing.isEmpty()) {
        ::close(opened);
        return Outcome::NotALockFile;
    }
    // flock, not fcntl's record lock: the process loses the latter as soon as
    // it closes any descriptor of the file, as picking it in a file dialog and
    // reading it would; flock is held by this descriptor alone.
    if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
        const int lockError = errno;
        ::close(opened);
        return lockError == EWOULDBLOCK ? Outcome::HeldByAnotherCopy : unavailable("lock", lockError);
    }
    fd = opened;
    // For people only; whether it is written changes nothing.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) != 0 || ::write(fd, pid.constData(), size_t(pid.size())) != pid.size())
        qDebug().noquote() << "The process id was not written into" << QDir::toNativeSeparators(path);
    return Outcome::Held;
}

QString DataDirLock::problem() const
{
    return QCoreApplication::translate("DataDirLock",
                                       "The data folder's lock file cannot be used: %1 is %2. Remove it, then "
                                       "start Velmora Wallet again.")
        .arg(QDir::toNativeSeparators(path), standing);
}
