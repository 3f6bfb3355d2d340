#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Replaces a file so that its path always names either the complete old file
// or the complete new one. The data goes to a temporary file beside the
// target, created exclusively (a leftover of an earlier run is removed first,
// and a planted symbolic link is never followed), forced to storage and then
// renamed over the target with POSIX rename, which, unlike QFile::rename,
// replaces an existing target in one step. A symbolic link at the target is
// itself replaced, never written through.
class AtomicFileWriter
{
public:
    enum class Step { Create, Write, Sync, Close, Rename };

    enum class SyncFailure {
        Continue, // note it in the result and go on with the rename
        Abort,    // fail the write; the target keeps its old content
    };

    enum class Mode {
        OwnerOnly,     // 0600 from creation: files that hold secret keys
        LikeReplaced,  // the replaced regular file's mode, else 0666 less the umask
    };

    struct Result
    {
        bool ok = false;
        Step failedStep = Step::Create; // meaningful only when ok is false
        QString errorString;            // the system's reason for the failed step
        bool syncFailed = false;        // fsync failed and the write went on
    };

    // tempPath must lie in the target's folder so that the rename stays on one
    // file system. On failure the temporary file is removed and the target is
    // untouched.
    static Result replace(const QString& targetPath, const QString& tempPath, const QByteArray& data,
                          SyncFailure onSyncFailure, Mode mode = Mode::OwnerOnly);

    // Tests only: called before each step with the temporary path; returning
    // false makes that step fail as if the system had refused it. An empty
    // function removes the hook. Not thread-safe.
    using StepHook = std::function<bool(Step step, const QString& tempPath)>;
    static void setStepHook(StepHook hook);
};
