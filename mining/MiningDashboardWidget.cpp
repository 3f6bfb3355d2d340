/*
 * Builds the mining dashboard: a hero with the particle logo under an overlay of labels, a grid of
 * animated stat cards, the mining-address row, the training card, a log and link buttons. Three
 * timers drive it. animTimer eases each card's shown value toward its target about 30 times a
 * second, statsTimer polls the pool every 12 s, and a zero-delay single-shot timer merges
 * wallet-store signals into one refresh. Pool replies arrive as optionals in PoolStatsClient
 * callbacks and feed setStat. MiningProcessController runs the miner and the training stack and
 * reports back through signals that update buttons, labels and the log.
 */
#include "mining/MiningDashboardWidget.h"
#include "mining/CachedTextLabel.h"

#include "mining/MiningDashboardStyle.h"
#include "mining/MiningStatFormat.h"
#include "mining/ParticleLogoWidget.h"
#include "mining/PoolStatsClient.h"
#include "rpc/Amount.h"
#include "rpc/BoundedText.h"
#include "ui/Prompts.h"
#include "wallet/WalletEngine.h"

#include "VelmoraBuildConfig.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStackedLayout>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Re-applies the style so that property selectors such as [mining="true"] are matched again after
// setProperty changes a value.
void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// A function-local static holds the override for the whole process and is set up on first use. An
// empty value means no override.
QString& replacedPoolBaseUrl()
{
    static QString url;
    return url;
}

} // namespace

QString MiningDashboardWidget::defaultPoolBaseUrl()
{
    const QString& replaced = replacedPoolBaseUrl();
    // An empty override falls back to the build-time URL, so passing an empty string restores the
    // default.
    return replaced.isEmpty() ? QStringLiteral(VELMORA_POOL_BASE_URL) : replaced;
}

// The value is read at construction, so it only affects dashboards built afterwards through the
// constructor without a URL.
void MiningDashboardWidget::replaceDefaultPoolBaseUrl(const QString& baseUrl)
{
    replacedPoolBaseUrl() = baseUrl;
}

MiningDashboardWidget::MiningDashboardWidget(WalletEngine* engine, VelmoraRpcClient* client, QWidget* parent)
    : MiningDashboardWidget(engine, client, defaultPoolBaseUrl(), parent)
{
}

MiningDashboardWidget::MiningDashboardWidget(WalletEngine* engine, VelmoraRpcClient*, const QString& poolBaseUrl,
                                             QWidget* parent)
    : QWidget(parent), engine(engine)
{
    pool = new PoolStatsClient(poolBaseUrl, this);
    // The controller gets the address as a callback, so it reads the current default account
    // whenever it asks, not a copy from construction time.
    processes = new MiningProcessController(pool, [this] { return miningAddress(); }, this);
    // pool must exist before setupUi, which reads its host for the pill and the log text. The
    // signal connections come after setupUi because their handlers touch the widgets it creates.
    setupUi();

    connect(processes, &MiningProcessController::log, this, &MiningDashboardWidget::appendLog);
    connect(processes, &MiningProcessController::minerRunningChanged, this,
            &MiningDashboardWidget::applyMinerRunning);
    connect(processes, &MiningProcessController::trainingChanged, this, &MiningDashboardWidget::applyTrainingCard);
    connect(processes, &MiningProcessController::refused, this, &MiningDashboardWidget::showRefusal);

    animTimer = new QTimer(this);
    // An interval of 33 ms gives about 30 easing steps a second.
    animTimer->setInterval(33);
    connect(animTimer, &QTimer::timeout, this, &MiningDashboardWidget::tickAnimations);
    animTimer->start();

    statsTimer = new QTimer(this);
    statsTimer->setInterval(12000);
    connect(statsTimer, &QTimer::timeout, this, &MiningDashboardWidget::pollStats);
    statsTimer->start();

    // The address, the own balance and the own hash rate follow the store:
    // a dashboard built before the store was unlocked, or before its first
    // account, must not stay at "no account yet".
    engineRefreshTimer = new QTimer(this);
    engineRefreshTimer->setSingleShot(true);
    // This is a zero-delay single shot. Several store signals in the same event-loop pass restart
    // the same timer, so they lead to a single refresh.
    engineRefreshTimer->setInterval(0);
    connect(engineRefreshTimer, &QTimer::timeout, this, &MiningDashboardWidget::refresh);
    if (engine) {
        const auto follow = [this] { engineRefreshTimer->start(); };
        connect(engine, &WalletEngine::walletUnlocked, this, follow);
        connect(engine, &WalletEngine::walletLocked, this, follow);
        connect(engine, &WalletEngine::accountAdded, this, follow);
        connect(engine, &WalletEngine::accountUpdated, this, follow);
        connect(engine, &WalletEngine::accountRemoved, this, follow);
    }

    // The first pool poll and balance read run from the event loop 300 ms after construction, and
    // the training-stack check runs after 600 ms.
    QTimer::singleShot(300, this, &MiningDashboardWidget::refresh);
    QTimer::singleShot(600, processes, &MiningProcessController::detectTrainingReady);
}

// The processes are killed by the controller, the replies dropped by the client: both are children.
MiningDashboardWidget::~MiningDashboardWidget()
{
    // Cuts the controller's signals to this dashboard before its members and children are torn
    // down. A signal sent while the child controller is being destroyed then cannot reach slots of
    // a half-destroyed dashboard.
    processes->disconnect(this);
}

void MiningDashboardWidget::setupUi()
{
    // Every child inherits this sheet. The object names set below pick out its rules.
    setStyleSheet(QString::fromLatin1(MiningDashboardStyle::kStyleSheet));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The whole body sits in a resizable scroll area with no horizontal bar. A short window
    // scrolls vertically while the content follows the width.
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
    // StackAll shows every page at once. The logo is at the back, and setCurrentWidget(overlay)
    // raises the overlay to the top.
    heroStack->setStackingMode(QStackedLayout::StackAll);
    heroStack->setContentsMargins(0, 0, 0, 0);
    // The logo is created without a parent. Adding it to the stacked layout makes it a child of
    // hero.
    particleLogo = new ParticleLogoWidget(nullptr);
    heroStack->addWidget(particleLogo);
    auto* overlay = new QWidget;
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    overlay->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* overlayLayout = new QVBoxLayout(overlay);
    overlayLayout->setContentsMargins(32, 20, 32, 22);
    overlayLayout->addStretch();
    // The pill starts with its style-sheet look. setPoolOnline replaces its inline sheet after
    // each mining-status poll.
    poolPill = new QLabel(QStringLiteral("●  ") + pool->host());
    poolPill->setObjectName(QStringLiteral("Pill"));
    poolPill->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    overlayLayout->addWidget(poolPill);
    overlayLayout->addSpacing(8);
    // Over the logo: repainted with each of its frames.
    auto* title = new CachedTextLabel(tr("Velmora Miner"));
    title->setObjectName(QStringLiteral("HeroTitle"));
    overlayLayout->addWidget(title);
    auto* subtitle = new CachedTextLabel(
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
    // addStat returns the card's index in stats, and these ints are the handles that setStat and
    // clearStat take. The format function turns the eased double into text on every tick.
    balanceStat = addStat(grid, 0, 0, tr("YOUR BALANCE"), teal, MiningStatFormat::fmtVlm);
    hashrateStat = addStat(grid, 0, 1, tr("YOUR HASHRATE"), blue, MiningStatFormat::fmtHashrate);
    poolHashrateStat = addStat(grid, 0, 2, tr("POOL HASHRATE"), blue, MiningStatFormat::fmtHashrate);
    blocksStat = addStat(grid, 0, 3, tr("BLOCKS FOUND"), mint, MiningStatFormat::fmtCompact);
    sharesStat = addStat(grid, 1, 0, tr("SHARES ACCEPTED"), teal, MiningStatFormat::fmtCompact);
    minersStat = addStat(grid, 1, 1, tr("ACTIVE MINERS"), blue, MiningStatFormat::fmtCompact);
    paidOutStat = addStat(grid, 1, 2, tr("TOTAL PAID OUT"), mint, MiningStatFormat::fmtVlm);
    contributorsStat = addStat(grid, 1, 3, tr("UVO CONTRIBUTORS"), teal, MiningStatFormat::fmtCompact);
    trainingRunsStat = addStat(grid, 2, 0, tr("UVO TRAINING RUNS"), blue, MiningStatFormat::fmtCompact);
    verifiedJobsStat = addStat(grid, 2, 1, tr("UVO VERIFIED JOBS"), mint, MiningStatFormat::fmtCompact);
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
    // The address is read at click time, so the current default account is copied. Nothing is
    // copied when miningAddress is empty.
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
    connect(mineButton, &QPushButton::clicked, this, &MiningDashboardWidget::onStartStopClicked);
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
    connect(enableTrainingButton, &QPushButton::clicked, this,
            &MiningDashboardWidget::onEnableTrainingClicked);
    trainButtons->addWidget(enableTrainingButton);
    startTrainingButton = new QPushButton(tr("Start Training"));
    startTrainingButton->setObjectName(QStringLiteral("TrainPrimary"));
    // The button stays disabled until applyTrainingCard finds that canToggleTraining is true.
    startTrainingButton->setEnabled(false);
    connect(startTrainingButton, &QPushButton::clicked, this, &MiningDashboardWidget::onStartTrainingClicked);
    trainButtons->addWidget(startTrainingButton);
    trainButtons->addStretch();
    trainLayout->addLayout(trainButtons);
    bodyLayout->addWidget(trainCard);

    logView = new QPlainTextEdit;
    logView->setObjectName(QStringLiteral("Log"));
    logView->setReadOnly(true);
    // The log keeps at most 2000 blocks, and older lines drop off the top.
    logView->setMaximumBlockCount(2000);
    logView->setFixedHeight(150);
    logView->setPlainText(tr("Stats stream from ") + pool->host() +
                          tr(". Click “Start Mining” to run the bundled velmora 1.9.12 miner with your default "
                             "account.") +
                          QStringLiteral("\n"));
    bodyLayout->addWidget(logView);

    auto* links = new QHBoxLayout;
    auto* dashboardButton = new QPushButton(tr("Open Pool Dashboard  ↗"));
    dashboardButton->setObjectName(QStringLiteral("Ghost"));
    connect(dashboardButton, &QPushButton::clicked, this,
            [this] { Prompts::instance().openUrl(QUrl(pool->baseUrl())); });
    links->addWidget(dashboardButton);
    auto* trainingPoolsButton = new QPushButton(tr("UVO Training  ↗"));
    trainingPoolsButton->setObjectName(QStringLiteral("Ghost"));
    connect(trainingPoolsButton, &QPushButton::clicked, this,
            [this] { Prompts::instance().openUrl(QUrl(pool->baseUrl() + QStringLiteral("/training-pools"))); });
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

    // This runs once every button above exists, so each QPushButton under the dashboard at this
    // point gets the hand cursor. Buttons created later do not.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setCursor(Qt::PointingHandCursor);
}

// Builds one card (accent bar, title, value) in the given grid cell and records it in stats. It
// returns the card's index, which stays valid because entries are only ever appended.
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


// Out-of-range indices are ignored. A card's first value jumps straight to its target so it does
// not ease in from zero. Later values only move the target, and tickAnimations eases shown toward
// it.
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

// Stops the card's animation and shows a dash. Because hasValue is now false, the next setStat
// jumps straight to its value again.
void MiningDashboardWidget::clearStat(int index)
{
    if (index < 0 || index >= stats.size())
        return;
    Stat& stat = stats[index];
    stat.hasValue = false;
    if (stat.valueLabel)
        stat.valueLabel->setText(QStringLiteral("—"));
}

// Each tick formats and sets the text of every card that has a value. Without a format function,
// the value is shown with up to six significant digits.
void MiningDashboardWidget::tickAnimations()
{
    for (Stat& stat : stats) {
        if (!stat.hasValue || !stat.valueLabel)
            continue;
        stat.shown = MiningStatFormat::easeStep(stat.shown, stat.target);
        stat.valueLabel->setText(stat.format ? stat.format(stat.shown) : QString::number(stat.shown, 'g', 6));
    }
}

// The address text takes the first case that applies: the mining address, then the locked hint,
// then the no-account hint. Stats and balance are polled either way.
void MiningDashboardWidget::refresh()
{
    const QString address = miningAddress();
    if (!address.isEmpty())
        addressLabel->setText(address);
    else if (storeLocked())
        addressLabel->setText(tr("wallet locked — unlock to mine"));
    else
        addressLabel->setText(tr("no account yet — create one in the Accounts tab"));
    pollStats();
    pollBalance();
}

// Sends three independent requests, each handled in its own callback. A failed reply leaves its
// cards at their earlier values. Only the mining-status reply decides the pill's online or offline
// face.
void MiningDashboardWidget::pollStats()
{
    pool->fetchMiningStatus([this](const std::optional<PoolMiningStatus>& status) {
        setPoolOnline(status.has_value());
        if (status)
            applyMiningStatus(*status);
    });
    pool->fetchMiners([this](const std::optional<PoolMiners>& miners) {
        if (miners)
            applyMiners(*miners);
    });
    pool->fetchUvoStats([this](const std::optional<PoolUvoStats>& uvo) {
        if (uvo)
            applyUvoStats(*uvo);
    });
}

bool MiningDashboardWidget::storeLocked() const
{
    // A store counts as locked only when an engine exists and has loaded a store. An engine with
    // no loaded store is not treated as locked.
    return engine && engine->isLoaded() && engine->locked;
}

void MiningDashboardWidget::pollBalance()
{
    if (!engine)
        return;
    // A locked store shows no balance, not the one from before the lock.
    if (storeLocked()) {
        clearStat(balanceStat);
        return;
    }
    // An empty balance map leaves the card as it is.
    const QMap<QString, Balance> balances = engine->getBalances();
    if (balances.isEmpty())
        return;
    // The tracker keeps the last balance of a removed account: only the
    // accounts the store holds count.
    QSet<QString> own;
    for (const WalletAccount& account : engine->listAccounts())
        own.insert(account.address);
    quint64 total = 0;
    double inexactTotal = 0;
    bool wrapped = false;
    for (auto it = balances.cbegin(); it != balances.cend(); ++it) {
        if (own.contains(it.key())) {
            // __builtin_add_overflow stores the wrapped sum and returns true on overflow. Once
            // wrapped is set, the double total is used instead. For example, two amounts of 2^63
            // wrap to 0 as a quint64 but add to about 1.8e19 as doubles.
            wrapped |= __builtin_add_overflow(total, it.value().amount, &total);
            inexactTotal += double(it.value().amount);
        }
    }
    // Amounts come from the node; a sum past the 64-bit range must not wrap
    // around to a small balance.
    setStat(balanceStat, Amount::toVlm(wrapped ? inexactTotal : double(total)));
}

// Picks the first default account with a non-empty address. Failing that, it takes the first
// account's address, which may itself be empty. With no engine or no accounts the result is empty.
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

// Both faces rebuild the text from pool->host(). The offline face adds a suffix and swaps the
// inline sheet.
void MiningDashboardWidget::setPoolOnline(bool online)
{
    if (online) {
        poolPill->setText(QStringLiteral("●  ") + pool->host());
        poolPill->setStyleSheet(QString::fromLatin1(MiningDashboardStyle::kPillOnline));
    } else {
        poolPill->setText(QStringLiteral("●  ") + pool->host() + tr(" — offline"));
        poolPill->setStyleSheet(QString::fromLatin1(MiningDashboardStyle::kPillOffline));
    }
}

void MiningDashboardWidget::applyMiningStatus(const PoolMiningStatus& status)
{
    setStat(poolHashrateStat, status.poolHashrate);
    setStat(blocksStat, status.acceptedBlocks);
    setStat(sharesStat, status.acceptedShares);
    setStat(paidOutStat, status.paidOutVlm);
    // applyMiners also sets minersStat, from the item count. Whichever reply is handled last
    // decides the value shown.
    if (status.workersWithBalance)
        setStat(minersStat, *status.workersWithBalance);
}

void MiningDashboardWidget::applyMiners(const PoolMiners& miners)
{
    setStat(minersStat, double(miners.itemCount));
    // The own hash rate is looked up for the current mining address, so a change of default
    // account shows on the next poll.
    setStat(hashrateStat, PoolStatsClient::ownHashrate(miners, miningAddress()));
}

void MiningDashboardWidget::applyUvoStats(const PoolUvoStats& uvo)
{
    setStat(contributorsStat, uvo.contributors);
    setStat(trainingRunsStat, uvo.trainingRuns);
    setStat(verifiedJobsStat, uvo.verifiedJobs);
}

// The controller decides whether to start or stop. It answers through minerRunningChanged,
// trainingChanged, log or refused rather than a return value, and the two handlers below work the
// same way.
void MiningDashboardWidget::onStartStopClicked()
{
    processes->toggleMiner();
}

void MiningDashboardWidget::onEnableTrainingClicked()
{
    processes->installTrainingStack();
}

void MiningDashboardWidget::onStartTrainingClicked()
{
    processes->toggleTraining();
}

void MiningDashboardWidget::appendLog(const QString& text)
{
    if (!logView)
        return;
    // Surrounding whitespace, including the trailing newline of a child's output, is dropped
    // before the length check.
    QString entry = text.trimmed();
    // A child's line can be of any length, and the view keeps 2000 of them:
    // each line is cut to what a screen shows of one text. A line of a short
    // entry cannot be longer than that.
    if (entry.size() * 3 > BoundedText::MaxShownBytes) {
        QStringList lines = entry.split(QLatin1Char('\n'));
        for (QString& line : lines)
            line = BoundedText::shown(line);
        entry = lines.join(QLatin1Char('\n'));
    }
    logView->appendPlainText(entry);
}

void MiningDashboardWidget::applyMinerRunning(bool running)
{
    mineButton->setText(running ? tr("Stop Mining") : tr("Start Mining"));
    // The mining property feeds the Mine[mining="true"] rule, and repolish makes the new value
    // take effect.
    mineButton->setProperty("mining", running);
    repolish(mineButton);
    minerStatusLabel->setText(running ? tr("Mining…") : tr("Idle"));
}

void MiningDashboardWidget::applyTrainingCard()
{
    // Until the controller reports its state as applied, the card is left unchanged.
    if (!processes->trainStateApplied())
        return;
    // Some states only change the status text and keep the button labels of the previous state.
    // The enabled states below are recomputed for every state.
    switch (processes->trainState()) {
    case MiningProcessController::Checking:
        trainStatusLabel->setText(tr("checking…"));
        break;
    case MiningProcessController::NotInstalled:
        trainStatusLabel->setText(tr("not installed"));
        enableTrainingButton->setText(tr("Enable UVO Training  (~2 GB)"));
        break;
    case MiningProcessController::Installing:
        trainStatusLabel->setText(tr("installing…"));
        break;
    case MiningProcessController::Ready:
        trainStatusLabel->setText(tr("ready"));
        enableTrainingButton->setText(tr("Repair / Update"));
        startTrainingButton->setText(tr("Start Training"));
        break;
    case MiningProcessController::Training:
        trainStatusLabel->setText(tr("training…"));
        startTrainingButton->setText(tr("Stop Training"));
        break;
    case MiningProcessController::RuntimeUnusable:
        trainStatusLabel->setText(tr("runtime folder cannot be used"));
        break;
    }
    enableTrainingButton->setEnabled(processes->canInstall());
    startTrainingButton->setEnabled(processes->canToggleTraining());
    // Both Ready and Training give the status text the TrainStatus[ready="true"] colour.
    const bool ready = processes->trainState() == MiningProcessController::Ready ||
                       processes->trainState() == MiningProcessController::Training;
    trainStatusLabel->setProperty("ready", ready);
    repolish(trainStatusLabel);
}

void MiningDashboardWidget::showRefusal(MiningProcessController::Refusal reason)
{
    switch (reason) {
    case MiningProcessController::Refusal::MinerNotFound: {
        // The same command string is shown in the prompt and put on the clipboard.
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
        // A pressed value of 0 is taken as Copy command, the first button in the list. Any other
        // value just closes the prompt.
        if (pressed == 0)
            QGuiApplication::clipboard()->setText(command);
        break;
    }
    case MiningProcessController::Refusal::PythonNotFound:
        Prompts::information(this, tr("Python not found"),
                             tr("Could not find the bundled Python runtime next to this app."));
        break;
    case MiningProcessController::Refusal::NoAccount:
        Prompts::information(
            this, tr("No account"),
            tr("Create an account in the Accounts tab first — UVO training rewards are paid to your wallet address."));
        break;
    case MiningProcessController::Refusal::RuntimeNotFound:
        Prompts::information(this, tr("Runtime not found"),
                             tr("Could not find the bundled velmora runtime next to this app."));
        break;
    }
}
