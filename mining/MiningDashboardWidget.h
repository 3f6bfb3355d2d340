#pragma once

#include <QJsonDocument>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class ParticleLogoWidget;
class QFrame;
class QGridLayout;
class QLabel;
class QNetworkAccessManager;
class QPlainTextEdit;
class QProcess;
class QPushButton;
class QTimer;
class VelmoraRpcClient;
class WalletEngine;

// The "Mining" tab: pool statistics on animated cards beside the wallet's own
// balance, the miner's start and stop, and the UVO training card with the
// installation of its Python stack, its readiness probe and the training
// worker. Talks only to the pool's HTTP statistics service (its own network
// manager), the wallet engine and its own child processes.
class MiningDashboardWidget : public QWidget
{
    Q_OBJECT

public:
    enum TrainState { Checking = 0, NotInstalled = 1, Installing = 2, Ready = 3, Training = 4 };

    struct Stat
    {
        QFrame* card = nullptr;
        QLabel* valueLabel = nullptr;
        double shown = 0;
        double target = 0;
        bool hasValue = false;
        std::function<QString(double)> format;
    };

    // The node client is accepted for the tab set's sake and not used.
    MiningDashboardWidget(WalletEngine* engine, VelmoraRpcClient* client, QWidget* parent);
    ~MiningDashboardWidget() override;

public Q_SLOTS:
    void refresh();

private:
    friend class MiningDashboardStatsTest;
    friend class MiningDashboardAccountsTest;
    friend class MiningDashboardProcessTest;

    // Tests point the dashboard at a pool of their own; the tab set uses the build setting.
    MiningDashboardWidget(WalletEngine* engine, VelmoraRpcClient* client, const QString& poolBaseUrl,
                          QWidget* parent);

    void setupUi();
    int addStat(QGridLayout* grid, int row, int column, const QString& title, const QString& accentColour,
                std::function<QString(double)> format);
    void setStat(int index, double value);
    void clearStat(int index);
    void tickAnimations();
    void pollStats();
    void pollBalance();
    QString miningAddress() const;
    void setPoolOnline(bool online);
    void requestJson(const QString& url, std::function<void(const QJsonDocument&, bool ok)> callback);
    void applyMiningStatus(const QJsonDocument& document);
    void applyMiners(const QJsonDocument& document);
    void applyUvoStats(const QJsonDocument& document);

    void onStartStopClicked();
    void onEnableTrainingClicked();
    void onStartTrainingClicked();
    void detectTrainingReady();
    void setTrainState(TrainState state);
    QString locateVelmoraCli() const;
    QString locatePython() const;
    QString uvoRuntimeDir() const;
    void injectRuntimeEnv(QProcess* process) const;
    QStringList uvoPipArgs() const;
    void appendLog(const QString& text);

    QString poolHost() const;
    void releaseProcess(QProcess*& member);

    WalletEngine* engine = nullptr;
    QNetworkAccessManager* networkManager = nullptr;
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
    QProcess* minerProcess = nullptr;
    TrainState trainState = Checking;
    QLabel* trainStatusLabel = nullptr;
    QPushButton* enableTrainingButton = nullptr;
    QPushButton* startTrainingButton = nullptr;
    QProcess* installProcess = nullptr;
    QProcess* trainingProcess = nullptr;
    QProcess* probeProcess = nullptr;
    QString poolId;

    // The pool's base URL (a build setting), without a trailing slash.
    QString poolBaseUrl;
};
