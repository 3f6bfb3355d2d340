#pragma once

#include "rpc/Balance.h"

#include <QFutureWatcher>
#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <optional>

class AmountSpinBox;
class FeeEstimator;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class SubmissionOutcome;
class TransactionMonitor;
class VelmoraRpcClient;
class WalletDatabase;
class WalletEngine;

// The "Send" tab: picks an account, a recipient, an amount and a fee, checks
// them, asks for the transfer password and a confirmation, submits the
// transfer through the wallet engine on a pool thread and records the outcome
// in the activity database and with the transaction monitor.
//
// Amounts and fees are held as whole base units from the text the user typed
// to the request and the local record; they never pass through a double.
class SendWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr qint64 GasLimit = 21000;
    // How long the recipient must stay unchanged before the runtime checks it.
    static constexpr int RecipientSettleMs = 300;

    // The database and the monitor may be null: nothing is then recorded or
    // tracked. The engine must outlive the tab.
    SendWidget(WalletEngine* engine, VelmoraRpcClient* client, WalletDatabase* database, TransactionMonitor* monitor,
               QWidget* parent = nullptr);
    ~SendWidget() override;

    // The fee reserve of a maximum fee per gas: the fee times the gas limit,
    // 0 below 1; nothing when it does not fit in 64 bits.
    static std::optional<qint64> feeReserveFor(qint64 maxFeePerGas);
    // Amount plus reserve; nothing when it does not fit in 64 bits.
    static std::optional<qint64> totalRequired(qint64 amountBase, qint64 feeReserve);

    void refreshAccounts();
    void updateRecipientCompleter();
    bool validateInputs();
    void updateBalanceLabel();
    void updateFeeDisplay();
    quint64 getAvailableBalance() const;
    QString getCurrentAccountAddress() const;
    QString getCurrentAccountId() const;
    QString normalizedRecipientAddress() const;
    // At least 1, or FeeEstimator::NoPrice (0) when the tier's price does
    // not fit in 64 bits.
    qint64 selectedMaxFee() const;
    int currentFeeTier() const;
    void showValidationError(const QString& field, const QString& message);
    void clearValidationErrors();
    void clearForm();
    bool authorizeTransferWithPassword();
    void updateFeeControls();
    void setRecipientAddress(const QString& address);
    void setAmount(double vlm);
    void showError(const QString& title, const QString& message);
    void showSuccess(const QString& title, const QString& message);
    // `errorText` as the engine's: empty when the runtime gave a verdict.
    bool validateAddress(const QString& address, QString* errorText = nullptr);

Q_SIGNALS:
    void transactionSent(QString txHash);
    void error(QString message);

private Q_SLOTS:
    void onSendClicked();
    void handleSendFinished();
    void onMaxClicked();
    void onFeeTierChanged(int index);
    void onAddressChanged();
    void onAmountChanged();
    void onAccountChanged(int index);
    void onBalanceUpdated(QString address, Balance balance);
    // The recipient's runtime check, once the text has settled.
    void validateSettledRecipient();

private:
    void setupUI();
    // The amount in base units; 0 while the field holds no whole amount.
    qint64 amountBase() const;
    bool customFeeTextAcceptable() const;
    // The maximum fee the form stands for: 0 while the custom fee field
    // holds no whole fee.
    qint64 formMaxFee() const;
    // A fee price or reserve past 64 bits, refused as too large.
    bool feeTooLarge(qint64 maxFee) const;
    // Why the amount or the custom fee field cannot take its text; empty
    // when both can (or the only fault is that they hold no amount).
    QString amountTextProblem() const;
    // Asks the runtime's validate_address and keeps its verdict for the text;
    // false, keeping nothing, when the runtime gave no verdict, and then
    // `failure` says why.
    bool askRuntimeAbout(const QString& address, QString* failure);
    // The checks of validateInputs short of the running-send guard; the
    // maximum fee is read here unless the caller already holds it.
    bool checkInputs(std::optional<qint64> knownMaxFee);
    // The transfer request the form describes.
    QJsonObject transferRequest(qint64 maxFee) const;

    WalletEngine* engine = nullptr;
    VelmoraRpcClient* client = nullptr;
    WalletDatabase* database = nullptr;
    TransactionMonitor* monitor = nullptr;
    FeeEstimator* feeEstimator = nullptr;
    QComboBox* accountCombo = nullptr;
    QLineEdit* recipientEdit = nullptr;
    AmountSpinBox* amountSpin = nullptr;
    QComboBox* feeTierCombo = nullptr;
    QCheckBox* customFeeCheck = nullptr;
    AmountSpinBox* customFeeSpin = nullptr;
    QLabel* feeLabel = nullptr;
    QLineEdit* noteEdit = nullptr;
    QLineEdit* nonceEdit = nullptr;
    QLineEdit* validAfterEdit = nullptr;
    QLineEdit* validUntilEdit = nullptr;
    QLineEdit* payloadEdit = nullptr;
    QPushButton* maxButton = nullptr;
    QPushButton* sendButton = nullptr;
    QLabel* balanceLabel = nullptr;
    QLabel* recipientMark = nullptr;
    QLabel* errorLabel = nullptr;
    QLabel* feeWarningLabel = nullptr;
    QLabel* statusLabel = nullptr;
    QFutureWatcher<SubmissionOutcome>* sendWatcher = nullptr;

    // Restarted by every recipient edit; the runtime check runs when it fires.
    QTimer* recipientTimer = nullptr;
    // The runtime's verdict on one recipient text, reused while it stands;
    // only an answer of the runtime is kept, never a failed check.
    QString checkedRecipient;
    bool checkedRecipientValid = false;
    // From the first Send click until its outcome is handled: the fee read
    // and the prompts wait in nested event loops, where a second click must
    // do nothing.
    bool sendInProgress = false;
    // Off while the tab is being built: the first fee display must not wait
    // for the node before the event loop runs.
    bool feeFromNode = false;
    // A transfer whose outcome could not be read; the same form may not be
    // sent again until it changes.
    QString unknownOutcomeRequest;
};
