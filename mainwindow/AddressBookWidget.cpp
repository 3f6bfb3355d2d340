/*
 * Shows the wallet's contacts in a table filtered by the search box and carries out add, edit,
 * delete, copy, import and export through the WalletEngine. refreshContacts rebuilds every row
 * from the engine's list, while the contact signals patch single rows, found by the full address
 * each row keeps in its label cell's user data. Account signals trigger a full rebuild, since the
 * Type column depends on the account list. Add, edit and delete do not touch the table themselves;
 * import rebuilds it after a successful run.
 */
#include "mainwindow/AddressBookWidget.h"

#include "ui/Prompts.h"
#include "wallet/WalletEngine.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The order here must match the header labels set in setupUi; ColumnCount is the number of
// columns, four.
enum Column { LabelColumn = 0, AddressColumn, TypeColumn, NoteColumn, ColumnCount };

// Every cell is built here, so no cell is editable in place even apart from the table's
// NoEditTriggers; a null tooltip leaves the item without one, while an empty but non-null one is
// still set.
QTableWidgetItem* readOnlyItem(const QString& text, const QString& toolTip = QString())
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    if (!toolTip.isNull())
        item->setToolTip(toolTip);
    return item;
}

// Notes over 50 characters are cut to 47 plus "...", so a 51-character note shows as 50
// characters; a note of exactly 50 stays whole. The full note stays in the cell's tooltip.
QString shortNote(const QString& note)
{
    return note.size() > 50 ? note.left(47) + QStringLiteral("...") : note;
}

} // namespace

AddressBookWidget::AddressBookWidget(WalletEngine* walletEngine, QWidget* parent)
    : QWidget(parent)
    , engine(walletEngine)
{
    // The table starts empty; it fills only when refreshContacts runs or a contact signal arrives.
    setupUi();
    // Without an engine the widget is built but never filled or updated. Account changes rebuild
    // the whole table because each row's Type depends on whether its address belongs to one of the
    // accounts.
    if (engine) {
        connect(engine, &WalletEngine::contactAdded, this, &AddressBookWidget::handleContactAdded);
        connect(engine, &WalletEngine::contactUpdated, this, &AddressBookWidget::handleContactUpdated);
        connect(engine, &WalletEngine::contactRemoved, this, &AddressBookWidget::handleContactRemoved);
        connect(engine, &WalletEngine::accountAdded, this, &AddressBookWidget::refreshContacts);
        connect(engine, &WalletEngine::accountUpdated, this, &AddressBookWidget::refreshContacts);
        connect(engine, &WalletEngine::accountRemoved, this, &AddressBookWidget::refreshContacts);
    }
}

void AddressBookWidget::setupUi()
{
    auto* layout = new QVBoxLayout(this);

    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(new QLabel(tr("Search:"), this));
    searchEdit = new QLineEdit(this);
    searchEdit->setObjectName(QStringLiteral("searchEdit"));
    searchEdit->setPlaceholderText(tr("Filter by label or address..."));
    searchRow->addWidget(searchEdit);
    layout->addLayout(searchRow);
    // Every keystroke rebuilds the table from the engine's filtered list.
    connect(searchEdit, &QLineEdit::textChanged, this, &AddressBookWidget::onSearchTextChanged);

    contactsTable = new QTableWidget(0, ColumnCount, this);
    contactsTable->setObjectName(QStringLiteral("contactsTable"));
    contactsTable->setHorizontalHeaderLabels({tr("Label"), tr("Address"), tr("Type"), tr("Note")});
    contactsTable->horizontalHeader()->setStretchLastSection(true);
    contactsTable->horizontalHeader()->setSectionResizeMode(AddressColumn, QHeaderView::Stretch);
    contactsTable->horizontalHeader()->setSectionResizeMode(TypeColumn, QHeaderView::ResizeToContents);
    contactsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    contactsTable->setSelectionMode(QAbstractItemView::SingleSelection);
    contactsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    contactsTable->setContextMenuPolicy(Qt::NoContextMenu);
    // doubleClicked hands over a model index; the lambda unpacks it for the row and column slot.
    connect(contactsTable, &QTableWidget::doubleClicked, this,
            [this](const QModelIndex& index) { onTableDoubleClicked(index.row(), index.column()); });
    connect(contactsTable, &QTableWidget::itemSelectionChanged, this, &AddressBookWidget::onTableSelectionChanged);
    layout->addWidget(contactsTable);

    auto* buttons = new QHBoxLayout;
    auto makeButton = [this, buttons](const QString& text, const char* name) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(QLatin1String(name));
        buttons->addWidget(button);
        return button;
    };
    addButton = makeButton(tr("Add Contact"), "addButton");
    editButton = makeButton(tr("Edit"), "editButton");
    deleteButton = makeButton(tr("Delete"), "deleteButton");
    copyAddressButton = makeButton(tr("Copy Address"), "copyAddressButton");
    importButton = makeButton(tr("Import"), "importButton");
    exportButton = makeButton(tr("Export"), "exportButton");
    buttons->addStretch();
    layout->addLayout(buttons);
    // Nothing is selected yet; onTableSelectionChanged turns these three on and off from then on,
    // while the other buttons stay enabled.
    editButton->setEnabled(false);
    deleteButton->setEnabled(false);
    copyAddressButton->setEnabled(false);
    connect(addButton, &QPushButton::clicked, this, &AddressBookWidget::onAddClicked);
    connect(editButton, &QPushButton::clicked, this, &AddressBookWidget::onEditClicked);
    connect(deleteButton, &QPushButton::clicked, this, &AddressBookWidget::onDeleteClicked);
    connect(copyAddressButton, &QPushButton::clicked, this, &AddressBookWidget::onCopyAddressClicked);
    connect(importButton, &QPushButton::clicked, this, &AddressBookWidget::onImportClicked);
    connect(exportButton, &QPushButton::clicked, this, &AddressBookWidget::onExportClicked);
}

void AddressBookWidget::refreshContacts()
{
    // Clearing first means a missing engine leaves an empty table rather than stale rows.
    contactsTable->setRowCount(0);
    if (!engine)
        return;
    // The engine does the filtering by the search text, and rows follow the order it returns.
    const QList<Contact> contacts = engine->listContacts(searchEdit->text());
    for (const Contact& contact : contacts) {
        const int row = contactsTable->rowCount();
        contactsTable->insertRow(row);
        updateContactRow(row, contact);
    }
}

// Replaces all four cells of the row, so it serves both new and changed rows. The label cell
// carries the full address under Qt::UserRole, the key that findContactRow and
// selectedContactAddress read back.
void AddressBookWidget::updateContactRow(int row, const Contact& contact)
{
    auto* first = readOnlyItem(contact.label, contact.label);
    first->setData(Qt::UserRole, contact.address);
    contactsTable->setItem(row, LabelColumn, first);
    contactsTable->setItem(row, AddressColumn, readOnlyItem(formatAddress(contact.address), contact.address));
    // isOwnAddress asks the engine for every account on each call, so a rebuild lists the accounts
    // once per contact.
    contactsTable->setItem(row, TypeColumn,
                           readOnlyItem(isOwnAddress(contact.address) ? tr("Own Address") : tr("Contact")));
    contactsTable->setItem(row, NoteColumn, readOnlyItem(shortNote(contact.note), contact.note));
}

// Addresses of up to 20 characters show whole; longer ones keep the first 12 and last 8 around
// "...", so a 40-character address shows as 23 characters. The full address is the cell's tooltip.
QString AddressBookWidget::formatAddress(const QString& address) const
{
    if (address.size() <= 20)
        return address;
    return address.left(12) + QStringLiteral("...") + address.right(8);
}

// An exact, case-sensitive match against each account's address; false without an engine.
bool AddressBookWidget::isOwnAddress(const QString& address) const
{
    if (!engine)
        return false;
    const QList<WalletAccount> accounts = engine->listAccounts();
    for (const WalletAccount& account : accounts) {
        if (account.address == address)
            return true;
    }
    return false;
}

// A linear scan that returns the first row whose key matches, or -1; rows whose label cell is
// missing are skipped.
int AddressBookWidget::findContactRow(const QString& address) const
{
    for (int row = 0; row < contactsTable->rowCount(); ++row) {
        const QTableWidgetItem* first = contactsTable->item(row, LabelColumn);
        if (first && first->data(Qt::UserRole).toString() == address)
            return row;
    }
    return -1;
}

// Selection is single and by rows, so any selected item names the row; the address is read from
// that row's label cell, and an empty string means nothing is selected.
QString AddressBookWidget::selectedContactAddress() const
{
    const QList<QTableWidgetItem*> selected = contactsTable->selectedItems();
    if (selected.isEmpty())
        return QString();
    const QTableWidgetItem* first = contactsTable->item(selected.first()->row(), LabelColumn);
    return first ? first->data(Qt::UserRole).toString() : QString();
}

// ---------------------------------------------------------------------------
// Engine signals

void AddressBookWidget::handleContactAdded(Contact contact)
{
    // The new contact is appended as the last row without being checked against the search text;
    // the next refresh puts rows back in the engine's order and filter.
    const int row = contactsTable->rowCount();
    contactsTable->insertRow(row);
    updateContactRow(row, contact);
}

void AddressBookWidget::handleContactUpdated(Contact contact)
{
    // A contact not shown, for example one filtered out by the search, is ignored.
    const int row = findContactRow(contact.address);
    if (row >= 0)
        updateContactRow(row, contact);
}

void AddressBookWidget::handleContactRemoved(QString address)
{
    // A row not shown is left alone, as findContactRow then returns -1.
    const int row = findContactRow(address);
    if (row >= 0)
        contactsTable->removeRow(row);
}

// ---------------------------------------------------------------------------
// Selection and simple actions

void AddressBookWidget::onSearchTextChanged(QString text)
{
    // refreshContacts reads the text from the edit again.
    Q_UNUSED(text);
    refreshContacts();
}

void AddressBookWidget::onTableSelectionChanged()
{
    // contactSelected fires only when a row is selected, not when the selection is cleared.
    const bool selected = !contactsTable->selectedItems().isEmpty();
    editButton->setEnabled(selected);
    deleteButton->setEnabled(selected);
    copyAddressButton->setEnabled(selected);
    if (selected)
        Q_EMIT contactSelected(selectedContactAddress());
}

void AddressBookWidget::onAddClicked()
{
    // An empty address is what tells showAddEditDialog to add rather than edit.
    showAddEditDialog(QString());
}

void AddressBookWidget::onEditClicked()
{
    const QString address = selectedContactAddress();
    if (!address.isEmpty())
        showAddEditDialog(address);
}

void AddressBookWidget::onTableDoubleClicked(int row, int column)
{
    // The clicked position is ignored; the edit works on the current selection.
    Q_UNUSED(row);
    Q_UNUSED(column);
    onEditClicked();
}

void AddressBookWidget::onDeleteClicked()
{
    const QString address = selectedContactAddress();
    if (address.isEmpty())
        return;
    // No is the default button, so pressing Enter alone does not delete.
    const QMessageBox::StandardButton answer =
        Prompts::instance().message(PromptKind::Question, this, tr("Delete Contact"), tr("Delete this contact?"),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // Only a failure is reported; a successful delete shows no message.
    if (!engine->removeContact(address))
        Prompts::warning(this, tr("Error"), withReason(tr("Failed to delete contact")));
}

// A failed change says why (a read-only folder, a full disk), so the user
// knows the contact was not kept.
QString AddressBookWidget::withReason(const QString& text) const
{
    // A reason of only whitespace counts as none; otherwise it follows the message after a blank
    // line, so "Failed to save contact" is followed by an empty line and then the engine's text.
    const QString reason = engine->lastErrorText().trimmed();
    return reason.isEmpty() ? text : text + QStringLiteral("\n\n") + reason;
}

void AddressBookWidget::onCopyAddressClicked()
{
    const QString address = selectedContactAddress();
    // Copies the full address from the row's key, not the shortened form shown in the table.
    if (!address.isEmpty())
        QApplication::clipboard()->setText(address);
}

// ---------------------------------------------------------------------------
// Add and edit

void AddressBookWidget::showAddEditDialog(const QString& address)
{
    if (!engine)
        return;
    // An empty address means a new contact; any other address opens that contact for editing.
    const bool editing = !address.isEmpty();

    // The dialog lives on the stack and owns every widget created with it as parent, so they are
    // all destroyed when this method returns.
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("contactDialog"));
    dialog.setWindowTitle(editing ? tr("Edit Contact") : tr("Add Contact"));
    dialog.setMinimumWidth(400);
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    auto* labelEdit = new QLineEdit(&dialog);
    labelEdit->setObjectName(QStringLiteral("labelEdit"));
    auto* addressEdit = new QLineEdit(&dialog);
    addressEdit->setObjectName(QStringLiteral("addressEdit"));
    auto* noteEdit = new QPlainTextEdit(&dialog);
    noteEdit->setObjectName(QStringLiteral("noteEdit"));
    noteEdit->setMaximumHeight(80);
    form->addRow(tr("Label:"), labelEdit);
    form->addRow(tr("Address:"), addressEdit);
    form->addRow(tr("Note:"), noteEdit);
    layout->addLayout(form);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(box);
    connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    if (editing) {
        // A contact gone from the book since the table was built leaves the
        // fields empty but keeps the address it was opened for, so a save
        // can only ever touch that address.
        addressEdit->setText(address);
        // The lookup uses the unfiltered list, so a search text cannot hide the contact being
        // edited.
        const QList<Contact> all = engine->listContacts(QString());
        for (const Contact& contact : all) {
            if (contact.address == address) {
                labelEdit->setText(contact.label);
                noteEdit->setPlainText(contact.note);
                break;
            }
        }
        // The address is the book's key, so an edit cannot change it.
        addressEdit->setReadOnly(true);
    }

    // All checks run after the dialog has closed, so a refused entry means reopening it and typing
    // again.
    if (dialog.exec() != QDialog::Accepted)
        return;

    const QString label = labelEdit->text().trimmed();
    // An edit saves under the address it was opened for.
    const QString entered = editing ? address.trimmed() : addressEdit->text().trimmed();
    const QString note = noteEdit->toPlainText().trimmed();
    if (label.isEmpty()) {
        Prompts::warning(this, tr("Error"), tr("Label cannot be empty"));
        return;
    }
    if (entered.isEmpty()) {
        Prompts::warning(this, tr("Error"), tr("Address cannot be empty"));
        return;
    }
    QString checkFailure;
    // validateAddress fills checkFailure with its reason, which contactAddressRefusal turns into
    // the message shown.
    if (!engine->validateAddress(entered, &checkFailure)) {
        Prompts::warning(this, tr("Error"), WalletEngine::contactAddressRefusal(checkFailure));
        return;
    }
    // Label, address and note are trimmed, and the address is saved in the same trimmed form that
    // was validated.
    const bool saved = editing ? engine->updateContact(entered, label, note) : engine->addContact(label, entered, note);
    if (!saved)
        Prompts::warning(this, tr("Error"), withReason(tr("Failed to save contact")));
}

// ---------------------------------------------------------------------------
// Contact files

void AddressBookWidget::onImportClicked()
{
    if (!engine)
        return;
    const QString path = Prompts::instance().openFileName(this, tr("Import Contacts"), QDir::homePath(),
                                                          tr("Contacts (*.json *.csv)"));
    // An empty path means the file dialog was cancelled.
    if (path.isEmpty())
        return;
    enum { Merge = 0, Replace = 1 };
    const int choice = Prompts::instance().choice(
        PromptKind::Question, this, tr("Import Contacts"),
        tr("Import the selected contacts file into the local address book."),
        tr("Choose Merge to keep existing contacts, or Replace to overwrite the local address book."),
        {PromptButton{tr("Merge"), QMessageBox::AcceptRole},
         PromptButton{tr("Replace"), QMessageBox::DestructiveRole},
         PromptButton{QString(), QMessageBox::RejectRole, QMessageBox::Cancel}},
        Merge);
    // Any result other than Merge or Replace, such as the cancel button, leaves the book
    // untouched.
    if (choice != Merge && choice != Replace)
        return;
    // The second argument is true for Replace and false for Merge.
    const AddressBook::ImportResult result = engine->importContactsFile(path, choice == Replace);
    if (result.success) {
        // The table is rebuilt from the engine after a successful import.
        refreshContacts();
        Prompts::information(this, tr("Contacts Imported"),
                             tr("Imported %1 contact(s); skipped %2.").arg(result.imported).arg(result.skipped));
    } else {
        // The engine's error text is preferred, with a generic message when it is empty.
        Prompts::warning(this, tr("Import Failed"),
                         result.error.isEmpty() ? tr("Failed to import contacts.") : result.error);
    }
}

void AddressBookWidget::onExportClicked()
{
    if (!engine)
        return;
    QString path = Prompts::instance().saveFileName(
        this, tr("Export Contacts"), QDir::home().filePath(QStringLiteral("velmora-address-book.json")),
        tr("JSON Files (*.json);;CSV Files (*.csv)"));
    if (path.isEmpty())
        return;
    // A name with no suffix gets ".json", so "contacts" is saved as "contacts.json"; a name ending
    // in ".csv" keeps its suffix.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".json");
    const AddressBook::ExportResult result = engine->exportContactsFile(path);
    if (result.success)
        Prompts::information(this, tr("Contacts Exported"), tr("Exported %1 contact(s).").arg(result.count));
    else
        Prompts::warning(this, tr("Export Failed"),
                         result.error.isEmpty() ? tr("Failed to export contacts.") : result.error);
}
