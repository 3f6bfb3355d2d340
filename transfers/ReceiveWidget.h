#pragma once

#include "rpc/Balance.h"
#include "transfers/ReceiveQrRequest.h"
#include "transfers/ReceiveQrResult.h"

#include <QFutureWatcher>
#include <QImage>
#include <QString>
#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QTimer;
class ReceiveQrService;
class WalletEngine;

// The "Receive" tab: pick an account, see its address and balance, copy the
// address, and get a payment QR code (address, optional amount and memo)
// that can be saved as a PNG. Codes are made on a pool thread; at most one
// runs at a time, edits are debounced by 150 ms, and a result that an edit
// has made stale is dropped.
class ReceiveWidget : public QWidget
{
    Q_OBJECT

public:
    // An empty `service` makes the tab create its own.
    ReceiveWidget(WalletEngine* engine, QWidget* parent = nullptr,
                  std::shared_ptr<ReceiveQrService> service = nullptr);
    ~ReceiveWidget() override;

public Q_SLOTS:
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private Q_SLOTS:
    void onAccountChanged(int index);
    void onCopyClicked();
    void onSaveQrClicked();
    void onBalanceUpdated(QString address, Balance balance);
    void onQrGenerationFinished();

private:
    void setupUi();
    void updateAccounts();
    void updateAddress();
    void updateBalance();
    void scheduleQrGeneration();
    void startQrGeneration();
    void applyQrResult(const ReceiveQrResult& result);
    QString formatBalance(quint64 baseUnits) const;
    // The combo holds real accounts: enabled by updateAccounts() and not empty.
    bool accountChosen() const;

    WalletEngine* engine = nullptr;
    std::shared_ptr<ReceiveQrService> qrService;
    QComboBox* accountCombo = nullptr;
    QLabel* addressLabel = nullptr;
    QLabel* qrLabel = nullptr;
    QLabel* qrStatusLabel = nullptr;
    QPushButton* copyButton = nullptr;
    QPushButton* saveQrButton = nullptr;
    QLineEdit* amountEdit = nullptr;
    QLineEdit* memoEdit = nullptr;
    QLabel* balanceLabel = nullptr;
    QTimer* qrDebounceTimer = nullptr;
    QFutureWatcher<ReceiveQrResult>* qrWatcher = nullptr;
    QImage qrImage;
    QString qrPayload;
    qint64 qrRequestSerial = 0;
    qint64 qrRunningSerial = 0;
    bool qrRegenerationPending = false;
};
