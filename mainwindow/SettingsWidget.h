#pragma once

#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

// The settings tab. Everything typed here stays in the form until Save writes
// it to the settings store and announces it with settingsApplied(); only the
// transfer password takes effect at once, because it is stored as soon as it
// is set or cleared.
class SettingsWidget : public QWidget
{
    Q_OBJECT

public:
    SettingsWidget(const QString& walletFile, const QString& dataDir, QWidget* parent = nullptr);

Q_SIGNALS:
    void settingsApplied(QString explorerUrl, int pollIntervalMs, int timeoutMs);

private Q_SLOTS:
    void onSaveClicked();
    void onDefaultsClicked();
    void onExportClicked();
    void onImportClicked();
    void onSetTransferPasswordClicked();
    void onClearTransferPasswordClicked();
    void updateEffectiveConfig();

private:
    void load();
    void refreshSecurityState();
    bool validate(QString& error) const;

    QString walletFile;
    QString dataDir;
    QLabel* networkLabel = nullptr;
    QLabel* rpcUrlLabel = nullptr;
    QLineEdit* explorerUrlEdit = nullptr;
    QSpinBox* pollIntervalSpin = nullptr;
    QSpinBox* timeoutSpin = nullptr;
    QLabel* walletFileLabel = nullptr;
    QLabel* dataDirLabel = nullptr;
    QLabel* securityStatusLabel = nullptr;
    QCheckBox* requireTransferPasswordCheck = nullptr;
    QCheckBox* walletEncryptionCheck = nullptr;
    QPlainTextEdit* effectiveConfigView = nullptr;
    QPushButton* saveButton = nullptr;
    QPushButton* defaultsButton = nullptr;
    QPushButton* exportButton = nullptr;
    QPushButton* importButton = nullptr;
    QPushButton* setPasswordButton = nullptr;
    QPushButton* clearPasswordButton = nullptr;
};
