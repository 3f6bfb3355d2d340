/*
 * Starts, watches and stops the dashboard's child processes: the miner, the pip installer of the
 * training stack, the readiness probe and the training worker. Each child comes from newProcess
 * with the runtime environment and a chosen working directory, is held in its own member, and its
 * finished or errorOccurred handler deletes it later and clears the member only while the member
 * still points at it, so a newer process of the same kind is never dropped. The training card
 * moves from Checking to Ready or NotInstalled through the probe, to Installing and back through a
 * new probe, to Training once the worker has started, and back to Ready when it ends. Any start
 * that finds the runtime folder unusable moves the card to RuntimeUnusable instead. Starting a
 * worker first needs a training pool id, fetched asynchronously and counted in pendingPoolLists.
 */
#include "mining/MiningProcessController.h"

#include "mining/PoolStatsClient.h"
#include "wallet/PrivateDirectory.h"
#include "wallet/VelmoraWalletBackend.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace {

// How long stop() blocks the caller after terminate() before it falls back to kill().
constexpr int kStopWaitMs = 3000;
// Per process, in the destructor, after kill(); with all four running this blocks for at most 6 s.
constexpr int kDestroyWaitMs = 1500;

// Run as "python -c": the process exits with 0 only when every import succeeds, and the probe's
// finished handler turns that exit code into Ready or NotInstalled.
const char kProbeImports[] = "import torch, transformers, peft, trl, accelerate, datasets, sentence_transformers";

// cleanPath resolves the ".." segments, e.g. directory "/opt/app/bin" and "/../Resources/x" give
// "/opt/app/Resources/x".
QStringList besideTheApplication(const QStringList& relative)
{
    const QString dir = QCoreApplication::applicationDirPath();
    QStringList paths;
    for (const QString& path : relative)
        paths << QDir::cleanPath(dir + path);
    return paths;
}

// The first of `names` on the PATH's absolute entries.
QString onThePath(const QStringList& names)
{
    // The order of `names` is the order of preference: "python3" is taken over "python" when both
    // exist.
    for (const QString& name : names) {
        const QString path = VelmoraWalletBackend::findOnPath(name);
        if (!path.isEmpty())
            return path;
    }
    return QString();
}

// A program beside the application only when nobody else could have put it
// there, as for the wallet's own interpreter; else one on the PATH.
QString installedOrOnThePath(const QStringList& beside, const QStringList& names)
{
    // An empty answer from the check beside the application falls through to the PATH search, so
    // the PATH is consulted only when no candidate there qualifies.
    const QString installed =
        VelmoraWalletBackend::firstInstalledExecutable(beside, QCoreApplication::applicationDirPath());
    return installed.isEmpty() ? onThePath(names) : installed;
}

} // namespace

// Nothing is started here; `miningAddress` is only called when a miner or worker starts.
MiningProcessController::MiningProcessController(PoolStatsClient* pool, std::function<QString()> miningAddress,
                                                 QObject* parent)
    : QObject(parent), pool(pool), miningAddress(std::move(miningAddress))
{
}

MiningProcessController::~MiningProcessController()
{
    // Each of the four members, whichever ones are set.
    for (QProcess* process : {miner, trainer, installer, probe}) {
        if (!process)
            continue;
        // Disconnected first so the finished and errorOccurred handlers cannot run during
        // destruction and touch members or emit signals from a controller being destroyed.
        process->disconnect(this);
        if (process->state() == QProcess::NotRunning)
            continue;
        process->kill();
        process->waitForFinished(kDestroyWaitMs);
    }
}

// ---- where things are ----

QString MiningProcessController::locateVelmoraCli()
{
    // Candidates are tried in this order and the first that qualifies wins; "velmora" on the PATH
    // comes last.
    return installedOrOnThePath(besideTheApplication({QStringLiteral("/../Resources/node/venv/bin/velmora"),
                                                      QStringLiteral("/node/venv/bin/velmora"),
                                                      QStringLiteral("/../lib/velmora-wallet/node/venv/bin/velmora"),
                                                      QStringLiteral("/../share/velmora-wallet/node/venv/bin/velmora")}),
                                {QStringLiteral("velmora")});
}

QString MiningProcessController::locatePython()
{
    // "python3.12" is preferred over "python3" in the same folder.
    return installedOrOnThePath(besideTheApplication({QStringLiteral("/../Resources/node/venv/bin/python3.12"),
                                                      QStringLiteral("/../Resources/node/venv/bin/python3"),
                                                      QStringLiteral("/node/venv/bin/python3")}),
                                {QStringLiteral("python3"), QStringLiteral("python")});
}

QString MiningProcessController::uvoRuntimeDir()
{
    // A non-empty VELMORA_WALLET_DATA_DIR takes the place of the standard per-application folder.
    const QString fromEnvironment = qEnvironmentVariable("VELMORA_WALLET_DATA_DIR");
    // Absolute, as the data folder is: the children start in this folder and
    // are told its name. The standard location is relative only when the
    // environment names a relative home or data home, which name a folder
    // below wherever the wallet was started: that is not made absolute.
    const QString base = fromEnvironment.isEmpty()
                             ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                             : QFileInfo(fromEnvironment).absoluteFilePath();
    // E.g. a base of "/home/u/.local/share/app" gives "/home/u/.local/share/app/uvo-runtime".
    const QString path = QDir(base).filePath(QStringLiteral("uvo-runtime"));
    QString reason;
    // An empty `reason` after these checks means usable: a relative path sets one, an existing or
    // newly made folder gets the ownership and write check, and a failed make leaves its own
    // reason.
    if (!path.startsWith(QLatin1Char('/')))
        reason = QStringLiteral("%1 is relative").arg(path);
    else if (QFileInfo::exists(path) || PrivateDirectory::make(path, &reason))
        reason = VelmoraWalletBackend::foreignWriteReason(path);
    if (reason.isEmpty())
        return path;
    VelmoraWalletBackend::warnOnce(
        QStringLiteral("Not using the training runtime folder, so no training child starts or imports from it: %1")
            .arg(reason));
    return QString();
}

void MiningProcessController::injectRuntimeEnv(QProcess* process, const QString& runtimeDir)
{
    // The environment is built afresh, so whatever newProcess set is replaced, not extended.
    QProcessEnvironment environment = VelmoraWalletBackend::runtimeEnvironment(QString());
    const QString previous = environment.value(QStringLiteral("PYTHONPATH"));
    // E.g. a previous "/a" becomes "<runtime>:/a"; with no previous value no separator is added,
    // as a trailing empty entry would import from the working directory.
    environment.insert(QStringLiteral("PYTHONPATH"),
                       previous.isEmpty() ? runtimeDir : runtimeDir + QLatin1Char(':') + previous);
    process->setProcessEnvironment(environment);
}

QStringList MiningProcessController::uvoPipArgs(const QString& runtimeDir)
{
    // "--target" installs into the runtime folder, which the children reach only through the
    // PYTHONPATH set by injectRuntimeEnv; "--upgrade" lets a repeat run repair an earlier, partial
    // install.
    return {QStringLiteral("-m"),
            QStringLiteral("pip"),
            QStringLiteral("install"),
            QStringLiteral("--no-input"),
            QStringLiteral("--upgrade"),
            QStringLiteral("--no-cache-dir"),
            QStringLiteral("--target"),
            runtimeDir,
            QStringLiteral("torch"),
            QStringLiteral("accelerate"),
            QStringLiteral("transformers"),
            QStringLiteral("datasets"),
            QStringLiteral("sentence-transformers"),
            QStringLiteral("peft"),
            QStringLiteral("trl"),
            QStringLiteral("sentencepiece"),
            QStringLiteral("safetensors"),
            QStringLiteral("protobuf"),
            QStringLiteral("scipy"),
            QStringLiteral("einops"),
            QStringLiteral("numpy"),
            QStringLiteral("huggingface_hub<1.0")};
}

// ---- shared steps ----

QProcess* MiningProcessController::newProcess(bool mergedChannels, const QString& workingDirectory)
{
    // Parented to the controller, so any child not yet released is deleted with it.
    auto* process = new QProcess(this);
    // Every child is Python code or Python itself, and "-m", "-c" and an
    // empty PYTHONPATH entry import from the working directory first: the
    // runtime's children's environment, and a start where only the training
    // stack lives, never wherever the wallet was started from.
    process->setProcessEnvironment(VelmoraWalletBackend::runtimeEnvironment(QString()));
    process->setWorkingDirectory(workingDirectory);
    // With merged channels stderr arrives on stdout, so one handler forwards both to the log; the
    // probe passes false and its output is never read.
    if (mergedChannels) {
        process->setProcessChannelMode(QProcess::MergedChannels);
        connect(process, &QProcess::readyReadStandardOutput, this,
                [this, process] { Q_EMIT log(QString::fromUtf8(process->readAllStandardOutput())); });
    }
    return process;
}

QString MiningProcessController::usableRuntimeDir()
{
    const QString runtime = uvoRuntimeDir();
    // Empty means uvoRuntimeDir() rejected the folder and already logged why.
    if (runtime.isEmpty())
        setTrainState(RuntimeUnusable);
    return runtime;
}

void MiningProcessController::stop(QProcess* process)
{
    // On Unix terminate() sends SIGTERM and gives the child a chance to exit cleanly.
    process->terminate();
    if (!process->waitForFinished(kStopWaitMs))
        process->kill();
}

void MiningProcessController::release(QProcess*& member)
{
    if (!member)
        return;
    // deleteLater, not delete: release is called from the process's own errorOccurred handler, and
    // deleting the sender during its emission is not allowed.
    member->deleteLater();
    member = nullptr;
}

// ---- the miner ----

bool MiningProcessController::minerRunning() const
{
    // A process that is still starting counts as running.
    return miner && miner->state() != QProcess::NotRunning;
}

void MiningProcessController::toggleMiner()
{
    if (minerRunning()) {
        Q_EMIT log(tr("■ Stopping miner…"));
        // The finished reaction clears the member; keep our own handle.
        stop(miner);
        return;
    }

    const QString cli = locateVelmoraCli();
    if (cli.isEmpty()) {
        Q_EMIT refused(Refusal::MinerNotFound);
        return;
    }

    // The address only appears in the log line; the miner itself is started with "up" alone.
    const QString address = miningAddress();
    // The miner imports nothing from the runtime directory: without a usable
    // one it starts in the fixed directory the wallet's own children use.
    const QString runtime = uvoRuntimeDir();
    // The fallback directory is the wallet's own children's; the miner needs no runtime folder.
    QProcess* process =
        newProcess(true, runtime.isEmpty() ? VelmoraWalletBackend::runtimeWorkingDirectory(QString()) : runtime);
    // Set before start() so the handlers, which compare against the member, recognise this
    // process.
    miner = process;
    // Clears the member only when it still holds this process; a newer miner started in between
    // stays.
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus) {
        Q_EMIT log(tr("■ Miner exited (code %1).").arg(exitCode));
        process->deleteLater();
        if (miner == process)
            miner = nullptr;
        Q_EMIT minerRunningChanged(false);
    });
    connect(process, &QProcess::started, this, [this, cli] {
        Q_EMIT log(tr("▶ Started miner: %1 up").arg(cli));
        Q_EMIT minerRunningChanged(true);
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        Q_EMIT log(tr("⚠ Miner error: %1").arg(process->errorString()));
        // A process that never started sends no finished signal: let it go here.
        if (error == QProcess::FailedToStart && miner == process)
            release(miner);
    });
    // Logged before start() so this line precedes any output or error from the child.
    Q_EMIT log(tr("Launching bundled velmora miner%1…").arg(address.isEmpty() ? QString() : tr(" for %1").arg(address)));
    process->start(cli, {QStringLiteral("up")});
}

// ---- the training card ----

bool MiningProcessController::trainingRunning() const
{
    // True from the worker's creation on, so also while it is still starting and before a failed
    // start has been reported.
    return trainer != nullptr;
}

bool MiningProcessController::canInstall() const
{
    // E.g. a pending pool list blocks installing even in Ready, since its answer may start a
    // worker.
    if (installer || trainer || pendingPoolLists > 0)
        return false;
    // Before any state is applied installing is allowed; afterwards Checking, Installing, Training
    // and RuntimeUnusable disable it.
    return !stateApplied || state == NotInstalled || state == Ready;
}

bool MiningProcessController::canToggleTraining() const
{
    return state == Ready || state == Training;
}

void MiningProcessController::setTrainState(TrainState next)
{
    // Emits even when `next` equals the current state, so the card is redrawn on every call.
    state = next;
    stateApplied = true;
    Q_EMIT trainingChanged();
}

void MiningProcessController::detectTrainingReady()
{
    // Never overrides an install or a worker in progress; callers may invoke this at any time.
    if (state == Installing || state == Training)
        return;
    const QString python = locatePython();
    if (python.isEmpty()) {
        setTrainState(NotInstalled);
        return;
    }
    // A probe already running will report; a second would race it for the state.
    if (probe && probe->state() != QProcess::NotRunning)
        return;
    const QString runtime = usableRuntimeDir();
    if (runtime.isEmpty())
        return;

    // Checking is set before the probe starts so the card shows it while the imports run.
    setTrainState(Checking);
    QProcess* process = newProcess(false, runtime);
    probe = process;
    injectRuntimeEnv(process, runtime);
    // While the probe ran an install or worker may have begun; its answer is then dropped.
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus) {
        if (state != Installing && state != Training)
            setTrainState(exitCode == 0 ? Ready : NotInstalled);
        if (probe == process)
            release(probe);
    });
    // Whichever of finished and errorOccurred comes first releases the probe; the member check
    // keeps the second from releasing a newer probe.
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError) {
        if (state != Installing && state != Training)
            setTrainState(NotInstalled);
        if (probe == process)
            release(probe);
    });
    process->start(python, {QStringLiteral("-c"), QString::fromLatin1(kProbeImports)});
}

void MiningProcessController::installTrainingStack()
{
    if (!canInstall())
        return;
    const QString python = locatePython();
    if (python.isEmpty()) {
        Q_EMIT refused(Refusal::PythonNotFound);
        return;
    }

    const QString runtime = usableRuntimeDir();
    if (runtime.isEmpty())
        return;

    // Installing is set before the child exists, so canInstall() is already false if the button is
    // pressed again.
    setTrainState(Installing);
    Q_EMIT log(tr("▶ Installing the UVO training stack into:\n   %1").arg(runtime));
    Q_EMIT log(tr("   One-time ~1.6–2.5 GB download (torch + transformers). You can keep mining."));

    QProcess* process = newProcess(true, runtime);
    installer = process;
    injectRuntimeEnv(process, runtime);
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus) {
        // pip reports success with exit code 0.
        const bool installed = exitCode == 0;
        if (installed)
            Q_EMIT log(tr("✓ Training stack installed — verifying…"));
        else
            Q_EMIT log(tr("⚠ Install failed (pip exit %1). See output above; re-run to resume — the download is "
                          "resumable.")
                           .arg(exitCode));
        process->deleteLater();
        if (installer == process)
            installer = nullptr;
        // A worker that runs keeps its card and its stop button.
        if (trainer) {
            Q_EMIT trainingChanged();
            return;
        }
        if (installed) {
            // Checking is set first because detectTrainingReady() returns at once while the state
            // is Installing.
            setTrainState(Checking);
            detectTrainingReady();
        } else {
            setTrainState(NotInstalled);
        }
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // Ignores errors of an installer that has already been replaced or released.
        if (installer != process)
            return;
        Q_EMIT log(tr("⚠ pip error: %1").arg(process->errorString()));
        // Python that cannot be started sends no finished signal; without this
        // the card would stay at "installing…" with both buttons disabled.
        if (error == QProcess::FailedToStart) {
            release(installer);
            setTrainState(NotInstalled);
        }
    });
    // Starts asynchronously; completion and failure come only through the handlers above.
    process->start(python, uvoPipArgs(runtime));
}

void MiningProcessController::toggleTraining()
{
    // A running worker is stopped; its finished handler then moves the card to Ready.
    if (trainer && trainer->state() != QProcess::NotRunning) {
        Q_EMIT log(tr("■ Stopping UVO training…"));
        stop(trainer);
        return;
    }
    // A worker that exists but has not started yet, or any state but Ready, ignores the click.
    if (trainer || state != Ready)
        return;

    if (miningAddress().isEmpty()) {
        Q_EMIT refused(Refusal::NoAccount);
        return;
    }

    // Once a non-empty id is stored it is reused for every later start; only the first start waits
    // on the pool.
    if (trainingPoolId.isEmpty()) {
        Q_EMIT log(tr("Finding an UVO training pool…"));
        ++pendingPoolLists;
        Q_EMIT trainingChanged();
        // The QPointer lets an answer that arrives after the controller is gone do nothing.
        QPointer<MiningProcessController> self(this);
        pool->fetchTrainingPoolId([self](const QString& id) {
            if (self)
                self->onPoolIdAnswered(id);
        });
        return;
    }
    startTrainingWorker();
}

void MiningProcessController::onPoolIdAnswered(const QString& id)
{
    // One decrement per answer, matching the increment made for each request.
    --pendingPoolLists;
    // The first non-empty answer is kept; later answers never replace it.
    if (trainingPoolId.isEmpty())
        trainingPoolId = id;
    if (trainingPoolId.isEmpty()) {
        Q_EMIT log(tr("⚠ No UVO training pool is available right now."));
        Q_EMIT trainingChanged();
        return;
    }
    // A second click while the list was on its way sends a second request;
    // its answer must not touch the worker the first one started.
    if (trainer) {
        Q_EMIT trainingChanged();
        return;
    }
    // The probe may have changed the state while the list was on its way.
    if (state != Ready) {
        Q_EMIT log(tr("⚠ UVO training was not started: the training stack is not ready."));
        Q_EMIT trainingChanged();
        return;
    }
    Q_EMIT trainingChanged();
    startTrainingWorker();
}

void MiningProcessController::startTrainingWorker()
{
    // Asked again since the callback can answer differently between the click and the pool's
    // answer.
    const QString address = miningAddress();
    if (address.isEmpty()) {
        Q_EMIT refused(Refusal::NoAccount);
        return;
    }
    const QString cli = locateVelmoraCli();
    if (cli.isEmpty()) {
        // A missing tool is reported as RuntimeNotFound here and as MinerNotFound by
        // toggleMiner().
        Q_EMIT refused(Refusal::RuntimeNotFound);
        return;
    }
    // Asked again: the folder may have changed since the probe found it ready.
    const QString runtime = usableRuntimeDir();
    if (runtime.isEmpty())
        return;

    // The address serves as both the worker id and the payout address; the endpoint is the pool's
    // base URL with "/api/uvo" appended.
    const QStringList arguments{QStringLiteral("uvo"),     QStringLiteral("pool"),        QStringLiteral("train-loop"),
                                trainingPoolId,            QStringLiteral("--worker-id"), address,
                                QStringLiteral("--address"), address,                     QStringLiteral("--endpoint"),
                                pool->baseUrl() + QStringLiteral("/api/uvo")};
    QProcess* process = newProcess(true, runtime);
    trainer = process;
    injectRuntimeEnv(process, runtime);
    // Training is set only once the process has started; until then the card stays Ready, while
    // the non-null member already blocks installing.
    connect(process, &QProcess::started, this, [this] {
        Q_EMIT log(tr("▶ Joined UVO pool %1 as a trainer.").arg(trainingPoolId));
        setTrainState(Training);
    });
    // Any exit, whatever its code, returns the card to Ready.
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus) {
        Q_EMIT log(tr("■ Training stopped (code %1).").arg(exitCode));
        process->deleteLater();
        if (trainer == process)
            trainer = nullptr;
        setTrainState(Ready);
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (trainer != process)
            return;
        Q_EMIT log(tr("⚠ Training error: %1").arg(process->errorString()));
        // A worker that never started sends no finished signal; releasing it here and redrawing
        // re-enables the start button, while the state stays Ready.
        if (error == QProcess::FailedToStart) {
            release(trainer);
            Q_EMIT trainingChanged();
        }
    });
    Q_EMIT log(tr("▶ %1 %2").arg(cli, arguments.join(QLatin1Char(' '))));
    // Emitted before start() so the card disables its install button while the worker is starting.
    Q_EMIT trainingChanged();
    process->start(cli, arguments);
}
