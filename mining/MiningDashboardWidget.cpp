#include "mining/MiningDashboardWidget.h"

#include "mining/ParticleLogoWidget.h"
#include "ui/Prompts.h"
#include "wallet/WalletEngine.h"

#include "VelmoraBuildConfig.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kStopWaitMs = 3000;
constexpr int kDestroyWaitMs = 1500;

const char kStyleSheet[] = R"(
MiningDashboardWidget { background: #04060f; }
QFrame#StatCard { background: rgba(255,255,255,0.035); border: 1px solid rgba(255,255,255,0.08); border-radius: 14px; }
QFrame#StatCard:hover { border: 1px solid rgba(22,217,195,0.55); background: rgba(22,217,195,0.06); }
QLabel#StatTitle { color: #8aa0b6; font-size: 11px; font-weight: 600; letter-spacing: 1px; }
QLabel#StatValue { color: #eaf2fb; font-size: 25px; font-weight: 700; }
QLabel#HeroTitle { color: #ffffff; font-size: 30px; font-weight: 800; letter-spacing: 0.5px; }
QLabel#HeroSub { color: #b7c6d8; font-size: 13px; }
QLabel#Pill { color: #16d9c3; font-size: 12px; font-weight: 600; background: rgba(22,217,195,0.10); border: 1px solid rgba(22,217,195,0.45); border-radius: 11px; padding: 3px 12px; }
QLabel#Mono { color: #cfe0f0; font-family: monospace; font-size: 12px; }
QPushButton#Mine { background: #16d9c3; color: #04121a; font-weight: 700; border: none; border-radius: 10px; padding: 10px 22px; font-size: 14px; }
QPushButton#Mine:hover { background: #34e6d2; }
QPushButton#Mine[mining="true"] { background: #ff6b6b; color: #1a0606; }
QPushButton#Ghost { background: rgba(255,255,255,0.05); color: #cfe0f0; border: 1px solid rgba(255,255,255,0.14); border-radius: 10px; padding: 9px 18px; }
QPushButton#Ghost:hover { border-color: rgba(58,155,255,0.6); color: #ffffff; }
QPushButton#Copy { background: transparent; color: #16d9c3; border: 1px solid rgba(22,217,195,0.4); border-radius: 8px; padding: 3px 10px; }
QPlainTextEdit#Log { background: #060a16; color: #9fe9dc; border: 1px solid rgba(255,255,255,0.08); border-radius: 10px; font-family: monospace; font-size: 11px; }
QFrame#TrainCard { background: rgba(58,155,255,0.05); border: 1px solid rgba(58,155,255,0.22); border-radius: 14px; }
QLabel#TrainTitle { color: #eaf2fb; font-size: 15px; font-weight: 700; }
QLabel#TrainStatus { color: #8aa0b6; font-size: 12px; }
QLabel#TrainStatus[ready="true"] { color: #16d9c3; }
QPushButton#TrainPrimary { background: #3a9bff; color: #04121a; font-weight: 700; border: none; border-radius: 10px; padding: 9px 18px; font-size: 13px; }
QPushButton#TrainPrimary:hover { background: #5cb0ff; }
QPushButton#TrainPrimary:disabled { background: rgba(58,155,255,0.25); color: #6f8298; }
)";

const char kPillOnline[] =
    "color:#16d9c3; background:rgba(22,217,195,0.10);border:1px solid rgba(22,217,195,0.45); "
    "border-radius:11px; padding:3px 12px;font-size:12px; font-weight:600;";
const char kPillOffline[] =
    "color:#ff8a8a; background:rgba(255,107,107,0.10);border:1px solid rgba(255,107,107,0.45); "
    "border-radius:11px; padding:3px 12px;font-size:12px; font-weight:600;";

const char kProbeImports[] = "import torch, transformers, peft, trl, accelerate, datasets, sentence_transformers";

QString fmtCompact(double x)
{
    const double a = std::fabs(x);
    if (a >= 1e9)
        return QString::number(x / 1e9, 'f', 2) + QStringLiteral("B");
    if (a >= 1e6)
        return QString::number(x / 1e6, 'f', 2) + QStringLiteral("M");
    if (a >= 1000)
        return QString::number(x / 1000, 'f', 1) + QStringLiteral("k");
    return QString::number(static_cast<long long>(x < 0 ? x - 0.5 : x + 0.5));
}

QString fmtVlm(double x)
{
    const QString number = std::fabs(x) >= 1000 ? fmtCompact(x) : QString::number(x, 'f', 2);
    return number + QStringLiteral(" VLM");
}

QString fmtHashrate(double x)
{
    if (x >= 1e6)
        return QString::number(x / 1e6, 'f', 2) + QStringLiteral(" MH/s");
    if (x >= 1000)
        return QString::number(x / 1000, 'f', 2) + QStringLiteral(" kH/s");
    return QString::number(x, 'f', 2) + QStringLiteral(" H/s");
}

double asNum(const QJsonValue& value)
{
    if (value.isDouble())
        return value.toDouble();
    if (value.isString()) {
        bool ok = false;
        const double number = value.toString().trimmed().toDouble(&ok);
        return ok ? number : 0.0;
    }
    return 0.0;
}

// The pool's reply names the pool the training worker joins, and it lands on
// the worker's command line: an id that could pass for an option, or that
// carries control characters, is no pool id.
bool acceptablePoolId(const QString& id)
{
    if (id.isEmpty() || id.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : id) {
        if (c.category() == QChar::Other_Control || c.isSpace())
            return false;
    }
    return true;
}

void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace

MiningDashboardWidget::MiningDashboardWidget(WalletEngine* engine, VelmoraRpcClient* client, QWidget* parent)
    : MiningDashboardWidget(engine, client, QStringLiteral(VELMORA_POOL_BASE_URL), parent)
{
}

MiningDashboardWidget::MiningDashboardWidget(WalletEngine* engine, VelmoraRpcClient*, const QString& baseUrl,
                                             QWidget* parent)
    : QWidget(parent), engine(engine), poolBaseUrl(baseUrl)
{
    while (poolBaseUrl.endsWith(QLatin1Char('/')))
        poolBaseUrl.chop(1);
    networkManager = new QNetworkAccessManager(this);
    setupUi();

    animTimer = new QTimer(this);
    animTimer->setInterval(33);
    connect(animTimer, &QTimer::timeout, this, &MiningDashboardWidget::tickAnimations);
    animTimer->start();

    statsTimer = new QTimer(this);
    statsTimer->setInterval(12000);
    connect(statsTimer, &QTimer::timeout, this, &MiningDashboardWidget::pollStats);
    statsTimer->start();

    QTimer::singleShot(300, this, &MiningDashboardWidget::refresh);
    QTimer::singleShot(600, this, &MiningDashboardWidget::detectTrainingReady);
}

MiningDashboardWidget::~MiningDashboardWidget()
{
    // Nothing of the screen may react to a reply or a process that ends with it.
    for (QNetworkReply* reply : networkManager->findChildren<QNetworkReply*>())
        reply->disconnect(this);
    for (QProcess* process : {minerProcess, trainingProcess, installProcess, probeProcess}) {
        if (!process)
            continue;
        process->disconnect(this);
        if (process->state() == QProcess::NotRunning)
            continue;
        process->kill();
        process->waitForFinished(kDestroyWaitMs);
    }
}

QString MiningDashboardWidget::poolHost() const
{
    return QUrl(poolBaseUrl).host();
}

void MiningDashboardWidget::setupUi()
{
    setStyleSheet(QString::fromLatin1(kStyleSheet));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("DashContent"));
    content->setStyleSheet(QStringLiteral("#DashContent { background: #04060f; }"));
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);

    // Hero: the logo below, the texts on an overlay that lets the mouse through to it.
    auto* hero = new QWidget;
    hero->setFixedHeight(230);
    auto* heroStack = new QStackedLayout(hero);
    heroStack->setStackingMode(QStackedLayout::StackAll);
    heroStack->setContentsMargins(0, 0, 0, 0);
    particleLogo = new ParticleLogoWidget(nullptr);
    heroStack->addWidget(particleLogo);
    auto* overlay = new QWidget;
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    overlay->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* overlayLayout = new QVBoxLayout(overlay);
    overlayLayout->setContentsMargins(32, 20, 32, 22);
    overlayLayout->addStretch();
    poolPill = new QLabel(QStringLiteral("●  ") + poolHost());
    poolPill->setObjectName(QStringLiteral("Pill"));
    poolPill->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    overlayLayout->addWidget(poolPill);
    overlayLayout->addSpacing(8);
    auto* title = new QLabel(tr("Velmora Miner"));
    title->setObjectName(QStringLiteral("HeroTitle"));
    overlayLayout->addWidget(title);
    auto* subtitle = new QLabel(
        tr("Unified mining · AI useful-work · UVO training — all paid in VLM · powered by velmora 1.9.12"));
    subtitle->setObjectName(QStringLiteral("HeroSub"));
    overlayLayout->addWidget(subtitle);
    heroStack->addWidget(overlay);
    heroStack->setCurrentWidget(overlay);
    contentLayout->addWidget(hero);

    auto* body = new QWidget;
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(28, 24, 28, 28);
    bodyLayout->setSpacing(18);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(14);
    const QString teal = QStringLiteral("#16d9c3");
    const QString blue = QStringLiteral("#3a9bff");
    const QString mint = QStringLiteral("#6fffd6");
    balanceStat = addStat(grid, 0, 0, tr("YOUR BALANCE"), teal, fmtVlm);
    hashrateStat = addStat(grid, 0, 1, tr("YOUR HASHRATE"), blue, fmtHashrate);
    poolHashrateStat = addStat(grid, 0, 2, tr("POOL HASHRATE"), blue, fmtHashrate);
    blocksStat = addStat(grid, 0, 3, tr("BLOCKS FOUND"), mint, fmtCompact);
    sharesStat = addStat(grid, 1, 0, tr("SHARES ACCEPTED"), teal, fmtCompact);
    minersStat = addStat(grid, 1, 1, tr("ACTIVE MINERS"), blue, fmtCompact);
    paidOutStat = addStat(grid, 1, 2, tr("TOTAL PAID OUT"), mint, fmtVlm);
    contributorsStat = addStat(grid, 1, 3, tr("UVO CONTRIBUTORS"), teal, fmtCompact);
    trainingRunsStat = addStat(grid, 2, 0, tr("UVO TRAINING RUNS"), blue, fmtCompact);
    verifiedJobsStat = addStat(grid, 2, 1, tr("UVO VERIFIED JOBS"), mint, fmtCompact);
    bodyLayout->addLayout(grid);

    auto* miningRow = new QHBoxLayout;
    miningRow->setSpacing(12);
    auto* miningTo = new QLabel(tr("Mining to:"));
    miningTo->setStyleSheet(QStringLiteral("color:#8aa0b6; font-size:12px;"));
    miningRow->addWidget(miningTo);
    addressLabel = new QLabel(QStringLiteral("—"));
    addressLabel->setObjectName(QStringLiteral("Mono"));
    // The address comes from the wallet store: shown as the text it is, never as markup.
    addressLabel->setTextFormat(Qt::PlainText);
    addressLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    miningRow->addWidget(addressLabel);
    auto* copyButton = new QPushButton(tr("Copy"));
    copyButton->setObjectName(QStringLiteral("Copy"));
    connect(copyButton, &QPushButton::clicked, this, [this] {
        const QString address = miningAddress();
        if (!address.isEmpty())
            QGuiApplication::clipboard()->setText(address);
    });
    miningRow->addWidget(copyButton);
    miningRow->addStretch();
    minerStatusLabel = new QLabel(tr("Idle"));
    minerStatusLabel->setStyleSheet(QStringLiteral("color:#8aa0b6; font-size:12px;"));
    miningRow->addWidget(minerStatusLabel);
    mineButton = new QPushButton(tr("Start Mining"));
    mineButton->setObjectName(QStringLiteral("Mine"));
    connect(mineButton, &QPushButton::clicked, this, [this] { onStartStopClicked(); });
    miningRow->addWidget(mineButton);
    bodyLayout->addLayout(miningRow);

    auto* trainCard = new QFrame;
    trainCard->setObjectName(QStringLiteral("TrainCard"));
    auto* trainLayout = new QVBoxLayout(trainCard);
    trainLayout->setContentsMargins(18, 14, 18, 16);
    trainLayout->setSpacing(8);
    auto* trainHeader = new QHBoxLayout;
    auto* trainTitle = new QLabel(tr("UVO Training"));
    trainTitle->setObjectName(QStringLiteral("TrainTitle"));
    trainHeader->addWidget(trainTitle);
    trainHeader->addStretch();
    trainStatusLabel = new QLabel(tr("checking…"));
    trainStatusLabel->setObjectName(QStringLiteral("TrainStatus"));
    trainHeader->addWidget(trainStatusLabel);
    trainLayout->addLayout(trainHeader);
    auto* trainText = new QLabel(
        tr("Earn VLM by training shared Velmora models. The PyTorch + Transformers stack is kept out of the base "
           "app — enable it once (~1.6–2.5 GB download) to join an UVO training pool."));
    trainText->setObjectName(QStringLiteral("HeroSub"));
    trainText->setWordWrap(true);
    trainLayout->addWidget(trainText);
    auto* trainButtons = new QHBoxLayout;
    trainButtons->setSpacing(10);
    enableTrainingButton = new QPushButton(tr("Enable UVO Training  (~2 GB)"));
    enableTrainingButton->setObjectName(QStringLiteral("Ghost"));
    connect(enableTrainingButton, &QPushButton::clicked, this, [this] { onEnableTrainingClicked(); });
    trainButtons->addWidget(enableTrainingButton);
    startTrainingButton = new QPushButton(tr("Start Training"));
    startTrainingButton->setObjectName(QStringLiteral("TrainPrimary"));
    startTrainingButton->setEnabled(false);
    connect(startTrainingButton, &QPushButton::clicked, this, [this] { onStartTrainingClicked(); });
    trainButtons->addWidget(startTrainingButton);
    trainButtons->addStretch();
    trainLayout->addLayout(trainButtons);
    bodyLayout->addWidget(trainCard);

    logView = new QPlainTextEdit;
    logView->setObjectName(QStringLiteral("Log"));
    logView->setReadOnly(true);
    logView->setMaximumBlockCount(2000);
    logView->setFixedHeight(150);
    logView->setPlainText(tr("Stats stream from ") + poolHost() +
                          tr(". Click “Start Mining” to run the bundled velmora 1.9.12 miner with your default "
                             "account.") +
                          QStringLiteral("\n"));
    bodyLayout->addWidget(logView);

    auto* links = new QHBoxLayout;
    auto* dashboardButton = new QPushButton(tr("Open Pool Dashboard  ↗"));
    dashboardButton->setObjectName(QStringLiteral("Ghost"));
    connect(dashboardButton, &QPushButton::clicked, this,
            [this] { Prompts::instance().openUrl(QUrl(poolBaseUrl)); });
    links->addWidget(dashboardButton);
    auto* trainingPoolsButton = new QPushButton(tr("UVO Training  ↗"));
    trainingPoolsButton->setObjectName(QStringLiteral("Ghost"));
    connect(trainingPoolsButton, &QPushButton::clicked, this,
            [this] { Prompts::instance().openUrl(QUrl(poolBaseUrl + QStringLiteral("/training-pools"))); });
    links->addWidget(trainingPoolsButton);
    links->addStretch();
    auto* refreshButton = new QPushButton(tr("Refresh"));
    refreshButton->setObjectName(QStringLiteral("Ghost"));
    connect(refreshButton, &QPushButton::clicked, this, &MiningDashboardWidget::refresh);
    links->addWidget(refreshButton);
    bodyLayout->addLayout(links);

    contentLayout->addWidget(body);
    contentLayout->addStretch();
    scroll->setWidget(content);

    for (QPushButton* button : findChildren<QPushButton*>())
        button->setCursor(Qt::PointingHandCursor);
}

int MiningDashboardWidget::addStat(QGridLayout* grid, int row, int column, const QString& title,
                                   const QString& accentColour, std::function<QString(double)> format)
{
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("StatCard"));
    card->setMinimumHeight(94);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(6);
    auto* accent = new QFrame;
    accent->setFixedHeight(3);
    accent->setMaximumWidth(40);
    accent->setStyleSheet(QStringLiteral("background:%1; border-radius:2px;").arg(accentColour));
    layout->addWidget(accent);
    auto* titleLabel = new QLabel(title);
    titleLabel->setObjectName(QStringLiteral("StatTitle"));
    layout->addWidget(titleLabel);
    auto* value = new QLabel(QStringLiteral("—"));
    value->setObjectName(QStringLiteral("StatValue"));
    layout->addWidget(value);
    layout->addStretch();
    grid->addWidget(card, row, column);

    Stat stat;
    stat.card = card;
    stat.valueLabel = value;
    stat.format = std::move(format);
    stats.append(stat);
    return int(stats.size()) - 1;
}

void MiningDashboardWidget::setStat(int index, double value)
{
    if (index < 0 || index >= stats.size())
        return;
    Stat& stat = stats[index];
    stat.target = value;
    if (!stat.hasValue)
        stat.shown = value;
    stat.hasValue = true;
}

void MiningDashboardWidget::clearStat(int index)
{
    if (index < 0 || index >= stats.size())
        return;
    Stat& stat = stats[index];
    stat.hasValue = false;
    if (stat.valueLabel)
        stat.valueLabel->setText(QStringLiteral("—"));
}

void MiningDashboardWidget::tickAnimations()
{
    for (Stat& stat : stats) {
        if (!stat.hasValue || !stat.valueLabel)
            continue;
        const double d = stat.target - stat.shown;
        if (std::fabs(d) < 0.001) {
            stat.shown = stat.target;
        } else {
            stat.shown += 0.18 * d;
            // The floor lands every card exactly on its target after a bounded number of ticks.
            if (std::fabs(stat.target - stat.shown) < std::max(0.0001 * std::fabs(stat.target), 0.5))
                stat.shown = stat.target;
        }
        stat.valueLabel->setText(stat.format ? stat.format(stat.shown) : QString::number(stat.shown, 'g', 6));
    }
}

void MiningDashboardWidget::refresh()
{
    const QString address = miningAddress();
    addressLabel->setText(address.isEmpty() ? tr("no account yet — create one in the Accounts tab") : address);
    pollStats();
    pollBalance();
}

void MiningDashboardWidget::pollStats()
{
    requestJson(poolBaseUrl + QStringLiteral("/api/mining/status"), [this](const QJsonDocument& document, bool ok) {
        setPoolOnline(ok);
        if (ok)
            applyMiningStatus(document);
    });
    requestJson(poolBaseUrl + QStringLiteral("/api/miners"), [this](const QJsonDocument& document, bool ok) {
        if (ok)
            applyMiners(document);
    });
    requestJson(poolBaseUrl + QStringLiteral("/api/uvo/stats"), [this](const QJsonDocument& document, bool ok) {
        if (ok)
            applyUvoStats(document);
    });
}

void MiningDashboardWidget::pollBalance()
{
    if (!engine)
        return;
    const QMap<QString, Balance> balances = engine->getBalances();
    if (balances.isEmpty())
        return;
    quint64 total = 0;
    for (const Balance& balance : balances)
        total += balance.amount;
    setStat(balanceStat, double(total) / 1e9);
}

QString MiningDashboardWidget::miningAddress() const
{
    if (!engine)
        return QString();
    const QList<WalletAccount> accounts = engine->listAccounts();
    if (accounts.isEmpty())
        return QString();
    for (const WalletAccount& account : accounts) {
        if (account.isDefault && !account.address.isEmpty())
            return account.address;
    }
    return accounts.first().address;
}

void MiningDashboardWidget::setPoolOnline(bool online)
{
    if (online) {
        poolPill->setText(QStringLiteral("●  ") + poolHost());
        poolPill->setStyleSheet(QString::fromLatin1(kPillOnline));
    } else {
        poolPill->setText(QStringLiteral("●  ") + poolHost() + tr(" — offline"));
        poolPill->setStyleSheet(QString::fromLatin1(kPillOffline));
    }
}

void MiningDashboardWidget::requestJson(const QString& url,
                                        std::function<void(const QJsonDocument&, bool ok)> callback)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("VelmoraMiner/1.0"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = networkManager->get(request);
    connect(reply, &QNetworkReply::finished, this, [reply, callback = std::move(callback)] {
        QJsonDocument document;
        bool ok = false;
        if (reply->error() == QNetworkReply::NoError) {
            document = QJsonDocument::fromJson(reply->readAll());
            ok = !document.isNull();
        }
        callback(ok ? document : QJsonDocument(), ok);
        reply->deleteLater();
    });
}

void MiningDashboardWidget::applyMiningStatus(const QJsonDocument& document)
{
    const QJsonObject root = document.object();
    setStat(poolHashrateStat, asNum(root.value(QStringLiteral("pool_hashrate"))));
    const QJsonObject accounting =
        root.value(QStringLiteral("health")).toObject().value(QStringLiteral("accounting")).toObject();
    setStat(blocksStat, asNum(accounting.value(QStringLiteral("accepted_blocks"))));
    setStat(sharesStat, asNum(accounting.value(QStringLiteral("accepted_shares"))));
    setStat(paidOutStat, asNum(accounting.value(QStringLiteral("paid_out_total"))) / 1e9);
    if (accounting.contains(QStringLiteral("workers_with_balance")))
        setStat(minersStat, asNum(accounting.value(QStringLiteral("workers_with_balance"))));
}

void MiningDashboardWidget::applyMiners(const QJsonDocument& document)
{
    const QJsonArray items = document.object().value(QStringLiteral("items")).toArray();
    setStat(minersStat, double(items.size()));
    const QString address = miningAddress();
    double hashrate = 0;
    if (!address.isEmpty()) {
        for (const QJsonValue& value : items) {
            if (!value.isObject())
                continue;
            const QJsonObject item = value.toObject();
            const QJsonValue itemAddress = item.value(QStringLiteral("address"));
            const QJsonValue workerId = item.value(QStringLiteral("worker_id"));
            if ((itemAddress.isString() && itemAddress.toString() == address) ||
                (workerId.isString() && workerId.toString() == address)) {
                hashrate = asNum(item.value(QStringLiteral("hashrate_1h")));
                if (hashrate == 0)
                    hashrate = asNum(item.value(QStringLiteral("hashrate_15m")));
                break;
            }
        }
    }
    setStat(hashrateStat, hashrate);
}

void MiningDashboardWidget::applyUvoStats(const QJsonDocument& document)
{
    const QJsonObject root = document.object();
    setStat(contributorsStat, asNum(root.value(QStringLiteral("contributors"))));
    setStat(trainingRunsStat, asNum(root.value(QStringLiteral("training_runs_total"))));
    setStat(verifiedJobsStat, asNum(root.value(QStringLiteral("jobs_verified"))));
}

// ---- child processes --------------------------------------------------------------------------

void MiningDashboardWidget::appendLog(const QString& text)
{
    if (logView)
        logView->appendPlainText(text.trimmed());
}

void MiningDashboardWidget::releaseProcess(QProcess*& member)
{
    if (!member)
        return;
    member->deleteLater();
    member = nullptr;
}

QString MiningDashboardWidget::locateVelmoraCli() const
{
    const QString dir = QCoreApplication::applicationDirPath();
    const QStringList candidates{
        dir + QStringLiteral("/../Resources/node/venv/bin/"),
        dir + QStringLiteral("/node/venv/bin/"),
        dir + QStringLiteral("/../lib/velmora-wallet/node/venv/bin/"),
        dir + QStringLiteral("/../share/velmora-wallet/node/venv/bin/"),
    };
    for (const QString& candidate : candidates) {
        const QFileInfo info(QDir::cleanPath(candidate + QStringLiteral("velmora")));
        if (info.isFile() && info.isExecutable())
            return info.filePath();
    }
    return QStandardPaths::findExecutable(QStringLiteral("velmora"));
}

QString MiningDashboardWidget::locatePython() const
{
    const QString dir = QCoreApplication::applicationDirPath();
    const QStringList candidates{
        dir + QStringLiteral("/../Resources/node/venv/bin/python3.12"),
        dir + QStringLiteral("/../Resources/node/venv/bin/python3"),
        dir + QStringLiteral("/node/venv/bin/python3"),
    };
    for (const QString& candidate : candidates) {
        const QFileInfo info(QDir::cleanPath(candidate));
        if (info.isFile() && info.isExecutable())
            return info.filePath();
    }
    const QString python3 = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (!python3.isEmpty())
        return python3;
    return QStandardPaths::findExecutable(QStringLiteral("python"));
}

QString MiningDashboardWidget::uvoRuntimeDir() const
{
    const QString fromEnvironment = qEnvironmentVariable("VELMORA_WALLET_DATA_DIR");
    const QString base = fromEnvironment.isEmpty()
                             ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                             : fromEnvironment;
    const QString path = QDir(base).filePath(QStringLiteral("uvo-runtime"));
    QDir().mkpath(path);
    return path;
}

void MiningDashboardWidget::injectRuntimeEnv(QProcess* process) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString previous = environment.value(QStringLiteral("PYTHONPATH"));
    const QString runtime = uvoRuntimeDir();
    environment.insert(QStringLiteral("PYTHONPATH"),
                       previous.isEmpty() ? runtime : runtime + QLatin1Char(':') + previous);
    process->setProcessEnvironment(environment);
}

QStringList MiningDashboardWidget::uvoPipArgs() const
{
    // Installed unattended: pip reads no index or trusted host from the user's
    // environment or configuration (--isolated), and takes built packages only,
    // so no downloaded build script runs while installing (--only-binary).
    return {QStringLiteral("-m"),
            QStringLiteral("pip"),
            QStringLiteral("install"),
            QStringLiteral("--no-input"),
            QStringLiteral("--upgrade"),
            QStringLiteral("--no-cache-dir"),
            QStringLiteral("--isolated"),
            QStringLiteral("--only-binary=:all:"),
            QStringLiteral("--target"),
            uvoRuntimeDir(),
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

void MiningDashboardWidget::onStartStopClicked()
{
    if (minerProcess && minerProcess->state() != QProcess::NotRunning) {
        appendLog(tr("■ Stopping miner…"));
        // The finished reaction clears the member; keep our own handle.
        QProcess* process = minerProcess;
        process->terminate();
        if (!process->waitForFinished(kStopWaitMs))
            process->kill();
        return;
    }

    const QString cli = locateVelmoraCli();
    if (cli.isEmpty()) {
        const QString command = QStringLiteral("pip install --upgrade velmora && velmora up");
        PromptButton copy;
        copy.text = tr("Copy command");
        copy.role = QMessageBox::AcceptRole;
        PromptButton close;
        close.standard = QMessageBox::Close;
        const int pressed = Prompts::instance().choice(
            PromptKind::Information, this, tr("Bundled miner not found"),
            tr("Could not find the bundled velmora miner next to this app.\n\nYou can run the miner from a terminal "
               "instead:"),
            command, {copy, close}, 0);
        if (pressed == 0)
            QGuiApplication::clipboard()->setText(command);
        return;
    }

    const QString address = miningAddress();
    QProcess* process = new QProcess(this);
    minerProcess = process;
    process->setProcessChannelMode(QProcess::MergedChannels);
    connect(process, &QProcess::readyReadStandardOutput, this,
            [this, process] { appendLog(QString::fromUtf8(process->readAllStandardOutput())); });
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus) {
        appendLog(tr("■ Miner exited (code %1).").arg(exitCode));
        mineButton->setText(tr("Start Mining"));
        mineButton->setProperty("mining", false);
        repolish(mineButton);
        minerStatusLabel->setText(tr("Idle"));
        process->deleteLater();
        if (minerProcess == process)
            minerProcess = nullptr;
    });
    connect(process, &QProcess::started, this, [this, cli] {
        appendLog(tr("▶ Started miner: %1 up").arg(cli));
        mineButton->setText(tr("Stop Mining"));
        mineButton->setProperty("mining", true);
        repolish(mineButton);
        minerStatusLabel->setText(tr("Mining…"));
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        appendLog(tr("⚠ Miner error: %1").arg(process->errorString()));
        // A process that never started sends no finished signal: let it go here.
        if (error == QProcess::FailedToStart && minerProcess == process)
            releaseProcess(minerProcess);
    });
    appendLog(tr("Launching bundled velmora miner%1…").arg(address.isEmpty() ? QString() : tr(" for %1").arg(address)));
    process->start(cli, {QStringLiteral("up")});
}

void MiningDashboardWidget::detectTrainingReady()
{
    if (trainState == Installing || trainState == Training)
        return;
    const QString python = locatePython();
    if (python.isEmpty()) {
        setTrainState(NotInstalled);
        return;
    }
    if (probeProcess && probeProcess->state() != QProcess::NotRunning)
        return;

    setTrainState(Checking);
    QProcess* process = new QProcess(this);
    probeProcess = process;
    injectRuntimeEnv(process);
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus) {
        if (trainState != Installing && trainState != Training)
            setTrainState(exitCode == 0 ? Ready : NotInstalled);
        if (probeProcess == process)
            releaseProcess(probeProcess);
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError) {
        if (trainState != Installing && trainState != Training)
            setTrainState(NotInstalled);
        if (probeProcess == process)
            releaseProcess(probeProcess);
    });
    process->start(python, {QStringLiteral("-c"), QString::fromLatin1(kProbeImports)});
}

void MiningDashboardWidget::onEnableTrainingClicked()
{
    if (installProcess && installProcess->state() != QProcess::NotRunning)
        return;
    const QString python = locatePython();
    if (python.isEmpty()) {
        Prompts::information(this, tr("Python not found"),
                             tr("Could not find the bundled Python runtime next to this app."));
        return;
    }

    setTrainState(Installing);
    appendLog(tr("▶ Installing the UVO training stack into:\n   %1").arg(uvoRuntimeDir()));
    appendLog(tr("   One-time ~1.6–2.5 GB download (torch + transformers). You can keep mining."));

    QProcess* process = new QProcess(this);
    installProcess = process;
    process->setProcessChannelMode(QProcess::MergedChannels);
    injectRuntimeEnv(process);
    connect(process, &QProcess::readyReadStandardOutput, this,
            [this, process] { appendLog(QString::fromUtf8(process->readAllStandardOutput())); });
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus) {
        if (exitCode != 0) {
            appendLog(tr("⚠ Install failed (pip exit %1). See output above; re-run to resume — the download is "
                         "resumable.")
                          .arg(exitCode));
            setTrainState(NotInstalled);
        } else {
            appendLog(tr("✓ Training stack installed — verifying…"));
            setTrainState(Checking);
            detectTrainingReady();
        }
        process->deleteLater();
        if (installProcess == process)
            installProcess = nullptr;
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (installProcess != process)
            return;
        appendLog(tr("⚠ pip error: %1").arg(process->errorString()));
        // Python that cannot be started sends no finished signal; without this
        // the card would stay at "installing…" with both buttons disabled.
        if (error == QProcess::FailedToStart) {
            releaseProcess(installProcess);
            setTrainState(NotInstalled);
        }
    });
    process->start(python, uvoPipArgs());
}

void MiningDashboardWidget::onStartTrainingClicked()
{
    if (trainingProcess && trainingProcess->state() != QProcess::NotRunning) {
        appendLog(tr("■ Stopping UVO training…"));
        QProcess* process = trainingProcess;
        process->terminate();
        if (!process->waitForFinished(kStopWaitMs))
            process->kill();
        return;
    }

    const QString address = miningAddress();
    if (address.isEmpty()) {
        Prompts::information(
            this, tr("No account"),
            tr("Create an account in the Accounts tab first — UVO training rewards are paid to your wallet address."));
        return;
    }

    if (poolId.isEmpty()) {
        appendLog(tr("Finding an UVO training pool…"));
        requestJson(poolBaseUrl + QStringLiteral("/api/uvo/pool/list"),
                    [this](const QJsonDocument& document, bool ok) {
                        if (ok) {
                            const QJsonArray pools = document.object().value(QStringLiteral("pools")).toArray();
                            if (!pools.isEmpty()) {
                                const QString id = pools.first().toObject().value(QStringLiteral("pool_id")).toString();
                                if (acceptablePoolId(id))
                                    poolId = id;
                            }
                        }
                        if (poolId.isEmpty()) {
                            appendLog(tr("⚠ No UVO training pool is available right now."));
                            return;
                        }
                        // A second click while the list was on its way sends a second request;
                        // its answer must not stop the worker the first one started.
                        if (!trainingProcess || trainingProcess->state() == QProcess::NotRunning)
                            onStartTrainingClicked();
                    });
        return;
    }

    const QString cli = locateVelmoraCli();
    if (cli.isEmpty()) {
        Prompts::information(this, tr("Runtime not found"),
                             tr("Could not find the bundled velmora runtime next to this app."));
        return;
    }

    const QStringList arguments{QStringLiteral("uvo"),     QStringLiteral("pool"),        QStringLiteral("train-loop"),
                                poolId,                    QStringLiteral("--worker-id"), address,
                                QStringLiteral("--address"), address,                     QStringLiteral("--endpoint"),
                                poolBaseUrl + QStringLiteral("/api/uvo")};
    QProcess* process = new QProcess(this);
    trainingProcess = process;
    process->setProcessChannelMode(QProcess::MergedChannels);
    injectRuntimeEnv(process);
    connect(process, &QProcess::readyReadStandardOutput, this,
            [this, process] { appendLog(QString::fromUtf8(process->readAllStandardOutput())); });
    connect(process, &QProcess::started, this, [this] {
        appendLog(tr("▶ Joined UVO pool %1 as a trainer.").arg(poolId));
        setTrainState(Training);
    });
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus) {
        appendLog(tr("■ Training stopped (code %1).").arg(exitCode));
        setTrainState(Ready);
        process->deleteLater();
        if (trainingProcess == process)
            trainingProcess = nullptr;
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (trainingProcess != process)
            return;
        appendLog(tr("⚠ Training error: %1").arg(process->errorString()));
        if (error == QProcess::FailedToStart)
            releaseProcess(trainingProcess);
    });
    appendLog(tr("▶ %1 %2").arg(cli, arguments.join(QLatin1Char(' '))));
    process->start(cli, arguments);
}

void MiningDashboardWidget::setTrainState(TrainState state)
{
    trainState = state;
    if (!trainStatusLabel || !enableTrainingButton || !startTrainingButton)
        return;
    switch (state) {
    case Checking:
        trainStatusLabel->setText(tr("checking…"));
        enableTrainingButton->setEnabled(false);
        startTrainingButton->setEnabled(false);
        break;
    case NotInstalled:
        trainStatusLabel->setText(tr("not installed"));
        enableTrainingButton->setEnabled(true);
        enableTrainingButton->setText(tr("Enable UVO Training  (~2 GB)"));
        startTrainingButton->setEnabled(false);
        break;
    case Installing:
        trainStatusLabel->setText(tr("installing…"));
        enableTrainingButton->setEnabled(false);
        startTrainingButton->setEnabled(false);
        break;
    case Ready:
        trainStatusLabel->setText(tr("ready"));
        enableTrainingButton->setEnabled(true);
        enableTrainingButton->setText(tr("Repair / Update"));
        startTrainingButton->setEnabled(true);
        startTrainingButton->setText(tr("Start Training"));
        break;
    case Training:
        trainStatusLabel->setText(tr("training…"));
        enableTrainingButton->setEnabled(false);
        startTrainingButton->setEnabled(true);
        startTrainingButton->setText(tr("Stop Training"));
        break;
    }
    trainStatusLabel->setProperty("ready", state == Ready || state == Training);
    repolish(trainStatusLabel);
}
