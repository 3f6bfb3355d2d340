// The send tab's form: exact amount entry, account list and balance line, fee
// tiers and custom fee, the reserve arithmetic, the Max button, the recipient
// check and completer, and the validation that decides whether Send is enabled.

#include "SendRig.h"

#include "ScopedGuards.h"
#include "TestFiles.h"
#include "WheelInput.h"

#include "ledger/LedgerEntry.h"
#include "ledger/WalletTx.h"
#include "rpc/BoundedText.h"

#include <QCompleter>
#include <QCoreApplication>
#include <QPointer>
#include <QProxyStyle>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QStringListModel>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <limits>
#include <optional>

namespace {

// Drives the send tab's form through a SendRig, which supplies a local node, wallet engine and
// database, and a SendForm, which gives handles to the tab's fields. One shared rig is built in
// initTestCase and funded with 10 VLM, and most expected numbers are derived from that balance.
// init clears the tab's stored settings and installs fresh FakePrompts before every test, and
// cleanup checks that no box was shown. Tests that change node state either build their own rig or
// restore the shared one afterwards. The helpers in the anonymous namespace step spin boxes the
// way a user does and record how their arrows are drawn.
const QString Recipient = QStringLiteral("velm1qpzry9x8gf2tvdw0s3jn54khce6mua7l");
const QString OtherAddress = QStringLiteral("velm1s3jn54khce6mua7lqpzry9x8gf2tvdw0");
// Amounts throughout are counted in whole base units of this size. The parsing rows show the
// scale: "1.5" parses to 1500000000, so one VLM is 1000000000 units.
constexpr qint64 Vlm = Amount::UnitsPerVlm;
// The slow tier's price is 5 units per gas, and the reserve rows show that one unit per gas
// reserves 21000. That gives 5 × 21000 = 105000. The maxButton row uses it: 10 VLM less this
// reserve is 9999895000 units, which is the "9.999895" that validation accepts.
constexpr qint64 SlowReserve = SendRig::BaseFee * SendWidget::GasLimit; // 105000

QStringList completerEntries(const SendForm& form)
{
    // The completer or its model may be missing, or may not be a string-list model. In that case a
    // marker list is returned instead of an empty one, so a failed comparison prints something
    // readable.
    QCompleter* completer = form.recipient->completer();
    auto* model = completer ? qobject_cast<QStringListModel*>(completer->model()) : nullptr;
    return model ? model->stringList() : QStringList{QStringLiteral("<no list model>")};
}

// Where the arrow `control` of a spin box is drawn.
QPoint arrowOf(QAbstractSpinBox* box, QStyle::SubControl control)
{
    QStyleOptionSpinBox option;
    option.initFrom(box);
    option.frame = box->hasFrame();
    option.buttonSymbols = box->buttonSymbols();
    option.subControls =
        QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField | QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
    // Both step flags are set so the style lays out both arrow rectangles whatever the box itself
    // allows at that moment. The centre of the returned rectangle is where stepAsAUser clicks.
    option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    return box->style()->subControlRect(QStyle::CC_SpinBox, &option, control, box).center();
}

// One step as a user takes it: a key, a click on an arrow or a wheel notch
// over the field.
void stepAsAUser(QAbstractSpinBox* box, const QString& step)
{
    // The step names are matched loosely. "Up", "Page Up", "up arrow" and "wheel up" all contain
    // Up or up, and every other name steps down. The test for an arrow name comes first because
    // "up arrow" also contains "up".
    const bool up = step.contains(QLatin1String("Up")) || step.contains(QLatin1String("up"));
    if (step.endsWith(QLatin1String("arrow")))
        QTest::mouseClick(box, Qt::LeftButton, {},
                          arrowOf(box, up ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown));
    else if (step.startsWith(QLatin1String("wheel")))
        turnWheel(box, box->rect().center(), up ? 1 : -1);
    else if (step.startsWith(QLatin1String("Page")))
        QTest::keyClick(box, up ? Qt::Key_PageUp : Qt::Key_PageDown);
    else
        QTest::keyClick(box, up ? Qt::Key_Up : Qt::Key_Down);
}

// Notes the arrows' state each time a spin box is drawn: what the user sees
// of whether the field can step.
class ArrowStateRecorder : public QProxyStyle
{
public:
    // Both fields are mutable because drawComplexControl is const. `drawn` holds the flags of the
    // latest paint only, and `draws` lets a test prove that a new paint happened after its typing.
    mutable QAbstractSpinBox::StepEnabled drawn = QAbstractSpinBox::StepNone;
    mutable int draws = 0;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        if (control == CC_SpinBox) {
            // For CC_SpinBox the style receives a QStyleOptionSpinBox. Its stepEnabled is exactly
            // what the arrows are painted from, so recording it captures what the user sees.
            drawn = static_cast<const QStyleOptionSpinBox*>(option)->stepEnabled;
            ++draws;
        }
        // The call is forwarded so the box still paints normally; the recorder only observes.
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }
};

} // namespace

// A Qt Test class whose private slots run in order, with init and cleanup wrapped around each one.
// The shared rigs persist across tests, so a test that changes their node or settings must restore
// them.
class SendWidgetTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<SendRig> rig; // shared by the tests that leave it as they found it
    std::unique_ptr<SendRig> twoAccounts; // the same, with a second account to choose
    // A fresh FakePrompts is made for every test in init, and cleanup reads what it recorded. A
    // form flow that opens any message box therefore fails the test it ran in.
    std::unique_ptr<FakePrompts> prompts;

    void clearSendSettings()
    {
        // These are the keys the tab reads when it is built: the custom fee, whether the fee is
        // enabled, its refused text and the recent recipients. Removing them before each test
        // stops one test's saved fee or recents from changing the next form's starting state.
        QSettings settings;
        settings.remove(QStringLiteral("WalletQt/sendCustomFeeVlm"));
        settings.remove(QStringLiteral("WalletQt/sendCustomFeeEnabled"));
        settings.remove(QStringLiteral("WalletQt/sendCustomFeeRefusedText"));
        settings.remove(QStringLiteral("WalletQt/recentRecipients"));
    }

    // The rig with a second account, built the first time a test needs it;
    // null when it cannot be built.
    SendRig* withTwoAccounts()
    {
        // The rig is built on first use and kept until cleanupTestCase. A failed build is reset to
        // null, so the caller's QVERIFY fails and a later call tries again.
        if (!twoAccounts) {
            twoAccounts = std::make_unique<SendRig>();
            if (!twoAccounts->build(2))
                twoAccounts.reset();
        }
        return twoAccounts.get();
    }

    // The tab shown and active, its form ready to send with a custom fee of
    // one base unit; null when it cannot be made so.
    std::unique_ptr<SendWidget> readyToSend()
    {
        auto widget = rig->makeWidget();
        SendForm form(widget.get());
        widget->show();
        widget->activateWindow();
        // The window has to be active before typing, because SendForm's typing helpers and the
        // focus checks rely on keyboard focus.
        if (!QTest::qWaitForWindowActive(widget.get()))
            return nullptr;
        form.customCheck->setChecked(true);
        // A custom fee of one unit reserves 21000 units. Adding the 1 VLM amount keeps the total
        // well inside the 10 VLM balance, so only what a test types afterwards can turn Send off.
        form.typeCustomFee(QStringLiteral("0.000000001"));
        form.typeAmount(QStringLiteral("1"));
        form.setRecipient(Recipient);
        // The function returns null rather than a widget whose Send is already off. The caller's
        // QVERIFY then fails here, instead of the test wrongly blaming its own input.
        return form.send->isEnabled() ? std::move(widget) : nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Registering Balance lets it pass through queued connections and QVariant, which the
        // balance signals between engine and tab rely on.
        qRegisterMetaType<Balance>();
        setWalletEncryption(false);
        rig = std::make_unique<SendRig>();
        QVERIFY(rig->build());
        // Waiting for the polled balance to reach 10 VLM before any test runs pins the figures
        // used in the balance line, the Max button and the insufficient-balance rows.
        QVERIFY(rig->waitForBalance(10 * SendRig::Vlm));
    }

    void init()
    {
        clearSendSettings();
        prompts = std::make_unique<FakePrompts>();
    }

    void cleanup()
    {
        // No flow of the form may open a box.
        QCOMPARE(prompts->shown().size(), 0);
        prompts.reset();
    }

    void cleanupTestCase()
    {
        // twoAccounts is released first, and the primary rig last.
        twoAccounts.reset();
        rig.reset();
    }

    void parsesAmountTextExactly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("units"); // -1: refused
        QTest::newRow("whole") << "12" << 12 * Vlm;
        QTest::newRow("one decimal") << "1.5" << qint64(1500000000);
        QTest::newRow("trailing dot") << "7." << 7 * Vlm;
        QTest::newRow("blanks around") << "  2.25 " << qint64(2250000000);
        QTest::newRow("smallest unit") << "0.000000001" << qint64(1);
        // A value with nine digits on each side shows that the fraction is read digit by digit
        // into integers. 999999999.999999999 becomes 999999999999999999 units with nothing lost.
        QTest::newRow("nine decimals, large") << "999999999.999999999" << qint64(999999999999999999);
        QTest::newRow("double would round") << "1.000000001" << qint64(1000000001);
        // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly. An exact result here
        // shows the parse never passes through floating point.
        QTest::newRow("beyond 2^53") << "9007199.254740993" << qint64(9007199254740993);
        // 2^63 − 1 units is the largest value accepted. The next unit up, in the "past signed
        // range" row, is refused rather than wrapped.
        QTest::newRow("largest signed") << "9223372036.854775807" << std::numeric_limits<qint64>::max();
        QTest::newRow("zero") << "0" << qint64(0);
        QTest::newRow("too many decimals") << "1.0000000001" << qint64(-1);
        QTest::newRow("past signed range") << "9223372036.854775808" << qint64(-1);
        QTest::newRow("huge whole part") << "99999999999999999999" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
        QTest::newRow("lone dot") << "." << qint64(-1);
        QTest::newRow("leading dot") << ".5" << qint64(-1);
        QTest::newRow("negative") << "-1" << qint64(-1);
        QTest::newRow("plus sign") << "+1" << qint64(-1);
        QTest::newRow("exponent") << "1e3" << qint64(-1);
        QTest::newRow("comma") << "1,5" << qint64(-1);
        QTest::newRow("two dots") << "1.2.3" << qint64(-1);
        QTest::newRow("inner blank") << "1 000" << qint64(-1);
        // A digit from another script is refused, so only ASCII 0 to 9 count as digits.
        QTest::newRow("arabic-indic digit") << QString::fromUtf8("\u0661") << qint64(-1);
    }
    void parsesAmountTextExactly()
    {
        QFETCH(QString, text);
        QFETCH(qint64, units);
        const std::optional<qint64> parsed = AmountSpinBox::parseVlm(text);
        if (units < 0) {
            QVERIFY2(!parsed, qPrintable(QString::number(parsed.value_or(0))));
        } else {
            QVERIFY(parsed);
            QCOMPARE(*parsed, units);
            // Formatting a parsed value and parsing it again must give the same units. This ties
            // formatVlm's output to the grammar parseVlm accepts.
            QCOMPARE(AmountSpinBox::parseVlm(AmountSpinBox::formatVlm(units)), parsed);
        }
    }

    // What typing leaves in the amount field: every key reaches it, and
    // text the field cannot take stays as typed. Only an acceptable text is
    // the value (-1: the text holds none).
    void typedAmountKeepsWholeUnits_data()
    {
        QTest::addColumn<QString>("keys");
        // The rows show how the classification ranks its checks. A wrong form such as a comma,
        // exponent, sign or tenth decimal is NotAnAmount. A missing leading digit alone is
        // NoDigitBeforeDot. A value outside the range is AboveMaximum or BelowMinimum.
        QTest::addColumn<AmountSpinBox::TextState>("state");
        QTest::addColumn<qint64>("value");
        using State = AmountSpinBox::TextState;
        QTest::newRow("decimal") << "1.5" << State::Acceptable << qint64(1500000000);
        QTest::newRow("large exact") << "123456789.123456789" << State::Acceptable
                                     << qint64(123456789123456789);
        QTest::newRow("trailing dot") << "7." << State::Acceptable << 7 * Vlm;
        QTest::newRow("decimal comma") << "1,5" << State::NotAnAmount << qint64(-1);
        QTest::newRow("group separator") << "1,000" << State::NotAnAmount << qint64(-1);
        QTest::newRow("exponent") << "1e3" << State::NotAnAmount << qint64(-1);
        QTest::newRow("sign") << "-3" << State::NotAnAmount << qint64(-1);
        QTest::newRow("tenth decimal") << "1.0000000001" << State::NotAnAmount << qint64(-1);
        QTest::newRow("leading dot") << ".5" << State::NoDigitBeforeDot << qint64(-1);
        QTest::newRow("lone dot") << "." << State::NoDigitBeforeDot << qint64(-1);
        // Once the text also has ten decimals or a second dot, NotAnAmount wins over the missing
        // digit before the dot.
        QTest::newRow("leading dot, tenth decimal") << ".0000000001" << State::NotAnAmount << qint64(-1);
        QTest::newRow("leading dot, two dots") << ".5.5" << State::NotAnAmount << qint64(-1);
        QTest::newRow("above the maximum") << "1000000000.000000001" << State::AboveMaximum << qint64(-1);
        // 2^64 − 1 units cannot be held in a signed 64-bit value. It is still reported as above
        // the maximum, not as malformed.
        QTest::newRow("2^64-1 base units") << "18446744073.709551615" << State::AboveMaximum << qint64(-1);
        QTest::newRow("past 64 bits") << "99999999999999999999" << State::AboveMaximum << qint64(-1);
        // Zero is well formed but falls below the field's minimum of one unit, which is the text a
        // new form starts with.
        QTest::newRow("zero") << "0" << State::BelowMinimum << qint64(-1);
        QTest::newRow("blank") << " " << State::Empty << qint64(-1);
    }
    void typedAmountKeepsWholeUnits()
    {
        QFETCH(QString, keys);
        QFETCH(AmountSpinBox::TextState, state);
        QFETCH(qint64, value);
        auto widget = rig->makeWidget();
        SendForm form(widget.get());
        QVERIFY(form.complete());
        // A new form starts at its minimum, one base unit, shown with nine decimals and the unit
        // suffix.
        QCOMPARE(form.amount->text(), QStringLiteral("0.000000001 VLM"));
        form.typeAmount(keys);
        // The text stays exactly as typed, without the suffix or padding, until the edit ends.
        QCOMPARE(form.amount->text(), keys);
        QCOMPARE(form.amount->textState(), state);
        // Only an Acceptable state counts as acceptable input. The field's value is compared only
        // then, because for refused text it keeps the last accepted value.
        QCOMPARE(form.amount->hasAcceptableInput(), value >= 0);
        if (value >= 0)
            QCOMPARE(form.amount->value(), value);
    }

    // The arrows beside an amount field are drawn as the field can step:
    // both off while it holds text it refuses, whatever value it took last;
    // one off at either end of its range; both on in between.
    void arrowsShowWhetherTheFieldCanStep_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<bool>("up");
        QTest::addColumn<bool>("down");
        // The refused rows first take 2.5, which could step both ways, and then refused text. Both
        // arrows must go off even though the value underneath is still 2.5.
        QTest::newRow("amount 1,5 after 2.5") << "amount"
                                              << "1,5" << false << false;
        QTest::newRow("amount emptied") << "amount"
                                        << "" << false << false;
        QTest::newRow("amount zero") << "amount"
                                     << "0" << false << false;
        QTest::newRow("amount above the maximum") << "amount"
                                                  << "1000000000.000000001" << false << false;
        QTest::newRow("custom fee .5 after 2.5") << "custom fee"
                                                 << ".5" << false << false;
        QTest::newRow("amount 1.5") << "amount"
                                    << "1.5" << true << true;
        // One base unit is the field's minimum, so only the up arrow stays on.
        QTest::newRow("amount at its minimum") << "amount"
                                               << "0.000000001" << true << false;
        // The custom fee field tops out at 1000000000 VLM, the same limit its refusal message
        // names.
        QTest::newRow("custom fee at its maximum") << "custom fee"
                                                   << "1000000000" << false << true;
    }
    void arrowsShowWhetherTheFieldCanStep()
    {
        QFETCH(QString, field);
        QFETCH(QString, keys);
        QFETCH(bool, up);
        QFETCH(bool, down);
        auto widget = rig->makeWidget();
        SendForm form(widget.get());
        // The custom fee box is enabled by ticking the check. A disabled box would draw its arrows
        // off for that reason alone and hide what is under test.
        form.customCheck->setChecked(true);
        AmountSpinBox* box = field == QLatin1String("amount") ? form.amount : form.customFee;
        ArrowStateRecorder arrows;
        box->setStyle(&arrows);
        // The guard is declared after the recorder, so it runs first. The box stops using the
        // style before the recorder is destroyed.
        const auto resetStyle = qScopeGuard([box] { box->setStyle(nullptr); });
        // A value in the middle of the range first: refused text must not
        // show the arrows of the value it left behind.
        form.typeInto(box, QStringLiteral("2.5"));
        form.typeInto(box, keys);
        QCOMPARE(box->text(), keys);

        const int before = arrows.draws;
        // grab() paints the box off screen. The draw count shows that drawComplexControl really
        // ran for the current text, so `drawn` is not left over from an earlier paint.
        box->grab();
        QVERIFY(arrows.draws > before);
        QCOMPARE(bool(arrows.drawn & QAbstractSpinBox::StepUpEnabled), up);
        QCOMPARE(bool(arrows.drawn & QAbstractSpinBox::StepDownEnabled), down);
    }

    // Once the edit ends an amount is shown in its exact form; any other
    // text stays as typed, and is not replaced by the last value.
    void editingFinishedShowsTheValue()
    {
        auto widget = rig->makeWidget();
        SendForm form(widget.get());
        form.typeAmount(QStringLiteral("2.5"));
        // The signal is emitted directly, so the test needs no shown window or focus change to end
        // the edit.
        Q_EMIT form.amount->editingFinished();
        QCOMPARE(form.amount->text(), QStringLiteral("2.500000000 VLM"));
        for (const QString& refused : {QStringLiteral("0"), QStringLiteral(",5"), QString()}) {
            form.typeAmount(refused);
            Q_EMIT form.amount->editingFinished();
            QCOMPARE(form.amount->text(), refused);
            QVERIFY(!form.amount->hasAcceptableInput());
            // Each refused text leaves the value at 2.5 VLM, the last one accepted, while the text
            // keeps what was typed.
            QCOMPARE(form.amount->value(), qint64(2500000000));
        }
        // Refused text is not stepped from the value it left behind; the
        // amount the field takes is.
        form.amount->stepBy(1);
        QCOMPARE(form.amount->text(), QString());
        QCOMPARE(form.amount->value(), qint64(2500000000));
        form.typeAmount(QStringLiteral("2.5"));
        form.amount->stepBy(1);
        // With acceptable text the step adds one VLM to the typed value: 2.5 becomes 3.5.
        QCOMPARE(form.amount->value(), qint64(3500000000));
        form.amount->stepBy(-10);
        // 3.5 VLM minus 10 VLM would go negative, so the value clamps to the minimum of one unit
        // rather than stopping at zero.
        QCOMPARE(form.amount->value(), qint64(1));
    }

    // Text an amount field cannot take, typed key by key into a form that is
    // otherwise ready to send: it stays as typed through the focus leaving
    // the field, the reason shows, and Send stays disabled.
    void refusedTextStaysAsTyped_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("reason");
        const QString amountForm =
            QStringLiteral("Amount must be a number written with a dot and at most 9 decimals, such as 1.5.");
        const QString amountMax = QStringLiteral("Amount must be at most 1000000000 VLM.");
        const QString feeForm = QStringLiteral(
            "Max fee per gas must be a number written with a dot and at most 9 decimals, such as 0.001.");
        const QString feeMax = QStringLiteral("Max fee per gas must be at most 1000000000 VLM.");
        // A dot without a digit before it has a dot and decimals: the reason
        // names what is missing.
        const QString amountDot = QStringLiteral("Amount must have a digit before the dot, such as 0.5.");
        const QString feeDot =
            QStringLiteral("Max fee per gas must have a digit before the dot, such as 0.5.");
        // Every case is added once for each field. The latin-1 prefix keeps the row names unique,
        // and the ternaries pick that field's wording of the same reason.
        for (const QString& field : {QStringLiteral("amount"), QStringLiteral("custom fee")}) {
            const bool amount = field == QLatin1String("amount");
            const QByteArray prefix = field.toLatin1() + ": ";
            QTest::newRow(prefix + "decimal comma") << field << "1,5" << (amount ? amountForm : feeForm);
            QTest::newRow(prefix + "exponent") << field << "1e3" << (amount ? amountForm : feeForm);
            QTest::newRow(prefix + "leading dot") << field << ".5" << (amount ? amountDot : feeDot);
            QTest::newRow(prefix + "lone dot") << field << "." << (amount ? amountDot : feeDot);
            QTest::newRow(prefix + "leading dot with blanks")
                << field << " .25 " << (amount ? amountDot : feeDot);
            QTest::newRow(prefix + "leading dot, tenth decimal")
                << field << ".0000000001" << (amount ? amountForm : feeForm);
            QTest::newRow(prefix + "tenth decimal")
                << field << "0.0000000001" << (amount ? amountForm : feeForm);
            QTest::newRow(prefix + "2^64-1 base units")
                << field << "18446744073.709551615" << (amount ? amountMax : feeMax);
            QTest::newRow(prefix + "one unit above the maximum")
                << field << "1000000000.000000001" << (amount ? amountMax : feeMax);
        }
    }
    void refusedTextStaysAsTyped()
    {
        QFETCH(QString, field);
        QFETCH(QString, keys);
        QFETCH(QString, reason);
        // The form starts ready to send, so the refused text is the only thing that can turn Send
        // off.
        auto widget = readyToSend();
        QVERIFY(widget);
        SendForm form(widget.get());

        AmountSpinBox* box = field == QLatin1String("amount") ? form.amount : form.customFee;
        form.typeInto(box, keys);
        QCOMPARE(box->text(), keys);
        QCOMPARE(form.error->text(), reason);
        QVERIFY(!form.send->isEnabled());
        // Moving the focus to the note ends the edit without Return. The next check uses QTRY
        // because the focus change arrives through the event loop.
        form.note->setFocus(); // the edit ends
        QTRY_VERIFY(!box->hasFocus());
        QCOMPARE(box->text(), keys);
        QVERIFY(!box->hasAcceptableInput());
        QVERIFY(!form.send->isEnabled());
        QCOMPARE(form.error->text(), reason);
    }

    // A step taken as a user takes it, in a form otherwise ready to send:
    // text an amount field cannot take stays as typed, with its reason and
    // Send off, whatever steps it; an amount it takes steps as ever.
    void steppingLeavesRefusedTextAlone_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("text"); // after the step
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("enabled");
        const QString amountForm =
            QStringLiteral("Amount must be a number written with a dot and at most 9 decimals, such as 1.5.");
        const QString feeForm = QStringLiteral(
            "Max fee per gas must be a number written with a dot and at most 9 decimals, such as 0.001.");
        const QString amountMax = QStringLiteral("Amount must be at most 1000000000 VLM.");
        const QString feeMax = QStringLiteral("Max fee per gas must be at most 1000000000 VLM.");
        const QString zero = QStringLiteral("Amount must be greater than zero.");
        const QString feeZero = QStringLiteral("Max fee per gas must be greater than zero.");
        const QString huge = QStringLiteral("18446744073.709551615");
        // Eight user gestures are tried on comma text in both fields. None may rewrite the text,
        // clear the reason or enable Send.
        for (const char* step :
             {"Up", "Down", "Page Up", "Page Down", "up arrow", "down arrow", "wheel up", "wheel down"}) {
            QTest::addRow("amount 1,5, %s", step) << "amount"
                                                  << "1,5" << step << "1,5" << amountForm << false;
            QTest::addRow("custom fee 1,5, %s", step) << "custom fee"
                                                      << "1,5" << step << "1,5" << feeForm << false;
        }
        QTest::newRow("amount 2^64-1 base units, Up")
            << "amount" << huge << "Up" << huge << amountMax << false;
        QTest::newRow("amount 2^64-1 base units, wheel down")
            << "amount" << huge << "wheel down" << huge << amountMax << false;
        QTest::newRow("custom fee 2^64-1 base units, Page Down")
            << "custom fee" << huge << "Page Down" << huge << feeMax << false;
        QTest::newRow("amount zero, Up") << "amount"
                                         << "0"
                                         << "Up"
                                         << "0" << zero << false;
        QTest::newRow("amount emptied, wheel up") << "amount"
                                                  << ""
                                                  << "wheel up"
                                                  << "" << zero << false;
        QTest::newRow("custom fee zero, up arrow") << "custom fee"
                                                   << "0"
                                                   << "up arrow"
                                                   << "0" << feeZero << false;
        QTest::newRow("amount 1.5, Up") << "amount"
                                        << "1.5"
                                        << "Up"
                                        << "2.500000000 VLM"
                                        << "" << true;
        QTest::newRow("amount 1.5, down arrow") << "amount"
                                                << "1.5"
                                                << "down arrow"
                                                << "0.500000000 VLM"
                                                << "" << true;
        QTest::newRow("amount 1.5, wheel down") << "amount"
                                                << "1.5"
                                                << "wheel down"
                                                << "0.500000000 VLM"
                                                << "" << true;
        // A page step is 10 VLM, so 1.5 becomes 11.5. That is more than the 10 VLM balance, before
        // the reserve is even counted, hence the insufficiency message with an acceptable amount.
        QTest::newRow("amount 1.5, Page Up")
            << "amount"
            << "1.5"
            << "Page Up"
            << "11.500000000 VLM"
            << "Insufficient available balance for amount plus fee reserve." << false;
        // One VLM below 1.000000003 is 3 units per gas, which reserves 63000 units. The fee is
        // still acceptable and Send stays on.
        QTest::newRow("custom fee 1.000000003, Down") << "custom fee"
                                                      << "1.000000003"
                                                      << "Down"
                                                      << "0.000000003 VLM"
                                                      << "" << true;
        QTest::newRow("custom fee 1.000000003, wheel down") << "custom fee"
                                                            << "1.000000003"
                                                            << "wheel down"
                                                            << "0.000000003 VLM"
                                                            << "" << true;
    }
    void steppingLeavesRefusedTextAlone()
    {
        QFETCH(QString, field);
        QFETCH(QString, keys);
        QFETCH(QString, step);
        QFETCH(QString, text);
        QFETCH(QString, error);
        QFETCH(bool, enabled);
        auto widget = readyToSend();
        QVERIFY(widget);
        SendForm form(widget.get());

        AmountSpinBox* box = field == QLatin1String("amount") ? form.amount : form.customFee;
        form.typeInto(box, keys);
        // Key and wheel steps reach only a focused spin box, so the test waits until typing has
        // left the focus there.
        QTRY_VERIFY(box->hasFocus());
        // The value before the step is kept. For text that stays refused the value must not have
        // moved underneath.
        const qint64 before = box->value();
        stepAsAUser(box, step);
        QCOMPARE(box->text(), text);
        QCOMPARE(form.error->text(), error);
        QCOMPARE(form.send->isEnabled(), enabled);
        if (!box->hasAcceptableInput())
            QCOMPARE(box->value(), before);
    }

    // The wheel over a field without the keyboard focus, with the focus in
    // Recipient, scrolls the page and leaves the field as it is (an amount
    // shown in its exact form once the focus left it), without giving it the
    // focus; only a field with the focus takes the wheel. For the lists that
    // is the paying account and the fee tier: the confirmation names
    // addresses only, so a turn that changed them would go unseen.
    void wheelOverAnUnfocusedFieldScrollsThePage_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("keys"); // typed into an amount field first
        QTest::addColumn<bool>("focused");
        QTest::addColumn<QString>("text"); // after one notch towards the user
        // In the focused rows one notch towards the user steps down: 1.5 to 0.5 VLM, 2 to 1 VLM,
        // the first account to the second, and Slow to Normal.
        QTest::newRow("amount") << "amount"
                                << "1.5" << false << "1.500000000 VLM";
        QTest::newRow("amount refused") << "amount"
                                        << "1,5" << false << "1,5";
        QTest::newRow("custom fee") << "custom fee"
                                    << "2" << false << "2.000000000 VLM";
        QTest::newRow("From Wallet") << "From Wallet" << QString() << false << "Account 1 (Default)";
        QTest::newRow("Fee Tier") << "Fee Tier" << QString() << false << "Slow";
        QTest::newRow("amount with the focus") << "amount"
                                               << "1.5" << true << "0.500000000 VLM";
        QTest::newRow("custom fee with the focus") << "custom fee"
                                                   << "2" << true << "1.000000000 VLM";
        QTest::newRow("From Wallet with the focus") << "From Wallet" << QString() << true << "Account 2";
        QTest::newRow("Fee Tier with the focus") << "Fee Tier" << QString() << true << "Normal";
    }
    void wheelOverAnUnfocusedFieldScrollsThePage()
    {
        QFETCH(QString, field);
        QFETCH(QString, keys);
        QFETCH(bool, focused);
        QFETCH(QString, text);
        SendRig* own = withTwoAccounts();
        QVERIFY(own);
        auto widget = own->makeWidget();
        SendForm form(widget.get());
        // The second account gives the account list somewhere to move, so a turn that changed it
        // would show.
        QCOMPARE(form.account->count(), 2);
        // The window is made shorter than the page, so the scroll area has room to scroll. The
        // later maximum > 0 check confirms it.
        widget->resize(960, 360); // shorter than the page, which scrolls
        widget->show();
        widget->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(widget.get()));
        const bool amountField = field == QLatin1String("amount") || field == QLatin1String("custom fee");
        QWidget* target = nullptr;
        if (amountField) {
            form.customCheck->setChecked(true);
            AmountSpinBox* box = field == QLatin1String("amount") ? form.amount : form.customFee;
            form.typeInto(box, keys);
            target = box;
        } else {
            target = field == QLatin1String("From Wallet") ? form.account : form.tier;
            if (focused)
                target->setFocus();
        }
        if (!focused)
            form.recipient->setFocus();
        // QTRY waits for the focus change to arrive. The unfocused rows then start with Recipient
        // holding the focus.
        QTRY_VERIFY(focused ? target->hasFocus() : form.recipient->hasFocus());

        auto* scroll = widget->findChild<QScrollArea*>(QStringLiteral("sendScrollArea"));
        QVERIFY(scroll);
        QScrollBar* bar = scroll->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), 0);
        const QPoint pointer = target->rect().center();
        // The pointer is checked to be inside the visible viewport, so the wheel event really
        // lands on the target and not on a part scrolled out of view.
        QVERIFY(scroll->viewport()->rect().contains(target->mapTo(scroll->viewport(), pointer)));

        turnWheel(target, pointer, -1);
        // Account and tier items read "label | address". Only the part before the first " | " is
        // compared, so the Slow label and the account label match.
        const QString shown = amountField
                                  ? static_cast<AmountSpinBox*>(target)->text()
                                  : static_cast<QComboBox*>(target)->currentText().section(" | ", 0, 0);
        QCOMPARE(shown, text);
        QCOMPARE(target->hasFocus(), focused);
        QCOMPARE(form.recipient->hasFocus(), !focused);
        // The page moves only when the field did not take the notch: it moves in the unfocused
        // rows and stays put in the focused ones.
        QCOMPARE(bar->value() > 0, !focused);
    }

    // Scrolling the page with the pointer held still brings the lists and
    // fields under it turn by turn; they go on scrolling the page and none
    // of them changes.
    void scrollingThePagePastTheListsChangesNothing()
    {
        SendRig* own = withTwoAccounts();
        QVERIFY(own);
        auto widget = own->makeWidget();
        SendForm form(widget.get());
        // One line a notch, so that each field passes under the pointer on
        // the way; short, so that the whole form does.
        const int lines = QApplication::wheelScrollLines();
        QApplication::setWheelScrollLines(1);
        // The guard puts back the application-wide lines-per-notch setting, so later tests scroll
        // by the normal amount.
        const auto restoreLines = qScopeGuard([lines] { QApplication::setWheelScrollLines(lines); });
        widget->resize(960, 200);
        widget->show();
        widget->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(widget.get()));
        form.recipient->setFocus();
        QTRY_VERIFY(form.recipient->hasFocus());
        const QString account = form.account->currentText();
        const QString amount = form.amount->text();

        auto* scroll = widget->findChild<QScrollArea*>(QStringLiteral("sendScrollArea"));
        QScrollBar* bar = scroll->verticalScrollBar();
        QWidget* viewport = scroll->viewport();
        // Above the lists, where the page's title is, a little into the
        // column in which they and the amount field begin.
        const QPoint pointer(form.tier->mapTo(viewport, QPoint(10, 0)).x(), 5);
        QSet<QWidget*> passed;
        // The loop runs at most 100 turns, or fewer if the bottom comes first. Before each turn it
        // records which of the three fields is under the fixed pointer, and each turn must move
        // the bar, so no field can swallow a notch.
        for (int turn = 0; turn < 100 && bar->value() < bar->maximum(); ++turn) {
            // childAt returns the deepest widget, such as a combo's or spin box's inner editor.
            // isAncestorOf counts that inner widget as the field itself.
            QWidget* under = widget->childAt(viewport->mapTo(widget.get(), pointer));
            for (QWidget* field : {static_cast<QWidget*>(form.account), static_cast<QWidget*>(form.tier),
                                   static_cast<QWidget*>(form.amount)}) {
                if (under == field || field->isAncestorOf(under))
                    passed << field;
            }
            const int before = bar->value();
            turnWheel(viewport, pointer, -1);
            QVERIFY2(bar->value() > before, qPrintable(QString::number(turn)));
        }
        QCOMPARE(bar->value(), bar->maximum());
        // The turns did land on the lists and the amount on the way.
        QVERIFY(passed.contains(form.account));
        QVERIFY(passed.contains(form.tier));
        QVERIFY(passed.contains(form.amount));
        QCOMPARE(form.account->currentText(), account);
        QCOMPARE(form.tier->currentText(), QStringLiteral("Slow"));
        QCOMPARE(form.amount->text(), amount);
        QVERIFY(form.recipient->hasFocus());
    }

    void validation_data()
    {
        QTest::addColumn<QString>("recipient"); // "$self": the sending account's own address
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("customFee"); // empty: fee tier Slow
        QTest::addColumn<QString>("nonce");
        QTest::addColumn<QString>("validAfter");
        QTest::addColumn<QString>("validUntil");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("mark");

        const QString R = Recipient;
        const QString none;
        const QString valid = QStringLiteral("Valid");
        const QString badAddress = QStringLiteral("Recipient address is invalid.");
        const QString zero = QStringLiteral("Amount must be greater than zero.");
        const QString notAnAmount =
            QStringLiteral("Amount must be a number written with a dot and at most 9 decimals, such as 1.5.");
        const QString insufficient = QStringLiteral("Insufficient available balance for amount plus fee reserve.");
        const QString order = QStringLiteral("Valid Until must be greater than Valid After.");
        const QString hex = QStringLiteral("Raw payload must be even-length hexadecimal.");

        // `mark` is what the recipient check shows: "Valid" after the runtime accepts the address,
        // the invalid message after it refuses one, and empty when no address was checked.
        QTest::newRow("valid transfer") << R << "1.5" << none << none << none << none << none << true << none << valid;
        // Nothing refuses a transfer to one of the wallet's own accounts.
        QTest::newRow("own address") << "$self" << "1" << none << none << none << none << none << true << none
                                     << valid;
        QTest::newRow("label and address") << "Bob <" + R + ">" << "1" << none << none << none << none << none
                                           << true << none << valid;
        QTest::newRow("blanks around") << "  " + R + "  " << "1" << none << none << none << none << none << true
                                       << none << valid;
        // An empty recipient gives neither an error nor a mark. Send stays off without any
        // message.
        QTest::newRow("no recipient") << none << "1" << none << none << none << none << none << false << none << none;
        QTest::newRow("wrong prefix") << "velx1qpzry9x8gf2tvdw0" << "1" << none << none << none << none << none
                                      << false << none << badAddress;
        QTest::newRow("upper-case address") << "velm1QPZRY9X8GF2TVDW0" << "1" << none << none << none << none
                                            << none << false << none << badAddress;
        QTest::newRow("too short") << "velm1qp" << "1" << none << none << none << none << none << false << none
                                   << badAddress;
        // Empty angle brackets normalise to an empty address, so this row behaves like no
        // recipient at all.
        QTest::newRow("empty angle brackets") << "Bob <>" << "1" << none << none << none << none << none << false
                                              << none << none;
        QTest::newRow("zero amount") << R << "0" << none << none << none << none << none << false << zero << valid;
        QTest::newRow("empty amount") << R << "" << none << none << none << none << none << false << zero << valid;
        QTest::newRow("tenth decimal")
            << R << "1.0000000001" << none << none << none << none << none << false << notAnAmount << valid;
        QTest::newRow("decimal comma")
            << R << "1,5" << none << none << none << none << none << false << notAnAmount << valid;
        QTest::newRow("amount above the maximum")
            << R << "18446744073.709551615" << none << none << none << none << none << false
            << "Amount must be at most 1000000000 VLM." << valid;
        QTest::newRow("custom fee with an exponent")
            << R << "1"
            << "1e3" << none << none << none << none << false
            << "Max fee per gas must be a number written with a dot and at most 9 decimals, such as 0.001."
            << valid;
        QTest::newRow("whole balance, no room for the fee")
            << R << "10" << none << none << none << none << none << false << insufficient << valid;
        // 10 VLM less the slow reserve of 105000 units is exactly 9.999895 VLM. The next row, one
        // unit above it, is refused.
        QTest::newRow("balance less the reserve")
            << R << "9.999895" << none << none << none << none << none << true << none << valid;
        QTest::newRow("one base unit over") << R << "9.999895001" << none << none << none << none << none << false
                                            << insufficient << valid;
        // 0.5 VLM per gas times 21000 reserves 10500 VLM, far above the balance even before the 1
        // VLM amount.
        QTest::newRow("custom fee eats the balance")
            << R << "1" << "0.5" << none << none << none << none << false << insufficient << valid;
        QTest::newRow("custom fee of zero") << R << "1" << "0" << none << none << none << none << false
                                            << "Max fee per gas must be greater than zero." << valid;
        QTest::newRow("nonce negative") << R << "1" << none << "-1" << none << none << none << false
                                        << "Nonce Override must be a non-negative integer." << valid;
        QTest::newRow("nonce not a number") << R << "1" << none << "abc" << none << none << none << false
                                            << "Nonce Override must be a non-negative integer." << valid;
        // The nonce is trimmed before it is read, so blanks around a valid integer pass.
        QTest::newRow("nonce with blanks") << R << "1" << none << " 7 " << none << none << none << true << none
                                           << valid;
        QTest::newRow("valid after equals until") << R << "1" << none << none << "5" << "5" << none << false << order
                                                  << valid;
        QTest::newRow("valid after below until") << R << "1" << none << none << "5" << "6" << none << true << none
                                                 << valid;
        // A negative Valid After is reported by itself. The order message does not replace it,
        // because no comparison is made.
        QTest::newRow("valid after negative, not compared")
            << R << "1" << none << none << "-1" << "0" << none << false
            << "Valid After must be a non-negative integer." << valid;
        QTest::newRow("valid after alone") << R << "1" << none << none << "5" << none << none << true << none
                                           << valid;
        // A text that is no integer counts as 0 in the comparison, whose message comes last.
        QTest::newRow("valid until not a number") << R << "1" << none << none << "3" << "x" << none << false << order
                                                  << valid;
        QTest::newRow("payload prefix only") << R << "1" << none << none << none << none << "0x" << true << none
                                             << valid;
        QTest::newRow("payload upper-case prefix") << R << "1" << none << none << none << none << "0XAB" << false
                                                   << hex << valid;
        QTest::newRow("payload odd length") << R << "1" << none << none << none << none << "abc" << false << hex
                                            << valid;
        QTest::newRow("payload mixed case") << R << "1" << none << none << none << none << "0xaBcD" << true << none
                                            << valid;
        QTest::newRow("payload not hexadecimal") << R << "1" << none << none << none << none << "zz" << false << hex
                                                 << valid;
        // The amount, the nonce and the payload all fail here. The error line shows the payload's
        // message, the last check in the pass.
        QTest::newRow("last failing message stays") << R << "10" << none << "-1" << none << none << "abc" << false
                                                    << hex << valid;
    }
    void validation()
    {
        QFETCH(QString, recipient);
        QFETCH(QString, amount);
        QFETCH(QString, customFee);
        QFETCH(QString, nonce);
        QFETCH(QString, validAfter);
        QFETCH(QString, validUntil);
        QFETCH(QString, payload);
        QFETCH(bool, enabled);
        QFETCH(QString, error);
        QFETCH(QString, mark);

        auto widget = rig->makeWidget();
        SendForm form(widget.get());
        QVERIFY(form.complete());
        // A new form selects the rig's sending account, which is what "$self" and the balance
        // figures assume.
        QCOMPARE(form.account->currentData().toString(), rig->sender.accountId);
        // The recipient goes in last: before it, each pass stops without asking the runtime.
        form.typeAmount(amount);
        // Leaving the custom fee empty keeps the Slow tier, so every row without a fee reserves
        // 105000 units.
        if (!customFee.isEmpty()) {
            form.customCheck->setChecked(true);
            form.typeCustomFee(customFee);
        }
        form.nonce->setText(nonce);
        form.validAfter->setText(validAfter);
        form.validUntil->setText(validUntil);
        form.payload->setText(payload);
        form.setRecipient(recipient == QLatin1String("$self") ? rig->sender.address : recipient);

        QCOMPARE(form.send->isEnabled(), enabled);
        QCOMPARE(form.error->text(), error);
        QCOMPARE(form.mark->text(), mark);

        // The note takes no part in any of it.
        form.error->setText(QStringLiteral("untouched"));
        form.note->setText(QStringLiteral("rent, March"));
        QCOMPARE(form.error->text(), QStringLiteral("untouched"));
    }

    void feeLine_data()
    {
        QTest::addColumn<int>("tier");
        QTest::addColumn<QString>("customFee"); // empty: the tier
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("storedFee"); // what the custom fee key holds once the edit ends
        // The tiers charge 5, 10 and 25 units per gas, and each reserve is that price times 21000.
        // In the tier rows the fee key still ends up holding the default of 0.001 VLM.
        QTest::newRow("slow") << 0 << QString() << "Max Fee/Gas: 0.000000005 VLM | Reserve: 0.000105000 VLM"
                              << "0.001000000";
        QTest::newRow("normal") << 1 << QString() << "Max Fee/Gas: 0.000000010 VLM | Reserve: 0.000210000 VLM"
                                << "0.001000000";
        QTest::newRow("fast") << 2 << QString() << "Max Fee/Gas: 0.000000025 VLM | Reserve: 0.000525000 VLM"
                              << "0.001000000";
        QTest::newRow("custom minimum") << 0 << "0.000000001"
                                        << "Custom Max Fee/Gas: 0.000000001 VLM | Reserve: 0.000021000 VLM"
                                        << "0.000000001";
        // 3e-9 times 1e9 is 2.9999999999999996 in doubles: the fee must still be 3.
        QTest::newRow("custom three units")
            << 0 << "0.000000003"
            << "Custom Max Fee/Gas: 0.000000003 VLM | Reserve: 0.000063000 VLM"
            << "0.000000003";
        // 123.456789 VLM is 123456789000 units per gas. Times 21000 that is 2592592569000000
        // units, the 2592592.569 VLM shown.
        QTest::newRow("custom large")
            << 0 << "123.456789"
            << "Custom Max Fee/Gas: 123.456789000 VLM | Reserve: 2592592.569000000 VLM"
            << "123.456789000";
        // A field holding no fee shows none, not the fee it held before.
        QTest::newRow("custom fee emptied") << 0 << " "
                                            << "Custom Max Fee/Gas: -- | Reserve: --"
                                            << "0.001000000";
    }
    void feeLine()
    {
        QFETCH(int, tier);
        QFETCH(QString, customFee);
        QFETCH(QString, line);
        QFETCH(QString, storedFee);
        auto widget = rig->makeWidget();
        SendForm form(widget.get());
        // On a new form the tier list is on and the custom fee is off. Ticking the check swaps the
        // two.
        QVERIFY(form.tier->isEnabled());
        QVERIFY(!form.customFee->isEnabled());
        form.tier->setCurrentIndex(tier);
        QCOMPARE(form.tier->currentData().toInt(), tier);
        if (!customFee.isEmpty()) {
            form.customCheck->setChecked(true);
            QVERIFY(!form.tier->isEnabled());
            QVERIFY(form.customFee->isEnabled());
            form.typeCustomFee(customFee);
            // Return ends the edit, which is when the fee is written to the settings. Nothing is
            // stored while typing.
            QTest::keyClick(form.customFee, Qt::Key_Return);
        }
        QCOMPARE(form.feeLine->text(), line);
        const QSettings settings;
        // The enabled key follows the check box: it is true only in the custom rows.
        QCOMPARE(settings.value(QStringLiteral("WalletQt/sendCustomFeeEnabled")).toBool(), !customFee.isEmpty());
        QCOMPARE(settings.value(QStringLiteral("WalletQt/sendCustomFeeVlm")).toString(), storedFee);
    }

    void storedCustomFeeIsApplied_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<qint64>("units");
        QTest::addColumn<QString>("writtenBack"); // the exact text of VLM per gas
        const QVariant text = QStringLiteral("123456789.123456789");
        // With no stored fee, or one that cannot be used, the field falls back to 1000000 units,
        // which is 0.001 VLM.
        QTest::newRow("nothing stored") << QVariant() << false << qint64(1000000) << "0.001000000";
        QTest::newRow("exact text") << text << true << qint64(123456789123456789) << "123456789.123456789";
        QTest::newRow("largest") << QVariant(QStringLiteral("1000000000")) << true << 1000000000 * Vlm
                                 << "1000000000.000000000";
        // A stored text above the largest fee is clamped to 1000000000 VLM, not refused.
        QTest::newRow("text above the largest") << QVariant(QStringLiteral("1000000000.000000001")) << true
                                                << 1000000000 * Vlm << "1000000000.000000000";
        QTest::newRow("zero text reads as the default")
            << QVariant(QStringLiteral("0")) << true << qint64(1000000) << "0.001000000";
        // Earlier builds stored a double: a double in the settings, or its
        // shortest text where the settings file keeps text.
        QTest::newRow("double") << QVariant(123456789.123456789) << true << qint64(123456789123456791)
                                << "123456789.123456791";
        QTest::newRow("double's text") << QVariant(QStringLiteral("123456789.12345679")) << true
                                       << qint64(123456789123456790) << "123456789.123456790";
        QTest::newRow("double's text with an exponent")
            << QVariant(QStringLiteral("3e-09")) << true << qint64(3) << "0.000000003";
        QTest::newRow("three units, on") << QVariant(3e-9) << true << qint64(3) << "0.000000003";
        QTest::newRow("zero reads as the default")
            << QVariant(0.0) << true << qint64(1000000) << "0.001000000";
        QTest::newRow("negative reads as the default")
            << QVariant(-2.0) << false << qint64(1000000) << "0.001000000";
        QTest::newRow("text of no number reads as the default")
            << QVariant(QStringLiteral("cheap")) << false << qint64(1000000) << "0.001000000";
    }
    void storedCustomFeeIsApplied()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, enabled);
        QFETCH(qint64, units);
        QFETCH(QString, writtenBack);
        {
            QSettings settings;
            if (stored.isValid())
                settings.setValue(QStringLiteral("WalletQt/sendCustomFeeVlm"), stored);
            // The enabled flag is written for every row, and the expected check-box state is that
            // same column.
            settings.setValue(QStringLiteral("WalletQt/sendCustomFeeEnabled"), enabled);
        }
        auto widget = rig->makeWidget();
        SendForm form(widget.get());
        QCOMPARE(form.customFee->value(), units);
        QCOMPARE(form.customCheck->isChecked(), enabled);
        QCOMPARE(form.tier->isEnabled(), !enabled);
        QCOMPARE(form.customFee->isEnabled(), enabled);
        // Building the tab writes the fee back as exact nine-decimal text. A stored double or
        // exponent form is replaced on the first build.
        QCOMPARE(QSettings().value(QStringLiteral("WalletQt/sendCustomFeeVlm")).toString(), writtenBack);
        QCOMPARE(form.feeLine->text().startsWith(QStringLiteral("Custom Max Fee/Gas: ")), enabled);
    }

    // The custom fee field after a restart (the tab built again), typed key
    // by key and then left: it shows what it showed when it was left, text
    // it refused as typed with its reason or the fee it took. Nothing is
    // stored before the edit ends, so no fee passed on the way comes back,
    // and a tab gone during the edit comes back with the fee from before.
    void customFeeComesBackAsItWasLeft_data()
    {
        QTest::addColumn<QString>("before"); // the fee stored before the edit
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("leave"); // Tab, Enter, or "gone": the tab goes during the edit
        QTest::addColumn<QString>("shown"); // after the restart
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("storedFee");
        QTest::addColumn<QString>("refusedText"); // kept beside the fee; null: none
        const QString huge = QStringLiteral("18446744073.709551615");
        const QString feeMax = QStringLiteral("Max fee per gas must be at most 1000000000 VLM.");
        const QString feeForm = QStringLiteral(
            "Max fee per gas must be a number written with a dot and at most 9 decimals, such as 0.001.");
        const QString feeDot =
            QStringLiteral("Max fee per gas must have a digit before the dot, such as 0.5.");
        // Typing the 2^64 − 1 text key by key passes through 184467440, an acceptable fee. Nothing
        // is stored on the way, so after Tab the old 0.001 fee stays and the refused text is kept
        // beside it.
        QTest::newRow("2^64-1 base units, through 184467440")
            << "0.001" << huge << "Tab" << huge << feeMax << "0.001000000" << huge;
        QTest::newRow("decimal comma into a fee of 12") << "12"
                                                        << "12,5"
                                                        << "Tab"
                                                        << "12,5" << feeForm << "12.000000000" << "12,5";
        QTest::newRow("leading dot, left with Enter") << "12"
                                                      << ".5"
                                                      << "Enter"
                                                      << ".5" << feeDot << "12.000000000" << ".5";
        QTest::newRow("a fee it takes comes back as typed")
            << "12"
            << "0.25"
            << "Tab"
            << "0.250000000 VLM" << QString() << "0.250000000" << QString();
        // 184467440 is acceptable, but the tab is destroyed before the edit ends. The stored fee
        // stays at 12 and no refused text is kept.
        QTest::newRow("a fee it takes, tab gone during the edit")
            << "12"
            << "184467440"
            << "gone"
            << "12.000000000 VLM" << QString() << "12.000000000" << QString();
        QTest::newRow("refused text, tab gone during the edit")
            << "12"
            << "12,5"
            << "gone"
            << "12.000000000 VLM" << QString() << "12.000000000" << QString();
    }
    void customFeeComesBackAsItWasLeft()
    {
        QFETCH(QString, before);
        QFETCH(QString, keys);
        QFETCH(QString, leave);
        QFETCH(QString, shown);
        QFETCH(QString, error);
        QFETCH(QString, storedFee);
        QFETCH(QString, refusedText);
        // Each lambda reads through a new QSettings, so it sees what the tab wrote through its own
        // instance.
        const auto storedValue = [] {
            return QSettings().value(QStringLiteral("WalletQt/sendCustomFeeVlm"));
        };
        // By its name: a user's kept text is read back under it after an update.
        const auto storedRefusedText = [] {
            return QSettings().value(QStringLiteral("WalletQt/sendCustomFeeRefusedText"));
        };
        {
            QSettings settings;
            settings.setValue(QStringLiteral("WalletQt/sendCustomFeeVlm"), before);
            settings.setValue(QStringLiteral("WalletQt/sendCustomFeeEnabled"), true);
        }
        {
            auto widget = rig->makeWidget();
            SendForm form(widget.get());
            widget->show();
            widget->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(widget.get()));
            const QVariant untouched = storedValue();
            form.typeCustomFee(keys);
            QTRY_VERIFY(form.customFee->hasFocus());
            // Typing, with the focus still in the field, changes nothing in the stored fee.
            QCOMPARE(storedValue(), untouched);
            if (leave == QLatin1String("Tab")) {
                QTest::keyClick(form.customFee, Qt::Key_Tab);
                QTRY_VERIFY(!form.customFee->hasFocus());
            } else if (leave == QLatin1String("Enter")) {
                QTest::keyClick(form.customFee, Qt::Key_Enter);
            }
        }

        auto widget = rig->makeWidget();
        SendForm form(widget.get());
        QCOMPARE(form.customFee->text(), shown);
        QCOMPARE(form.error->text(), error);
        // Whatever the field shows, its value is the stored fee parsed exactly, such as 12 VLM
        // when refused text is on screen.
        QCOMPARE(form.customFee->value(), *Amount::parse(storedFee));
        QCOMPARE(storedValue().toString(), storedFee);
        // The refused-text key exists only when refused text was left in the field. Otherwise it
        // is removed, not stored as empty.
        QCOMPARE(storedRefusedText().isValid(), !refusedText.isNull());
        QCOMPARE(storedRefusedText().toString(), refusedText);

        // Left once more with a fee it takes: that fee is what comes back,
        // and no refused text is kept beside it.
        form.typeCustomFee(QStringLiteral("3"));
        // Ending the edit with an acceptable fee stores 3 VLM and removes the refused-text key.
        QTest::keyClick(form.customFee, Qt::Key_Return);
        QVERIFY(!storedRefusedText().isValid());
        widget = rig->makeWidget();
        // A fresh form is built from the same settings, so the expected text and empty error come
        // from what was stored, not from the old widget.
        QCOMPARE(SendForm(widget.get()).customFee->text(), QStringLiteral("3.000000000 VLM"));
        QCOMPARE(SendForm(widget.get()).error->text(), QString());
    }

    void reserveArithmetic_data()
    {
        QTest::addColumn<qint64>("maxFee");
        QTest::addColumn<qint64>("reserve"); // -1: does not fit, refused
        const qint64 max = std::numeric_limits<qint64>::max();
        QTest::newRow("zero") << qint64(0) << qint64(0);
        QTest::newRow("negative") << qint64(-4) << qint64(0);
        QTest::newRow("one") << qint64(1) << qint64(21000);
        // 439208192231179 × 21000 = 9223372036854759000, which is 16807 short of 2^63 − 1. One
        // more unit per gas reaches 9223372036854780000, which does not fit.
        QTest::newRow("largest exact") << qint64(439208192231179) << qint64(439208192231179) * 21000;
        QTest::newRow("first past 64 bits") << qint64(439208192231180) << qint64(-1);
        // Zero and negative fees reserve nothing. A fee too large to multiply gives no value,
        // which value_or turns into −1.
        QTest::newRow("largest fee") << max << qint64(-1);
    }
    void reserveArithmetic()
    {
        QFETCH(qint64, maxFee);
        QFETCH(qint64, reserve);
        QCOMPARE(SendWidget::feeReserveFor(maxFee).value_or(-1), reserve);
    }

    void totalPast64BitsIsRefused()
    {
        const qint64 max = std::numeric_limits<qint64>::max();
        QCOMPARE(SendWidget::totalRequired(5, 21000), std::optional<qint64>(21005));
        QCOMPARE(SendWidget::totalRequired(max - 21000, 21000), std::optional<qint64>(max));
        // max − 20999 plus 21000 is one past 2^63 − 1, so no total is given rather than a wrapped
        // one.
        QCOMPARE(SendWidget::totalRequired(max - 20999, 21000), std::nullopt);
        QCOMPARE(SendWidget::totalRequired(max, max), std::nullopt);
    }

    // Fees and balances at the 64-bit limits. A price, reserve or total that
    // does not fit is refused; a balance is compared as the node reports
    // it, so one at or above the largest signed value never passes for a
    // total held there.
    void feesAtTheLimits_data()
    {
        QTest::addColumn<quint64>("balance");
        QTest::addColumn<qint64>("baseFee"); // the node's minimum gas price
        QTest::addColumn<int>("tier");
        QTest::addColumn<QString>("customFee"); // empty: the tier
        QTest::addColumn<QString>("amount");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("feeLine");
        QTest::addColumn<QString>("balanceLine");

        const quint64 maxU = std::numeric_limits<quint64>::max();
        const quint64 maxS = quint64(std::numeric_limits<qint64>::max());
        const qint64 maxFee = std::numeric_limits<qint64>::max();
        const QString tooLarge = QStringLiteral("The fee reserve is too large.");
        const QString insufficient =
            QStringLiteral("Insufficient available balance for amount plus fee reserve.");
        const QString balanceU =
            QStringLiteral("Confirmed: 18446744073.709551615 VLM | Available: 18446744073.709551615 VLM");
        const QString balanceS =
            QStringLiteral("Confirmed: 9223372036.854775807 VLM | Available: 9223372036.854775807 VLM");
        const QString largestExactFee = QStringLiteral("439208.192231179");
        const QString largestExactLine =
            QStringLiteral("Custom Max Fee/Gas: 439208.192231179 VLM | Reserve: 9223372036.854759000 VLM");
        // 1000000000 VLM is 1e18 units per gas. Times 21000 that is far past 64 bits, so the
        // reserve reads "--".
        const QString largestCustomLine =
            QStringLiteral("Custom Max Fee/Gas: 1000000000.000000000 VLM | Reserve: --");

        // A reserve that does not fit refuses the transfer with the too-large message whatever the
        // balance, even 2^64 − 1.
        QTest::newRow("largest custom fee, balance 2^63-1")
            << maxS << SendRig::BaseFee << 0 << "1000000000"
            << "1" << false << tooLarge << largestCustomLine << balanceS;
        QTest::newRow("largest custom fee, balance 2^64-1")
            << maxU << SendRig::BaseFee << 0 << "1000000000"
            << "1" << false << tooLarge << largestCustomLine << balanceU;
        QTest::newRow("first reserve past 64 bits")
            << maxU << SendRig::BaseFee << 0 << "439208.19223118"
            << "0.000000001" << false << tooLarge << "Custom Max Fee/Gas: 439208.192231180 VLM | Reserve: --"
            << balanceU;
        QTest::newRow("largest reserve") << maxU << SendRig::BaseFee << 0 << largestExactFee << "0.000000001"
                                         << true << QString() << largestExactLine << balanceU;
        // Reserve 9223372036854759000 and 16807 units make the largest total.
        QTest::newRow("largest total, balance 2^63-1")
            << maxS << SendRig::BaseFee << 0 << largestExactFee << "0.000016807" << true << QString()
            << largestExactLine << balanceS;
        // Here the total fits exactly at 2^63 − 1, but the balance is one unit below it. The
        // reason is insufficiency, not size.
        QTest::newRow("largest total, one unit short")
            << maxS - 1 << SendRig::BaseFee << 0 << largestExactFee << "0.000016807" << false << insufficient
            << largestExactLine
            << "Confirmed: 9223372036.854775806 VLM | Available: 9223372036.854775806 VLM";
        // One more unit makes the total 2^63, which no signed total holds. It is refused as too
        // large even though the unsigned balance would cover it.
        QTest::newRow("total past 64 bits, balance 2^64-1")
            << maxU << SendRig::BaseFee << 0 << largestExactFee << "0.000016808" << false << tooLarge
            << largestExactLine << balanceU;
        QTest::newRow("largest amount, balance 2^64-1")
            << maxU << SendRig::BaseFee << 0 << QString() << "1000000000" << true << QString()
            << "Max Fee/Gas: 0.000000005 VLM | Reserve: 0.000105000 VLM" << balanceU;
        // The node's base fee is the slow price. 2^63 − 1 per gas still shows, but its reserve
        // does not fit.
        QTest::newRow("largest base fee, slow")
            << maxU << maxFee << 0 << QString() << "1" << false << tooLarge
            << "Max Fee/Gas: 9223372036.854775807 VLM | Reserve: --" << balanceU;
        // The fast price is five times the base, which overflows, so even the price reads "--".
        QTest::newRow("largest base fee, fast") << maxU << maxFee << 2 << QString() << "1" << false
                                                << tooLarge << "Max Fee/Gas: -- | Reserve: --" << balanceU;
        // (2^63 − 1) / 5 = 1844674407370955161. Times 5 that is 9223372036854775805, which still
        // fits as a price, but times 21000 it does not.
        QTest::newRow("largest fast price, reserve past 64 bits")
            << maxU << maxFee / 5 << 2 << QString() << "1" << false << tooLarge
            << "Max Fee/Gas: 9223372036.854775805 VLM | Reserve: --" << balanceU;
    }
    void feesAtTheLimits()
    {
        QFETCH(quint64, balance);
        QFETCH(qint64, baseFee);
        QFETCH(int, tier);
        QFETCH(QString, customFee);
        QFETCH(QString, amount);
        QFETCH(bool, enabled);
        QFETCH(QString, error);
        QFETCH(QString, feeLine);
        QFETCH(QString, balanceLine);

        // The guard puts back the shared rig's base fee and 10 VLM balance even when a row fails,
        // so later tests keep their starting figures.
        const auto restore = qScopeGuard([this] {
            rig->node.setMinGasPrice(SendRig::BaseFee);
            rig->node.setBalance(rig->sender.address, 10 * SendRig::Vlm);
            QVERIFY(rig->waitForBalance(10 * SendRig::Vlm));
        });
        rig->node.setMinGasPrice(baseFee);
        rig->node.setBalance(rig->sender.address, balance);
        QVERIFY(rig->waitForBalance(balance));

        auto widget = rig->makeWidget();
        SendForm form(widget.get());
        QCOMPARE(form.balance->text(), balanceLine);
        // The available balance is reported in full, as an unsigned value, even above 2^63 − 1.
        QCOMPARE(widget->getAvailableBalance(), balance);
        form.tier->setCurrentIndex(tier);
        if (!customFee.isEmpty()) {
            form.customCheck->setChecked(true);
            form.typeCustomFee(customFee);
        }
        form.typeAmount(amount);
        form.setRecipient(Recipient);
        QCOMPARE(form.feeLine->text(), feeLine);
        QCOMPARE(form.error->text(), error);
        QCOMPARE(form.send->isEnabled(), enabled);
        const QString tooLarge = QStringLiteral("The fee reserve is too large.");
        // The too-large message also appears as the fee warning, exactly in the rows whose error
        // it is.
        QCOMPARE(form.feeWarning->text() == tooLarge, error == tooLarge);
    }

    // The custom fee reads back as the fee that was typed, once the edit ended.
    void customFeeSurvivesReopening()
    {
        {
            auto widget = rig->makeWidget();
            SendForm form(widget.get());
            form.customCheck->setChecked(true);
            form.typeCustomFee(QStringLiteral("123456789.123456789"));
            QTest::keyClick(form.customFee, Qt::Key_Return);
            QCOMPARE(form.customFee->value(), qint64(123456789123456789));
        }
        auto reopened = rig->makeWidget();
        SendForm form(reopened.get());
        // 123456789123456789 units per gas is above 439208192231179, the largest fee whose reserve
        // fits, so the reserve reads "--".
        QCOMPARE(form.customFee->value(), qint64(123456789123456789));
        QCOMPARE(form.customFee->text(), QStringLiteral("123456789.123456789 VLM"));
        QCOMPARE(form.feeLine->text(),
                 QStringLiteral("Custom Max Fee/Gas: 123456789.123456789 VLM | Reserve: --"));
    }

    // The warning compares the reserve with 1% of the amount in whole units.
    void feeWarning_data()
    {
        QTest::addColumn<QString>("customFee"); // empty: Slow, reserve 105000
        QTest::addColumn<QString>("amount");
        QTest::addColumn<bool>("warned");
        // The slow reserve is 105000 units. 0.0105 VLM is 10500000 units, and 1% of that is
        // exactly 105000, so there is no warning. 0.010499999 gives 104999 as 1%, below the
        // reserve, so there is a warning.
        QTest::newRow("reserve above 1%") << QString() << "0.01" << true;
        QTest::newRow("reserve exactly 1%") << QString() << "0.0105" << false;
        QTest::newRow("one unit below 1%") << QString() << "0.010499999" << true;
        QTest::newRow("well below") << QString() << "1" << false;
        // 2381 units per gas reserves 50001000 units, about 0.05 VLM, which is more than the
        // 10000000 units that make 1% of 1 VLM.
        QTest::newRow("custom, 1 VLM, 0.05 VLM reserve") << "0.000002381" << "1" << true;
        // One unit per gas reserves 21000, exactly 1% of 0.0021 VLM (2100000 units). One unit less
        // in the amount tips it into a warning.
        QTest::newRow("custom, reserve 21000 at 1%") << "0.000000001" << "0.0021" << false;
        QTest::newRow("custom, reserve 21000 above 1%") << "0.000000001" << "0.002099999" << true;
        // With a zero amount there is nothing to warn against, and no warning is shown.
        QTest::newRow("no amount") << QString() << "0" << false;
    }
    void feeWarning()
    {
        QFETCH(QString, customFee);
        QFETCH(QString, amount);
        QFETCH(bool, warned);
        auto widget = rig->makeWidget();
        SendForm form(widget.get());
        if (!customFee.isEmpty()) {
            form.customCheck->setChecked(true);
            form.typeCustomFee(customFee);
        }
        form.typeAmount(amount);
        QCOMPARE(form.feeWarning->text(),
                 warned ? QStringLiteral("Fee reserve is more than 1% of the transfer amount.") : QString());
    }

    void maxButton_data()
    {
        QTest::addColumn<QString>("customFee");
        QTest::addColumn<qint64>("amount");
        QTest::newRow("balance less the slow reserve") << QString() << 10 * Vlm - SlowReserve;
        // Two units per gas reserve 42000, so Max gives 10 VLM less 42000 units.
        QTest::newRow("custom reserve") << "0.000000002" << 10 * Vlm - 42000;
        // A reserve of 21000 VLM is more than the balance: the smallest amount.
        QTest::newRow("reserve above the balance") << "1" << qint64(1);
    }
    void maxButton()
    {
        QFETCH(QString, customFee);
        QFETCH(qint64, amount);
        auto widget = rig->makeWidget();
        SendForm form(widget.get());
        if (!customFee.isEmpty()) {
            form.customCheck->setChecked(true);
            form.typeCustomFee(customFee);
        }
        QTest::mouseClick(form.max, Qt::LeftButton);
        QCOMPARE(form.amount->value(), amount);
        // Max writes the amount in its exact form with the unit suffix, as if the edit had already
        // ended.
        QCOMPARE(form.amount->text(), AmountSpinBox::formatVlm(amount) + QStringLiteral(" VLM"));
    }

    void balanceLineShowsThePolledAmount()
    {
        auto widget = rig->makeWidget();
        SendForm form(widget.get());
        // Both confirmed and available show the shared rig's 10 VLM, in nine-decimal form.
        QCOMPARE(form.balance->text(), QStringLiteral("Confirmed: 10.000000000 VLM | Available: 10.000000000 VLM"));
        QCOMPARE(widget->getAvailableBalance(), 10 * Vlm);
        QCOMPARE(widget->getCurrentAccountAddress(), rig->sender.address);
    }

    void ledgerChangesArriveQueued()
    {
        auto widget = rig->makeWidget();
        SendForm form(widget.get());
        WalletTx tx;
        tx.txid = QStringLiteral("0xledger-queued");
        tx.direction = QStringLiteral("out");
        tx.fromAccountId = rig->sender.accountId;
        tx.toAddress = Recipient;
        tx.state = QStringLiteral("BROADCAST");
        tx.lastUpdateAt = 1;
        // The transaction row is added first, so the ledger entries below refer to a txid the
        // database knows.
        QVERIFY(rig->db->addTransaction(tx));

        // Each entry moves one unit of available VLM for the given account and takes the
        // database's next state version.
        const auto post = [&](const QString& account) {
            LedgerEntry entry;
            entry.txid = tx.txid;
            entry.accountId = account;
            entry.asset = QStringLiteral("VLM");
            entry.type = QStringLiteral("AVAILABLE");
            entry.delta = 1;
            entry.stateVersion = rig->db->nextStateVersion();
            entry.createdAt = 1;
            QVERIFY(rig->db->addLedgerEntry(entry));
        };

        // The balance line is set to a marker by hand, so any refresh shows up as a change.
        form.balance->setText(QStringLiteral("stale"));
        // An entry for an account the tab is not showing must not refresh its balance line.
        post(QStringLiteral("some-other-account"));
        QCoreApplication::processEvents();
        QCOMPARE(form.balance->text(), QStringLiteral("stale"));

        post(rig->sender.accountId);
        QCOMPARE(form.balance->text(), QStringLiteral("stale")); // not yet: it comes through the event loop
        QTRY_COMPARE(form.balance->text(),
                     QStringLiteral("Confirmed: 10.000000000 VLM | Available: 10.000000000 VLM"));
        // The entries are removed afterwards, because the shared rig's database is used by later
        // tests.
        for (const LedgerEntry& e : rig->db->getLedgerEntries(tx.txid))
            QVERIFY(rig->db->deleteLedgerEntry(e.entryId));
    }

    void balanceUpdatesRevalidate()
    {
        // A rig of its own is used because this test changes the node's balance. The shared rig
        // stays at 10 VLM.
        SendRig own;
        QVERIFY(own.build(1, 10 * SendRig::Vlm));
        QVERIFY(own.waitForBalance(10 * SendRig::Vlm));
        auto widget = own.makeWidget();
        SendForm form(widget.get());
        form.typeAmount(QStringLiteral("5"));
        form.setRecipient(Recipient);
        QVERIFY(form.send->isEnabled());

        // Beyond 2^53 base units: a double would print ...992.
        own.node.setBalance(own.sender.address, 9007199254740993ULL);
        // Balance refreshes are driven through the engine until the line shows the new figure.
        // Send is then checked against the new balance.
        QVERIFY(refreshBalancesUntil(own.engine, [&] {
            return form.balance->text() ==
                   QStringLiteral("Confirmed: 9007199.254740993 VLM | Available: 9007199.254740993 VLM");
        }));
        QVERIFY(form.send->isEnabled());

        // 2 VLM cannot cover a 5 VLM amount plus the reserve, so the new balance turns Send off
        // with the insufficiency message.
        own.node.setBalance(own.sender.address, 2 * SendRig::Vlm);
        QVERIFY(refreshBalancesUntil(own.engine, [&] {
            return form.balance->text() == QStringLiteral("Confirmed: 2.000000000 VLM | Available: 2.000000000 VLM");
        }));
        QVERIFY(!form.send->isEnabled());
        QCOMPARE(form.error->text(), QStringLiteral("Insufficient available balance for amount plus fee reserve."));
    }

    void noAccounts()
    {
        SendRig empty;
        QVERIFY(empty.build(0));
        auto widget = empty.makeWidget();
        SendForm form(widget.get());
        QCOMPARE(form.account->count(), 0);
        // With no account the balance line says it is unavailable instead of showing figures.
        QCOMPARE(form.balance->text(), QStringLiteral("Balance: unavailable"));
        form.typeAmount(QStringLiteral("1"));
        form.setRecipient(Recipient);
        QVERIFY(!form.send->isEnabled());
        QTest::mouseClick(form.send, Qt::LeftButton); // disabled: nothing happens, no box
    }

    void accountListFollowsTheEngine()
    {
        SendRig own;
        QVERIFY(own.build(2));
        const QList<WalletAccount> accounts = own.engine.listAccounts();
        QCOMPARE(accounts.size(), 2);
        auto widget = own.makeWidget();
        SendForm form(widget.get());
        QCOMPARE(form.account->count(), 2);
        for (int i = 0; i < accounts.size(); ++i) {
            const WalletAccount& a = accounts.at(i);
            // Each item reads as label, " (Default)" for the default account, " | ", then the
            // address. The item data is the account id.
            const QString label = a.isDefault ? a.label + QStringLiteral(" (Default)") : a.label;
            QCOMPARE(form.account->itemText(i), label + QStringLiteral(" | ") + a.address);
            QCOMPARE(form.account->itemData(i).toString(), a.accountId);
        }

        // The chosen account stays chosen when the list is rebuilt.
        const QString second = accounts.at(1).accountId;
        form.account->setCurrentIndex(1);
        // An empty account id would mean the engine made no account. The list grows to three
        // through the engine's signals, not through the test.
        QVERIFY(!own.engine.createAccount(QStringLiteral("Third"), 4099).accountId.isEmpty());
        QCOMPARE(form.account->count(), 3);
        QCOMPARE(form.account->currentData().toString(), second);

        // Made default elsewhere and the chosen one removed: the default is chosen.
        QVERIFY(!own.engine.setDefaultAccount(accounts.at(0).accountId).accountId.isEmpty());
        QVERIFY(own.engine.removeAccount(second));
        QCOMPARE(form.account->count(), 2);
        QCOMPARE(form.account->currentData().toString(), accounts.at(0).accountId);
        QVERIFY(form.account->currentText().contains(QStringLiteral("(Default)")));
    }

    void lockedEngineRefusesEverything()
    {
        SendRig own;
        QVERIFY(own.build());
        QVERIFY(own.waitForBalance(10 * SendRig::Vlm));
        auto widget = own.makeWidget();
        SendForm form(widget.get());
        form.typeAmount(QStringLiteral("1"));
        form.setRecipient(Recipient);
        QVERIFY(form.send->isEnabled());

        // The knobs record runtime calls from this point on, so the send check below counts only
        // calls made after the lock.
        RuntimeKnobs knobs;
        own.engine.lockWallet();
        QCOMPARE(form.account->count(), 1); // the tab does not follow the lock
        // Editing the nonce runs a validation pass, and against the locked engine that pass fails.
        form.nonce->setText(QStringLiteral("1"));
        QVERIFY(!form.send->isEnabled());
        QVERIFY(!widget->validateInputs());
        // The slot is invoked directly, past the disabled button. It must still make no
        // send_transaction call.
        QMetaObject::invokeMethod(widget.get(), "onSendClicked", Qt::DirectConnection);
        QVERIFY(knobs.callsOf(QStringLiteral("send_transaction")).isEmpty());
    }

    void recipientCompleter()
    {
        SendRig own;
        QVERIFY(own.build());
        QVERIFY(own.engine.addContact(QStringLiteral("Bob"), Recipient, QString()));
        // The stored recents hold the other address, then the recipient, then the recipient in
        // upper case.
        QSettings().setValue(QStringLiteral("WalletQt/recentRecipients"),
                             QStringList{OtherAddress, Recipient, Recipient.toUpper()});
        auto widget = own.makeWidget();
        SendForm form(widget.get());
        QCompleter* completer = form.recipient->completer();
        QVERIFY(completer);
        QCOMPARE(completer->caseSensitivity(), Qt::CaseInsensitive);
        QCOMPARE(completer->filterMode(), Qt::MatchContains);
        // Contacts come first, as "label <address>" followed by the bare address. Recents follow,
        // without the recipient already listed; the upper-case copy counts as different text and
        // stays.
        QCOMPARE(completerEntries(form),
                 (QStringList{QStringLiteral("Bob <") + Recipient + QLatin1Char('>'), Recipient, OtherAddress,
                              Recipient.toUpper()}));

        // A new contact reaches the same list.
        QVERIFY(own.engine.addContact(QStringLiteral("Carol"), OtherAddress, QString()));
        QCOMPARE(form.recipient->completer(), completer);
        // Once the other address belongs to a contact it moves up beside that contact. Only the
        // upper-case recent is left at the end, and the completer object is the same one.
        QCOMPARE(completerEntries(form),
                 (QStringList{QStringLiteral("Bob <") + Recipient + QLatin1Char('>'), Recipient,
                              QStringLiteral("Carol <") + OtherAddress + QLatin1Char('>'), OtherAddress,
                              Recipient.toUpper()}));

        // A completer entry with label and address is marked by its address.
        form.typeAmount(QStringLiteral("1"));
        // The first entry is the labelled contact. The tab takes the address inside the brackets
        // for both the check and the mark.
        form.setRecipient(completerEntries(form).first());
        QCOMPARE(widget->normalizedRecipientAddress(), Recipient);
        QCOMPARE(form.mark->text(), QStringLiteral("Valid"));
        QVERIFY(form.send->isEnabled());
    }

    // The window closes as the tab goes away; the amount field then loses
    // the focus and rewrites its half-typed text.
    void destroyedWithFocusInTheAmountField()
    {
        auto widget = rig->makeWidget();
        SendForm form(widget.get());
        widget->show();
        widget->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(widget.get()));
        form.typeAmount(QStringLiteral("2."));
        QTRY_VERIFY(form.amount->hasFocus());
        // The spy is made before the tab is destroyed, so it catches the rewrite that losing the
        // focus triggers during destruction.
        QSignalSpy rewritten(form.amount, &AmountSpinBox::textChanged);
        const QPointer<AmountSpinBox> amount = form.amount;
        widget.reset();
        QVERIFY(amount.isNull());
        QCOMPARE(rewritten.size(), 1);
        // Exactly one rewrite happens, from the half-typed "2." to its exact form.
        QCOMPARE(rewritten.at(0).at(0).toString(), QStringLiteral("2.000000000 VLM"));
    }

    // Typing starts no runtime: text of no address's form is refused at
    // once, an address is checked once when it has settled, and that answer
    // serves every later validation pass of the same text.
    void typingChecksTheSettledRecipientOnce()
    {
        auto widget = rig->makeWidget();
        SendForm form(widget.get());
        form.typeAmount(QStringLiteral("1"));
        RuntimeKnobs knobs;
        const auto checks = [&knobs] { return knobs.callsOf(QStringLiteral("validate_address")).size(); };
        const QList<QTimer*> timers = widget->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
        // The tab's only direct child timer is the one that waits for the recipient to settle, and
        // its interval is the published constant.
        QCOMPARE(timers.size(), 1);
        QTimer* settle = timers.first();
        QCOMPARE(settle->interval(), SendWidget::RecipientSettleMs);
        const QString invalid = QStringLiteral("Recipient address is invalid.");

        // A wrong prefix fails the local form check at once. No timer is started and the runtime
        // is not asked.
        QTest::keyClicks(form.recipient, QStringLiteral("velx1qpzry9x8gf2tvdw0"));
        QCOMPARE(form.mark->text(), invalid);
        QVERIFY(!form.send->isEnabled());
        QVERIFY(!settle->isActive());
        QCOMPARE(checks(), 0);

        form.recipient->clear();
        // Text of the right form starts the timer instead of a check. The mark stays empty and
        // Send stays off until the answer.
        QTest::keyClicks(form.recipient, Recipient);
        QCOMPARE(checks(), 0);
        QVERIFY(form.mark->text().isEmpty());
        QVERIFY(!form.send->isEnabled());
        QVERIFY(settle->isActive());

        // The slot is called directly instead of waiting out the timer, so the check happens at a
        // known moment.
        QMetaObject::invokeMethod(widget.get(), "validateSettledRecipient", Qt::DirectConnection);
        QCOMPARE(checks(), 1);
        QCOMPARE(form.mark->text(), QStringLiteral("Valid"));
        QVERIFY(form.send->isEnabled());
        form.typeAmount(QStringLiteral("2"));
        form.nonce->setText(QStringLiteral("3"));
        form.tier->setCurrentIndex(1);
        // The labelled text normalises to the same address, so the cached verdict serves it even
        // after other fields changed. No second check is made.
        form.recipient->setText(QStringLiteral("Bob <%1>").arg(Recipient));
        QMetaObject::invokeMethod(widget.get(), "validateSettledRecipient", Qt::DirectConnection);
        QCOMPARE(checks(), 1);
        QCOMPARE(form.mark->text(), QStringLiteral("Valid"));
        QVERIFY(form.send->isEnabled());

        // Left to the timer itself: a new text is checked once it settles.
        form.recipient->setText(OtherAddress);
        QVERIFY(!form.send->isEnabled());
        QTRY_COMPARE(checks(), 2);
        QTRY_VERIFY(form.send->isEnabled());
        QCOMPARE(form.mark->text(), QStringLiteral("Valid"));

        // The runtime's rejection is kept for its text as well.
        knobs.plan(QStringLiteral("validate_address"),
                   Fault::raw(QJsonObject{{"ok", true}, {"result", QJsonObject{{"valid", false}}}}));
        // setRecipient leads to the check before it returns, as the count of three shows, and the
        // planned answer refuses the address.
        form.setRecipient(QStringLiteral("velm1qqqqqqqqqqqq"));
        QCOMPARE(checks(), 3);
        QCOMPARE(form.mark->text(), invalid);
        // Changing the amount runs another pass, which reuses the cached refusal rather than
        // asking again.
        form.typeAmount(QStringLiteral("1"));
        QCOMPARE(form.mark->text(), invalid);
        QVERIFY(!form.send->isEnabled());
        QCOMPARE(checks(), 3);
    }

    void failedRecipientCheckIsAskedAgain_data()
    {
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QByteArray>(
            "interpreter");                // not empty: the runtime's interpreter, for the first check
        QTest::addColumn<QString>("mark"); // the mark's start
        QTest::addColumn<bool>("whole");   // the mark is that and no more
        const QString prefix = QStringLiteral("The address could not be checked: ");
        const QString invalidResponse =
            QStringLiteral("The Velmora wallet backend returned an invalid response.");
        const QJsonObject failure = Fault::failure(QStringLiteral("runtime unavailable"), QString(), 1);
        // An action that makes the runtime answer with something that is not JSON, which the mark
        // reports with details.
        const QJsonObject garbage{{"action", "garbage"}, {"times", 1}};
        const QJsonObject noVerdict = Fault::raw(QJsonObject{{"ok", true}, {"result", QJsonObject()}}, 1);
        const QJsonObject verdictAsText =
            Fault::raw(QJsonObject{{"ok", true}, {"result", QJsonObject{{"valid", "false"}}}}, 1);
        // The text of the bridge's own answer for a run it cut short at its
        // time-out, printed here by the runtime: the mark reads only the
        // failure text, and waiting out the real time-out would take a minute.
        const QJsonObject timedOut = Fault::raw(
            QJsonObject{
                {"ok", false},
                {"error", QJsonObject{{"message", "Timed out waiting for the Velmora wallet backend."},
                                      {"local_failure", "timed_out"}}}},
            1);
        // A failure reason of 8192 characters. The mark keeps only 100 of them after the prefix.
        const QJsonObject longReason = Fault::failure(QString(8192, QLatin1Char('x')), QString(), 1);
        const QByteArray none;
        QTest::newRow("another settle, failure answer")
            << "settle" << failure << none << prefix + "runtime unavailable" << true;
        // A failure whose text is empty is still no verdict.
        QTest::newRow("another settle, failure with an empty reason")
            << "settle" << Fault::failure(QString(""), QString(), 1) << none
            << prefix + "Wallet backend operation failed." << true;
        QTest::newRow("amount changed, failure with a blank reason")
            << "amount" << Fault::failure(QStringLiteral("  "), QString(), 1) << none
            << prefix + "Wallet backend operation failed." << true;
        QTest::newRow("another settle, success without a verdict")
            << "settle" << noVerdict << none << prefix + invalidResponse << true;
        QTest::newRow("amount changed, verdict as text")
            << "amount" << verdictAsText << none << prefix + invalidResponse << true;
        QTest::newRow("amount changed, no answer")
            << "amount" << garbage << none
            << prefix + invalidResponse + "\n\nDetails: this is not a JSON answer" << true;
        QTest::newRow("fee tier changed, failure answer")
            << "tier" << failure << none << prefix + "runtime unavailable" << true;
        QTest::newRow("custom fee toggled, no answer")
            << "custom fee" << garbage << none
            << prefix + invalidResponse + "\n\nDetails: this is not a JSON answer" << true;
        QTest::newRow("another settle, timed out")
            << "settle" << timedOut << none << prefix + "Timed out waiting for the Velmora wallet backend."
            << true;
        // A file that is neither a script nor a binary is named as the interpreter, so the runtime
        // never starts and no check is recorded.
        QTest::newRow("amount changed, runtime cannot start")
            << "amount" << QJsonObject() << QByteArray("neither a script nor a binary\n")
            << prefix + "Failed to start the Velmora wallet backend bridge.\n\nDetails: " << false;
        // Cut as a whole to the bound of every shown text.
        QTest::newRow("another settle, a reason past the bound")
            << "settle" << longReason << none << prefix + QString(100, QLatin1Char('x')) << false;
        // Another operation succeeds while the check fails and clears the
        // engine's last error before the tab looks at it.
        QTest::newRow("another settle, last error cleared meanwhile")
            << "settle, cleared" << failure << none << prefix + "runtime unavailable" << true;
    }

    // A check the runtime could not carry out gives no verdict: the mark
    // says so with the reason, not that the address is invalid, and Send
    // stays off. Nothing asks again on its own, and the next validation
    // pass asks the runtime again.
    void failedRecipientCheckIsAskedAgain()
    {
        QFETCH(QString, pass);
        QFETCH(QJsonObject, fault);
        QFETCH(QByteArray, interpreter);
        QFETCH(QString, mark);
        QFETCH(bool, whole);
        auto widget = rig->makeWidget();
        SendForm form(widget.get());
        widget->resize(940, 600); // the width the tab has in the smallest window
        widget->show();
        QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
        form.typeAmount(QStringLiteral("1"));
        RuntimeKnobs knobs;
        if (!fault.isEmpty())
            knobs.plan(QStringLiteral("validate_address"), fault);
        const auto checks = [&knobs] { return knobs.callsOf(QStringLiteral("validate_address")).size(); };
        // The settle timer is fetched so the test can assert that no retry is left scheduled after
        // a failed check.
        QTimer* settle = widget->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(settle);
        QMetaObject::Connection meanwhile;
        if (pass.endsWith(QLatin1String("cleared"))) {
            // When the engine reports the error, another engine call runs at once and clears its
            // last error. The mark must still show the reason, which therefore cannot come from
            // the engine's last error.
            meanwhile = connect(&rig->engine, &WalletEngine::error, this, [this] {
                QVERIFY(!rig->engine.supportedAlgorithms().isEmpty());
                QVERIFY(rig->engine.lastErrorText().isEmpty());
            });
        }

        {
            // The temporary directory and the environment override last only for the first check.
            // Later passes start the runtime normally.
            QTemporaryDir dir;
            EnvGuard python("VELMORA_WALLET_PYTHON");
            if (!interpreter.isEmpty()) {
                TestFiles::writeBytes(dir.filePath(QStringLiteral("python")), interpreter, true);
                python.set(dir.filePath(QStringLiteral("python")));
            }
            form.setRecipient(Recipient);
        }
        // The handler is disconnected so later engine errors do not run it.
        disconnect(meanwhile);
        QCOMPARE(checks(), interpreter.isEmpty() ? 1 : 0);
        const QString shown = form.mark->text();
        QVERIFY2(shown.startsWith(mark), qPrintable(shown.left(300)));
        if (whole)
            QCOMPARE(shown, mark);
        else
            QVERIFY2(shown.size() > mark.size(), qPrintable(shown.left(300)));
        // Whatever the reason's length, the shown mark stays within the shared byte bound for
        // displayed text.
        QVERIFY(shown.toUtf8().size() <= BoundedText::MaxShownBytes);
        // The reason wraps beside the recipient: the page needs no more
        // width than it has, so it does not scroll sideways.
        auto* scroll = widget->findChild<QScrollArea*>(QStringLiteral("sendScrollArea"));
        QVERIFY(scroll);
        // Pending layout requests are flushed so the page's size hint includes the wrapped mark
        // before its width is compared.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QVERIFY2(scroll->widget()->minimumSizeHint().width() <= scroll->viewport()->width(),
                 qPrintable(QString::number(scroll->widget()->minimumSizeHint().width())));
        QVERIFY(form.error->text().isEmpty());
        QVERIFY(!form.send->isEnabled());
        QVERIFY(!settle->isActive());
        const int asked = checks();

        if (pass.startsWith(QLatin1String("settle"))) {
            QMetaObject::invokeMethod(widget.get(), "validateSettledRecipient", Qt::DirectConnection);
        } else if (pass == QLatin1String("amount")) {
            form.typeAmount(QStringLiteral("2"));
        } else if (pass == QLatin1String("tier")) {
            form.tier->setCurrentIndex(1);
        } else {
            // Toggling twice leaves the fee as it was, but each toggle still runs a validation
            // pass.
            form.customCheck->toggle();
            form.customCheck->toggle();
        }
        // QTRY is used because the asking pass may finish through the event loop. Exactly one more
        // check must have been made.
        QTRY_VERIFY(form.send->isEnabled());
        QCOMPARE(checks(), asked + 1);
        QCOMPARE(form.mark->text(), QStringLiteral("Valid"));
    }

    // The runtime is the judge of an address: text that the local form check
    // would refuse only for its letter case still goes to the runtime.
    void letterCaseIsTheRuntimesToJudge()
    {
        auto widget = rig->makeWidget();
        SendForm form(widget.get());
        form.typeAmount(QStringLiteral("1"));
        RuntimeKnobs knobs;
        knobs.plan(QStringLiteral("validate_address"),
                   Fault::raw(QJsonObject{{"ok", true}, {"result", QJsonObject{{"valid", true}}}}));
        form.setRecipient(Recipient.toUpper());
        const QList<QJsonObject> asked = knobs.callsOf(QStringLiteral("validate_address"));
        QCOMPARE(asked.size(), 1);
        // The address reaches the runtime exactly as typed, in upper case, with no local
        // lower-casing.
        QCOMPARE(
            asked.first().value("request").toObject().value("args").toObject().value("address").toString(),
            Recipient.toUpper());
        QCOMPARE(form.mark->text(), QStringLiteral("Valid"));
        QVERIFY(form.send->isEnabled());
    }

    // Building the tab asks the node nothing: the first fee line uses what
    // the estimator holds (nothing yet: the fallback of 1), and the node's
    // fee follows once the event loop runs.
    void firstFeeDisplayDoesNotWaitForTheNode()
    {
        SendRig own;
        QVERIFY(own.build());
        // The node holds its answers to chain.getParams. The queued handler releases them only
        // once the event loop runs.
        own.node.setHolding(QStringLiteral("chain.getParams"), true);
        int held = 0;
        connect(
            &own.node, &LocalNode::answerHeld, this,
            [&] {
                ++held;
                own.node.releaseHeld();
            },
            Qt::QueuedConnection);
        const int asked = own.node.requestCount(QStringLiteral("chain.getParams"));

        // The tab is built directly from the rig's parts, with no event-loop turn between
        // construction and the first comparison.
        SendWidget widget(&own.engine, &own.client, own.db.get(), own.monitor.get(), nullptr);
        SendForm form(&widget);
        QCOMPARE(own.node.requestCount(QStringLiteral("chain.getParams")), asked);
        QCOMPARE(held, 0);
        // The fallback price is 1 unit per gas, which reserves 21000 units.
        QCOMPARE(form.feeLine->text(),
                 QStringLiteral("Max Fee/Gas: 0.000000001 VLM | Reserve: 0.000021000 VLM"));

        // Once the loop runs, the held answer is released and the line shows the node's 5 units
        // per gas.
        QTRY_COMPARE(form.feeLine->text(),
                     QStringLiteral("Max Fee/Gas: 0.000000005 VLM | Reserve: 0.000105000 VLM"));
        QCOMPARE(held, 1);
        QCOMPARE(own.node.requestCount(QStringLiteral("chain.getParams")), asked + 1);
    }

    void normalizedRecipient_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("address");
        QTest::newRow("plain") << "  velm1abc  " << "velm1abc";
        // Blanks inside the brackets are trimmed along with those around the text.
        QTest::newRow("label and brackets") << "Bob < velm1abc > " << "velm1abc";
        QTest::newRow("only an opening bracket") << "Bob <velm1abc" << "Bob <velm1abc";
        // A '>' before the first '<' is ignored. The address is taken from the first '<' to the
        // next '>'.
        QTest::newRow("closing before opening") << "> x <velm1abc>" << "velm1abc";
        QTest::newRow("first pair wins") << "<a> <b>" << "a";
    }
    void normalizedRecipient()
    {
        QFETCH(QString, text);
        QFETCH(QString, address);
        // The tab is given no engine, client, database or monitor: normalising the address needs
        // none of them.
        SendWidget widget(nullptr, nullptr, nullptr, nullptr, nullptr);
        widget.setRecipientAddress(text);
        QCOMPARE(widget.normalizedRecipientAddress(), address);
    }
};

VELMORA_TEST_MAIN(SendWidgetTest)
#include "SendWidgetTest.moc"
