#include "wallet/VelmoraWalletBackend.h"

#include "rpc/BoundedText.h"

#include <QByteArrayView>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <limits>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kStartWaitMs = 5000;
constexpr int kKillWaitMs = 1000;
constexpr int kProbeWaitMs = 4000;
constexpr int kProbeKillWaitMs = 500;

QString applicationDir()
{
    // Asking without an application object only earns a warning.
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

bool qualifiesAsRepoRoot(const QString& dir)
{
    const QDir root(dir);
    return QFileInfo(root.filePath(QStringLiteral("python/velmora/qt_wallet_bridge.py"))).isFile()
           && QFileInfo::exists(root.filePath(QStringLiteral("sdk/python")));
}

// The same for `path` and every folder from it up to `top`, both included:
// whoever can write to one of those folders can put another file in its
// place. Without `top` above it, the walk goes on to "/".
QString untrustedPathReason(const QString& path, const QString& top)
{
    const QString last = QDir::cleanPath(top);
    QString entry = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (;;) {
        const QString reason = VelmoraWalletBackend::foreignWriteReason(entry);
        if (!reason.isEmpty())
            return reason;
        const QString parent = QFileInfo(entry).path();
        if (entry == last || parent == entry)
            return QString();
        entry = parent;
    }
}

// A root found by walking up supplies the code that holds the keys and,
// through its ".venv", the interpreter. Whoever can write to it, to the
// folders on the way to either, or to those files could plant them.
QString untrustedRootReason(const QString& root)
{
    const QDir dir(root);
    QStringList paths{dir.filePath(QStringLiteral("python/velmora/qt_wallet_bridge.py")),
                      dir.filePath(QStringLiteral("sdk/python"))};
    if (QFileInfo::exists(dir.filePath(QStringLiteral(".venv")))) {
        const QString python = dir.filePath(QStringLiteral(".venv/bin/python"));
        paths << (QFileInfo::exists(python) ? python : dir.filePath(QStringLiteral(".venv/bin")));
    }
    for (const QString& path : std::as_const(paths)) {
        const QString reason = untrustedPathReason(path, root);
        if (!reason.isEmpty())
            return reason;
    }
    return QString();
}

// The deepest folder that holds both `path` and the folder `dir`.
QString sharedFolder(const QString& path, const QString& dir)
{
    const QString file = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString folder = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    while (!file.startsWith(folder + QLatin1Char('/'))) {
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            break;
        folder = parent;
    }
    return folder;
}

enum class AnswerWait
{
    Finished,
    TimedOut,
    TooLarge
};

// Collects the child's standard error as it arrives. A wait for standard
// output goes on reading standard error into the process's own buffer
// without returning, so the text is taken out there, and a child that passes
// the limit is ended on the spot.
class ErrorOutput
{
public:
    explicit ErrorOutput(QProcess& process) : process(process)
    {
        connection = QObject::connect(&process, &QProcess::readyReadStandardError, [this] { take(); });
    }
    ~ErrorOutput() { QObject::disconnect(connection); }
    ErrorOutput(const ErrorOutput&) = delete;
    ErrorOutput& operator=(const ErrorOutput&) = delete;

    bool tooLarge() const { return text.size() > VelmoraWalletBackend::MaxAnswerBytes; }
    // All of it, once the child has ended.
    QByteArray finish()
    {
        take();
        return text;
    }

private:
    void take()
    {
        if (tooLarge()) {
            process.readAllStandardError();
            return;
        }
        text += process.readAllStandardError();
        if (tooLarge())
            process.kill();
    }

    QProcess& process;
    QByteArray text;
    QMetaObject::Connection connection;
};

// Waits for the child to end while its output collects; stops early once
// either channel is longer than any answer the bridge accepts.
AnswerWait waitForAnswer(QProcess& process, const ErrorOutput& errors, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(timeoutMs));
    process.setReadChannel(QProcess::StandardOutput);
    const auto remainingMs = [&deadline] {
        const qint64 left = deadline.remainingTime();
        return left < 0 ? -1 : int(qMin<qint64>(left, std::numeric_limits<int>::max()));
    };
    for (;;) {
        if (process.bytesAvailable() > VelmoraWalletBackend::MaxAnswerBytes || errors.tooLarge())
            return AnswerWait::TooLarge;
        if (process.state() == QProcess::NotRunning)
            return AnswerWait::Finished;
        if (deadline.hasExpired())
            return AnswerWait::TimedOut;
        // Returns on new output, on the child's end or at the deadline. A
        // child that closed its output and goes on running has no more
        // output to wait for, only its end.
        if (!process.waitForReadyRead(remainingMs()) && process.state() != QProcess::NotRunning
            && !deadline.hasExpired())
            process.waitForFinished(remainingMs());
    }
}

QString envValue(const char* name)
{
    return qEnvironmentVariable(name);
}

void addRelative(QStringList& list, const QString& base, const char* relative)
{
    list << QDir(base).filePath(QString::fromLatin1(relative));
}

// The most ignored output lines one answer gives the debug log; a runtime
// that chatters for megabytes gets a count past these.
constexpr int kMaxLoggedLines = 50;

// Calls `visit` with each line of `text`, trimmed. The lines are views into
// `text`: output of millions of short lines costs no copy of each.
template<typename Visit>
void forEachLine(QByteArrayView text, Visit&& visit)
{
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        visit(text.sliced(start, end - start).trimmed());
        start = end + 1;
    }
}

// Whether the JSON parser could take `line` for a whole object: it opens
// after an optional byte-order mark and JSON white space, and closes at the
// line's end. Only such lines are handed to the parser, which alone decides.
bool mayBeWholeObject(QByteArrayView line)
{
    if (line.startsWith("\xef\xbb\xbf"))
        line = line.sliced(3);
    qsizetype first = 0;
    while (first < line.size() && (line[first] == ' ' || line[first] == '\t' || line[first] == '\r'))
        ++first;
    return first < line.size() && line[first] == '{' && line.endsWith('}');
}

// The object the parser reads from `line`, empty when it reads none.
QJsonObject wholeObject(QByteArrayView line)
{
    QJsonParseError parseError;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), line.size()), &parseError);
    return parseError.error == QJsonParseError::NoError ? document.object() : QJsonObject();
}

} // namespace

VelmoraWalletBackend::VelmoraWalletBackend(QObject* parent) : QObject(parent) {}

VelmoraWalletBackend::VelmoraWalletBackend(QMutex* settingsLock, QObject* parent)
    : QObject(parent), lock(settingsLock)
{
}

void VelmoraWalletBackend::store(QString Settings::*field, const QString& value)
{
    if (lock) {
        QMutexLocker locker(lock);
        settings.*field = value;
    } else {
        settings.*field = value;
    }
}

VelmoraWalletBackend::Settings VelmoraWalletBackend::settingsCopy() const
{
    if (!lock)
        return settings;
    QMutexLocker locker(lock);
    return settings;
}

void VelmoraWalletBackend::setWalletFile(const QString& path)
{
    store(&Settings::walletFile, path);
}

void VelmoraWalletBackend::setRpcUrl(const QString& url)
{
    store(&Settings::rpcUrl, url);
}

void VelmoraWalletBackend::setExplorerUrl(const QString& url)
{
    store(&Settings::explorerUrl, url);
}

QString VelmoraWalletBackend::walletFile() const
{
    return settingsCopy().walletFile;
}

QString VelmoraWalletBackend::rpcUrl() const
{
    return settingsCopy().rpcUrl;
}

QString VelmoraWalletBackend::explorerUrl() const
{
    return settingsCopy().explorerUrl;
}

QJsonObject VelmoraWalletBackend::errorResponse(const QString& message, const QString& details)
{
    QJsonObject error{{QStringLiteral("message"), message}};
    if (!details.isEmpty())
        error.insert(QStringLiteral("details"), details);
    return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
}

namespace {

VelmoraWalletBackend::Reply localFailure(VelmoraWalletBackend::LocalFailure failure, const QString& message,
                                         const QString& details)
{
    return {VelmoraWalletBackend::errorResponse(message, details), failure};
}

} // namespace

QJsonObject VelmoraWalletBackend::call(const QString& op, const QJsonObject& args, int timeoutMs) const
{
    return exchange(op, args, timeoutMs).answer;
}

VelmoraWalletBackend::Reply VelmoraWalletBackend::exchange(const QString& op, const QJsonObject& args,
                                                           int timeoutMs) const
{
    const QString python = findPythonInterpreter();
    if (python.isEmpty())
        return localFailure(LocalFailure::NoInterpreter,
                            tr("No Python interpreter was found for the Velmora wallet backend."), QString());

    // One copy under the lock; the request is built from it alone.
    const Settings current = settingsCopy();
    QJsonObject requestArgs = args;
    const std::pair<QString, QString> added[] = {
        {QStringLiteral("wallet_file"), current.walletFile},
        {QStringLiteral("rpc_url"), current.rpcUrl},
        {QStringLiteral("explorer_url"), current.explorerUrl},
    };
    for (const auto& [key, value] : added) {
        if (!value.isEmpty() && !requestArgs.contains(key))
            requestArgs.insert(key, value);
    }
    const QJsonObject request{{QStringLiteral("op"), op}, {QStringLiteral("args"), requestArgs}};
    const QByteArray body = QJsonDocument(request).toJson(QJsonDocument::Compact);

    const QString root = findRepoRoot();
    const QJsonValue requestFile = requestArgs.value(QStringLiteral("wallet_file"));

    QProcess process;
    ErrorOutput errors(process);
    process.setProgram(python);
    process.setArguments({QStringLiteral("-m"), QStringLiteral("velmora.qt_wallet_bridge")});
    process.setProcessEnvironment(runtimeEnvironment(root));
    process.setWorkingDirectory(runtimeWorkingDirectory(root, requestFile.toString()));
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(kStartWaitMs))
        return localFailure(LocalFailure::NotStarted,
                            tr("Failed to start the Velmora wallet backend bridge."), process.errorString());

    process.write(body);
    process.closeWriteChannel();

    switch (waitForAnswer(process, errors, timeoutMs)) {
    case AnswerWait::Finished:
        break;
    case AnswerWait::TimedOut:
        process.kill();
        process.waitForFinished(kKillWaitMs);
        return localFailure(LocalFailure::TimedOut, tr("Timed out waiting for the Velmora wallet backend."),
                            QString());
    case AnswerWait::TooLarge:
        process.kill();
        process.waitForFinished(kKillWaitMs);
        return localFailure(LocalFailure::AnswerTooLarge, tr("Velmora runtime answer too large."), QString());
    }

    const QByteArray out = process.readAllStandardOutput().trimmed();
    const QByteArray err = errors.finish().trimmed();

    const std::optional<QJsonObject> answer = answerFromOutput(out);
    if (!answer) {
        return localFailure(LocalFailure::InvalidResponse,
                            tr("The Velmora wallet backend returned an invalid response."),
                            BoundedText::shownUtf8(err.isEmpty() ? out : err));
    }
    // The exit code is not looked at: a valid object is the answer, and only
    // the runtime's, whatever it says under "error".
    return {*answer, LocalFailure::RuntimeAnswer};
}

std::optional<QJsonObject> VelmoraWalletBackend::answerFromOutput(const QByteArray& standardOutput)
{
    // Views, not copies: the output may be tens of megabytes.
    const QByteArrayView whole = QByteArrayView(standardOutput).trimmed();
    QJsonParseError parseError;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(whole.data(), whole.size()), &parseError);
    if (parseError.error == QJsonParseError::NoError) {
        if (document.isObject())
            return document.object();
        return std::nullopt;
    }

    // The one line that is a whole object with an "ok" member is the answer;
    // an object without one is a structured log line. With two answers,
    // which one the runtime meant cannot be told: a transfer it broadcast
    // must not read as failed, nor a failure as sent.
    std::optional<QJsonObject> answer;
    bool twoAnswers = false;
    QList<QByteArrayView> others;
    qsizetype unlogged = 0;
    forEachLine(whole, [&](QByteArrayView line) {
        if (twoAnswers || line.isEmpty())
            return;
        if (mayBeWholeObject(line)) {
            const QJsonObject candidate = wholeObject(line);
            if (candidate.contains(QLatin1String("ok"))) {
                twoAnswers = answer.has_value();
                answer = candidate;
                return;
            }
        }
        if (others.size() < kMaxLoggedLines)
            others.append(line);
        else
            ++unlogged;
    });
    if (!answer || twoAnswers)
        return std::nullopt;

    for (const QByteArrayView line : std::as_const(others)) {
        // A line that looks like JSON may be a cut answer, or a log object,
        // with whatever keys it carries: only its size is worth a log line.
        if (line.startsWith('{'))
            qDebug().nospace() << "Wallet backend: ignored an output line of " << line.size()
                               << " bytes that looks like JSON";
        else
            qDebug().noquote() << "Wallet backend:" << BoundedText::loggedUtf8(line);
    }
    if (unlogged > 0)
        qDebug().nospace() << "Wallet backend: " << unlogged << " more output lines not logged";
    return answer;
}

QProcessEnvironment VelmoraWalletBackend::runtimeEnvironment(const QString& repoRoot)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // "-m" and "-c" put the working directory first on sys.path, and a child
    // of the bridge works in the data folder: the code that holds the keys
    // must come from the runtime and the installed packages only.
    env.insert(QStringLiteral("PYTHONSAFEPATH"), QStringLiteral("1"));
    const QString pythonPath = QStringLiteral("PYTHONPATH");
    QStringList path;
    if (!repoRoot.isEmpty()) {
        path << QDir(repoRoot).filePath(QStringLiteral("python"))
             << QDir(repoRoot).filePath(QStringLiteral("sdk/python"));
    }
    // An empty entry is the working directory again, and a relative one a
    // folder inside it; neither names what the user meant where they set it.
    path << absolutePathEntries(env.value(pythonPath));
    if (path.isEmpty())
        env.remove(pythonPath);
    else
        env.insert(pythonPath, path.join(QLatin1Char(':')));
    // The same for the programs a child starts by name. An empty PATH would
    // be one empty entry, so none at all leaves the child its system's
    // default.
    const QString programPath = QStringLiteral("PATH");
    const QStringList programFolders = absolutePathEntries(env.value(programPath));
    if (programFolders.isEmpty())
        env.remove(programPath);
    else
        env.insert(programPath, programFolders.join(QLatin1Char(':')));
    // Read against the working directory too when relative: the user's
    // site-packages (and its "usercustomize"), or the cached bytecode that
    // runs in place of a module's source, would come from there.
    for (const QString& name : {QStringLiteral("PYTHONUSERBASE"), QStringLiteral("PYTHONPYCACHEPREFIX")}) {
        if (env.contains(name) && !QDir::isAbsolutePath(env.value(name)))
            env.remove(name);
    }
    return env;
}

QString VelmoraWalletBackend::runtimeWorkingDirectory(const QString& repoRoot, const QString& walletFile)
{
    if (!repoRoot.isEmpty() && QFileInfo(repoRoot).isDir())
        return QFileInfo(repoRoot).absoluteFilePath();
    if (!walletFile.isEmpty()) {
        const QFileInfo file(walletFile);
        // Only an absolute name says which folder is meant; a relative one
        // would be read against whatever directory the wallet started in.
        if (file.isAbsolute() && QFileInfo(file.absolutePath()).isDir())
            return file.absolutePath();
    }
    return QStringLiteral("/");
}

QString VelmoraWalletBackend::findRepoRoot()
{
    const QString configured = envValue("VELMORA_REPO_ROOT");
    if (!configured.isEmpty() && QFileInfo(configured).isDir() && qualifiesAsRepoRoot(configured))
        return QDir(configured).absolutePath();
    // Only the install is searched. A tree above the working directory is
    // whatever the wallet was started from (an unpacked archive, a cloned
    // project): its code would run with the keys.
    return repoRootAbove(applicationDir());
}

QString VelmoraWalletBackend::repoRootAbove(const QString& start)
{
    if (start.isEmpty())
        return QString();
    QDir dir(start);
    for (int step = 0; step < 8; ++step) {
        const QString candidate = dir.absolutePath();
        if (qualifiesAsRepoRoot(candidate)) {
            const QString reason = untrustedRootReason(candidate);
            if (reason.isEmpty())
                return candidate;
            warnOnce(QStringLiteral("Ignoring runtime source root %1 found by the search: %2")
                         .arg(candidate, reason));
        }
        if (!dir.cdUp())
            break;
    }
    return QString();
}

void VelmoraWalletBackend::warnOnce(const QString& text)
{
    static QMutex mutex;
    static QSet<QString> written;
    {
        QMutexLocker locker(&mutex);
        if (written.contains(text))
            return;
        written.insert(text);
    }
    qWarning().noquote() << text;
}

QString VelmoraWalletBackend::foreignWriteReason(const QString& path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("%1 cannot be examined").arg(path);
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        return QStringLiteral("%1 is owned by uid %2").arg(path).arg(info.st_uid);
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("%1 is writable by group or others").arg(path);
    return QString();
}

bool VelmoraWalletBackend::isExecutableFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

QStringList VelmoraWalletBackend::bundledInterpreterCandidates(const QString& appDir, const QString& repoRoot)
{
    QStringList list;
    if (!appDir.isEmpty()) {
        addRelative(list, appDir, "../Resources/node/venv/bin/python");
        addRelative(list, appDir, "node/venv/bin/python");
        addRelative(list, appDir, "../velmora-node/venv/bin/python");
    }
    if (!repoRoot.isEmpty())
        addRelative(list, repoRoot, ".venv/bin/python");
    return list;
}

QStringList VelmoraWalletBackend::systemInterpreterCandidates()
{
    QStringList list{QStringLiteral("/opt/homebrew/bin/python3"), QStringLiteral("/usr/local/bin/python3"),
                     QStringLiteral("/usr/bin/python3")};
    for (const char* version : {"3.13", "3.12", "3.11", "3.10"}) {
        const QString v = QString::fromLatin1(version);
        list << QStringLiteral("/opt/homebrew/bin/python%1").arg(v)
             << QStringLiteral("/usr/local/bin/python%1").arg(v)
             << QStringLiteral("/Library/Frameworks/Python.framework/Versions/%1/bin/python3").arg(v);
    }
    const QString home = QDir::homePath();
    // Activation sets these absolute; a relative one would name a folder in
    // whatever directory the wallet was started from.
    const QString conda = envValue("CONDA_PREFIX");
    if (QDir::isAbsolutePath(conda))
        addRelative(list, conda, "bin/python");
    for (const char* dist : {"miniconda3", "anaconda3", "miniforge3", "mambaforge"})
        list << QDir(home).filePath(QString::fromLatin1(dist) + QStringLiteral("/bin/python"));
    addRelative(list, home, ".pyenv/shims/python3");
    const QString venv = envValue("VIRTUAL_ENV");
    if (QDir::isAbsolutePath(venv))
        addRelative(list, venv, "bin/python");
    for (const char* name : {"python3", "python"}) {
        const QString found = findOnPath(QString::fromLatin1(name));
        if (!found.isEmpty())
            list << found;
    }
    return list;
}

bool VelmoraWalletBackend::probeInterpreter(const QString& path)
{
    QProcess probe;
    probe.setProgram(path);
    probe.setArguments({QStringLiteral("-c"), QStringLiteral("import velmora")});
    // The application's own environment, without a root's folders: the probe
    // asks whether this interpreter has the runtime installed, not whether a
    // source tree is near, nor what lies in its working directory.
    probe.setProcessEnvironment(runtimeEnvironment(QString()));
    probe.setWorkingDirectory(runtimeWorkingDirectory(findRepoRoot()));
    probe.setStandardInputFile(QProcess::nullDevice());
    probe.setStandardOutputFile(QProcess::nullDevice());
    probe.setStandardErrorFile(QProcess::nullDevice());
    probe.start(QIODevice::ReadOnly);
    if (probe.waitForFinished(kProbeWaitMs))
        return probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    if (probe.state() != QProcess::NotRunning) {
        probe.kill();
        probe.waitForFinished(kProbeKillWaitMs);
    }
    return false;
}

QString VelmoraWalletBackend::chooseInterpreter(const QStringList& candidates,
                                                const std::function<bool(const QString&)>& probe)
{
    QString fallback;
    for (const QString& candidate : candidates) {
        if (!isExecutableFile(candidate))
            continue;
        const QString absolute = QFileInfo(candidate).absoluteFilePath();
        if (fallback.isEmpty())
            fallback = absolute;
        if (probe(absolute))
            return absolute;
    }
    return fallback;
}

QString VelmoraWalletBackend::findPythonInterpreter()
{
    // A name without a slash is a program's, as a shell takes it: looked up
    // on the PATH, never in the working directory. With a slash it is a path.
    const QString configured = envValue("VELMORA_WALLET_PYTHON");
    const QString named =
        configured.isEmpty() || configured.contains(QLatin1Char('/')) ? configured : findOnPath(configured);
    if (isExecutableFile(named))
        return QFileInfo(named).absoluteFilePath();
    // Each candidate answers for the folders between it and where it was
    // found from: the install's, then the root's.
    const QString app = applicationDir();
    QString bundled = firstInstalledExecutable(bundledInterpreterCandidates(app, QString()), app);
    if (bundled.isEmpty()) {
        const QString root = findRepoRoot();
        bundled = firstInstalledExecutable(bundledInterpreterCandidates(QString(), root), root);
    }
    if (!bundled.isEmpty())
        return bundled;
    return chooseInterpreter(systemInterpreterCandidates(), &VelmoraWalletBackend::probeInterpreter);
}

QString VelmoraWalletBackend::firstInstalledExecutable(const QStringList& candidates, const QString& installDir)
{
    for (const QString& candidate : candidates) {
        if (!isExecutableFile(candidate))
            continue;
        const QString reason = untrustedPathReason(candidate, sharedFolder(candidate, installDir));
        if (reason.isEmpty())
            return QFileInfo(candidate).absoluteFilePath();
        warnOnce(QStringLiteral("Ignoring %1 found beside the install: %2").arg(candidate, reason));
    }
    return QString();
}

QString VelmoraWalletBackend::findOnPath(const QString& name)
{
    const QStringList absolute = absolutePathEntries(qEnvironmentVariable("PATH"));
    // Given no folders, the lookup would read PATH itself.
    return absolute.isEmpty() ? QString() : QStandardPaths::findExecutable(name, absolute);
}

QStringList VelmoraWalletBackend::absolutePathEntries(const QString& list)
{
    // A relative entry (".", "bin") names a folder in whatever directory the
    // wallet or its child was started from; an empty one, that directory itself.
    QStringList absolute;
    const QStringList entries = list.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& entry : entries) {
        if (QDir::isAbsolutePath(entry))
            absolute << entry;
    }
    return absolute;
}
