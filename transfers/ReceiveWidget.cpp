/*
 * Lists the engine's accounts, shows the chosen account's address and balance, and keeps a QR code
 * of the payment URI in step with the address, amount and memo fields. Every change goes through
 * scheduleQrGeneration(), which bumps a serial and marks a regeneration pending; a single-shot
 * timer then starts at most one ReceiveQrService::generate() task on the global pool, and its
 * result is applied only if no change came in after it started. While the tab is hidden the work
 * waits, and showEvent() or the end of the running task resumes it. Copy and save act on the shown
 * address and the last successful image.
 */
#include "transfers/ReceiveWidget.h"

#include "rpc/Amount.h"
#include "rpc/BalanceTracker.h"
#include "transfers/AmountTextValidator.h"
#include "transfers/ReceiveQrService.h"
#include "ui/Prompts.h"
#include "ui/ScrollingPage.h"
#include "wallet/WalletAccount.h"
#include "wallet/WalletEngine.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFont>
#include <QFormLayout>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QShowEvent>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {

// Debounce delay and how long the Copied/Saved text stays, in milliseconds; kQrPixelSize is the
// side asked of the renderer, later scaled into the 220-pixel label.
constexpr int kDebounceMs = 150;
constexpr int kFeedbackMs = 2000;
constexpr int kQrPixelSize = 512;

const char* const copyStyle = "QPushButton {  background-color: #1976D2;  color: white;  border: none;  "
                              "border-radius: 4px;  padding: 8px 16px;  font-weight: bold;}"
                              "QPushButton:hover {  background-color: #1565C0;}"
                              "QPushButton:pressed {  background-color: #0D47A1;}";
const char* const copiedStyle = "QPushButton {  background-color: #2E7D32;  color: white;  border: none;  "
                                "border-radius: 4px;  padding: 8px 16px;  font-weight: bold;}";

QLabel* boldLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setWeight(QFont::Bold);
    label->setFont(font);
    return label;
}

} // namespace

// A caller may pass its own service; a null one is replaced by a default ReceiveQrService. The
// shared pointer lets each pool task keep the service alive on its own.
ReceiveWidget::ReceiveWidget(WalletEngine* walletEngine, QWidget* parent, std::shared_ptr<ReceiveQrService> service)
    : QWidget(parent)
    , engine(walletEngine)
    , qrService(service ? std::move(service) : std::make_shared<ReceiveQrService>())
    , qrDebounceTimer(new QTimer(this))
    , qrWatcher(new QFutureWatcher<ReceiveQrResult>(this))
{
    qrDebounceTimer->setSingleShot(true);
    qrDebounceTimer->setInterval(kDebounceMs);
    connect(qrDebounceTimer, &QTimer::timeout, this, &ReceiveWidget::startQrGeneration);
    connect(qrWatcher, &QFutureWatcher<ReceiveQrResult>::finished, this, &ReceiveWidget::onQrGenerationFinished);

    setupUi();

    // The balance tracker is optional; without it no balance updates arrive and updateBalance()
    // shows "N/A".
    if (engine->balanceTracker)
        connect(engine->balanceTracker, &BalanceTracker::balanceUpdated, this, &ReceiveWidget::onBalanceUpdated);
    // Any change to the accounts or to the lock state rebuilds the whole combo through refresh().
    connect(engine, &WalletEngine::accountAdded, this, &ReceiveWidget::refresh);
    connect(engine, &WalletEngine::accountUpdated, this, &ReceiveWidget::refresh);
    connect(engine, &WalletEngine::accountRemoved, this, &ReceiveWidget::refresh);
    connect(engine, &WalletEngine::walletLocked, this, &ReceiveWidget::refresh);
    connect(engine, &WalletEngine::walletUnlocked, this, &ReceiveWidget::refresh);
}

ReceiveWidget::~ReceiveWidget()
{
    // Cleared and stopped first so nothing starts a new task while the current one is awaited.
    qrRegenerationPending = false;
    qrDebounceTimer->stop();
    // The task holds its own copy of the service; waiting keeps the pool
    // thread from outliving the process it started, and the result goes nowhere.
    qrWatcher->waitForFinished();
    // Keeps a finished notification still pending from reaching onQrGenerationFinished() on a
    // widget being destroyed.
    qrWatcher->disconnect(this);
}

void ReceiveWidget::setupUi()
{
    // The screen is taller than the tab at the window's smallest size. In a
    // scroll area it keeps its full height, so nothing is drawn over the QR
    // code (a covered code cannot be scanned); the tab scrolls instead.
    auto* layout = new QVBoxLayout(ScrollingPage::install(this, QStringLiteral("receiveScrollArea")));
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(15);

    auto* heading = new QLabel(tr("Receive Funds"), this);
    QFont headingFont = heading->font();
    headingFont.setPointSize(16);
    headingFont.setWeight(QFont::Bold);
    heading->setFont(headingFont);
    layout->addWidget(heading);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);

    auto* accountRow = new QHBoxLayout;
    accountRow->addWidget(new QLabel(tr("Account:"), this));
    accountCombo = new QComboBox(this);
    accountCombo->setObjectName(QStringLiteral("receiveAccountCombo"));
    accountCombo->setMinimumWidth(300);
    accountRow->addWidget(accountCombo, 1);
    layout->addLayout(accountRow);
    connect(accountCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &ReceiveWidget::onAccountChanged);

    balanceLabel = new QLabel(this);
    balanceLabel->setObjectName(QStringLiteral("receiveBalanceLabel"));
    balanceLabel->setStyleSheet(QStringLiteral("QLabel { color: #2E7D32; font-weight: bold; padding-left: 60px; }"));
    layout->addWidget(balanceLabel);

    layout->addSpacing(10);
    layout->addWidget(boldLabel(tr("Your Address:"), this));

    auto* addressFrame = new QFrame(this);
    addressFrame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    addressFrame->setStyleSheet(
        QStringLiteral("QFrame { background-color: #F5F5F5; border: 1px solid #CCCCCC; border-radius: 4px; }"));
    auto* addressLayout = new QVBoxLayout(addressFrame);
    addressLayout->setContentsMargins(10, 10, 10, 10);
    addressLabel = new QLabel(addressFrame);
    addressLabel->setObjectName(QStringLiteral("receiveAddressLabel"));
    addressLabel->setWordWrap(true);
    addressLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addressLabel->setFont(QFont(QStringLiteral("Courier"), 10));
    addressLabel->setStyleSheet(QStringLiteral("QLabel { background-color: transparent; }"));
    addressLayout->addWidget(addressLabel);
    copyButton = new QPushButton(tr("Copy to Clipboard"), addressFrame);
    copyButton->setObjectName(QStringLiteral("receiveCopyButton"));
    copyButton->setStyleSheet(QString::fromLatin1(copyStyle));
    addressLayout->addWidget(copyButton);
    connect(copyButton, &QPushButton::clicked, this, &ReceiveWidget::onCopyClicked);
    layout->addWidget(addressFrame);

    layout->addSpacing(10);
    layout->addWidget(boldLabel(tr("QR Code:"), this));

    auto* qrRow = new QHBoxLayout;
    qrRow->addStretch();
    qrLabel = new QLabel(this);
    qrLabel->setObjectName(QStringLiteral("receiveQrCodeLabel"));
    qrLabel->setAlignment(Qt::AlignCenter);
    qrLabel->setWordWrap(true);
    // Fixed size: applyQrResult() scales the 512-pixel image to the label's size, so this decides
    // how large the code appears.
    qrLabel->setMinimumSize(220, 220);
    qrLabel->setMaximumSize(220, 220);
    qrLabel->setStyleSheet(
        QStringLiteral("QLabel {  border: 1px solid #CCCCCC;  background-color: white;  padding: 12px;}"));
    qrRow->addWidget(qrLabel);
    qrRow->addStretch();
    layout->addLayout(qrRow);

    auto* saveRow = new QHBoxLayout;
    saveRow->addStretch();
    saveQrButton = new QPushButton(tr("Save QR as PNG"), this);
    saveQrButton->setObjectName(QStringLiteral("receiveSaveQrButton"));
    // Stays off until a generation succeeds; scheduleQrGeneration() turns it off again on every
    // change.
    saveQrButton->setEnabled(false);
    saveRow->addWidget(saveQrButton);
    saveRow->addStretch();
    layout->addLayout(saveRow);
    connect(saveQrButton, &QPushButton::clicked, this, &ReceiveWidget::onSaveQrClicked);

    qrStatusLabel = new QLabel(this);
    qrStatusLabel->setObjectName(QStringLiteral("receiveQrStatusLabel"));
    qrStatusLabel->setWordWrap(true);
    qrStatusLabel->setAlignment(Qt::AlignCenter);
    qrStatusLabel->setStyleSheet(QStringLiteral("QLabel { color: #555555; }"));
    layout->addWidget(qrStatusLabel);

    layout->addSpacing(10);

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    amountEdit = new QLineEdit(this);
    amountEdit->setObjectName(QStringLiteral("receiveAmountEdit"));
    amountEdit->setPlaceholderText(tr("Optional VLM amount"));
    // The QR service's rule; what it refuses stays as typed, and the QR area
    // says why.
    amountEdit->setValidator(new AmountTextValidator(amountEdit));
    form->addRow(tr("Amount (VLM):"), amountEdit);
    memoEdit = new QLineEdit(this);
    memoEdit->setObjectName(QStringLiteral("receiveMessageEdit"));
    memoEdit->setPlaceholderText(tr("Optional memo included in QR"));
    form->addRow(tr("Message:"), memoEdit);
    layout->addLayout(form);
    // The lambdas drop the new text; the generation reads the fields itself when the timer fires.
    connect(amountEdit, &QLineEdit::textChanged, this, [this] { scheduleQrGeneration(); });
    connect(memoEdit, &QLineEdit::textChanged, this, [this] { scheduleQrGeneration(); });

    layout->addStretch();

    // At construction the widget is not yet visible, so the generation this schedules waits for
    // showEvent().
    updateAccounts();
}

void ReceiveWidget::refresh()
{
    updateAccounts();
}

// Count alone is not enough: a placeholder row also counts, so the combo's disabled state is what
// marks it.
bool ReceiveWidget::accountChosen() const
{
    // The combo's own flag, not whether an ancestor of the tab is disabled.
    return accountCombo->isEnabledTo(this) && accountCombo->count() > 0;
}

void ReceiveWidget::updateAccounts()
{
    // The current account id is kept so the same account stays selected after the rebuild; if it
    // is gone, the first account is chosen.
    const QString remembered = accountCombo->currentData().toString();
    // Blocked so clear() and each addItem() do not call onAccountChanged() step by step; the
    // previous blocked state is restored rather than forced on, and address and balance are
    // updated explicitly at the end.
    const bool wasBlocked = accountCombo->blockSignals(true);
    accountCombo->clear();

    QString placeholder;
    QList<WalletAccount> accounts;
    // Placeholder precedence: not loaded, then locked, then no accounts.
    if (!engine->isLoaded()) {
        placeholder = tr("(Wallet Unavailable)");
    } else if (engine->locked) {
        placeholder = tr("(Wallet Locked)");
    } else {
        accounts = engine->listAccounts();
        if (accounts.isEmpty())
            placeholder = tr("(No Accounts)");
    }

    // A placeholder leaves the combo disabled with one item without data, which accountChosen()
    // reads as no account. Scheduling a QR with the cleared address replaces any old code with the
    // service's missing-address message.
    if (!placeholder.isEmpty()) {
        accountCombo->addItem(placeholder);
        accountCombo->setEnabled(false);
        addressLabel->clear();
        balanceLabel->clear();
        accountCombo->blockSignals(wasBlocked);
        scheduleQrGeneration();
        return;
    }

    int selected = 0;
    for (int i = 0; i < accounts.size(); ++i) {
        const WalletAccount& account = accounts.at(i);
        QString text = account.label;
        if (account.isDefault)
            text += tr(" (Default)");
        accountCombo->addItem(text, account.accountId);
        if (!remembered.isEmpty() && account.accountId == remembered)
            selected = i;
    }
    accountCombo->setEnabled(true);
    accountCombo->setCurrentIndex(selected);
    accountCombo->blockSignals(wasBlocked);
    updateAddress();
    updateBalance();
}

void ReceiveWidget::updateAddress()
{
    QString address;
    // Looked up by account id in the engine's current list; a locked wallet, no choice, or an id
    // no longer listed all leave the address empty, and the QR is rescheduled either way.
    if (!engine->locked && accountChosen()) {
        const QString id = accountCombo->currentData().toString();
        if (!id.isEmpty()) {
            for (const WalletAccount& account : engine->listAccounts()) {
                if (account.accountId == id) {
                    address = account.address;
                    break;
                }
            }
        }
    }
    if (address.isEmpty())
        addressLabel->clear();
    else
        addressLabel->setText(address);
    scheduleQrGeneration();
}

void ReceiveWidget::updateBalance()
{
    if (!engine->locked && accountChosen()) {
        const QString id = accountCombo->currentData().toString();
        for (const WalletAccount& account : engine->listAccounts()) {
            if (!id.isEmpty() && account.accountId == id) {
                if (engine->balanceTracker) {
                    // The tracker's balance is in base units; formatBalance() turns it into text
                    // with the unit.
                    const quint64 amount = engine->balanceTracker->getBalance(account.address).amount;
                    balanceLabel->setText(tr("Balance: ") + formatBalance(amount));
                } else {
                    balanceLabel->setText(tr("Balance: N/A"));
                }
                return;
            }
        }
    }
    balanceLabel->clear();
}

void ReceiveWidget::onAccountChanged(int index)
{
    // index is -1 when the combo has no current item; the count check covers an empty combo.
    if (index < 0 || accountCombo->count() == 0)
        return;
    updateAddress();
    updateBalance();
}

void ReceiveWidget::onBalanceUpdated(QString address, Balance balance)
{
    Q_UNUSED(balance) // read again from the tracker, which holds the latest
    if (engine->locked || !accountChosen())
        return;
    const QString id = accountCombo->currentData().toString();
    if (id.isEmpty())
        return;
    // Updates for other addresses are ignored; only the selected account's address redraws the
    // balance.
    for (const WalletAccount& account : engine->listAccounts()) {
        if (account.accountId == id && account.address == address) {
            updateBalance();
            return;
        }
    }
}

QString ReceiveWidget::formatBalance(quint64 baseUnits) const
{
    return Amount::withUnit(Amount::trimmed(baseUnits));
}

void ReceiveWidget::scheduleQrGeneration()
{
    // This increment makes any running task's result stale, since onQrGenerationFinished() applies
    // a result only when the serials match. Save is turned off because the shown code may no
    // longer match the form.
    ++qrRequestSerial;
    qrRegenerationPending = true;
    saveQrButton->setEnabled(false);
    // Restarting the single-shot timer on each call debounces typing: keystrokes 50 ms apart start
    // one generation 150 ms after the last. While hidden or busy only the pending flag is set, and
    // showEvent() or onQrGenerationFinished() starts the timer later.
    if (isVisible() && !qrWatcher->isRunning())
        qrDebounceTimer->start();
}

void ReceiveWidget::startQrGeneration()
{
    // Checked again because the tab may have been hidden, or a task started, after the timer was
    // armed.
    if (qrWatcher->isRunning() || !qrRegenerationPending || !isVisible())
        return;

    // The fields are read when the timer fires, not when the change was scheduled, so the request
    // reflects the latest edit.
    ReceiveQrRequest request;
    request.address = addressLabel->text();
    request.amount = amountEdit->text();
    request.memo = memoEdit->text();
    request.pixelSize = kQrPixelSize;

    // Cleared before the task starts so a change made while it runs sets the flag again and
    // triggers another run.
    qrRegenerationPending = false;
    qrRunningSerial = qrRequestSerial;

    // With no address the previous content stays until the service's missing-address result
    // replaces it.
    if (!request.address.trimmed().isEmpty()) {
        qrLabel->clear();
        qrLabel->setText(tr("Generating QR..."));
        qrStatusLabel->setText(tr("Rendering an velmora payment QR for the selected wallet."));
    }

    // The lambda holds its own copy of the shared pointer and the request by value, so the pool
    // thread never touches the widget or its fields.
    const std::shared_ptr<ReceiveQrService> service = qrService;
    qrWatcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(),
                                           [service, request] { return service->generate(request); }));
}

void ReceiveWidget::onQrGenerationFinished()
{
    const ReceiveQrResult result = qrWatcher->result();
    // Example: a task launched at serial 4 while the user types again (serial 5) has its result
    // dropped, and the pending flag starts a new run with the current form.
    if (qrRequestSerial == qrRunningSerial)
        applyQrResult(result);
    if (qrRegenerationPending)
        qrDebounceTimer->start();
}

void ReceiveWidget::applyQrResult(const ReceiveQrResult& result)
{
    // Cleared first so a failure leaves no image to save and no stale tooltip.
    qrImage = QImage();
    qrPayload.clear();
    saveQrButton->setEnabled(false);

    if (result.status == ReceiveQrResult::Success && !result.image.isNull()) {
        qrImage = result.image;
        qrPayload = result.payload;
        const QPixmap pixmap =
            QPixmap::fromImage(qrImage).scaled(qrLabel->size(), Qt::KeepAspectRatio, Qt::FastTransformation);
        qrLabel->setText(QString());
        qrLabel->setPixmap(pixmap);
        qrLabel->setToolTip(qrPayload);
        qrStatusLabel->setText(tr("QR ready. Scan it or save it as a PNG from this screen."));
        qrStatusLabel->setToolTip(qrPayload);
        saveQrButton->setEnabled(true);
        return;
    }

    // The QR area gets the short summary and the status line the details, falling back to the
    // summary when the details are empty.
    qrLabel->clear();
    qrLabel->setText(result.errorSummary);
    qrLabel->setToolTip(QString());
    qrStatusLabel->setToolTip(QString());
    qrStatusLabel->setText(result.errorDetails.isEmpty() ? result.errorSummary : result.errorDetails);
}

void ReceiveWidget::onCopyClicked()
{
    const QString address = addressLabel->text();
    if (address.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(address);
    copyButton->setText(tr("✓ Copied!"));
    copyButton->setStyleSheet(QString::fromLatin1(copiedStyle));
    // With this as context, the restore is dropped if the widget is destroyed within the delay.
    QTimer::singleShot(kFeedbackMs, this, [this] {
        copyButton->setText(tr("Copy to Clipboard"));
        copyButton->setStyleSheet(QString::fromLatin1(copyStyle));
    });
}

void ReceiveWidget::onSaveQrClicked()
{
    if (qrImage.isNull())
        return;
    const QString address = addressLabel->text();
    // The default name uses the first 12 characters of the address and sits in the home folder:
    // "velmora-", those characters, then ".png".
    const QString name = address.isEmpty() ? QStringLiteral("velmora-receive-qr.png")
                                           : QStringLiteral("velmora-%1.png").arg(address.left(12));
    const QString path = Prompts::instance().saveFileName(this, tr("Save Receive QR"),
                                                          QDir(QDir::homePath()).filePath(name),
                                                          tr("PNG Images (*.png)"));
    // An empty path is taken as no choice, and nothing is written.
    if (path.isEmpty())
        return;
    QString errorText;
    // qrImage is the last successful image; Save is enabled only while no change has come in
    // since, so it matches the form.
    if (!ReceiveQrService::savePng(qrImage, path, &errorText)) {
        Prompts::warning(this, tr("Save QR Failed"), errorText);
        return;
    }
    saveQrButton->setText(tr("✓ Saved!"));
    QTimer::singleShot(kFeedbackMs, this, [this] { saveQrButton->setText(tr("Save QR as PNG")); });
}

void ReceiveWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Resumes a generation deferred while the tab was hidden, unless a task is still running,
    // whose finish will start it.
    if (qrRegenerationPending && !qrWatcher->isRunning())
        qrDebounceTimer->start();
}
