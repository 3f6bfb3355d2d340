#include "transfers/SendWidget.h"

#include "ledger/LedgerPostings.h"
#include "ledger/TransactionMonitor.h"
#include "ledger/TxState.h"
#include "ledger/WalletDatabase.h"
#include "rpc/Amount.h"
#include "rpc/BoundedText.h"
#include "rpc/FeeEstimator.h"
#include "transfers/AmountSpinBox.h"
#include "transfers/SubmissionOutcome.h"
#include "transfers/TransferPasswordGate.h"
#include "ui/ColumnDelegate.h"
#include "ui/Prompts.h"
#include "ui/ScrollingPage.h"
#include "wallet/AddressBook.h"
#include "wallet/WalletEngine.h"
#include "wallet/WalletSecuritySettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDateTime>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalBlocker>
#include <QStringListModel>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <cmath>
#include <limits>
#include <optional>

namespace {

// Beyond this fee per gas the reserve no longer fits in 64 bits.
constexpr qint64 kMaxFeeWithExactReserve = std::numeric_limits<qint64>::max() / SendWidget::GasLimit;
constexpr qint64 kDefaultCustomFeeUnits = Amount::UnitsPerVlm / 1000;
constexpr qint64 kMaxSpinVlm = 1000000000; // the upper bound of both amount fields
constexpr qint64 kMaxSpinUnits = kMaxSpinVlm * Amount::UnitsPerVlm;
constexpr int kMaxRecentRecipients = 10;

const QString kCustomFeeKey = QStringLiteral("WalletQt/sendCustomFeeVlm");
const QString kCustomFeeEnabledKey = QStringLiteral("WalletQt/sendCustomFeeEnabled");
// Text the custom fee field refused when it was left; the fee key keeps the
// last fee it took.
const QString kCustomFeeRefusedTextKey = QStringLiteral("WalletQt/sendCustomFeeRefusedText");
const QString kRecentRecipientsKey = QStringLiteral("WalletQt/recentRecipients");

const QString kStyleValid = QStringLiteral("color: #15803d; font-weight: bold;");
const QString kStyleInvalid = QStringLiteral("color: #b91c1c; font-weight: bold;");
const QString kStyleFieldError = QStringLiteral("color: #b91c1c; font-size: 11px;");

// An optional advanced field: unset when blank, else a base-10 integer.
struct IntegerField
{
    bool set = false;
    bool ok = false;
    qint64 value = 0;
};

IntegerField readIntegerField(const QLineEdit* edit)
{
    IntegerField field;
    const QString text = edit->text().trimmed();
    if (text.isEmpty())
        return field;
    field.set = true;
    field.value = text.toLongLong(&field.ok, 10);
    if (!field.ok)
        field.value = 0;
    return field;
}

// The stored custom fee as base units per gas. It is stored as the exact
// 9-decimal text of VLM per gas; earlier builds stored a double, which the
// settings hand back as a double or as its text, and which is still read.
qint64 storedFeeUnits(const QVariant& stored)
{
    if (stored.typeId() == QMetaType::QString) {
        if (const std::optional<qint64> units = Amount::parse(stored.toString()))
            return *units > 0 ? qMin(*units, kMaxSpinUnits) : kDefaultCustomFeeUnits;
    }
    const double vlm = stored.toDouble();
    if (!(vlm > 0.0))
        return kDefaultCustomFeeUnits;
    if (vlm >= double(kMaxSpinVlm))
        return kMaxSpinUnits;
    const std::optional<qint64> units = Amount::fromVlm(vlm);
    return units ? qMax<qint64>(*units, 1) : kDefaultCustomFeeUnits;
}

// The address book's form check (prefix, length, alphabet): text that fails
// it cannot be an address, and never costs a runtime start. The runtime is
// the judge of letter case, so the form is looked for in lower case.
bool hasAddressForm(const QString& address)
{
    return AddressBook().validateAddress(address.toLower());
}

} // namespace

SendWidget::SendWidget(WalletEngine* engine, VelmoraRpcClient* client, WalletDatabase* database,
                       TransactionMonitor* monitor, QWidget* parent)
    : QWidget(parent), engine(engine), client(client), database(database), monitor(monitor)
{
    feeEstimator = new FeeEstimator(client, this);
    sendWatcher = new QFutureWatcher<SubmissionOutcome>(this);
    recipientTimer = new QTimer(this);
    recipientTimer->setSingleShot(true);
    recipientTimer->setInterval(RecipientSettleMs);
    connect(recipientTimer, &QTimer::timeout, this, &SendWidget::validateSettledRecipient);
    setupUI();
    connect(sendWatcher, &QFutureWatcher<SubmissionOutcome>::finished, this, &SendWidget::handleSendFinished);

    if (engine) {
        connect(engine, &WalletEngine::accountAdded, this, [this] { refreshAccounts(); });
        connect(engine, &WalletEngine::accountRemoved, this, [this] { refreshAccounts(); });
        connect(engine, &WalletEngine::accountUpdated, this, [this] { refreshAccounts(); });
        connect(engine, &WalletEngine::contactAdded, this, [this] { updateRecipientCompleter(); });
        connect(engine, &WalletEngine::contactUpdated, this, [this] { updateRecipientCompleter(); });
        connect(engine, &WalletEngine::contactRemoved, this, [this] { updateRecipientCompleter(); });
        connect(engine, &WalletEngine::balanceUpdated, this, &SendWidget::onBalanceUpdated);
    }
    if (database) {
        // The database emits while holding its own lock; reading the ledger
        // from a direct connection would wait on that lock forever.
        connect(
            database, &WalletDatabase::ledgerUpdated, this,
            [this](const QString& accountId) {
                if (accountId == getCurrentAccountId()) {
                    updateBalanceLabel();
                    validateInputs();
                }
            },
            Qt::QueuedConnection);
    }
    refreshAccounts();

    // The fee display so far used what the estimator holds; once the event
    // loop runs, the node is asked.
    QTimer::singleShot(0, this, [this] {
        feeFromNode = true;
        updateFeeDisplay();
        validateInputs();
    });
}

SendWidget::~SendWidget()
{
    // Closing the window moves the focus out of an amount field, which then
    // rewrites its text; by then this object is only half there.
    for (QObject* child : findChildren<QObject*>())
        disconnect(child, nullptr, this, nullptr);
    // The task holds only the engine and its own request; the outcome of a
    // send cut short by closing the tab is not handled.
    if (sendWatcher->isRunning()) {
        disconnect(sendWatcher, nullptr, this, nullptr);
        sendWatcher->waitForFinished();
    }
}

std::optional<qint64> SendWidget::feeReserveFor(qint64 maxFeePerGas)
{
    if (maxFeePerGas < 1)
        return 0;
    if (maxFeePerGas > kMaxFeeWithExactReserve)
        return std::nullopt;
    return maxFeePerGas * GasLimit;
}

std::optional<qint64> SendWidget::totalRequired(qint64 amountBase, qint64 feeReserve)
{
    qint64 total = 0;
    if (__builtin_add_overflow(amountBase, feeReserve, &total))
        return std::nullopt;
    return total;
}

bool SendWidget::feeTooLarge(qint64 maxFee) const
{
    // A custom fee always fits; a tier's price may not.
    const bool priceTooLarge = !customFeeCheck->isChecked() && maxFee == FeeEstimator::NoPrice;
    return priceTooLarge || !feeReserveFor(maxFee);
}

qint64 SendWidget::formMaxFee() const
{
    return customFeeTextAcceptable() ? selectedMaxFee() : 0;
}

QString SendWidget::amountTextProblem() const
{
    // The fields' own words for text they cannot take; an empty field or a
    // zero has the form's wording ("... must be greater than zero.").
    struct Reasons
    {
        QString notAnAmount;
        QString noDigitBeforeDot;
        QString aboveMaximum;
    };
    const auto reason = [](AmountSpinBox* field, const Reasons& reasons) {
        switch (field->textState()) {
        case AmountSpinBox::TextState::NotAnAmount:
            return reasons.notAnAmount;
        case AmountSpinBox::TextState::NoDigitBeforeDot:
            return reasons.noDigitBeforeDot;
        case AmountSpinBox::TextState::AboveMaximum:
            return reasons.aboveMaximum.arg(Amount::trimmed(quint64(field->maximum())));
        default:
            return QString();
        }
    };
    const QString amount = reason(
        amountSpin,
        {tr("Amount must be a number written with a dot and at most 9 decimals, such as 1.5."),
         tr("Amount must have a digit before the dot, such as 0.5."), tr("Amount must be at most %1 VLM.")});
    if (!amount.isEmpty() || !customFeeCheck->isChecked())
        return amount;
    return reason(
        customFeeSpin,
        {tr("Max fee per gas must be a number written with a dot and at most 9 decimals, such as 0.001."),
         tr("Max fee per gas must have a digit before the dot, such as 0.5."),
         tr("Max fee per gas must be at most %1 VLM.")});
}

void SendWidget::setupUI()
{
    // Taller than the tab at the window's smallest size while the connection
    // banner shows: the tab scrolls instead of squeezing the fields.
    auto* layout = new QVBoxLayout(ScrollingPage::install(this, QStringLiteral("sendScrollArea")));

    auto* title = new QLabel(tr("Send Transaction"), this);
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16px;"));
    layout->addWidget(title);

    auto* details = new QGroupBox(tr("Transaction Details"), this);
    auto* form = new QFormLayout(details);

    accountCombo = new QComboBox(details);
    accountCombo->setObjectName(QStringLiteral("accountCombo"));
    accountCombo->setMinimumWidth(320);
    form->addRow(tr("From Wallet:"), accountCombo);

    balanceLabel = new QLabel(tr("Balance: 0.000000000 VLM"), details);
    balanceLabel->setObjectName(QStringLiteral("balanceLabel"));
    balanceLabel->setStyleSheet(QStringLiteral("color: #666; font-size: 12px;"));
    form->addRow(balanceLabel);

    auto* recipientRow = new QHBoxLayout;
    recipientEdit = new QLineEdit(details);
    recipientEdit->setObjectName(QStringLiteral("recipientEdit"));
    recipientEdit->setPlaceholderText(tr("velm1..."));
    recipientEdit->setMinimumWidth(420);
    recipientMark = new QLabel(details);
    recipientMark->setObjectName(QStringLiteral("recipientMark"));
    // A check that could not be made says why, which may take more than the
    // row has beside the recipient: the mark takes the rest of the row and
    // wraps there, and a word longer than that is cut at the row's end
    // rather than widening the page.
    recipientMark->setWordWrap(true);
    QSizePolicy markPolicy = recipientMark->sizePolicy();
    markPolicy.setHorizontalPolicy(QSizePolicy::Ignored);
    recipientMark->setSizePolicy(markPolicy);
    recipientRow->addWidget(recipientEdit);
    recipientRow->addWidget(recipientMark, 1);
    recipientRow->addStretch();
    form->addRow(tr("Recipient:"), recipientRow);

    auto* amountRow = new QHBoxLayout;
    amountSpin = new AmountSpinBox(details);
    amountSpin->setObjectName(QStringLiteral("amountSpin"));
    amountSpin->setRange(1, kMaxSpinUnits);
    amountSpin->setSuffix(tr(" VLM"));
    amountSpin->setMinimumWidth(200);
    maxButton = new QPushButton(tr("Max"), details);
    maxButton->setObjectName(QStringLiteral("maxButton"));
    amountRow->addWidget(amountSpin);
    amountRow->addWidget(maxButton);
    amountRow->addStretch();
    form->addRow(tr("Amount:"), amountRow);

    errorLabel = new QLabel(details);
    errorLabel->setObjectName(QStringLiteral("errorLabel"));
    errorLabel->setStyleSheet(kStyleFieldError);
    form->addRow(errorLabel);

    feeTierCombo = new QComboBox(details);
    feeTierCombo->setObjectName(QStringLiteral("feeTierCombo"));
    feeTierCombo->addItem(tr("Slow"), int(FeeEstimator::Slow));
    feeTierCombo->addItem(tr("Normal"), int(FeeEstimator::Normal));
    feeTierCombo->addItem(tr("Fast"), int(FeeEstimator::Fast));
    feeTierCombo->setCurrentIndex(0);
    form->addRow(tr("Fee Tier:"), feeTierCombo);

    auto* customRow = new QHBoxLayout;
    customFeeCheck = new QCheckBox(tr("Use custom max fee"), details);
    customFeeCheck->setObjectName(QStringLiteral("customFeeCheck"));
    customFeeSpin = new AmountSpinBox(details);
    customFeeSpin->setObjectName(QStringLiteral("customFeeSpin"));
    customFeeSpin->setRange(1, kMaxSpinUnits);
    customFeeSpin->setSuffix(tr(" VLM"));
    customFeeSpin->setMinimumWidth(180);
    customRow->addWidget(customFeeCheck);
    customRow->addWidget(customFeeSpin);
    customRow->addStretch();
    form->addRow(tr("Custom Fee:"), customRow);

    feeLabel = new QLabel(tr("Max Fee/Gas: --"), details);
    feeLabel->setObjectName(QStringLiteral("feeLabel"));
    feeLabel->setStyleSheet(QStringLiteral("color: #666;"));
    form->addRow(feeLabel);

    feeWarningLabel = new QLabel(details);
    feeWarningLabel->setObjectName(QStringLiteral("feeWarningLabel"));
    feeWarningLabel->setStyleSheet(QStringLiteral("color: #b45309; font-size: 11px;"));
    form->addRow(feeWarningLabel);

    auto* advanced = new QGroupBox(tr("Advanced"), details);
    auto* advancedForm = new QFormLayout(advanced);
    const auto advancedEdit = [advanced, advancedForm](const QString& label, const QString& placeholder,
                                                       const char* name) {
        auto* edit = new QLineEdit(advanced);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setPlaceholderText(placeholder);
        advancedForm->addRow(label, edit);
        return edit;
    };
    nonceEdit = advancedEdit(tr("Nonce Override:"), tr("auto"), "nonceEdit");
    validAfterEdit = advancedEdit(tr("Valid After:"), tr("head height"), "validAfterEdit");
    validUntilEdit = advancedEdit(tr("Valid Until:"), tr("head + ttl"), "validUntilEdit");
    payloadEdit = advancedEdit(tr("Raw Payload:"), tr("0x... raw call data / payload"), "payloadEdit");
    noteEdit = advancedEdit(tr("Local Note:"), tr("Local note only"), "noteEdit");
    form->addRow(advanced);

    layout->addWidget(details);

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setStyleSheet(QStringLiteral("color: #666;"));
    layout->addWidget(statusLabel);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    sendButton = new QPushButton(tr("Send Transaction"), this);
    sendButton->setObjectName(QStringLiteral("sendButton"));
    buttonRow->addWidget(sendButton);
    layout->addLayout(buttonRow);
    layout->addStretch();

    connect(accountCombo, &QComboBox::currentIndexChanged, this, &SendWidget::onAccountChanged);
    connect(recipientEdit, &QLineEdit::textChanged, this, &SendWidget::onAddressChanged);
    // The text, not only the value: a field emptied or set to 0 holds no
    // amount even while the value still remembers the last whole one.
    connect(amountSpin, &AmountSpinBox::textChanged, this, &SendWidget::onAmountChanged);
    connect(feeTierCombo, &QComboBox::currentIndexChanged, this, &SendWidget::onFeeTierChanged);
    connect(customFeeCheck, &QCheckBox::toggled, this, [this](bool checked) {
        QSettings().setValue(kCustomFeeEnabledKey, checked);
        feeTierCombo->setEnabled(!checked);
        customFeeSpin->setEnabled(checked);
        updateFeeDisplay();
        validateInputs();
    });
    // Stored once the edit ends, as the field then shows it, so that the
    // next start shows the same: a fee it takes, or text it refuses, kept as
    // typed beside the fee it last took. A fee typed key by key passes
    // through shorter ones ("184467440" on the way to a refused
    // "18446744073.709551615"), and none of them was chosen.
    connect(customFeeSpin, &AmountSpinBox::editingFinished, this, [this] {
        QSettings settings;
        if (customFeeSpin->textState() == AmountSpinBox::TextState::Acceptable) {
            // Exact: a double of VLM would come back as another fee.
            settings.setValue(kCustomFeeKey, Amount::exact(customFeeSpin->value()));
            settings.remove(kCustomFeeRefusedTextKey);
        } else {
            settings.setValue(kCustomFeeRefusedTextKey, customFeeSpin->text());
        }
    });
    connect(customFeeSpin, &AmountSpinBox::textChanged, this, [this] {
        updateFeeDisplay();
        validateInputs();
    });
    connect(maxButton, &QPushButton::clicked, this, &SendWidget::onMaxClicked);
    connect(sendButton, &QPushButton::clicked, this, &SendWidget::onSendClicked);
    for (QLineEdit* edit : {nonceEdit, validAfterEdit, validUntilEdit, payloadEdit})
        connect(edit, &QLineEdit::textChanged, this, [this] { validateInputs(); });

    // All read before any is applied: applying the flag writes it back.
    QSettings settings;
    const qint64 storedFee = storedFeeUnits(settings.value(kCustomFeeKey, 0.001));
    const bool customEnabled = settings.value(kCustomFeeEnabledKey, false).toBool();
    const QVariant refusedText = settings.value(kCustomFeeRefusedTextKey);
    customFeeSpin->setValue(storedFee);
    // The fee in its exact form, which is how it is read from here on.
    settings.setValue(kCustomFeeKey, Amount::exact(storedFee));
    if (refusedText.isValid())
        customFeeSpin->setText(refusedText.toString());
    customFeeCheck->setChecked(customEnabled);
    feeTierCombo->setEnabled(!customFeeCheck->isChecked());
    customFeeSpin->setEnabled(customFeeCheck->isChecked());
    updateRecipientCompleter();
}

void SendWidget::refreshAccounts()
{
    const QString remembered = getCurrentAccountId();
    {
        const QSignalBlocker block(accountCombo);
        accountCombo->clear();
        if (!engine || engine->locked) {
            balanceLabel->setText(tr("Balance: unavailable"));
            sendButton->setEnabled(false);
            return;
        }
        const QList<WalletAccount> accounts = engine->listAccounts();
        int defaultIndex = -1;
        // A long label is cut as in the accounts table, so the address, which
        // tells the accounts apart, stays in sight; both read whole on hover.
        const QFontMetrics metrics = accountCombo->fontMetrics();
        for (const WalletAccount& account : accounts) {
            const auto withMark = [&account](const QString& label) {
                return account.isDefault ? tr("%1 (Default)").arg(label) : label;
            };
            accountCombo->addItem(
                QStringLiteral("%1 | %2").arg(withMark(ColumnDelegate::cutLabel(account.label, metrics)),
                                              account.address),
                account.accountId);
            accountCombo->setItemData(accountCombo->count() - 1,
                                      QStringLiteral("%1\n%2").arg(withMark(account.label), account.address),
                                      Qt::ToolTipRole);
            if (account.isDefault)
                defaultIndex = accountCombo->count() - 1;
        }
        int index = remembered.isEmpty() ? -1 : accountCombo->findData(remembered);
        if (index < 0)
            index = defaultIndex;
        if (index < 0 && accountCombo->count() > 0)
            index = 0;
        accountCombo->setCurrentIndex(index);
    }
    onAccountChanged(accountCombo->currentIndex());
}

void SendWidget::onAccountChanged(int index)
{
    Q_UNUSED(index);
    if (engine && !engine->locked && !getCurrentAccountId().isEmpty()) {
        engine->refreshBalances();
        updateBalanceLabel();
        updateFeeDisplay();
        validateInputs();
        return;
    }
    balanceLabel->setText(tr("Balance: unavailable"));
    sendButton->setEnabled(false);
}

QString SendWidget::getCurrentAccountId() const
{
    return accountCombo->currentData().toString();
}

QString SendWidget::getCurrentAccountAddress() const
{
    const QString id = getCurrentAccountId();
    if (!engine || id.isEmpty())
        return QString();
    return engine->getAccount(id).address;
}

quint64 SendWidget::getAvailableBalance() const
{
    // Unsigned, as the node reports it: a balance held at the largest signed
    // value could equal a total that was held there too.
    return engine ? engine->getBalance(getCurrentAccountAddress()).amount : 0;
}

void SendWidget::updateBalanceLabel()
{
    const QString available = Amount::exactUnsigned(getAvailableBalance());
    balanceLabel->setText(tr("Confirmed: %1 VLM | Available: %2 VLM").arg(available, available));
}

qint64 SendWidget::selectedMaxFee() const
{
    if (customFeeCheck->isChecked())
        return qMax<qint64>(customFeeSpin->value(), 1);
    // NoPrice when the tier's price does not fit in 64 bits.
    const auto tier = FeeEstimator::FeeTier(currentFeeTier());
    return feeFromNode ? feeEstimator->getGasPrice(tier) : feeEstimator->cachedGasPrice(tier);
}

int SendWidget::currentFeeTier() const
{
    return feeTierCombo->currentData().toInt();
}

qint64 SendWidget::amountBase() const
{
    return amountSpin->hasAcceptableInput() ? amountSpin->value() : 0;
}

bool SendWidget::customFeeTextAcceptable() const
{
    return !customFeeCheck->isChecked() || customFeeSpin->hasAcceptableInput();
}

void SendWidget::updateFeeDisplay()
{
    // A fee or reserve that is not there (a custom fee field holding no fee,
    // a figure past 64 bits) shows as none, never as another figure.
    const qint64 maxFee = formMaxFee();
    // -1 when there is none to show. A plain number rather than an optional
    // read twice: the optimiser cannot follow the check to the second read
    // and would warn of a value used uninitialised.
    const qint64 reserve = maxFee >= 1 ? feeReserveFor(maxFee).value_or(-1) : -1;
    const bool hasReserve = reserve >= 0;
    const QString none = QStringLiteral("--");
    const QString prefix = customFeeCheck->isChecked() ? tr("Custom Max Fee/Gas: ") : tr("Max Fee/Gas: ");
    feeLabel->setText(tr("%1%2 | Reserve: %3")
                          .arg(prefix, maxFee >= 1 ? FeeEstimator::formatFeeVLM(maxFee) : none,
                               hasReserve ? FeeEstimator::formatFeeVLM(reserve) : none));

    // reserve > 1% of the amount, in whole units: reserve * 100 > amount
    // holds exactly when reserve > floor(amount / 100).
    const qint64 amount = amountBase();
    if (feeTooLarge(maxFee) || (hasReserve && !totalRequired(amount, reserve)))
        feeWarningLabel->setText(tr("The fee reserve is too large."));
    else if (hasReserve && amount > 0 && reserve > amount / 100)
        feeWarningLabel->setText(tr("Fee reserve is more than 1% of the transfer amount."));
    else
        feeWarningLabel->clear();
}

void SendWidget::onMaxClicked()
{
    const qint64 maxFee = selectedMaxFee();
    // No amount fits beside a reserve that does not fit in 64 bits.
    const std::optional<qint64> reserve = feeTooLarge(maxFee) ? std::nullopt : feeReserveFor(maxFee);
    const quint64 available = getAvailableBalance();
    quint64 spendable = 0;
    if (reserve && available > quint64(*reserve))
        spendable = available - quint64(*reserve);
    amountSpin->setValue(qint64(qMin(spendable, quint64(amountSpin->maximum()))));
}

void SendWidget::onFeeTierChanged(int index)
{
    Q_UNUSED(index);
    updateFeeDisplay();
    validateInputs();
}

void SendWidget::onAmountChanged()
{
    updateFeeDisplay();
    validateInputs();
}

QString SendWidget::normalizedRecipientAddress() const
{
    QString text = recipientEdit->text().trimmed();
    const qsizetype open = text.indexOf(QLatin1Char('<'));
    if (open >= 0) {
        const qsizetype close = text.indexOf(QLatin1Char('>'), open + 1);
        if (close > open)
            text = text.mid(open + 1, close - open - 1).trimmed();
    }
    return text;
}

bool SendWidget::validateAddress(const QString& address, QString* errorText)
{
    return engine && engine->validateAddress(address, errorText);
}

void SendWidget::onAddressChanged()
{
    // Every keystroke lands here; the runtime is asked only once the text
    // has settled, and only about text of an address's form.
    recipientTimer->stop();
    const QString address = normalizedRecipientAddress();
    const bool known = !address.isEmpty() && address == checkedRecipient;
    if (address.isEmpty() || (!known && hasAddressForm(address))) {
        recipientMark->clear();
        recipientMark->setStyleSheet(QString());
        if (!address.isEmpty())
            recipientTimer->start();
    } else if (known && checkedRecipientValid) {
        recipientMark->setText(tr("Valid"));
        recipientMark->setStyleSheet(kStyleValid);
    } else {
        recipientMark->setText(tr("Invalid"));
        recipientMark->setStyleSheet(kStyleInvalid);
    }
    validateInputs();
}

void SendWidget::validateSettledRecipient()
{
    recipientTimer->stop();
    const QString address = normalizedRecipientAddress();
    if (address.isEmpty() || !hasAddressForm(address))
        return;
    QString failure;
    if (address != checkedRecipient && !askRuntimeAbout(address, &failure)) {
        // Shown with its reason, so the user sees why Send stays off, but
        // kept as no verdict: the address may well be valid, and the next
        // validation pass asks again. No pass runs from here, or it would
        // ask again at once.
        errorLabel->clear();
        showValidationError(QStringLiteral("address"),
                            BoundedText::shown(WalletEngine::contactAddressRefusal(failure)));
        sendButton->setEnabled(false);
        return;
    }
    onAddressChanged();
}

bool SendWidget::askRuntimeAbout(const QString& address, QString* failure)
{
    const bool valid = validateAddress(address, failure);
    // A refusal comes with no failure text; a runtime that could not run,
    // or gave no answer, hands back its failure.
    if (!valid && !failure->isEmpty())
        return false;
    checkedRecipient = address;
    checkedRecipientValid = valid;
    return true;
}

void SendWidget::updateRecipientCompleter()
{
    QStringList entries;
    if (engine) {
        for (const Contact& contact : engine->listContacts(QString())) {
            if (!contact.label.isEmpty())
                entries << QStringLiteral("%1 <%2>").arg(contact.label, contact.address);
            entries << contact.address;
        }
    }
    for (const QString& recent : QSettings().value(kRecentRecipientsKey).toStringList()) {
        if (!entries.contains(recent))
            entries << recent;
    }

    QCompleter* completer = recipientEdit->completer();
    auto* model = completer ? qobject_cast<QStringListModel*>(completer->model()) : nullptr;
    if (!model) {
        completer = new QCompleter(this);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        completer->setFilterMode(Qt::MatchContains);
        model = new QStringListModel(completer);
        completer->setModel(model);
        recipientEdit->setCompleter(completer);
    }
    model->setStringList(entries);
}

void SendWidget::showValidationError(const QString& field, const QString& message)
{
    if (field == QLatin1String("address")) {
        recipientMark->setText(message);
        recipientMark->setStyleSheet(kStyleFieldError);
    } else {
        errorLabel->setText(message);
    }
}

void SendWidget::clearValidationErrors()
{
    errorLabel->clear();
}

bool SendWidget::validateInputs()
{
    if (sendInProgress) {
        errorLabel->clear();
        sendButton->setEnabled(false);
        return false;
    }
    const bool ok = checkInputs(std::nullopt);
    sendButton->setEnabled(ok);
    return ok;
}

bool SendWidget::checkInputs(std::optional<qint64> knownMaxFee)
{
    errorLabel->clear();
    // Text an amount field cannot take is refused for what it is, whatever
    // else the form holds, so the reason shows while it is typed.
    if (const QString problem = amountTextProblem(); !problem.isEmpty()) {
        showValidationError(QStringLiteral("amount"), problem);
        return false;
    }
    if (!engine || engine->locked || sendWatcher->isRunning())
        return false;
    const QString address = normalizedRecipientAddress();
    if (getCurrentAccountId().isEmpty() || address.isEmpty())
        return false;
    const bool checked = address == checkedRecipient;
    if (!hasAddressForm(address) || (checked && !checkedRecipientValid)) {
        showValidationError(QStringLiteral("address"), tr("Recipient address is invalid."));
        return false;
    }
    if (!checked) {
        // Waiting for the settled text's check.
        if (!recipientTimer->isActive())
            recipientTimer->start();
        return false;
    }
    const qint64 amount = amountBase();
    if (amount <= 0) {
        showValidationError(QStringLiteral("amount"), tr("Amount must be greater than zero."));
        return false;
    }

    bool ok = true;
    const auto fail = [this, &ok](const QString& message) {
        showValidationError(QStringLiteral("amount"), message);
        ok = false;
    };

    // A custom fee field that holds no whole fee (emptied, or 0) stands for
    // no fee at all, whatever value it held before. A price, reserve or
    // total past 64 bits is refused: held at the largest value, it could
    // equal a balance held there too and pass.
    const qint64 maxFee = !customFeeTextAcceptable() ? 0 : knownMaxFee ? *knownMaxFee : selectedMaxFee();
    const QString tooLarge = tr("The fee reserve is too large.");
    if (feeTooLarge(maxFee))
        fail(tooLarge);
    else if (maxFee < 1)
        fail(tr("Max fee per gas must be greater than zero."));
    // Without a fee the reserve counts as 0.
    const std::optional<qint64> reserve = feeReserveFor(maxFee);
    const std::optional<qint64> total = reserve ? totalRequired(amount, *reserve) : std::nullopt;
    if (reserve && !total)
        fail(tooLarge);
    else if (total && getAvailableBalance() < quint64(*total))
        fail(tr("Insufficient available balance for amount plus fee reserve."));

    const IntegerField nonce = readIntegerField(nonceEdit);
    const IntegerField validAfter = readIntegerField(validAfterEdit);
    const IntegerField validUntil = readIntegerField(validUntilEdit);
    const std::pair<const IntegerField*, QString> fields[] = {
        {&nonce, tr("Nonce Override")}, {&validAfter, tr("Valid After")}, {&validUntil, tr("Valid Until")}};
    for (const auto& [field, name] : fields) {
        if (field->set && (!field->ok || field->value < 0))
            fail(tr("%1 must be a non-negative integer.").arg(name));
    }
    if (validAfter.set && validUntil.set && validAfter.value >= 0 && validUntil.value >= 0 &&
        validAfter.value >= validUntil.value)
        fail(tr("Valid Until must be greater than Valid After."));

    QString payload = payloadEdit->text().trimmed();
    if (payload.startsWith(QLatin1String("0x")))
        payload.remove(0, 2);
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]+$"));
    if (!payload.isEmpty() && (!hex.match(payload).hasMatch() || payload.size() % 2 != 0))
        fail(tr("Raw payload must be even-length hexadecimal."));

    if (ok && !unknownOutcomeRequest.isEmpty()) {
        // The status line says why; any change to the form lifts the hold.
        if (SubmissionOutcome::requestKey(transferRequest(maxFee)) == unknownOutcomeRequest)
            return false;
        unknownOutcomeRequest.clear();
    }
    return ok;
}

QJsonObject SendWidget::transferRequest(qint64 maxFee) const
{
    QJsonObject request{{QStringLiteral("from_address"), getCurrentAccountAddress()},
                        {QStringLiteral("to_address"), normalizedRecipientAddress()},
                        {QStringLiteral("amount"), Amount::exact(amountBase())},
                        {QStringLiteral("gas_limit"), GasLimit},
                        {QStringLiteral("max_fee"), maxFee}};
    const std::pair<const char*, QLineEdit*> counts[] = {
        {"nonce", nonceEdit}, {"valid_after", validAfterEdit}, {"valid_until", validUntilEdit}};
    for (const auto& [key, edit] : counts) {
        const QString text = edit->text().trimmed();
        if (!text.isEmpty())
            request.insert(QString::fromLatin1(key), text.toLongLong(nullptr, 10));
    }
    const QString payload = payloadEdit->text().trimmed();
    if (!payload.isEmpty())
        request.insert(QStringLiteral("data_hex"), payload);
    return request;
}

bool SendWidget::authorizeTransferWithPassword()
{
    const auto outcome = TransferPasswordGate::ask(this, tr("Enter transfer password to send VLM:"));
    if (outcome == TransferPasswordGate::Outcome::Refused)
        Q_EMIT error(TransferPasswordGate::refusalText());
    return outcome == TransferPasswordGate::Outcome::Allowed;
}

void SendWidget::onSendClicked()
{
    if (sendInProgress || sendWatcher->isRunning())
        return;
    sendInProgress = true;
    sendButton->setEnabled(false);
    bool started = false;
    const auto release = qScopeGuard([this, &started] {
        if (!started) {
            sendInProgress = false;
            validateInputs();
        }
    });

    // Read once, before any prompt: it may wait for the node, and it is the
    // fee the user confirms and the request carries.
    const qint64 maxFee = selectedMaxFee();
    if (!checkInputs(maxFee))
        return;
    if (!authorizeTransferWithPassword())
        return;

    const QString accountId = getCurrentAccountId();
    const QString fromAddress = getCurrentAccountAddress();
    const QString toAddress = normalizedRecipientAddress();
    const qint64 amount = amountBase();
    const QString amountText = Amount::exact(amount);
    // Both fit: checkInputs refuses a form whose reserve or total does not.
    const qint64 reserve = feeReserveFor(maxFee).value_or(0);
    const qint64 total = totalRequired(amount, reserve).value_or(0);

    const QString question = tr("Send %1 VLM from\n%2\n\nto\n%3\n\nMax fee per gas: %4 VLM\nFee reserve "
                                "(gasLimit × price): %5 VLM\n"
                                "Total required: %6 VLM")
                                 .arg(amountText, fromAddress, toAddress, Amount::exact(maxFee),
                                      Amount::exact(reserve), Amount::exact(total));
    if (Prompts::instance().message(PromptKind::Question, this, tr("Confirm Transaction"), question,
                                    QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;

    const QJsonObject request = transferRequest(maxFee);
    sendWatcher->setProperty("request", SubmissionOutcome::requestKey(request));
    sendWatcher->setProperty("accountId", accountId);
    sendWatcher->setProperty("toAddress", toAddress);
    sendWatcher->setProperty("amountBase", amount);
    sendWatcher->setProperty("feeReserve", reserve);

    statusLabel->setText(tr("Submitting transaction..."));
    sendButton->setEnabled(false);

    WalletEngine* const submitter = engine;
    started = true;
    sendWatcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [submitter, request] {
        return SubmissionOutcome::run(submitter, &WalletEngine::submitTransaction, request);
    }));
}

void SendWidget::handleSendFinished()
{
    // Held until the outcome is handled: recording and tracking wait on the
    // node in nested event loops, where a click must not start a send of the
    // form that is about to be cleared.
    const auto release = qScopeGuard([this] {
        sendInProgress = false;
        validateInputs();
    });
    const QFuture<SubmissionOutcome> future = sendWatcher->future();
    const SubmissionOutcome outcome = future.resultCount() > 0 ? future.result() : SubmissionOutcome();
    if (outcome.kind() == SubmissionOutcome::Kind::Unknown) {
        // The node may hold the transfer; without its hash there is nothing
        // to record or follow. Kept as it stands and held back: one more
        // click must not pay twice.
        unknownOutcomeRequest = sendWatcher->property("request").toString();
        // Set first, so that "Submitting" is not what shows behind the box.
        statusLabel->setText(tr("Transfer status unknown: check History before sending again."));
        Prompts::warning(this, tr("Transfer Status Unknown"),
                         tr("The transfer may have been sent, but its outcome could not be read.\n\n"
                            "Check History before sending it again."));
        return;
    }
    if (outcome.kind() == SubmissionOutcome::Kind::Failed) {
        const QString errorText = outcome.errorText();
        showError(tr("Send Failed"),
                  errorText.isEmpty() ? tr("The transaction was not admitted by the node.") : errorText);
        statusLabel->setText(tr("Transaction failed."));
        return;
    }
    const QJsonObject result = outcome.result();
    const QString hash = outcome.hash();

    LedgerPostings::Submission submission;
    submission.hash = hash;
    submission.accountId = sendWatcher->property("accountId").toString();
    submission.toAddress = sendWatcher->property("toAddress").toString();
    submission.amount = sendWatcher->property("amountBase").toLongLong();
    submission.feeReserve = sendWatcher->property("feeReserve").toLongLong();
    submission.recordStatus = result.value(QStringLiteral("wallet_record_status")).toString();
    submission.mempoolAdmitted = result.value(QStringLiteral("mempool_admitted")).toBool(false);
    submission.rawTransactionHex = result.value(QStringLiteral("raw_transaction")).toString();
    const QString& toAddress = submission.toAddress;

    if (database)
        LedgerPostings::recordSubmission(*database, submission, QDateTime::currentMSecsSinceEpoch());
    if (monitor)
        monitor->trackTransaction(hash, TxDirection::Out);

    {
        QSettings settings;
        QStringList recent = settings.value(kRecentRecipientsKey).toStringList();
        recent.removeAll(toAddress);
        recent.prepend(toAddress);
        settings.setValue(kRecentRecipientsKey, recent.mid(0, kMaxRecentRecipients));
    }
    updateRecipientCompleter();

    statusLabel->setText(tr("Submitted: %1").arg(hash));
    showSuccess(tr("Transaction Sent"), hash);

    Q_EMIT transactionSent(hash);
    clearForm();
    updateBalanceLabel();
}

void SendWidget::clearForm()
{
    recipientEdit->clear();
    amountSpin->setValue(amountSpin->minimum());
    noteEdit->clear();
    nonceEdit->clear();
    validAfterEdit->clear();
    validUntilEdit->clear();
    payloadEdit->clear();
    feeTierCombo->setCurrentIndex(feeTierCombo->findData(int(FeeEstimator::Slow)));
    errorLabel->clear();
    statusLabel->clear();
}

void SendWidget::updateFeeControls()
{
    feeTierCombo->setEnabled(!customFeeCheck->isChecked());
    customFeeSpin->setEnabled(customFeeCheck->isChecked());
}

void SendWidget::setRecipientAddress(const QString& address)
{
    recipientEdit->setText(address);
}

void SendWidget::setAmount(double vlm)
{
    // The nearest 9-decimal amount to what the caller meant.
    const std::optional<qint64> units =
        std::isfinite(vlm) && vlm > 0 ? Amount::fromVlm(vlm) : std::optional<qint64>(0);
    amountSpin->setValue(units ? *units : amountSpin->maximum());
}

void SendWidget::showError(const QString& title, const QString& message)
{
    Prompts::critical(this, title, message);
    Q_EMIT error(message);
}

void SendWidget::showSuccess(const QString& title, const QString& message)
{
    Prompts::information(this, title, message);
}

void SendWidget::onBalanceUpdated(QString address, Balance balance)
{
    Q_UNUSED(balance);
    if (!address.isEmpty() && address == getCurrentAccountAddress()) {
        updateBalanceLabel();
        validateInputs();
    }
}
