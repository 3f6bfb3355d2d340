/*
 * Collects the wallet password, the keep-unlocked choice and the auto-lock delay in a modal
 * dialog, and leaves checking the password to whoever runs it. That caller calls
 * recordFailedAttempt() after each rejected password to learn how long to hold off, and
 * resetFailedAttempts() after a success. Key presses and focus on the password field go through
 * eventFilter to noteKeyEvent, which stores the native Caps Lock state. checkCapsLock then asks
 * the probe, which by default returns that stored state, and shows or hides the warning. Typing
 * enables the Unlock button and clears any earlier error.
 */
#include "mainwindow/UnlockDialog.h"

#include <QCheckBox>
#include <QEvent>
#include <QFont>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// The spin box runs from 0 to 120 minutes and starts at 15, and 0 is shown as "Never".
constexpr int kDefaultAutoLockMinutes = 15;
constexpr int kMaximumAutoLockMinutes = 120;
constexpr int kFreeAttempts = 5;

// Hold-off after n earlier failures: the first few are free so that a typo
// costs nothing, then the wait grows and stays at its ceiling.
int backoffAfter(int earlierFailures)
{
    // The delay depends on the count before this failure: counts 0 to 4 give 0 ms, 5 gives 5000, 6
    // gives 10000, and 7 or more give 30000.
    if (earlierFailures < kFreeAttempts)
        return 0;
    if (earlierFailures == kFreeAttempts)
        return 5000;
    if (earlierFailures == kFreeAttempts + 1)
        return 10000;
    return 30000;
}

// Caps Lock as the windowing system reports it in a key event's native
// modifier state. Platforms that report nothing read as off.
bool nativeCapsLockOf(const QKeyEvent* event)
{
#if defined(Q_OS_MACOS)
    constexpr quint32 kAlphaShiftMask = 1u << 16;
    return (event->nativeModifiers() & kAlphaShiftMask) != 0;
#elif defined(Q_OS_WIN)
    Q_UNUSED(event);
    return (GetKeyState(VK_CAPITAL) & 0x0001) != 0;
#else
    // Non-X11 Linux sessions, such as Wayland, have no native state to read, so Caps Lock reads as
    // off there.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    constexpr quint32 kLockMask = 1u << 1;
    const bool locked = (event->nativeModifiers() & kLockMask) != 0;
    // X reports the state from before the key, so the Caps Lock key itself
    // is about to flip it.
    if (event->type() == QEvent::KeyPress && event->key() == Qt::Key_CapsLock)
        return !locked;
    return locked;
#endif
}

} // namespace

UnlockDialog::UnlockDialog(QWidget* parent) : QDialog(parent)
{
    // The default probe reads the flag that noteKeyEvent stores, so it reports off until the first
    // key event arrives.
    capsLockProbe = [this] { return lastNativeCapsLock; };

    passwordEdit = new QLineEdit(this);
    passwordEdit->setEchoMode(QLineEdit::Password);
    passwordEdit->setPlaceholderText(tr("Enter password"));

    capsLockLabel = new QLabel(tr("⚠ Caps Lock is ON"), this);
    capsLockLabel->setStyleSheet(QStringLiteral("QLabel { color: orange; }"));
    capsLockLabel->hide();

    errorLabel = new QLabel(this);
    errorLabel->setWordWrap(true);

    unlockButton = new QPushButton(tr("Unlock"), this);
    unlockButton->setDefault(true);
    // The button stays disabled until onPasswordChanged sees some text.
    unlockButton->setEnabled(false);
    cancelButton = new QPushButton(tr("Cancel"), this);

    showPasswordCheck = new QCheckBox(tr("Show password"), this);

    keepUnlockedCheck = new QCheckBox(tr("Keep wallet unlocked for this session"), this);
    keepUnlockedCheck->setToolTip(
        tr("Wallet will remain unlocked until you close the application or manually lock it"));
    keepUnlockedCheck->setChecked(false);

    autoLockSpin = new QSpinBox(this);
    autoLockSpin->setRange(0, kMaximumAutoLockMinutes);
    autoLockSpin->setValue(kDefaultAutoLockMinutes);
    autoLockSpin->setSuffix(tr(" min"));
    // A QSpinBox shows its special text at its minimum value, which is 0 here.
    autoLockSpin->setSpecialValueText(tr("Never"));
    autoLockSpin->setToolTip(tr("Automatically lock wallet after period of inactivity (0 = never)"));

    auto* layout = new QVBoxLayout(this);

    auto* heading = new QLabel(tr("Enter password to unlock wallet"), this);
    heading->setAlignment(Qt::AlignCenter);
    QFont headingFont = font();
    headingFont.setWeight(QFont::Bold);
    // pointSizeF() returns -1 when the font is sized in pixels, so only point-sized fonts are
    // enlarged.
    if (headingFont.pointSizeF() > 0)
        headingFont.setPointSizeF(headingFont.pointSizeF() + 2);
    heading->setFont(headingFont);
    layout->addWidget(heading);
    layout->addSpacing(10);

    auto* form = new QFormLayout;
    form->addRow(tr("Password:"), passwordEdit);
    layout->addLayout(form);

    layout->addWidget(showPasswordCheck);
    layout->addWidget(capsLockLabel);
    layout->addWidget(errorLabel);
    layout->addSpacing(10);

    layout->addWidget(keepUnlockedCheck);

    auto* autoLockRow = new QHBoxLayout;
    autoLockRow->addWidget(new QLabel(tr("Auto-lock after:"), this));
    autoLockRow->addWidget(autoLockSpin);
    autoLockRow->addStretch();
    layout->addLayout(autoLockRow);
    layout->addSpacing(20);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(cancelButton);
    buttonRow->addWidget(unlockButton);
    layout->addLayout(buttonRow);

    // Named after their members, so a test or a style sheet can find them.
    passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    capsLockLabel->setObjectName(QStringLiteral("capsLockLabel"));
    errorLabel->setObjectName(QStringLiteral("errorLabel"));
    unlockButton->setObjectName(QStringLiteral("unlockButton"));
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    showPasswordCheck->setObjectName(QStringLiteral("showPasswordCheck"));
    keepUnlockedCheck->setObjectName(QStringLiteral("keepUnlockedCheck"));
    autoLockSpin->setObjectName(QStringLiteral("autoLockSpin"));

    connect(passwordEdit, &QLineEdit::textChanged, this, &UnlockDialog::onPasswordChanged);
    // Return accepts even with an empty password; only the button waits for text.
    connect(passwordEdit, &QLineEdit::returnPressed, this, &QDialog::accept);
    connect(unlockButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(showPasswordCheck, &QCheckBox::toggled, this, &UnlockDialog::onShowPasswordToggled);

    // The line edit accepts most keys itself, so they never reach the dialog's keyPressEvent; the
    // filter lets Caps Lock follow typing in the field.
    passwordEdit->installEventFilter(this);

    setWindowTitle(tr("Unlock Wallet"));
    setModal(true);
    setFixedWidth(400);
    passwordEdit->setFocus();
}

QString UnlockDialog::password() const
{
    return passwordEdit->text();
}

bool UnlockDialog::rememberForSession() const
{
    return keepUnlockedCheck->isChecked();
}

int UnlockDialog::autoLockMinutes() const
{
    return autoLockSpin->value();
}

int UnlockDialog::recordFailedAttempt()
{
    // The delay is read before the count rises. The first failure returns backoffAfter(0) = 0, and
    // the sixth returns backoffAfter(5) = 5000.
    const int delay = backoffAfter(failedAttempts);
    ++failedAttempts;
    return delay;
}

void UnlockDialog::resetFailedAttempts()
{
    failedAttempts = 0;
    // The error text is cleared as well, but its red style stays until showError next sets it.
    errorLabel->clear();
}

void UnlockDialog::showError(const QString& message)
{
    errorLabel->setText(message);
    errorLabel->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
}

void UnlockDialog::checkCapsLock()
{
    // An empty probe set through setCapsLockProbe reads as Caps Lock off.
    if (capsLockProbe && capsLockProbe()) {
        capsLockLabel->setText(tr("⚠ Caps Lock is ON"));
        capsLockLabel->show();
    } else {
        capsLockLabel->hide();
    }
}

void UnlockDialog::setCapsLockProbe(CapsLockProbe probe)
{
    capsLockProbe = std::move(probe);
}

bool UnlockDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == passwordEdit) {
        if (event->type() == QEvent::KeyPress) {
            // The KeyPress check above makes this cast valid.
            noteKeyEvent(static_cast<QKeyEvent*>(event));
            checkCapsLock();
        } else if (event->type() == QEvent::FocusIn) {
            // On focus no new key is seen, so the label shows the state from the last key event.
            checkCapsLock();
        }
    }
    // The filter only watches; the event still goes on to the line edit.
    return QDialog::eventFilter(watched, event);
}

void UnlockDialog::keyPressEvent(QKeyEvent* event)
{
    noteKeyEvent(event);
    checkCapsLock();
    QDialog::keyPressEvent(event);
}

void UnlockDialog::noteKeyEvent(const QKeyEvent* event)
{
    lastNativeCapsLock = nativeCapsLockOf(event);
}

void UnlockDialog::onShowPasswordToggled(bool checked)
{
    passwordEdit->setEchoMode(checked ? QLineEdit::Normal : QLineEdit::Password);
}

void UnlockDialog::onPasswordChanged(const QString& text)
{
    unlockButton->setEnabled(!text.isEmpty());
    // The error stays while the field is empty and disappears with the first character typed.
    if (!text.isEmpty() && !errorLabel->text().isEmpty())
        errorLabel->clear();
}
