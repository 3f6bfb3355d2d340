// The wheel on a scrolling page: a list or a spin box takes it only while it
// has the keyboard focus; a turn over one without it scrolls the page and
// leaves its value and the focus where they were. The rule holds for widgets
// put on the page after it was shown as for those it was built with.

#include "TestEnvironment.h"
#include "WheelInput.h"

#include "ui/ScrollingPage.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {

// A page taller than its window: a line edit to hold the focus elsewhere,
// one field of each kind, and room below them to scroll into.
struct Page
{
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QWidget* content = ScrollingPage::install(window.get(), QStringLiteral("pageScrollArea"));
    QVBoxLayout* layout = new QVBoxLayout(content);
    QLineEdit* elsewhere = new QLineEdit(content);
    QComboBox* list = new QComboBox(content);
    QSpinBox* spin = new QSpinBox(content);
    QDoubleSpinBox* doubleSpin = new QDoubleSpinBox(content);

    Page()
    {
        list->addItems({QStringLiteral("Account 1 (Default)"), QStringLiteral("Account 2"),
                        QStringLiteral("Account 3")});
        spin->setRange(0, 10);
        spin->setValue(5);
        doubleSpin->setRange(0, 10);
        doubleSpin->setValue(5);
        layout->addWidget(elsewhere);
        layout->addWidget(list);
        layout->addWidget(spin);
        layout->addWidget(doubleSpin);
        auto* below = new QWidget(content);
        below->setMinimumHeight(2000);
        layout->addWidget(below);
        window->resize(400, 300);
    }

    QScrollBar* bar() const
    {
        return window->findChild<QScrollArea*>(QStringLiteral("pageScrollArea"))->verticalScrollBar();
    }
};

// What a field holds, as text, whatever its kind.
QString valueOf(QWidget* field)
{
    if (auto* list = qobject_cast<QComboBox*>(field))
        return list->currentText();
    return qobject_cast<QAbstractSpinBox*>(field)->text();
}

} // namespace

class ScrollingPageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wheelOverAFieldWithoutTheFocusScrollsThePage_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<QString>("after"); // the field's value after one notch towards the user
        QTest::newRow("list") << "list" << false << "Account 1 (Default)";
        QTest::newRow("spin box") << "spin box" << false << "5";
        QTest::newRow("double spin box") << "double spin box" << false << "5.00";
        QTest::newRow("list added once the page is shown") << "added list" << false << "Account 1 (Default)";
        QTest::newRow("list in a group box added once the page is shown")
            << "added group" << false << "Account 1 (Default)";
        // With the focus the field is being edited: the wheel is its own.
        QTest::newRow("list with the focus") << "list" << true << "Account 2";
        QTest::newRow("spin box with the focus") << "spin box" << true << "4";
        QTest::newRow("double spin box with the focus") << "double spin box" << true << "4.00";
        QTest::newRow("added list with the focus") << "added list" << true << "Account 2";
    }
    void wheelOverAFieldWithoutTheFocusScrollsThePage()
    {
        QFETCH(QString, field);
        QFETCH(bool, focused);
        QFETCH(QString, after);
        Page page;
        page.window->show();
        page.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(page.window.get()));

        QWidget* target = nullptr;
        if (field == QLatin1String("list")) {
            target = page.list;
        } else if (field == QLatin1String("spin box")) {
            target = page.spin;
        } else if (field == QLatin1String("double spin box")) {
            target = page.doubleSpin;
        } else {
            // Built without a parent, as a screen may build a part before it
            // places it, and put on the page while it is shown.
            auto* list = new QComboBox;
            list->addItems({QStringLiteral("Account 1 (Default)"), QStringLiteral("Account 2")});
            QWidget* placed = list;
            if (field == QLatin1String("added group")) {
                auto* group = new QGroupBox(QStringLiteral("From"));
                (new QVBoxLayout(group))->addWidget(list);
                placed = group;
            }
            page.layout->insertWidget(1, placed);
            target = list;
            QTRY_VERIFY(list->isVisible());
            QTRY_VERIFY(page.bar()->maximum() > 0);
        }
        (focused ? target : static_cast<QWidget*>(page.elsewhere))->setFocus();
        QTRY_VERIFY(focused ? target->hasFocus() : page.elsewhere->hasFocus());
        QVERIFY(page.bar()->maximum() > 0);
        QCOMPARE(page.bar()->value(), 0);

        turnWheel(target, target->rect().center(), -1);

        QCOMPARE(valueOf(target), after);
        QCOMPARE(target->hasFocus(), focused);
        QCOMPARE(page.elsewhere->hasFocus(), !focused);
        QCOMPARE(page.bar()->value() > 0, !focused);
    }

    // The page only keeps the wheel from handing a field the focus. A field
    // a screen made reachable by click alone, or not at all, stays so:
    // neither Tab nor the wheel may reach it because it stands on the page.
    void aFieldsOwnFocusPolicyIsKept_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("addedLater"); // put on the page once it is shown
        QTest::addColumn<Qt::FocusPolicy>("policy");
        QTest::addColumn<Qt::FocusPolicy>("kept");
        for (const char* kind : {"list", "spin box"}) {
            for (const bool later : {false, true}) {
                const QString name = QString::fromLatin1(kind) + (later ? QStringLiteral(", added later") : QString());
                QTest::newRow(qPrintable(name + QStringLiteral(": click"))) << kind << later << Qt::ClickFocus
                                                                           << Qt::ClickFocus;
                QTest::newRow(qPrintable(name + QStringLiteral(": none"))) << kind << later << Qt::NoFocus
                                                                          << Qt::NoFocus;
                QTest::newRow(qPrintable(name + QStringLiteral(": tab"))) << kind << later << Qt::TabFocus
                                                                         << Qt::TabFocus;
                // The one policy the page changes: the wheel would give the focus.
                QTest::newRow(qPrintable(name + QStringLiteral(": wheel"))) << kind << later << Qt::WheelFocus
                                                                           << Qt::StrongFocus;
            }
        }
    }
    void aFieldsOwnFocusPolicyIsKept()
    {
        QFETCH(QString, kind);
        QFETCH(bool, addedLater);
        QFETCH(Qt::FocusPolicy, policy);
        QFETCH(Qt::FocusPolicy, kept);
        Page page;
        if (addedLater) {
            page.window->show();
            QVERIFY(QTest::qWaitForWindowExposed(page.window.get()));
        }
        // Set as a screen sets it: while building the field, before it is placed.
        QWidget* field = kind == QLatin1String("list") ? static_cast<QWidget*>(new QComboBox)
                                                       : static_cast<QWidget*>(new QSpinBox);
        field->setFocusPolicy(policy);
        page.layout->insertWidget(1, field);
        if (!addedLater) {
            page.window->show();
            QVERIFY(QTest::qWaitForWindowExposed(page.window.get()));
        }
        QTRY_VERIFY(field->isVisible());
        QCOMPARE(field->focusPolicy(), kept);
    }
};

VELMORA_TEST_MAIN(ScrollingPageTest)
#include "ScrollingPageTest.moc"
