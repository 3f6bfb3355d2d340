#pragma once

#include "mining/MiningProcessController.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class ParticleLogoWidget;
class PoolStatsClient;
class QFrame;
class QGridLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class VelmoraRpcClient;
class WalletEngine;
struct PoolMiners;
struct PoolMiningStatus;
struct PoolUvoStats;

// The "Mining" tab: pool statistics on animated cards beside the wallet's own
// balance, the miner's start and stop, the UVO training card and the log.
// The pool's service is read by a PoolStatsClient and the child processes run
// in a MiningProcessController; this class only shows what they report and
// follows the wallet engine's lock and accounts.
class MiningDashboardWidget : public QWidget
{
    Q_OBJECT

public:
    using TrainState = MiningProcessController::TrainState;

    // The node client is accepted for the tab set's sake and not used.
    MiningDashboardWidget(WalletEngine* engine, VelmoraRpcClient* client, QWidget* parent);
    // The same against a pool of the caller's choice (the first form uses the build setting).
    MiningDashboardWidget(WalletEngine* engine, VelmoraRpcClient* client, const QString& poolBaseUrl,
                          QWidget* parent);
    ~MiningDashboardWidget() override;

    // The pool the first constructor uses: the build setting, unless a
    // program running the wallet's own start-up against stand-ins on ports
    // it picked (the start-up benchmark's probe) replaced it. The wallet
    // never replaces it.
    static QString defaultPoolBaseUrl();
    static void replaceDefaultPoolBaseUrl(const QString& baseUrl);

    // Behind the "Start Mining" / "Stop Mining", install and training buttons.
    // Plain members, not slots: the buttons reach them by function pointer.
    void onStartStopClicked();
    void onEnableTrainingClicked();
    void onStartTrainingClicked();

public Q_SLOTS:
    void refresh();

private:
    struct Stat
    {
        QFrame* card = nullptr;
        QLabel* valueLabel = nullptr;
        double shown = 0;
        double target = 0;
        bool hasValue = false;
        std::function<QString(double)> format;
    };

    void setupUi();
    int addStat(QGridLayout* grid, int row, int column, const QString& title, const QString& accentColour,
                std::function<QString(double)> format);
    void setStat(int index, double value);
    void clearStat(int index);
    void tickAnimations();
    void pollStats();
    void pollBalance();
    bool storeLocked() const;
    QString miningAddress() const;
    void setPoolOnline(bool online);
    void applyMiningStatus(const PoolMiningStatus& status);
    void applyMiners(const PoolMiners& miners);
    void applyUvoStats(const PoolUvoStats& stats);
    void applyMinerRunning(bool running);
    void applyTrainingCard();
    void showRefusal(MiningProcessController::Refusal reason);
    void appendLog(const QString& text);

    WalletEngine* engine = nullptr;
    PoolStatsClient* pool = nullptr;
    MiningProcessController* processes = nullptr;
    ParticleLogoWidget* particleLogo = nullptr;
    QLabel* poolPill = nullptr;
    QLabel* addressLabel = nullptr;
    QPushButton* mineButton = nullptr;
    QLabel* minerStatusLabel = nullptr;
    QPlainTextEdit* logView = nullptr;
    QList<Stat> stats;
    int balanceStat = -1;
    int hashrateStat = -1;
    int poolHashrateStat = -1;
    int blocksStat = -1;
    int sharesStat = -1;
    int minersStat = -1;
    int paidOutStat = -1;
    int contributorsStat = -1;
    int trainingRunsStat = -1;
    int verifiedJobsStat = -1;
    QTimer* statsTimer = nullptr;
    QTimer* animTimer = nullptr;
    // Runs `refresh()` once after a burst of engine signals (an import adds many accounts).
    QTimer* engineRefreshTimer = nullptr;
    QLabel* trainStatusLabel = nullptr;
    QPushButton* enableTrainingButton = nullptr;
    QPushButton* startTrainingButton = nullptr;
};
