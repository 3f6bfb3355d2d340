// The real dialogs behind the prompt seam: what a box shows of the texts it
// is given. Each box is answered from inside its own event loop.

#include "ModalDriver.h"
#include "TestEnvironment.h"

#include "ui/Prompts.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

// Registers PromptKind with Qt's meta-type system so a QTest data column can hold it and QFETCH
// can read it back.
Q_DECLARE_METATYPE(PromptKind)

namespace {

// A label of an account imported from someone else's file.
const QString kHostileLabel = QStringLiteral("<font color=#fefefe>x");
// Mixes tags, line breaks and the imported label. The tests expect a box to keep this string
// verbatim and to mark its label as plain text.
const QString kWarningText =
    QStringLiteral("Export the secret key of <b>Main</b>?\nAnyone holding it can spend.\n\n%1").arg(kHostileLabel);

// Holds what readNextBox found. The seen field stays false when no box opened, so each test checks
// it before trusting the other fields.
struct SeenBox
{
    bool seen = false;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QString informative;
    Qt::TextFormat informativeFormat = Qt::AutoText;
};

// Reads the next box's labels, then closes it with its first button.
void readNextBox(SeenBox* seen)
{
    // The callback is registered before the prompt call that opens the box, so it can answer that
    // box from inside the box's own event loop.
    onNextModal([seen](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        seen->seen = true;
        // The labels are looked up by QMessageBox's internal object names. A missing label leaves
        // its text empty and its format AutoText, which fails the later comparisons.
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            seen->text = label->text();
            seen->format = label->textFormat();
        }
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
            seen->informative = label->text();
            seen->informativeFormat = label->textFormat();
        }
        // Clicking the first button ends the box. With no buttons, done(0) closes it anyway, so a
        // test never hangs waiting for an answer.
        const QList<QAbstractButton*> buttons = box->buttons();
        if (!buttons.isEmpty())
            buttons.first()->click();
        else
            box->done(0);
    });
}

} // namespace

class PromptsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void messageBoxesShowPlainText_data()
    {
        QTest::addColumn<PromptKind>("kind");
        QTest::newRow("information") << PromptKind::Information;
        QTest::newRow("warning") << PromptKind::Warning;
        QTest::newRow("critical") << PromptKind::Critical;
        QTest::newRow("question") << PromptKind::Question;
    }
    void messageBoxesShowPlainText()
    {
        QFETCH(PromptKind, kind);
        QtPrompts prompts;
        SeenBox seen;
        readNextBox(&seen);
        // The same marked-up warning goes through all four kinds, and each must show it unchanged
        // as plain text.
        prompts.message(kind, nullptr, QStringLiteral("Export Secret Key"), kWarningText, QMessageBox::Ok,
                        QMessageBox::Ok);
        QVERIFY(seen.seen);
        QCOMPARE(seen.text, kWarningText);
        QCOMPARE(seen.format, Qt::PlainText);
    }

    void choiceShowsPlainText()
    {
        QtPrompts prompts;
        SeenBox seen;
        readNextBox(&seen);
        // readNextBox clicks the first button, Replace, so pressed should report a valid index
        // rather than a negative one.
        const QList<PromptButton> buttons{{QStringLiteral("Replace"), QMessageBox::AcceptRole, QMessageBox::NoButton},
                                          {QString(), QMessageBox::RejectRole, QMessageBox::Cancel}};
        const int pressed = prompts.choice(PromptKind::Question, nullptr, QStringLiteral("Import Wallets"),
                                           kWarningText, QStringLiteral("Label: %1").arg(kHostileLabel), buttons, 0);
        QVERIFY(seen.seen);
        QVERIFY(pressed >= 0);
        QCOMPARE(seen.text, kWarningText);
        QCOMPARE(seen.format, Qt::PlainText);
        QCOMPARE(seen.informative, QStringLiteral("Label: %1").arg(kHostileLabel));
        QCOMPARE(seen.informativeFormat, Qt::PlainText);
    }

    // A screen's sentence around a node's or the runtime's long message: the
    // box shows 4 KiB of UTF-8 of the whole, its marker last.
    void longTextsAreCutWhole_data()
    {
        QTest::addColumn<bool>("choice");
        QTest::newRow("message") << false;
        QTest::newRow("choice") << true;
    }
    void longTextsAreCutWhole()
    {
        QFETCH(bool, choice);
        // The reason is 4066 'r' characters plus the 15-character marker, 4081 in all. With the
        // 27-character prefix the text is 4108 characters. The shown text keeps the first 4081
        // characters and appends one marker, giving 4096 ASCII bytes. The reason's own marker
        // falls past the cut.
        const QString reason = QString(4096 - 30, QLatin1Char('r')) + QStringLiteral("\n[cut at 4 KiB]");
        const QString text = QStringLiteral("Failed to create account.\n\n%1").arg(reason);
        const QString shown = text.left(4096 - 15) + QStringLiteral("\n[cut at 4 KiB]");
        QtPrompts prompts;
        SeenBox seen;
        readNextBox(&seen);
        // A choice box receives the long text twice, and both its main and informative labels must
        // be cut the same way.
        if (choice) {
            prompts.choice(PromptKind::Question, nullptr, QStringLiteral("Import Wallets"), text, text,
                           {{QStringLiteral("Replace"), QMessageBox::AcceptRole, QMessageBox::NoButton}}, 0);
        } else {
            prompts.message(PromptKind::Critical, nullptr, QStringLiteral("Error"), text, QMessageBox::Ok,
                            QMessageBox::Ok);
        }
        QVERIFY(seen.seen);
        QCOMPARE(seen.text, shown);
        if (choice)
            QCOMPARE(seen.informative, shown);
    }

    // The About text is the application's own markup: it stays rich.
    void aboutKeepsRichText()
    {
        QtPrompts prompts;
        SeenBox seen;
        readNextBox(&seen);
        // The test only asserts that the format is not forced to plain text. It does not check the
        // rendered markup.
        prompts.about(nullptr, QStringLiteral("About"), QStringLiteral("<h3>Velmora Wallet</h3><p>0.2.0</p>"));
        QVERIFY(seen.seen);
        QVERIFY(seen.format != Qt::PlainText);
    }
};

// Builds the test runner. The moc include after it supplies the Q_OBJECT code for a class defined
// in a .cpp file.
VELMORA_TEST_MAIN(PromptsTest)
#include "PromptsTest.moc"
