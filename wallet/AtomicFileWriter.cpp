#include "wallet/AtomicFileWriter.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

AtomicFileWriter::StepHook& stepHook()
{
    static AtomicFileWriter::StepHook hook;
    return hook;
}

bool stepAllowed(AtomicFileWriter::Step step, const QString& tempPath)
{
    return !stepHook() || stepHook()(step, tempPath);
}

QString injectedFailure()
{
    return QStringLiteral("Operation interrupted");
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A rename is only durable once the folder entry itself reaches storage.
void syncFolderOf(const QString& path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

AtomicFileWriter::Result AtomicFileWriter::replace(const QString& targetPath, const QString& tempPath,
                                                   const QByteArray& data, SyncFailure onSyncFailure, Mode mode)
{
    Result result;
    const QByteArray tempName = QFile::encodeName(tempPath);
    const auto fail = [&](Step step, const QString& error, QFile* file) {
        if (file && file->isOpen())
            file->close();
        ::unlink(tempName.constData());
        result.ok = false;
        result.failedStep = step;
        result.errorString = error;
        return result;
    };

    // A leftover would keep whatever mode it had and a planted link would
    // redirect the secrets, so the name is cleared and then created afresh.
    ::unlink(tempName.constData());
    if (!stepAllowed(Step::Create, tempPath))
        return fail(Step::Create, injectedFailure(), nullptr);
    // O_EXCL with O_CREAT never follows a link at the temporary name.
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          mode == Mode::OwnerOnly ? (S_IRUSR | S_IWUSR) : 0666);
    if (fd < 0) {
        // Not ours to remove: whatever holds the name was not created here.
        result.failedStep = Step::Create;
        result.errorString = systemError(errno);
        return result;
    }
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(Step::Create, file.errorString(), nullptr);
    }
    if (mode == Mode::OwnerOnly) {
        // The creation mode passes through the umask, which could take the
        // owner's bits away; the file must be exactly 0600.
        if (::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0)
            return fail(Step::Create, systemError(errno), &file);
    } else {
        // The replacement keeps what the user gave the file it replaces; a
        // link's target is not the file being replaced, so it lends nothing.
        struct stat replaced {};
        if (::lstat(QFile::encodeName(targetPath).constData(), &replaced) == 0 && S_ISREG(replaced.st_mode) &&
            ::fchmod(file.handle(), replaced.st_mode & 07777) != 0)
            return fail(Step::Create, systemError(errno), &file);
    }

    if (!stepAllowed(Step::Write, tempPath))
        return fail(Step::Write, injectedFailure(), &file);
    if (file.write(data) != data.size())
        return fail(Step::Write, file.errorString(), &file);

    QString syncError;
    if (!stepAllowed(Step::Sync, tempPath))
        syncError = injectedFailure();
    else if (!file.flush())
        syncError = file.errorString();
    else if (::fsync(file.handle()) != 0)
        syncError = systemError(errno);
    if (!syncError.isEmpty()) {
        const QString error = syncError;
        if (onSyncFailure == SyncFailure::Abort)
            return fail(Step::Sync, error, &file);
        result.syncFailed = true;
    }

    if (!stepAllowed(Step::Close, tempPath))
        return fail(Step::Close, injectedFailure(), &file);
    file.close();
    if (file.error() != QFileDevice::NoError)
        return fail(Step::Close, file.errorString(), nullptr);

    if (!stepAllowed(Step::Rename, tempPath))
        return fail(Step::Rename, injectedFailure(), nullptr);
    if (::rename(tempName.constData(), QFile::encodeName(targetPath).constData()) != 0)
        return fail(Step::Rename, systemError(errno), nullptr);
    syncFolderOf(targetPath);

    result.ok = true;
    result.errorString.clear();
    return result;
}

void AtomicFileWriter::setStepHook(StepHook hook)
{
    stepHook() = std::move(hook);
}
