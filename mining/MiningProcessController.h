#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class PoolStatsClient;
class QProcess;

// The dashboard's four kinds of child process: the miner of the command-line
// tool, the pip installation of the training stack into the runtime
// directory, the readiness probe of that stack and the UVO training worker.
// Keeps the training card's state and decides which of its controls may be
// used; says what happens through `log`, and why a start was refused through
// `refused`, so the screen only puts it into words.
class MiningProcessController : public QObject
{
    Q_OBJECT

public:
    // RuntimeUnusable: the runtime directory cannot be used (uvoRuntimeDir()),
    // so nothing is probed, installed or trained.
    enum TrainState { Checking = 0, NotInstalled = 1, Installing = 2, Ready = 3, Training = 4, RuntimeUnusable = 5 };
    Q_ENUM(TrainState)

    enum class Refusal { MinerNotFound, PythonNotFound, NoAccount, RuntimeNotFound };
    Q_ENUM(Refusal)

    // `pool` answers the training pool list; `miningAddress` is asked at every start.
    MiningProcessController(PoolStatsClient* pool, std::function<QString()> miningAddress, QObject* parent);
    // Every process still running is killed and waited for up to 1500 ms.
    ~MiningProcessController() override;

    // Start when none runs, else terminate (3000 ms, then kill).
    void toggleMiner();
    bool minerRunning() const;

    TrainState trainState() const { return state; }
    // False until the first state is applied: the card then still shows its first texts.
    bool trainStateApplied() const { return stateApplied; }
    // The install or repair button: never while a worker runs or is being started.
    bool canInstall() const;
    // The start or stop button of the training worker.
    bool canToggleTraining() const;
    // A pool list asked for and not yet answered.
    bool trainingStartPending() const { return pendingPoolLists > 0; }
    bool trainingRunning() const;
    QString poolId() const { return trainingPoolId; }

    void detectTrainingReady();
    void installTrainingStack();
    // Start when no worker runs (from Ready only), else terminate (3000 ms, then kill).
    void toggleTraining();

    // The live processes, null when none (for the screen's tests and the destructor).
    QProcess* minerProcess() const { return miner; }
    QProcess* installProcess() const { return installer; }
    QProcess* trainingProcess() const { return trainer; }
    QProcess* probeProcess() const { return probe; }

    // --- where things are, and how the children are started ---

    // The tool "velmora" next to the application, else on the PATH; empty
    // when none. One next to the application counts only when nobody but
    // this user or root could have put it there, and only the absolute
    // entries of the PATH are searched (see VelmoraWalletBackend).
    static QString locateVelmoraCli();
    // Python next to the application, else "python3" or "python" on the
    // PATH, under the same rules; empty when none.
    static QString locatePython();
    // "uvo-runtime" in VELMORA_WALLET_DATA_DIR (when non-empty, made
    // absolute) or the per-application data folder; created when missing.
    // Empty when it cannot be used, with why in the log (once a run for each
    // folder and reason): the folder would be relative, it cannot be made,
    // or the one already there is not this user's or root's or group or
    // others can write to it. The training children import from it, so
    // whoever could write there would choose the code they run.
    static QString uvoRuntimeDir();
    // The runtime's children's environment (VelmoraWalletBackend::
    // runtimeEnvironment) with `runtimeDir` leading PYTHONPATH.
    static void injectRuntimeEnv(QProcess* process, const QString& runtimeDir);
    static QStringList uvoPipArgs(const QString& runtimeDir);

Q_SIGNALS:
    // One entry for the log, to be trimmed by the receiver.
    void log(const QString& text);
    void minerRunningChanged(bool running);
    // State, controls or both of the training card changed.
    void trainingChanged();
    void refused(MiningProcessController::Refusal reason);

private:
    void setTrainState(TrainState next);
    void startTrainingWorker();
    void onPoolIdAnswered(const QString& id);
    // Every child starts in `workingDirectory`.
    QProcess* newProcess(bool mergedChannels, const QString& workingDirectory);
    // The runtime directory for a start, or empty after moving the card to
    // RuntimeUnusable.
    QString usableRuntimeDir();
    static void stop(QProcess* process);
    static void release(QProcess*& member);

    PoolStatsClient* pool = nullptr;
    std::function<QString()> miningAddress;
    QProcess* miner = nullptr;
    QProcess* installer = nullptr;
    QProcess* trainer = nullptr;
    QProcess* probe = nullptr;
    TrainState state = Checking;
    bool stateApplied = false;
    int pendingPoolLists = 0;
    QString trainingPoolId;
};
