// The address book tab against a real engine on a temporary wallets.json and
// the stand-in runtime, which checks every address.

#include "EngineTestSupport.h"
#include "FakePrompts.h"
#include "ModalDriver.h"

#include "mainwindow/AddressBookWidget.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

enum Column { LabelColumn = 0, AddressColumn, TypeColumn, NoteColumn };

// Addresses both the book's and the stand-in's checks accept.
const QString kAlice = QStringLiteral("velm1qpzry9x8gf2tvdw0s3jn");
const QString kBob = QStringLiteral("velm1s3jn54khce6mua7lqpzr");
const QString kCarol = QStringLiteral("velm1ce6mua7lqpzry9x8");

// What the test does with the contact dialog once it is open.
struct DialogInput
{
    // When false the handler clicks Cancel instead of Ok; in the data rows this is the first value
    // of the brace initialiser, followed by label, address and note.
    bool accept = true;
    QString label;
    QString address;
    QString note;
    // When false the handler leaves the fields as the dialog opened them; every shown use keeps
    // the default true because the initialisers stop after the note.
    bool fill = true;
};

} // namespace

// Registers the struct with QVariant so it can be a QTest data column in addContactDialog_data.
Q_DECLARE_METATYPE(DialogInput)

class AddressBookWidgetTest : public QObject
{
    Q_OBJECT

private:
    // init creates the fixture before the engine and cleanup resets the engine first, so the
    // engine always lives inside the fixture's lifetime.
    std::unique_ptr<EngineFixture> fixture;
    std::unique_ptr<WalletEngine> engine;

    // Forwards to the fixture, which opens the engine on its temporary store with one account per
    // label given.
    void openStore(const QStringList& accountLabels = {})
    {
        fixture->openWithAccounts(*engine, accountLabels);
    }
    // QVERIFY2 here returns only from this helper, not from the calling test, so a failed add is
    // recorded with the engine's last error but the caller keeps running.
    void addContact(const QString& label, const QString& address, const QString& note = QString())
    {
        QVERIFY2(engine->addContact(label, address, note), qPrintable(lastErrorOf(*engine)));
    }

    // Each lookup goes by object name and yields null when no child has it; callers dereference
    // the result unchecked, so these object names are part of what the tests rely on.
    static QTableWidget* table(AddressBookWidget& widget)
    {
        return widget.findChild<QTableWidget*>(QStringLiteral("contactsTable"));
    }
    static QPushButton* button(AddressBookWidget& widget, const char* name)
    {
        return widget.findChild<QPushButton*>(QLatin1String(name));
    }
    static QLineEdit* search(AddressBookWidget& widget)
    {
        return widget.findChild<QLineEdit*>(QStringLiteral("searchEdit"));
    }
    static QString cell(AddressBookWidget& widget, int row, int column)
    {
        const QTableWidgetItem* item = table(widget)->item(row, column);
        return item ? item->text() : QStringLiteral("<none>");
    }
    static QString tip(AddressBookWidget& widget, int row, int column)
    {
        const QTableWidgetItem* item = table(widget)->item(row, column);
        return item ? item->toolTip() : QStringLiteral("<none>");
    }
    // The full address is read from the label item's UserRole data rather than the address cell,
    // because the address cell may show a shortened form.
    static QStringList rowAddresses(AddressBookWidget& widget)
    {
        QStringList out;
        for (int row = 0; row < table(widget)->rowCount(); ++row)
            out << table(widget)->item(row, LabelColumn)->data(Qt::UserRole).toString();
        return out;
    }
    // Yields -1 when no row carries the address.
    static int rowOf(AddressBookWidget& widget, const QString& address)
    {
        return int(rowAddresses(widget).indexOf(address));
    }
    // Reads straight from the engine with an empty filter, so it reports what is stored,
    // independent of what the table shows.
    QStringList storedLabels() const
    {
        QStringList out;
        for (const Contact& contact : engine->listContacts(QString()))
            out << contact.label;
        return out;
    }

    // Runs `open` while the next contact dialog is handled as `input` says;
    // returns what the dialog showed ("title|label|address|note|readOnly").
    QString driveDialog(const DialogInput& input, const std::function<void()>& open)
    {
        // Captured by reference, stays empty if the dialog never opens or lacks its fields, which
        // makes the caller's comparison fail.
        QString seen;
        // The handler is registered before open() runs so it is in place when the contact dialog
        // appears.
        onNextDialog<QDialog>([&seen, input](QDialog* dialog) {
            auto* label = dialog->findChild<QLineEdit*>(QStringLiteral("labelEdit"));
            auto* address = dialog->findChild<QLineEdit*>(QStringLiteral("addressEdit"));
            auto* note = dialog->findChild<QPlainTextEdit*>(QStringLiteral("noteEdit"));
            // Without the expected fields the dialog is rejected so the run does not stall on an
            // open dialog.
            if (!label || !address || !note) {
                dialog->reject();
                return;
            }
            // The last part is "ro" for a read-only address field and "rw" otherwise, e.g. "Add
            // Contact||||rw" for a fresh add dialog.
            seen = QStringList{dialog->windowTitle(), label->text(), address->text(), note->toPlainText(),
                               address->isReadOnly() ? QStringLiteral("ro") : QStringLiteral("rw")}
                       .join(QLatin1Char('|'));
            // QCOMPARE and QVERIFY inside this handler return only from the lambda, so a failed
            // layout check is recorded but the dialog is then left open instead of being answered.
            QCOMPARE(dialog->minimumWidth(), 400);
            // The dialog picture goes to VELMORA_GRAB_DIR when set, else to the test temporary
            // folder.
            QVERIFY(dialog->grab().save(QDir(qEnvironmentVariable("VELMORA_GRAB_DIR", TestEnvironment::tempDir()))
                                            .filePath(QStringLiteral("contact-dialog.png"))));
            QCOMPARE(note->maximumHeight(), 80);
            if (input.fill) {
                label->setText(input.label);
                // A read-only address field is never typed into, so the address in an edit's input
                // has no effect.
                if (!address->isReadOnly())
                    address->setText(input.address);
                note->setPlainText(input.note);
            }
            auto* box = dialog->findChild<QDialogButtonBox*>();
            // The button box is looked up without a name and dereferenced unchecked; input.accept
            // picks Ok or Cancel.
            QTest::mouseClick(box->button(input.accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel),
                              Qt::LeftButton);
        });
        open();
        return seen;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Registers the value types with Qt's meta-type system so signals carrying them can be
        // recorded and queued.
        qRegisterMetaType<Contact>();
        qRegisterMetaType<WalletAccount>();
    }

    // Runs before each test function, so every test gets a fresh fixture and an engine with no
    // parent.
    void init()
    {
        fixture = std::make_unique<EngineFixture>();
        engine = std::make_unique<WalletEngine>(nullptr);
    }

    void cleanup()
    {
        engine.reset();
        fixture.reset();
    }

    void rowCells_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("shownAddress");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("shownNote");

        // fifty is 50 'n' characters and fiftyOne is 51, one past the longest note shown whole.
        const QString fifty = QString(50, QLatin1Char('n'));
        const QString fiftyOne = QStringLiteral("a") + fifty;
        // A 20-character address is shown as it is.
        QTest::newRow("20-character address whole") << "velm1qpzry9x8gf2tvdw" << "velm1qpzry9x8gf2tvdw" << "short"
                                                     << "short";
        // At 21 characters the cell keeps the first 12 and the last 8 joined by "...":
        // "velm1qpzry9x" + "..." + "gf2tvdw0".
        QTest::newRow("21-character address shortened")
            << "velm1qpzry9x8gf2tvdw0" << "velm1qpzry9x...gf2tvdw0" << QString() << QString();
        // kAlice goes through the same cut, ending in its last 8 characters "vdw0s3jn".
        QTest::newRow("50-character note whole") << kAlice << "velm1qpzry9x...vdw0s3jn" << fifty << fifty;
        // A 51-character note keeps its first 47 characters plus "...", 50 in all, while the
        // tooltip keeps the whole note.
        QTest::newRow("51-character note cut") << kAlice << "velm1qpzry9x...vdw0s3jn" << fiftyOne
                                               << fiftyOne.left(47) + QStringLiteral("...");
    }
    void rowCells()
    {
        QFETCH(QString, address);
        QFETCH(QString, shownAddress);
        QFETCH(QString, note);
        QFETCH(QString, shownNote);

        openStore();
        addContact(QStringLiteral("Alice"), address, note);
        AddressBookWidget widget(engine.get(), nullptr);
        QCOMPARE(table(widget)->rowCount(), 0); // the wallet widget's first refresh fills it
        widget.refreshContacts();

        QCOMPARE(table(widget)->rowCount(), 1);
        // The label item's UserRole carries the full address whichever form the address cell
        // shows.
        QCOMPARE(table(widget)->item(0, LabelColumn)->data(Qt::UserRole).toString(), address);
        QCOMPARE(cell(widget, 0, LabelColumn), QStringLiteral("Alice"));
        QCOMPARE(tip(widget, 0, LabelColumn), QStringLiteral("Alice"));
        QCOMPARE(cell(widget, 0, AddressColumn), shownAddress);
        // Shortened or not, the address tooltip holds the full address, as the note tooltip holds
        // the full note.
        QCOMPARE(tip(widget, 0, AddressColumn), address);
        QCOMPARE(cell(widget, 0, TypeColumn), QStringLiteral("Contact"));
        // Only the type column has no tooltip.
        QCOMPARE(tip(widget, 0, TypeColumn), QString());
        QCOMPARE(cell(widget, 0, NoteColumn), shownNote);
        QCOMPARE(tip(widget, 0, NoteColumn), note);
        // Notes are not edited in the table; changes go through the edit dialog.
        QVERIFY(!(table(widget)->item(0, NoteColumn)->flags() & Qt::ItemIsEditable));
    }

    void ownAddresses()
    {
        openStore({QStringLiteral("Main")});
        // The contact "Me" is given the first account's address, which is what makes its type "Own
        // Address".
        const QString own = engine->listAccounts().first().address;
        addContact(QStringLiteral("Me"), own);
        addContact(QStringLiteral("Alice"), kAlice);
        AddressBookWidget widget(engine.get(), nullptr);
        widget.refreshContacts();
        // Rows are looked up by address because the test does not rely on the table's row order.
        QCOMPARE(cell(widget, rowOf(widget, own), TypeColumn), QStringLiteral("Own Address"));
        QCOMPARE(cell(widget, rowOf(widget, kAlice), TypeColumn), QStringLiteral("Contact"));

        // Locked, the account list is empty, so after a refresh nothing is own.
        engine->lockWallet();
        widget.refreshContacts();
        QCOMPARE(cell(widget, rowOf(widget, own), TypeColumn), QStringLiteral("Contact"));
        // Unlocking with an empty passphrase is expected to succeed on this fixture's store.
        QVERIFY(engine->unlockWallet(QString()));
        widget.refreshContacts();
        QCOMPARE(cell(widget, rowOf(widget, own), TypeColumn), QStringLiteral("Own Address"));

        // Account changes recompute the column by themselves.
        QVERIFY(engine->removeAccount(engine->listAccounts().first().accountId));
        QCOMPARE(cell(widget, rowOf(widget, own), TypeColumn), QStringLiteral("Contact"));

        // Shown on screen so grab() paints a real layout for the saved picture.
        widget.resize(900, 300);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        const WalletAccount second = engine->createAccount(QStringLiteral("Second"), 4099);
        // The new contact appears and is already typed as own without a refresh, so both the
        // account creation and the contact addition reach the widget.
        addContact(QStringLiteral("Second account"), second.address, QStringLiteral("my other account"));
        QCOMPARE(cell(widget, rowOf(widget, second.address), TypeColumn), QStringLiteral("Own Address"));
        // A selected row makes the picture show the selection colours too.
        table(widget)->selectRow(rowOf(widget, kAlice));
        const QPixmap picture = widget.grab();
        QCOMPARE(picture.size(), widget.size());
        // VELMORA_GRAB_DIR keeps the picture for a look after the run.
        QVERIFY(picture.save(QDir(qEnvironmentVariable("VELMORA_GRAB_DIR", TestEnvironment::tempDir()))
                                 .filePath(QStringLiteral("address-book-tab.png"))));
    }

    void search_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("labels");
        // An empty filter lists every contact, in stored order.
        QTest::newRow("empty lists all") << "" << QStringList{"Alice", "Bob", "Carol"};
        // The match ignores case and covers label, address and note, as the next rows show.
        QTest::newRow("label, other case") << "aLiCe" << QStringList{"Alice"};
        QTest::newRow("address part") << "54khce" << QStringList{"Bob"};
        QTest::newRow("note") << "PLUMBER" << QStringList{"Carol"};
        // The search text is not trimmed, so a leading space matches no label.
        QTest::newRow("not trimmed") << " alice" << QStringList{};
        QTest::newRow("no match") << "zzz" << QStringList{};
    }
    void search()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, labels);

        openStore();
        addContact(QStringLiteral("Alice"), kAlice, QStringLiteral("met at work"));
        addContact(QStringLiteral("Bob"), kBob);
        addContact(QStringLiteral("Carol"), kCarol, QStringLiteral("the plumber"));
        AddressBookWidget widget(engine.get(), nullptr);
        widget.refreshContacts();

        // Typing "x" first makes the following setText a change of text in every row, including
        // the empty one.
        QTest::keyClicks(search(widget), QStringLiteral("x"));
        // Whatever text the filter holds, Dave is not hidden yet, because an addition is appended
        // without the filter.
        search(widget)->setText(text); // every change refreshes
        QStringList shown;
        for (int row = 0; row < table(widget)->rowCount(); ++row)
            shown << cell(widget, row, LabelColumn);
        QCOMPARE(shown, labels);

        // A contact added under a filter is listed at the end until the next refresh.
        const QString dave = QStringLiteral("velm1mua7lqpzry9x8gf2t");
        addContact(QStringLiteral("Dave"), dave);
        // A contact added under a filter is appended without being filtered, so Dave is the last
        // row even when the filter would hide him.
        QCOMPARE(rowOf(widget, dave), table(widget)->rowCount() - 1);
        widget.refreshContacts();
        // None of the non-empty filters match Dave, so after the rebuild he is listed exactly when
        // the filter is empty.
        QCOMPARE(rowOf(widget, dave) >= 0, text.isEmpty());
    }

    void patchesRowsOnContactSignals()
    {
        openStore();
        addContact(QStringLiteral("Alice"), kAlice);
        addContact(QStringLiteral("Bob"), kBob);
        AddressBookWidget widget(engine.get(), nullptr);
        widget.refreshContacts();

        QVERIFY(engine->updateContact(kBob, QStringLiteral("Robert"), QStringLiteral("new note")));
        // An update is patched into its row: order and row count stay, only the cells change.
        QCOMPARE(rowAddresses(widget), (QStringList{kAlice, kBob}));
        QCOMPARE(cell(widget, 1, LabelColumn), QStringLiteral("Robert"));
        QCOMPARE(cell(widget, 1, NoteColumn), QStringLiteral("new note"));

        // A contact the filter hides stays hidden when it changes.
        search(widget)->setText(QStringLiteral("alice"));
        // While "alice" filters the table, updating or removing the hidden Bob leaves the visible
        // rows as they were.
        QVERIFY(engine->updateContact(kBob, QStringLiteral("Bobby"), QString()));
        QCOMPARE(rowAddresses(widget), QStringList{kAlice});
        QVERIFY(engine->removeContact(kBob));
        QCOMPARE(rowAddresses(widget), QStringList{kAlice});

        QVERIFY(engine->removeContact(kAlice));
        // Removing the only visible contact empties the table without a refresh.
        QCOMPARE(table(widget)->rowCount(), 0);
    }

    void selectionActions()
    {
        openStore();
        addContact(QStringLiteral("Alice"), kAlice);
        addContact(QStringLiteral("Bob"), kBob);
        AddressBookWidget widget(engine.get(), nullptr);
        widget.refreshContacts();
        QSignalSpy selected(&widget, &AddressBookWidget::contactSelected);
        // With no selection after a refresh, all three row actions start disabled.
        for (const char* name : {"editButton", "deleteButton", "copyAddressButton"})
            QVERIFY(!button(widget, name)->isEnabled());

        {
            // Without a selection the actions do nothing: any prompt or dialog would fail.
            FakePrompts prompts;
            // The private slots are called by name, so these slot names and their argument types
            // must stay as they are.
            QVERIFY(QMetaObject::invokeMethod(&widget, "onEditClicked"));
            QVERIFY(QMetaObject::invokeMethod(&widget, "onDeleteClicked"));
            QVERIFY(QMetaObject::invokeMethod(&widget, "onCopyAddressClicked"));
            // A double click with nothing selected opens no edit dialog, even though row 0 exists.
            QVERIFY(QMetaObject::invokeMethod(&widget, "onTableDoubleClicked", Q_ARG(int, 0), Q_ARG(int, 0)));
            QVERIFY(prompts.shown().isEmpty());
        }

        table(widget)->selectRow(1);
        // Selecting a row emits contactSelected once, with the row's full address as its first
        // argument.
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().first().toString(), kBob);
        for (const char* name : {"editButton", "deleteButton", "copyAddressButton"})
            QVERIFY(button(widget, name)->isEnabled());

        // Clearing first means the later comparison proves the button copied Bob's address.
        QApplication::clipboard()->clear();
        QTest::mouseClick(button(widget, "copyAddressButton"), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), kBob);

        // A rebuild drops the selection and the buttons follow.
        widget.refreshContacts();
        for (const char* name : {"editButton", "deleteButton", "copyAddressButton"})
            QVERIFY(!button(widget, name)->isEnabled());
    }

    void addContactDialog_data()
    {
        // Each data row gives the dialog input, an optional planned fault for validate_address,
        // the expected warning text and the number of runtime address checks.
        QTest::addColumn<DialogInput>("input");
        QTest::addColumn<QJsonObject>("validateFault");
        QTest::addColumn<QString>("warning"); // empty: none
        QTest::addColumn<int>("checks");      // runtime address checks

        // Label, address and note are all trimmed before saving; a completed save makes two
        // validate_address calls here.
        QTest::newRow("saved, trimmed") << DialogInput{true, "  Carol ", " " + kCarol + "\t", "  note\nline 2 \n"}
                                        << QJsonObject() << QString() << 2;
        // Cancelling saves nothing and asks the runtime nothing.
        QTest::newRow("cancelled") << DialogInput{false, "Carol", kCarol, ""} << QJsonObject() << QString() << 0;
        // Blank label or blank address is refused before any runtime check, so the count is 0.
        QTest::newRow("blank label") << DialogInput{true, "   ", kCarol, ""} << QJsonObject()
                                     << "Label cannot be empty" << 0;
        QTest::newRow("blank address") << DialogInput{true, "Carol", "  ", ""} << QJsonObject()
                                       << "Address cannot be empty" << 0;
        // One check, and the runtime's verdict turns into the invalid-address warning.
        QTest::newRow("rejected address") << DialogInput{true, "Carol", "velm1BAD", ""} << QJsonObject()
                                          << "Invalid Velmora address." << 1;
        // A failing check is reported with the runtime's reason after "The address could not be
        // checked: ".
        QTest::newRow("runtime fails the check")
            << DialogInput{true, "Carol", kCarol, ""} << Fault::failure("runtime down")
            << "The address could not be checked: runtime down" << 1;
        // With an empty reason the generic backend text fills the same slot.
        QTest::newRow("runtime fails the check without a reason")
            << DialogInput{true, "Carol", kCarol, ""} << Fault::failure("")
            << "The address could not be checked: Wallet backend operation failed." << 1;
        // A duplicate address passes both checks and then fails in the store with "Failed to save
        // contact".
        QTest::newRow("address already in the book") << DialogInput{true, "Again", kAlice, ""} << QJsonObject()
                                                     << "Failed to save contact" << 2;
    }
    void addContactDialog()
    {
        QFETCH(DialogInput, input);
        QFETCH(QJsonObject, validateFault);
        QFETCH(QString, warning);
        QFETCH(int, checks);

        openStore();
        addContact(QStringLiteral("Alice"), kAlice);
        AddressBookWidget widget(engine.get(), nullptr);
        widget.refreshContacts();
        // Alice's own addition already made a check, so the call log is cleared to count only the
        // dialog's checks.
        fixture->knobs.clearCalls();
        // An empty fault object means the runtime answers normally.
        if (!validateFault.isEmpty())
            fixture->knobs.plan(QStringLiteral("validate_address"), validateFault);

        FakePrompts prompts;
        // A warning answer is queued only when one is expected; pending() at 0 then shows each
        // queued answer was used and no extra prompt came.
        if (!warning.isEmpty())
            prompts.answer(PromptKind::Warning);
        const QString shown = driveDialog(input, [&widget] {
            QTest::mouseClick(button(widget, "addButton"), Qt::LeftButton);
        });

        // The add dialog always opens empty with an editable address, whatever the input.
        QCOMPARE(shown, QStringLiteral("Add Contact||||rw"));
        QCOMPARE(prompts.pending(), 0);
        QCOMPARE(fixture->knobs.callsOf(QStringLiteral("validate_address")).size(), checks);
        // Every check receives the trimmed address, e.g. kCarol for " " + kCarol + "\t".
        for (const QJsonObject& args : argsOfCalls(fixture->knobs, QStringLiteral("validate_address")))
            QCOMPARE(args.value("address").toString(), input.address.trimmed());
        if (!warning.isEmpty()) {
            QCOMPARE(prompts.shown().last().kind, PromptKind::Warning);
            QCOMPARE(prompts.shown().last().title, QStringLiteral("Error"));
            QCOMPARE(prompts.shown().last().text, warning);
        }
        // A contact is stored only when the dialog was accepted and no warning was expected.
        const bool saved = input.accept && warning.isEmpty();
        // The new contact follows Alice both in the store and in the table, without a refresh.
        QCOMPARE(storedLabels(), saved ? (QStringList{"Alice", "Carol"}) : QStringList{"Alice"});
        QCOMPARE(rowAddresses(widget), saved ? (QStringList{kAlice, kCarol}) : QStringList{kAlice});
        if (saved) {
            // The filter "carol" is assumed to match the new contact as it does in the table.
            const Contact carol = engine->listContacts(QStringLiteral("carol")).first();
            QCOMPARE(carol.address, kCarol);
            QCOMPARE(carol.note, QStringLiteral("note\nline 2"));
        }
    }

    void editContactDialog()
    {
        openStore();
        addContact(QStringLiteral("Alice"), kAlice, QStringLiteral("old note"));
        addContact(QStringLiteral("Bob"), kBob);
        AddressBookWidget widget(engine.get(), nullptr);
        // Shown and sized so the table has real geometry for the mouse clicks that follow.
        widget.resize(800, 300);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        widget.refreshContacts();
        table(widget)->selectRow(0);
        FakePrompts prompts;

        // The address "ignored" is never typed because the edit dialog's address field is
        // read-only.
        QString shown = driveDialog(DialogInput{true, " Alice B ", QStringLiteral("ignored"), "new note"}, [&widget] {
            QTest::mouseClick(button(widget, "editButton"), Qt::LeftButton);
        });
        // The edit dialog opens filled from the stored contact, with the address locked.
        QCOMPARE(shown, QStringLiteral("Edit Contact|Alice|%1|old note|ro").arg(kAlice));
        // Editing keeps the address as the key: the label is trimmed and the note replaced.
        const Contact alice = engine->listContacts(kAlice).first();
        QCOMPARE(alice.label, QStringLiteral("Alice B"));
        QCOMPARE(alice.note, QStringLiteral("new note"));
        QCOMPARE(cell(widget, 0, LabelColumn), QStringLiteral("Alice B"));
        QCOMPARE(storedLabels(), (QStringList{"Alice B", "Bob"}));

        // A double click on a row edits the selected contact; cancelling keeps it.
        const QRect bob = table(widget)->visualItemRect(table(widget)->item(1, LabelColumn));
        // A single click first selects Bob, then the double click opens the dialog for that
        // selection.
        QTest::mouseClick(table(widget)->viewport(), Qt::LeftButton, Qt::NoModifier, bob.center());
        shown = driveDialog(DialogInput{false, "x", "", ""}, [&widget, bob] {
            QTest::mouseDClick(table(widget)->viewport(), Qt::LeftButton, Qt::NoModifier, bob.center());
        });
        QCOMPARE(shown, QStringLiteral("Edit Contact|Bob|%1||ro").arg(kBob));
        // Cancelling the edit keeps Bob's stored label.
        QCOMPARE(storedLabels(), (QStringList{"Alice B", "Bob"}));

        // A contact removed behind the table's back opens empty under its
        // address, and saving it changes nothing.
        {
            // Blocking the engine's signals keeps Bob's row in the table although the store no
            // longer has him.
            const QSignalBlocker quiet(engine.get());
            QVERIFY(engine->removeContact(kBob));
        }
        table(widget)->selectRow(1);
        prompts.answer(PromptKind::Warning);
        shown = driveDialog(DialogInput{true, "Bob again", "", ""}, [&widget] {
            QTest::mouseClick(button(widget, "editButton"), Qt::LeftButton);
        });
        // For a contact the store lacks, the dialog shows only the address, with an empty label
        // and note.
        QCOMPARE(shown, QStringLiteral("Edit Contact||%1||ro").arg(kBob));
        QCOMPARE(prompts.shown().last().text, QStringLiteral("Failed to save contact"));
        // Saving the stale row does not recreate Bob.
        QCOMPARE(storedLabels(), QStringList{"Alice B"});

        // A blank label while editing is refused before the runtime is asked.
        table(widget)->selectRow(0);
        // The call log is cleared so the empty ops() check proves the blank label stopped
        // everything before the runtime.
        fixture->knobs.clearCalls();
        prompts.answer(PromptKind::Warning);
        driveDialog(DialogInput{true, "  ", "", "x"}, [&widget] {
            QTest::mouseClick(button(widget, "editButton"), Qt::LeftButton);
        });
        QCOMPARE(prompts.shown().last().text, QStringLiteral("Label cannot be empty"));
        QVERIFY(fixture->knobs.ops().isEmpty());
        // The refused edit left the earlier note in place.
        QCOMPARE(engine->listContacts(kAlice).first().note, QStringLiteral("new note"));
    }

    // Editing checks the address too: only the runtime's verdict reads as an
    // invalid address, and the contact stays as it was either way.
    void editRefusedWithoutVerdict_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("warning");
        // A successful reply with valid false is a real verdict and gives the invalid-address
        // text; the failures get the could-not-check text.
        QTest::newRow("invalid verdict") << Fault::raw({{"ok", true}, {"result", QJsonObject{{"valid", false}}}})
                                         << "Invalid Velmora address.";
        QTest::newRow("runtime failure") << Fault::failure("runtime down")
                                         << "The address could not be checked: runtime down";
        QTest::newRow("failure without a reason")
            << Fault::failure("") << "The address could not be checked: Wallet backend operation failed.";
    }
    void editRefusedWithoutVerdict()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, warning);
        openStore();
        addContact(QStringLiteral("Alice"), kAlice, QStringLiteral("old note"));
        AddressBookWidget widget(engine.get(), nullptr);
        widget.refreshContacts();
        table(widget)->selectRow(0);
        fixture->knobs.plan(QStringLiteral("validate_address"), fault);
        FakePrompts prompts;
        prompts.answer(PromptKind::Warning);

        // The address is irrelevant here since the edit dialog's address field is read-only.
        driveDialog(DialogInput{true, "Alice B", QString(), "new note"}, [&widget] {
            QTest::mouseClick(button(widget, "editButton"), Qt::LeftButton);
        });

        QCOMPARE(prompts.pending(), 0);
        QCOMPARE(prompts.shown().last().title, QStringLiteral("Error"));
        QCOMPARE(prompts.shown().last().text, warning);
        // Whatever the fault, the label and note stay as stored.
        QCOMPARE(storedLabels(), QStringList{"Alice"});
        QCOMPARE(engine->listContacts(kAlice).first().note, QStringLiteral("old note"));
    }

    void deleteContact_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("goneBefore"); // removed behind the table's back
        QTest::addColumn<QStringList>("rows");

        // Answers are passed as ints so QMessageBox values fit a QTest column.
        QTest::newRow("yes") << int(QMessageBox::Yes) << false << QStringList{kAlice};
        QTest::newRow("no") << int(QMessageBox::No) << false << QStringList{kAlice, kBob};
        // Bob is already removed with signals blocked, so the Yes leads to a failed delete and his
        // stale row stays.
        QTest::newRow("already gone") << int(QMessageBox::Yes) << true << QStringList{kAlice, kBob};
    }
    void deleteContact()
    {
        QFETCH(int, answer);
        QFETCH(bool, goneBefore);
        QFETCH(QStringList, rows);

        openStore();
        addContact(QStringLiteral("Alice"), kAlice);
        addContact(QStringLiteral("Bob"), kBob);
        AddressBookWidget widget(engine.get(), nullptr);
        widget.refreshContacts();
        if (goneBefore) {
            // As in editContactDialog, blocked signals leave the stale row for Bob in the table.
            const QSignalBlocker quiet(engine.get());
            QVERIFY(engine->removeContact(kBob));
        }
        table(widget)->selectRow(1);

        FakePrompts prompts;
        prompts.answer(PromptKind::Question, answer);
        // A failed delete adds an error warning after the question.
        if (goneBefore)
            prompts.answer(PromptKind::Warning);
        QTest::mouseClick(button(widget, "deleteButton"), Qt::LeftButton);

        QCOMPARE(prompts.pending(), 0);
        QCOMPARE(prompts.shown().first().title, QStringLiteral("Delete Contact"));
        QCOMPARE(prompts.shown().first().text, QStringLiteral("Delete this contact?"));
        // Enter must not delete a contact.
        QCOMPARE(prompts.shown().first().defaultButton, QMessageBox::No);
        if (goneBefore) {
            QCOMPARE(prompts.shown().last().title, QStringLiteral("Error"));
            QCOMPARE(prompts.shown().last().text, QStringLiteral("Failed to delete contact"));
        }
        QCOMPARE(rowAddresses(widget), rows);
        // Bob is absent exactly when Yes was answered: deleted by the click, or already gone.
        QCOMPARE(engine->listContacts(kBob).isEmpty(), answer == QMessageBox::Yes);
    }

    // A change the book cannot write is not kept, and the box says why.
    void failedSaveShowsTheReason_data()
    {
        QTest::addColumn<bool>("adding");
        QTest::newRow("add") << true;
        QTest::newRow("delete") << false;
    }
    void failedSaveShowsTheReason()
    {
        QFETCH(bool, adding);
        openStore();
        addContact(QStringLiteral("Alice"), kAlice);
        AddressBookWidget widget(engine.get(), nullptr);
        widget.refreshContacts();
        // A folder holding the book's temporary name: every save fails.
        QVERIFY(QDir().mkpath(fixture->path(QStringLiteral("store/.address_book.json.tmp/x"))));
        // The reason names the book file by its absolute path, as the store reports it.
        const QString reason =
            QStringLiteral("Failed to save address book: Unable to open %1 for writing.")
                .arg(QFileInfo(fixture->path(QStringLiteral("store/address_book.json"))).absoluteFilePath());

        FakePrompts prompts;
        if (adding) {
            prompts.answer(PromptKind::Warning);
            driveDialog(DialogInput{true, "Carol", kCarol, ""}, [&widget] {
                QTest::mouseClick(button(widget, "addButton"), Qt::LeftButton);
            });
        } else {
            table(widget)->selectRow(0);
            // answer returns the prompts object, so answers queue in the order they will be asked:
            // the question first, then the warning.
            prompts.answer(PromptKind::Question, QMessageBox::Yes).answer(PromptKind::Warning);
            QTest::mouseClick(button(widget, "deleteButton"), Qt::LeftButton);
        }
        QCOMPARE(prompts.pending(), 0);
        QCOMPARE(prompts.shown().last().title, QStringLiteral("Error"));
        // The dialog's message and the store's reason are joined by a blank line.
        QCOMPARE(prompts.shown().last().text,
                 (adding ? QStringLiteral("Failed to save contact") : QStringLiteral("Failed to delete contact")) +
                     QStringLiteral("\n\n") + reason);
        QCOMPARE(storedLabels(), QStringList{"Alice"});
        // Neither the store nor the table changes when the write fails.
        QCOMPARE(rowAddresses(widget), QStringList{kAlice});
    }

    void importContacts_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("choice"); // 0 Merge, 1 Replace, 2 Cancel, -1 closed
        QTest::addColumn<QStringList>("labels");

        QTest::newRow("json, merge") << "in.json" << 0 << QStringList{"Alice", "Bob", "Carol", "Dave"};
        // Replace drops Alice; merge keeps her next to the imported contacts.
        QTest::newRow("json, replace") << "in.json" << 1 << QStringList{"Bob", "Carol", "Dave"};
        QTest::newRow("csv, merge") << "in.csv" << 0 << QStringList{"Alice", "Bob", "Carol", "Dave"};
        QTest::newRow("cancel") << "in.json" << 2 << QStringList{"Alice"};
        QTest::newRow("closed") << "in.json" << -1 << QStringList{"Alice"};
    }
    void importContacts()
    {
        QFETCH(QString, file);
        QFETCH(int, choice);
        QFETCH(QStringList, labels);

        openStore();
        addContact(QStringLiteral("Alice"), kAlice);
        const QString dave = QStringLiteral("velm1mua7lqpzry9x8gf2t");
        // Three good contacts and one the runtime rejects.
        if (file.endsWith(QLatin1String(".csv"))) {
            // The CSV has a header row; Carol's note contains a comma and is quoted, Bad has an
            // address the runtime rejects.
            TestFiles::writeBytes(
                fixture->path(file),
                QStringLiteral("label,address,note,created_at\nBob,%1,,\nCarol,%2,\"a, b\",\n"
                               "Dave,%3,,\nBad,velm1BAD,,\n")
                    .arg(kBob, kCarol, dave)
                    .toUtf8());
        } else {
            // The JSON file uses the "version" 2 object with a "contacts" array, the same layout
            // the export writes.
            const QJsonArray contacts{QJsonObject{{"label", "Bob"}, {"address", kBob}},
                                      QJsonObject{{"label", "Carol"}, {"address", kCarol}, {"note", "a, b"}},
                                      QJsonObject{{"label", "Dave"}, {"address", dave}},
                                      QJsonObject{{"label", "Bad"}, {"address", "velm1BAD"}}};
            TestFiles::writeBytes(
                fixture->path(file),
                QJsonDocument(QJsonObject{{"version", 2}, {"contacts", contacts}}).toJson());
        }
        AddressBookWidget widget(engine.get(), nullptr);
        widget.refreshContacts();
        // The filter is set before the import so the test can check it survives the rebuild.
        search(widget)->setText(QStringLiteral("CAR")); // the refresh after the import keeps the filter

        FakePrompts prompts;
        // The open-file prompt gets the file's path and the question gets the button index from
        // the data row.
        prompts.answer(PromptKind::OpenFile, fixture->path(file)).answer(PromptKind::Question, choice);
        const bool imports = choice == 0 || choice == 1;
        if (imports)
            prompts.answer(PromptKind::Information);
        QTest::mouseClick(button(widget, "importButton"), Qt::LeftButton);

        QCOMPARE(prompts.pending(), 0);
        QCOMPARE(prompts.shown().at(0).title, QStringLiteral("Import Contacts"));
        // For a file prompt the recorded text is the start folder and the informative text is the
        // filter string.
        QCOMPARE(prompts.shown().at(0).text, QDir::homePath());
        QCOMPARE(prompts.shown().at(0).informativeText, QStringLiteral("Contacts (*.json *.csv)"));
        const FakePrompts::Shown box = prompts.shown().at(1);
        QCOMPARE(box.title, QStringLiteral("Import Contacts"));
        QCOMPARE(box.text, QStringLiteral("Import the selected contacts file into the local address book."));
        QCOMPARE(box.informativeText,
                 QStringLiteral("Choose Merge to keep existing contacts, or Replace to overwrite the local address book."));
        // The two custom buttons are recorded by text and the standard Cancel button as "<standard
        // N>" with its enum value.
        QCOMPARE(box.buttons,
                 (QStringList{"Merge", "Replace", QStringLiteral("<standard %1>").arg(int(QMessageBox::Cancel))}));
        if (imports) {
            QCOMPARE(prompts.shown().last().kind, PromptKind::Information);
            QCOMPARE(prompts.shown().last().title, QStringLiteral("Contacts Imported"));
            // Bob, Carol and Dave are imported and Bad is skipped, in both formats and both modes.
            QCOMPARE(prompts.shown().last().text, QStringLiteral("Imported 3 contact(s); skipped 1."));
        } else {
            QVERIFY(fixture->knobs.callsOf(QStringLiteral("validate_address")).size() <=
                    1); // Alice's own addition
        }
        QStringList stored = storedLabels();
        // Sorted because the store's order after an import is not what is being checked.
        stored.sort();
        QCOMPARE(stored, labels);
        // Rebuilt under the search text, which only Carol matches.
        QStringList shown;
        for (int row = 0; row < table(widget)->rowCount(); ++row)
            shown << cell(widget, row, LabelColumn);
        // Without an import nothing is rebuilt, and Alice does not match "CAR" anyway, so the
        // table is empty in both cases.
        QCOMPARE(shown, imports ? QStringList{"Carol"} : QStringList{});
    }

    void importFailures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::addColumn<QString>("error");

        QTest::newRow("not json") << "bad.json" << QByteArray("{ nope") << "Invalid JSON: ";
        // An empty expected prefix accepts any non-empty text, so this row only checks that some
        // reason is shown.
        QTest::newRow("wrong shape") << "bad.json" << QByteArray("\"text\"") << "";
        // Empty content writes no file, so the open itself fails.
        QTest::newRow("missing file") << "gone.json" << QByteArray() << "Unable to open ";
    }
    void importFailures()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QString, error);

        openStore();
        addContact(QStringLiteral("Alice"), kAlice);
        // The book's bytes are saved before the import so an untouched file can be proved byte for
        // byte.
        const QByteArray bookBefore =
            TestFiles::readBytes(fixture->path(QStringLiteral("store/address_book.json")));
        if (!content.isEmpty())
            TestFiles::writeBytes(fixture->path(file), content);
        AddressBookWidget widget(engine.get(), nullptr);
        widget.refreshContacts();

        FakePrompts prompts;
        // Replace is chosen on purpose: a failed replace must not empty the book.
        prompts.answer(PromptKind::OpenFile, fixture->path(file))
            .answer(PromptKind::Question, 1)
            .answer(PromptKind::Warning);
        QTest::mouseClick(button(widget, "importButton"), Qt::LeftButton);

        QCOMPARE(prompts.pending(), 0);
        const FakePrompts::Shown shown = prompts.shown().last();
        QCOMPARE(shown.kind, PromptKind::Warning);
        QCOMPARE(shown.title, QStringLiteral("Import Failed"));
        QVERIFY2(!shown.text.isEmpty() && shown.text.startsWith(error), qPrintable(shown.text));
        // The warning shows the store's own error rather than a generic line.
        QVERIFY(shown.text != QStringLiteral("Failed to import contacts.")); // the book's own text is shown
        // Replace mode refused: the book is as it was.
        QCOMPARE(storedLabels(), QStringList{"Alice"});
        QCOMPARE(TestFiles::readBytes(fixture->path(QStringLiteral("store/address_book.json"))), bookBefore);
        QCOMPARE(rowAddresses(widget), QStringList{kAlice});
    }

    void exportContacts_data()
    {
        QTest::addColumn<QString>("chosen");  // relative to the work folder; empty: cancelled
        QTest::addColumn<QString>("written"); // the file expected
        QTest::addColumn<QString>("format");  // "json", "csv" or "none"

        QTest::newRow("no suffix gets .json") << "out/contacts" << "out/contacts.json" << "json";
        QTest::newRow("json") << "out/contacts.json" << "out/contacts.json" << "json";
        QTest::newRow("csv") << "out/contacts.csv" << "out/contacts.csv" << "csv";
        QTest::newRow("CSV in capitals") << "out/contacts.CSV" << "out/contacts.CSV" << "csv";
        QTest::newRow("other suffix writes json") << "out/contacts.txt" << "out/contacts.txt" << "json";
        QTest::newRow("cancelled") << QString() << QString() << "none";
    }
    void exportContacts()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        QFETCH(QString, format);

        openStore();
        addContact(QStringLiteral("Alice"), kAlice, QStringLiteral("two\nlines"));
        addContact(QStringLiteral("Bob, Jr"), kBob);
        AddressBookWidget widget(engine.get(), nullptr);

        FakePrompts prompts;
        // An empty path is the file dialog's cancel answer.
        prompts.answer(PromptKind::SaveFile, chosen.isEmpty() ? QString() : fixture->path(chosen));
        if (!chosen.isEmpty())
            prompts.answer(PromptKind::Information);
        QTest::mouseClick(button(widget, "exportButton"), Qt::LeftButton);

        QCOMPARE(prompts.pending(), 0);
        QCOMPARE(prompts.shown().first().title, QStringLiteral("Export Contacts"));
        // The save prompt starts at a default file name in the home folder.
        QCOMPARE(prompts.shown().first().text, QDir::home().filePath(QStringLiteral("velmora-address-book.json")));
        QCOMPARE(prompts.shown().first().informativeText, QStringLiteral("JSON Files (*.json);;CSV Files (*.csv)"));
        if (format == QLatin1String("none")) {
            QCOMPARE(prompts.shown().size(), 1);
            QVERIFY(!QFileInfo::exists(fixture->path(QStringLiteral("out"))));
            return;
        }
        QCOMPARE(prompts.shown().last().title, QStringLiteral("Contacts Exported"));
        QCOMPARE(prompts.shown().last().text, QStringLiteral("Exported 2 contact(s)."));
        // When ".json" is added to a bare name, nothing is written under the bare name.
        if (chosen != written)
            QVERIFY(!QFileInfo::exists(fixture->path(chosen)));
        const QByteArray bytes = TestFiles::readBytes(fixture->path(written));
        if (format == QLatin1String("csv")) {
            // Detection of CSV ignores case, as the ".CSV" row shows; any other suffix writes
            // JSON.
            QVERIFY2(bytes.startsWith("label,address,note,created_at"), bytes.constData());
        } else {
            const QJsonObject root = QJsonDocument::fromJson(bytes).object();
            QCOMPARE(root.value("version").toInt(), 2);
            QCOMPARE(root.value("contacts").toArray().size(), 2);
        }
        // Whatever the format, the file reads back whole.
        QList<Contact> back;
        // readContactsFile reads either format and reports success as a bool, so the check covers
        // both exports.
        QVERIFY(AddressBook::readContactsFile(fixture->path(written), back));
        QCOMPARE(back.size(), 2);
        // The newline in Alice's note and the comma in Bob's label both survive the round trip.
        QCOMPARE(back.first().note, QStringLiteral("two\nlines"));
        QCOMPARE(back.last().label, QStringLiteral("Bob, Jr"));
    }

    void exportFailure()
    {
        openStore();
        addContact(QStringLiteral("Alice"), kAlice);
        AddressBookWidget widget(engine.get(), nullptr);
        // A plain file named "blocker" makes "blocker/contacts.json" impossible to create.
        TestFiles::writeBytes(fixture->path(QStringLiteral("blocker")), "a file, not a folder");

        FakePrompts prompts;
        prompts.answer(PromptKind::SaveFile, fixture->path(QStringLiteral("blocker/contacts.json")))
            .answer(PromptKind::Warning);
        QTest::mouseClick(button(widget, "exportButton"), Qt::LeftButton);

        QCOMPARE(prompts.pending(), 0);
        QCOMPARE(prompts.shown().last().kind, PromptKind::Warning);
        QCOMPARE(prompts.shown().last().title, QStringLiteral("Export Failed"));
        // Only the start of the error text is fixed; the rest names the path.
        QVERIFY2(prompts.shown().last().text.startsWith(QStringLiteral("Unable to ")), qPrintable(prompts.shown().last().text));
        // The failed export leaves the blocking file's bytes as they were.
        QCOMPARE(TestFiles::readBytes(fixture->path(QStringLiteral("blocker"))),
                 QByteArray("a file, not a folder"));
    }

    void withoutAnEngine()
    {
        // With no engine the widget must not crash or prompt: the table stays empty and the
        // buttons do nothing.
        AddressBookWidget widget(nullptr, nullptr);
        FakePrompts prompts; // nothing may be asked
        widget.refreshContacts();
        QCOMPARE(table(widget)->rowCount(), 0);
        QTest::mouseClick(button(widget, "addButton"), Qt::LeftButton);
        QTest::mouseClick(button(widget, "importButton"), Qt::LeftButton);
        QTest::mouseClick(button(widget, "exportButton"), Qt::LeftButton);
        // Any prompt would have been recorded here, so an empty list proves the three buttons
        // asked nothing.
        QVERIFY(prompts.shown().isEmpty());
    }
};

// The class is declared in this .cpp file, so its moc output is included right after.
VELMORA_TEST_MAIN(AddressBookWidgetTest)
#include "AddressBookWidgetTest.moc"
