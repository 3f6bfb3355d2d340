#pragma once

#include <QDialog>

#include <functional>

class QCheckBox;
class QEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// Collects the wallet password, the keep-unlocked choice and the auto-lock
// delay. It checks nothing and waits for nothing itself: whoever runs it
// verifies the password and applies the delay that recordFailedAttempt()
// hands back, so the dialog stays usable by any unlock flow.
class UnlockDialog : public QDialog
{
    Q_OBJECT

public:
    explicit UnlockDialog(QWidget* parent = nullptr);

    QString password() const;
    bool rememberForSession() const;
    int autoLockMinutes() const;

    // Counts one more failure and returns how long the caller should hold
    // off before the next attempt, in milliseconds.
    int recordFailedAttempt();
    void resetFailedAttempts();
    void showError(const QString& message);
    void checkCapsLock();

    // Where the Caps Lock state comes from. The toolkit's modifier flags do
    // not carry it, so by default it is taken from the native modifier state
    // of the last key event seen; tests put in their own.
    using CapsLockProbe = std::function<bool()>;
    void setCapsLockProbe(CapsLockProbe probe);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private Q_SLOTS:
    void onShowPasswordToggled(bool checked);
    void onPasswordChanged(const QString& text);

private:
    void noteKeyEvent(const QKeyEvent* event);

    QLineEdit* passwordEdit = nullptr;
    QLabel* capsLockLabel = nullptr;
    QLabel* errorLabel = nullptr;
    QPushButton* unlockButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QCheckBox* showPasswordCheck = nullptr;
    QCheckBox* keepUnlockedCheck = nullptr;
    QSpinBox* autoLockSpin = nullptr;
    int failedAttempts = 0;

    CapsLockProbe capsLockProbe;
    bool lastNativeCapsLock = false;
};
