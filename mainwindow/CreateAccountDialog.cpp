/*
 * Lets the user choose a label and a signature algorithm for a new account, checks them and asks
 * the WalletEngine to create it. onCreateClicked makes sure the store is loaded and unlocked,
 * checks the label, shows a busy state and schedules onAccountCreated, which makes the blocking
 * createAccount call. On success the address is shown and kept in createdAddress, and the dialog
 * accepts itself after a pause; on failure the inputs come back for another try.
 */
#include "mainwindow/CreateAccountDialog.h"

#include "ui/Prompts.h"
#include "wallet/WalletAccount.h"
#include "wallet/WalletEngine.h"
#include "wallet/WalletSecuritySettings.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Item data of the single fallback algorithm entry, used only when the engine offers no
// algorithms.
const int kDefaultAlgorithmId = 4099;

} // namespace

CreateAccountDialog::CreateAccountDialog(WalletEngine* engine, QWidget* parent) : QDialog(parent), engine(engine)
{
    setupUi();
    setWindowTitle(tr("Create New Account"));
    setMinimumWidth(450);
}

void CreateAccountDialog::setupUi()
{
    auto* layout = new QVBoxLayout(this);

    auto* form = new QFormLayout;
    labelEdit = new QLineEdit(this);
    // The label field starts with a free "Account N" name from suggestLabel.
    labelEdit->setText(suggestLabel());
    labelEdit->setPlaceholderText(tr("e.g., Main Account, Savings, ..."));
    form->addRow(tr("Account Label:"), labelEdit);

    algorithmCombo = new QComboBox(this);
    if (engine) {
        const QJsonArray algorithms = engine->supportedAlgorithms();
        // Each entry's alg_id becomes the item data that algorithmId and onAccountCreated read,
        // and an entry without one gets 0. The text shown is display_name when it is a string,
        // else name, with a marker added for three named algorithms.
        for (const QJsonValue& entry : algorithms) {
            const QJsonObject algorithm = entry.toObject();
            const QString name = algorithm.value(QStringLiteral("name")).toString();
            const QJsonValue display = algorithm.value(QStringLiteral("display_name"));
            QString text = display.isString() ? display.toString() : name;
            if (name == QLatin1String("ml_dsa_65"))
                text += tr(" (Recommended — FIPS 204)");
            else if (name == QLatin1String("dilithium3") || name == QLatin1String("sphincs_shake_128s"))
                text += tr(" (deprecated)");
            algorithmCombo->addItem(text, algorithm.value(QStringLiteral("alg_id")).toInt(0));
        }
    }
    // Without an engine, or with an engine that lists no algorithms, there is still one choice.
    if (algorithmCombo->count() == 0)
        algorithmCombo->addItem(tr("ml_dsa_65 (Recommended — FIPS 204)"), kDefaultAlgorithmId);
    // The first item is preselected, so the engine's order decides the default.
    algorithmCombo->setCurrentIndex(0);
    form->addRow(tr("Algorithm:"), algorithmCombo);
    layout->addLayout(form);

    statusLabel = new QLabel(tr("Ready to create account"), this);
    layout->addWidget(statusLabel);

    progressBar = new QProgressBar(this);
    // A 0 to 0 range makes the bar a busy indicator with no progress steps.
    progressBar->setRange(0, 0);
    progressBar->hide();
    layout->addWidget(progressBar);

    resultLabel = new QLabel(this);
    resultLabel->setWordWrap(true);
    // Rich text is why the address is HTML-escaped when it is shown.
    resultLabel->setTextFormat(Qt::RichText);
    resultLabel->setStyleSheet(
        QStringLiteral("QLabel { background-color: #f0f0f0; padding: 8px; border-radius: 4px; }"));
    resultLabel->hide();
    layout->addWidget(resultLabel);

    layout->addSpacing(10);

    auto* buttons = new QDialogButtonBox(this);
    createButton = buttons->addButton(tr("Create"), QDialogButtonBox::AcceptRole);
    cancelButton = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    connect(createButton, &QPushButton::clicked, this, &CreateAccountDialog::onCreateClicked);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString CreateAccountDialog::suggestLabel() const
{
    if (!engine)
        return tr("Account 1");
    const QList<WalletAccount> accounts = engine->listAccounts();
    QSet<QString> taken;
    for (const WalletAccount& account : accounts)
        taken.insert(account.label);
    // Counting starts after the number of accounts and moves past taken labels: with "Account 1"
    // and "Account 3", n starts at 2, "Account 3" is taken, and "Account 4" is returned. The loop
    // always ends, because no more labels can be taken than there are accounts.
    int n = int(accounts.size());
    for (;;) {
        ++n;
        const QString candidate = tr("Account %1").arg(n);
        if (!taken.contains(candidate))
            return candidate;
    }
}

QString CreateAccountDialog::accountLabel() const
{
    return labelEdit->text().trimmed();
}

int CreateAccountDialog::algorithmId() const
{
    return algorithmCombo->currentData().toInt();
}

QString CreateAccountDialog::engineError() const
{
    // Error text of only whitespace counts as none, so callers fall back to their own message.
    return engine->lastErrorText().trimmed();
}

void CreateAccountDialog::setInputsEnabled(bool enabled)
{
    labelEdit->setEnabled(enabled);
    algorithmCombo->setEnabled(enabled);
    // Cancel is not included, so it stays usable while the inputs are disabled.
    createButton->setEnabled(enabled);
}

void CreateAccountDialog::onCreateClicked()
{
    if (!engine)
        return;
    // An unloaded store is reported before any password is asked for.
    if (!engine->isLoaded()) {
        const QString error = engineError();
        Prompts::warning(this, tr("Wallet Unavailable"),
                         error.isEmpty()
                             ? tr("The wallet store is unavailable. The application could not open or create wallets.json.")
                             : error);
        return;
    }

    QString password;
    // The password is asked for only when the store is locked and encryption is on, and it must
    // pass the transfer-password check before it reaches unlockWallet.
    if (engine->locked && WalletSecuritySettings::walletEncryptionEnabled()) {
        bool ok = false;
        const QString entry = Prompts::instance().text(this, tr("Wallet Password"),
                                                       tr("Enter wallet password to unlock:"), QLineEdit::Password,
                                                       QString(), &ok);
        if (!ok)
            return;
        if (!WalletSecuritySettings::verifyTransferPassword(entry)) {
            Prompts::warning(this, tr("Unlock Failed"), tr("Wallet password is incorrect."));
            return;
        }
        password = entry;
    }
    // With encryption off, a locked store is unlocked with an empty password.
    if (engine->locked && !engine->unlockWallet(password)) {
        const QString error = engineError();
        Prompts::warning(this, tr("Unlock Failed"),
                         error.isEmpty() ? tr("The wallet store could not be unlocked.")
                                         : tr("The wallet store could not be unlocked.\n\n%1").arg(error));
        return;
    }

    const QString label = labelEdit->text().trimmed();
    if (label.isEmpty()) {
        Prompts::warning(this, tr("Error"), tr("Account label cannot be empty"));
        return;
    }
    const QList<WalletAccount> accounts = engine->listAccounts();
    // Labels must differ exactly, so a label that differs only in case is accepted.
    for (const WalletAccount& account : accounts) {
        if (account.label == label) {
            Prompts::warning(this, tr("Error"), tr("An account with this label already exists"));
            return;
        }
    }

    // The inputs stay disabled while the timer is pending, so onAccountCreated reads the same
    // label and algorithm that were checked.
    setInputsEnabled(false);
    statusLabel->setText(tr("Generating cryptographic keys..."));
    progressBar->show();
    // Key generation blocks the main thread; the short delay lets the dialog
    // show its busy state first.
    QTimer::singleShot(100, this, &CreateAccountDialog::onAccountCreated);
}

void CreateAccountDialog::onAccountCreated()
{
    const QString label = labelEdit->text().trimmed();
    const int algId = algorithmCombo->currentData().toInt();
    // The engine's result counts as a success only when it carries a non-empty address.
    const WalletAccount account = engine->createAccount(label, algId);
    progressBar->hide();

    if (!account.address.isEmpty()) {
        createdAddress = account.address;
        statusLabel->setText(tr("Account created successfully!"));
        resultLabel->setText(tr("<b>Address:</b><br>%1").arg(account.address.toHtmlEscaped()));
        resultLabel->show();
        createButton->hide();
        cancelButton->setText(tr("Close"));
        // The dialog accepts after 1.5 seconds so the address can be read; createdAddress is
        // already set by then.
        QTimer::singleShot(1500, this, &QDialog::accept);
        return;
    }

    statusLabel->setText(tr("Failed to create account"));
    // The inputs come back so the user can change the label or algorithm and try again.
    setInputsEnabled(true);
    const QString error = engineError();
    Prompts::critical(this, tr("Error"),
                      error.isEmpty() ? tr("Failed to create account.")
                                      : tr("Failed to create account.\n\n%1").arg(error));
}
