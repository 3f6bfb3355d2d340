#pragma once

#include <QByteArray>
#include <QJsonObject>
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

    static constexpr int DefaultPollIntervalMs = 5000;
    static constexpr int DefaultTimeoutMs = 8000;

    // The explorer base URL as last saved here, as checkedExplorerUrl gives
    // it; empty when none was, or when the stored text is refused (which is
    // logged without the text).
    static QString storedExplorerUrl();

    // The explorer URL that `text` names, in the form that is stored and
    // handed on: `text` trimmed and read as written, never fixed up.
    // - A scheme and "://" ("https://", in any case) is parsed strictly.
    // - A scheme and a colon without "//" ("https:/x", "mailto:x") is
    //   refused; a colon and digits ("localhost:8080/") is a host's port.
    // - Any other text is an address without a scheme: https, or http when
    //   it names this computer, so "explorer.example.org/tx/" is
    //   "https://explorer.example.org/tx/" and "localhost:8080/tx/" is
    //   "http://localhost:8080/tx/"; one whose host is followed by "//"
    //   ("http//scan.example/") is a scheme without its colon, refused.
    // Empty when `text` is blank or is not a web address an explorer link
    // may open: valid, https, or http to this computer (localhost,
    // 127.0.0.0/8, ::1), with a host, a port of 1 to 65535 if any, no user
    // name or password, and no blank or control character inside.
    static QString checkedExplorerUrl(const QString& text);
    // Why checkedExplorerUrl refuses a text: what it wants instead.
    static QString explorerUrlRefusal();

    // The values a settings export file puts into the form. `valid` is
    // false when the bytes are not a JSON object; the values then keep their
    // defaults. Numbers come clamped to the form's ranges; the explorer URL
    // comes as checkedExplorerUrl gives it, empty (and logged without the
    // text) when refused, and then `refusedExplorerUrl` holds the file's text.
    struct ImportedSettings
    {
        bool valid = false;
        QString explorerUrl;
        QString refusedExplorerUrl;
        int pollIntervalMs = DefaultPollIntervalMs;
        int timeoutMs = DefaultTimeoutMs;
        bool requireTransferPasswordForSend = false;
        bool walletEncryptionEnabled = false;
    };
    static ImportedSettings parseSettingsFile(const QByteArray& bytes);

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
    // Asks for the transfer password when the form turns off a protection
    // that is on; false when the user cancels or the entry is wrong.
    bool authorizeLowering();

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
    // What effectiveConfigView shows, as the export writes it.
    QJsonObject effectiveConfig;
    QPushButton* saveButton = nullptr;
    QPushButton* defaultsButton = nullptr;
    QPushButton* exportButton = nullptr;
    QPushButton* importButton = nullptr;
    QPushButton* setPasswordButton = nullptr;
    QPushButton* clearPasswordButton = nullptr;
};
