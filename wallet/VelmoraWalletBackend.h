#pragma once

#include <QJsonObject>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QMutex;

// Runs one operation of the Velmora runtime's wallet backend: a fresh Python
// child per call, one compact JSON request on its standard input, one JSON
// object back on its standard output. The only state kept between calls is the
// three settings added to every request.
//
// Locking. The settings are shared between the main thread (which sets them)
// and every call (which reads them, possibly on a pool thread). The bridge is
// given the owner's lock at construction (the wallet engine passes its
// `mutex`) and takes that lock itself: each setter and getter runs under it,
// and call() copies them under it once, at its start, and builds
// the request from that copy. The lock is never held while the child runs.
// Because the engine's mutex is not recursive, callers must NOT hold it while
// calling any of these members. Without a lock (null) the settings are
// unguarded, which suits a bridge used from one thread only.
class VelmoraWalletBackend : public QObject
{
    Q_OBJECT
public:
    explicit VelmoraWalletBackend(QObject* parent = nullptr);
    VelmoraWalletBackend(QMutex* settingsLock, QObject* parent);

    // Stored unchanged (no trimming, no validation).
    void setWalletFile(const QString& path);
    void setRpcUrl(const QString& url);
    void setExplorerUrl(const QString& url);
    QString walletFile() const;
    QString rpcUrl() const;
    QString explorerUrl() const;

    // Blocks until the answer, a local failure or the time-out; `timeoutMs`
    // bounds only the wait for the child to finish.
    QJsonObject call(const QString& op, const QJsonObject& args, int timeoutMs) const;

    // The longest standard output, and the longest standard error, read
    // from a child; a longer one fails and the child is ended, so a runaway
    // runtime cannot fill the memory.
    static constexpr qint64 MaxAnswerBytes = 64 * 1024 * 1024;

    // The answer object in a child's raw standard output, or nothing. Output
    // that is one JSON document must be one object. Otherwise the answer is
    // the one line that is a whole JSON object with an "ok" member, as a
    // runtime may log around its answer, in text or as objects without
    // "ok"; with two or more such lines there is none. The other lines go
    // to the debug log, a long one as its start and its size. The output is
    // scanned in place: reading it costs memory for the answer, not for each
    // line.
    static std::optional<QJsonObject> answerFromOutput(const QByteArray& standardOutput);

    // {"ok": false, "error": {"message", "details" only when non-empty}}.
    static QJsonObject errorResponse(const QString& message, const QString& details);

    // Why the bridge answered in the runtime's place. The message of such an
    // answer is meant for people and may be translated; this is what code tests.
    enum class LocalFailure {
        RuntimeAnswer,   // the answer is the runtime's own, success or failure
        NoInterpreter,   // nothing ran
        NotStarted,      // nothing ran
        TimedOut,        // the runtime ran and was stopped; it may have done its work
        AnswerTooLarge,  // the runtime ran and was stopped; it may have done its work
        InvalidResponse, // the runtime ran, but what it printed is no answer
    };
    // One call's answer, with the failure kind beside it rather than inside
    // it: whatever the runtime prints is RuntimeAnswer, so no word in its
    // output can pass for a failure of the bridge.
    struct Reply
    {
        // The runtime's object unchanged, or errorResponse() for a local failure.
        QJsonObject answer;
        LocalFailure localFailure = LocalFailure::RuntimeAnswer;
    };
    // What call() does, handing back the kind as well.
    Reply exchange(const QString& op, const QJsonObject& args, int timeoutMs) const;

    // The runtime's source root, or empty. Searched afresh on every call: the
    // root named by VELMORA_REPO_ROOT, taken as it is, else the one above the
    // application's executable (repoRootAbove). Never one found from the
    // working directory.
    static QString findRepoRoot();
    // Absolute path of the interpreter to use, or empty. Searched afresh on
    // every call. VELMORA_WALLET_PYTHON names it first: a path when it holds
    // a slash, else a program name looked up as findOnPath() does.
    static QString findPythonInterpreter();

    // --- shared with every component that starts a runtime child ---

    // The child's environment: the system environment with PYTHONSAFEPATH=1,
    // so the child takes no module from its working directory, and PYTHONPATH
    // led by the root's "python" and "sdk/python" folders when a root is
    // given, then the inherited absolute entries (empty and relative ones,
    // which name the working directory, are dropped). PATH keeps only its
    // absolute entries, and a relative PYTHONUSERBASE or PYTHONPYCACHEPREFIX
    // is dropped, for the same reason.
    static QProcessEnvironment runtimeEnvironment(const QString& repoRoot);
    // The fixed directory a runtime child starts in, never the application's:
    // an interpreter older than 3.11 ignores PYTHONSAFEPATH, and "python -m"
    // and "-c" then put the working directory first on sys.path, where a
    // "velmora/" or "pq/" folder wherever the wallet was started from would
    // run as the code that holds the keys. The runtime root when one was
    // found, else the wallets file's folder, else "/"; never the temporary
    // folder.
    static QString runtimeWorkingDirectory(const QString& repoRoot, const QString& walletFile = QString());

    // --- pieces of the interpreter search, public so they can be tested ---

    // The first folder from `start` up (itself and at most 7 parents) that
    // holds "python/velmora/qt_wallet_bridge.py" and "sdk/python", or empty.
    // One qualifies only when it, the folders on the way to the bridge file
    // and to ".venv/bin/python", and those files belong to this user or root
    // and are not writable by group or others; a refused one is logged and
    // passed over.
    static QString repoRootAbove(const QString& start);
    // Candidates taken without running them: the application-relative ones,
    // then ".venv/bin/python" in the root.
    static QStringList bundledInterpreterCandidates(const QString& applicationDir, const QString& repoRoot);
    // The first of `candidates` (found relative to `installDir`) that is an
    // executable file which nobody but this user or root could have put
    // there: it and every folder from it up to the one that holds both it and
    // `installDir` belong to this user or root and are not writable by group
    // or others. Each one refused is logged, once per run, with the reason.
    // Empty when none passes.
    static QString firstInstalledExecutable(const QStringList& candidates, const QString& installDir);
    // The executable `name` in the absolute entries of PATH, or empty; an
    // empty or relative entry names the working directory, and is passed by.
    static QString findOnPath(const QString& name);
    // The absolute entries of a list of folders such as PATH, in order.
    static QStringList absolutePathEntries(const QString& list);
    // The system candidates, in search order, duplicates kept.
    static QStringList systemInterpreterCandidates();
    // Whether the interpreter imports "velmora" on its own (no PYTHONPATH
    // extension, nothing from its working directory), started in the fixed
    // working directory; 4000 ms at most.
    static bool probeInterpreter(const QString& path);
    // Goes through `candidates`: skips entries that are not executable files,
    // returns the first one the probe accepts, else the first executable one,
    // else empty.
    static QString chooseInterpreter(const QStringList& candidates,
                                     const std::function<bool(const QString&)>& probe);
    // An executable regular file (after following links); a directory is not.
    static bool isExecutableFile(const QString& path);
    // Why `path` (links followed) could have been put there or changed by
    // someone other than this user or root: its owner, or its group or
    // others' write bit. Empty when it could not.
    static QString foreignWriteReason(const QString& path);
    // Writes `text` to the log unless it was written before in this run:
    // the searches run for every operation, and a refusal that stays the
    // same is worth one line a run, not one per operation.
    static void warnOnce(const QString& text);

private:
    struct Settings
    {
        QString walletFile;
        QString rpcUrl;
        QString explorerUrl;
    };
    Settings settingsCopy() const;
    void store(QString Settings::*field, const QString& value);

    QMutex* lock = nullptr;
    Settings settings;
};
