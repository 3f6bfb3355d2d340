/*
 * Drives UnlockDialog through the children it names and through its public accessors. Each slot
 * builds its own parentless dialog, so no failure count, error text or caps-lock probe carries
 * from one slot to the next. The slots check the first state of the form and how the spin box and
 * checkboxes map onto the accessors. They also cover the delay schedule that recordFailedAttempt
 * returns and how resetFailedAttempts restarts it. The rest cover typing against showError, the
 * caps-lock warning fed by an injected probe, and which key or button accepts or rejects the
 * dialog.
 */
#include "mainwindow/UnlockDialog.h"

#include "TestEnvironment.h"
#include "WidgetLookup.h"

#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

namespace {

// Sends a FocusIn event straight to the widget with sendEvent, so the dialog's focus handling runs
// at once without a shown window; the application's real focus widget does not change.
void focusIn(QWidget* widget)
{
    QFocusEvent event(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(widget, &event);
}

} // namespace

class UnlockDialogTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Checks the state before any input: a fixed 400 px width, a masked empty field, a disabled
    // default Unlock button, a hidden caps-lock warning, an empty wrapping error label and both
    // checkboxes off.
    void startsEmptyAndWaitingForAPassword()
    {
        UnlockDialog dialog(nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Unlock Wallet"));
        QVERIFY(dialog.isModal());
        QCOMPARE(dialog.minimumWidth(), 400);
        QCOMPARE(dialog.maximumWidth(), 400);

        auto* edit = childNamed<QLineEdit>(dialog, "passwordEdit");
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        QCOMPARE(edit->placeholderText(), QStringLiteral("Enter password"));
        QVERIFY(edit->text().isEmpty());
        QVERIFY(!childNamed<QPushButton>(dialog, "unlockButton")->isEnabled());
        QVERIFY(childNamed<QPushButton>(dialog, "unlockButton")->isDefault());
        QVERIFY(childNamed<QLabel>(dialog, "capsLockLabel")->isHidden());
        QVERIFY(childNamed<QLabel>(dialog, "errorLabel")->text().isEmpty());
        QVERIFY(childNamed<QLabel>(dialog, "errorLabel")->wordWrap());

        auto* spin = childNamed<QSpinBox>(dialog, "autoLockSpin");
        QCOMPARE(spin->minimum(), 0);
        QCOMPARE(spin->maximum(), 120);
        // The spin box shows its value with a unit, while autoLockMinutes reports the bare number,
        // 15 here.
        QCOMPARE(spin->text(), QStringLiteral("15 min"));
        QCOMPARE(dialog.autoLockMinutes(), 15);

        QVERIFY(!childNamed<QCheckBox>(dialog, "keepUnlockedCheck")->isChecked());
        QVERIFY(!dialog.rememberForSession());
        QVERIFY(!childNamed<QCheckBox>(dialog, "showPasswordCheck")->isChecked());

        // Focus lands on the field only once the window is shown and the event loop has run, so
        // the check retries instead of comparing at once.
        dialog.show();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(edit));
    }

    // The accessors read the live widgets: at 0 the spin box shows its special text "Never" and
    // autoLockMinutes still returns 0.
    void accessorsReportTheForm()
    {
        UnlockDialog dialog(nullptr);
        auto* spin = childNamed<QSpinBox>(dialog, "autoLockSpin");
        spin->setValue(0);
        QCOMPARE(spin->text(), QStringLiteral("Never"));
        QCOMPARE(dialog.autoLockMinutes(), 0);
        spin->setValue(120);
        QCOMPARE(dialog.autoLockMinutes(), 120);
        // 500 is above the spin box's maximum of 120, so QSpinBox clamps it and the accessor
        // reports 120, not 500.
        spin->setValue(500);
        QCOMPARE(dialog.autoLockMinutes(), 120);

        childNamed<QCheckBox>(dialog, "keepUnlockedCheck")->setChecked(true);
        QVERIFY(dialog.rememberForSession());

        // Spaces belong to the password: trimming would lock out such a user.
        QTest::keyClicks(childNamed<QLineEdit>(dialog, "passwordEdit"), QStringLiteral("  secret "));
        QCOMPARE(dialog.password(), QStringLiteral("  secret "));
    }

    // One row of ten failures in a row: attempts 1 to 5 cost 0 ms, the 6th 5000, the 7th 10000,
    // and the 8th and later stay at 30000.
    void backoffRisesWithEachFailure_data()
    {
        QTest::addColumn<QList<int>>("delays");
        QTest::newRow("first five are free, then 5 s, 10 s and 30 s from then on")
            << QList<int>{0, 0, 0, 0, 0, 5000, 10000, 30000, 30000, 30000};
    }
    // Each recordFailedAttempt call both counts the failure and returns the delay in milliseconds
    // for that attempt's number.
    void backoffRisesWithEachFailure()
    {
        QFETCH(QList<int>, delays);
        UnlockDialog dialog(nullptr);
        QList<int> got;
        for (int i = 0; i < delays.size(); ++i)
            got << dialog.recordFailedAttempt();
        QCOMPARE(got, delays);
    }

    // After seven failures the dialog is already at the 30000 ms step; the reset must drop the
    // count to zero and also clear the error label.
    void resetStartsTheBackoffAgainAndClearsTheError()
    {
        UnlockDialog dialog(nullptr);
        for (int i = 0; i < 7; ++i)
            dialog.recordFailedAttempt();
        // The error is set before the reset so that the empty label afterwards shows the reset
        // cleared it.
        dialog.showError(QStringLiteral("Wallet password is incorrect."));

        dialog.resetFailedAttempts();
        QVERIFY(childNamed<QLabel>(dialog, "errorLabel")->text().isEmpty());
        QList<int> got;
        for (int i = 0; i < 6; ++i)
            got << dialog.recordFailedAttempt();
        // Six more failures after the reset follow the schedule from its start: five free
        // attempts, then 5000.
        QCOMPARE(got, (QList<int>{0, 0, 0, 0, 0, 5000}));

        // A new dialog keeps nothing of another one's failures.
        UnlockDialog fresh(nullptr);
        QCOMPARE(fresh.recordFailedAttempt(), 0);
    }

    // A key that makes the field non-empty enables Unlock and clears the error text. A key that
    // empties it disables Unlock but leaves the error in place.
    void typingClearsTheErrorButEmptyingDoesNot()
    {
        UnlockDialog dialog(nullptr);
        auto* edit = childNamed<QLineEdit>(dialog, "passwordEdit");
        auto* error = childNamed<QLabel>(dialog, "errorLabel");
        auto* unlock = childNamed<QPushButton>(dialog, "unlockButton");

        dialog.showError(QStringLiteral("Wallet password is incorrect."));
        QCOMPARE(error->text(), QStringLiteral("Wallet password is incorrect."));
        QCOMPARE(error->styleSheet(), QStringLiteral("QLabel { color: red; }"));

        QTest::keyClick(edit, Qt::Key_X);
        QCOMPARE(edit->text(), QStringLiteral("x"));
        QVERIFY(unlock->isEnabled());
        QVERIFY(error->text().isEmpty());
        // The red style sheet outlives the cleared text, so a later showError shows red without
        // setting the style again.
        QCOMPARE(error->styleSheet(), QStringLiteral("QLabel { color: red; }"));

        dialog.showError(QStringLiteral("Try again."));
        QTest::keyClick(edit, Qt::Key_Backspace);
        QVERIFY(edit->text().isEmpty());
        QVERIFY(!unlock->isEnabled());
        QCOMPARE(error->text(), QStringLiteral("Try again."));
    }

    // The show-password checkbox sets the echo mode both ways, Normal when checked and Password
    // when not.
    void showPasswordSwitchesTheEcho()
    {
        UnlockDialog dialog(nullptr);
        auto* edit = childNamed<QLineEdit>(dialog, "passwordEdit");
        auto* show = childNamed<QCheckBox>(dialog, "showPasswordCheck");
        show->setChecked(true);
        QCOMPARE(edit->echoMode(), QLineEdit::Normal);
        show->setChecked(false);
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
    }

    // setCapsLockProbe replaces the dialog's own caps-lock reading with a lambda that reads the
    // local bool by reference. Flipping capsLock therefore changes what the dialog sees at the
    // next focus or key event.
    void capsLockWarningFollowsTheKeyboard()
    {
        UnlockDialog dialog(nullptr);
        bool capsLock = true;
        dialog.setCapsLockProbe([&capsLock] { return capsLock; });
        auto* edit = childNamed<QLineEdit>(dialog, "passwordEdit");
        auto* warning = childNamed<QLabel>(dialog, "capsLockLabel");

        // Focus-in alone is enough to show the warning with its text and orange style.
        focusIn(edit);
        QVERIFY(!warning->isHidden());
        QCOMPARE(warning->text(), QStringLiteral("⚠ Caps Lock is ON"));
        QCOMPARE(warning->styleSheet(), QStringLiteral("QLabel { color: orange; }"));

        capsLock = false;
        QTest::keyClick(edit, Qt::Key_A);
        QVERIFY(warning->isHidden());
        // The filter watched the key but let the field have it.
        QCOMPARE(edit->text(), QStringLiteral("a"));

        capsLock = true;
        QTest::keyClick(edit, Qt::Key_B);
        QVERIFY(!warning->isHidden());
        QCOMPARE(edit->text(), QStringLiteral("ab"));

        // Keys that reach the dialog itself are checked too.
        capsLock = false;
        // Shift is sent to the dialog, not to the field, so the warning also follows keys that
        // never reach the password field.
        QTest::keyClick(&dialog, Qt::Key_Shift);
        QVERIFY(warning->isHidden());
    }

    // No probe is installed here, so the dialog falls back to its own reading; neither a key press
    // nor focus-in may show the warning.
    void capsLockReadsOffWhereThePlatformTellsNothing()
    {
        // The offscreen platform reports no native modifier state.
        UnlockDialog dialog(nullptr);
        auto* edit = childNamed<QLineEdit>(dialog, "passwordEdit");
        QTest::keyClick(edit, Qt::Key_A);
        focusIn(edit);
        QVERIFY(childNamed<QLabel>(dialog, "capsLockLabel")->isHidden());
    }

    // Each row gives the text typed, the action that ends the dialog and the expected result.
    // Return accepts even with an empty field, although the Unlock button is disabled then.
    void returnAndButtonsEndTheDialog_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("result");

        QTest::newRow("Return with a password")
            << QStringLiteral("secret") << QStringLiteral("return") << int(QDialog::Accepted);
        QTest::newRow("Return with an empty password")
            << QString() << QStringLiteral("return") << int(QDialog::Accepted);
        QTest::newRow("Unlock button")
            << QStringLiteral("secret") << QStringLiteral("unlock") << int(QDialog::Accepted);
        QTest::newRow("Cancel button")
            << QStringLiteral("secret") << QStringLiteral("cancel") << int(QDialog::Rejected);
        QTest::newRow("Escape") << QStringLiteral("secret") << QStringLiteral("escape")
                                << int(QDialog::Rejected);
    }
    // The dialog is shown so that Return and Escape reach QDialog's default handling. Afterwards
    // exactly one of accepted and rejected must have fired, and the dialog must be hidden.
    void returnAndButtonsEndTheDialog()
    {
        QFETCH(QString, typed);
        QFETCH(QString, action);
        QFETCH(int, result);

        UnlockDialog dialog(nullptr);
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        dialog.show();
        auto* edit = childNamed<QLineEdit>(dialog, "passwordEdit");
        // An empty row types nothing, so the field stays empty for the empty-password Return case.
        if (!typed.isEmpty())
            QTest::keyClicks(edit, typed);

        if (action == QLatin1String("return"))
            QTest::keyClick(edit, Qt::Key_Return);
        else if (action == QLatin1String("unlock"))
            QTest::mouseClick(childNamed<QPushButton>(dialog, "unlockButton"), Qt::LeftButton);
        else if (action == QLatin1String("cancel"))
            QTest::mouseClick(childNamed<QPushButton>(dialog, "cancelButton"), Qt::LeftButton);
        else
            QTest::keyClick(&dialog, Qt::Key_Escape);

        QCOMPARE(dialog.result(), result);
        QCOMPARE(accepted.count(), result == QDialog::Accepted ? 1 : 0);
        QCOMPARE(rejected.count(), result == QDialog::Rejected ? 1 : 0);
        QVERIFY(!dialog.isVisible());
        // password() still returns the typed text after the dialog closes, whether it was accepted
        // or rejected.
        QCOMPARE(dialog.password(), typed);
    }
};

VELMORA_TEST_MAIN(UnlockDialogTest)
#include "UnlockDialogTest.moc"
