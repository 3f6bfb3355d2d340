#pragma once

#include <QByteArray>
#include <QFutureWatcher>
#include <QJsonObject>
#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class SubmissionOutcome;
class WalletEngine;

// The "Contracts" tab: reads and writes a contract either through an ABI (a
// function picked from it, JSON arguments) or with raw call data. The preview
// of the call data runs on the GUI thread; reads and writes run on the global
// pool, one of each kind at a time. Addresses used successfully are kept in
// "WalletQt/recentContracts".
class ContractInteractionWidget : public QWidget
{
    Q_OBJECT

public:
    // How long the ABI form must stay unchanged before the runtime previews it.
    static constexpr int PreviewSettleMs = 300;

    ContractInteractionWidget(WalletEngine* engine, QWidget* parent = nullptr);
    ~ContractInteractionWidget() override;

public Q_SLOTS:
    // Rebuilds the signing-wallet list from the engine's accounts (none while locked).
    void refreshWallets();

private Q_SLOTS:
    void updateMethodList();
    void updatePreview();
    // The runtime's preview of the settled ABI form.
    void runPreview();
    void onReadClicked();
    void onWriteClicked();
    void handleReadFinished();
    void handleWriteFinished();
    // Lifts the hold on a write whose outcome is unknown once the form
    // describes another one.
    void updateWriteHold();

private:
    // The write request the form describes; empty, with the box that says
    // why (when asked for), when it describes none.
    QJsonObject writeRequest(QString* refusalTitle, QString* refusalText) const;
    bool writeAuthorized();
    void rememberContract(const QString& address);

    WalletEngine* engine = nullptr;
    QComboBox* savedCombo = nullptr;
    QLineEdit* addressEdit = nullptr;
    QPlainTextEdit* abiEdit = nullptr;
    QComboBox* methodCombo = nullptr;
    QPlainTextEdit* argsEdit = nullptr;
    QCheckBox* rawModeCheck = nullptr;
    QLineEdit* rawPayloadEdit = nullptr;
    QComboBox* walletCombo = nullptr;
    QLineEdit* chainIdEdit = nullptr;
    QLineEdit* maxFeeEdit = nullptr;
    QPlainTextEdit* outputEdit = nullptr;
    QPushButton* readButton = nullptr;
    QPushButton* writeButton = nullptr;
    QFutureWatcher<QJsonObject>* readWatcher = nullptr;
    QFutureWatcher<SubmissionOutcome>* writeWatcher = nullptr;
    // Restarted by every edit in ABI mode; the preview runs when it fires.
    QTimer* previewTimer = nullptr;
    // A write whose outcome could not be read, as comparable request text;
    // Write stays off while the form describes it.
    QString heldWrite;
};
