#pragma once

#include "wallet/Contact.h"

#include <QString>
#include <QWidget>

class QLineEdit;
class QPushButton;
class QTableWidget;
class WalletEngine;

// The "Address Book" tab: the contacts matching the search text, marked when
// an address is one of the wallet's own, with add, edit, delete, copy and
// contact-file import and export. Each row's first cell carries the contact's
// full address, the book's key.
class AddressBookWidget : public QWidget
{
    Q_OBJECT

public:
    AddressBookWidget(WalletEngine* engine, QWidget* parent);

public Q_SLOTS:
    void refreshContacts();

Q_SIGNALS:
    void contactSelected(QString address);

private Q_SLOTS:
    void onAddClicked();
    void onEditClicked();
    void onDeleteClicked();
    void onCopyAddressClicked();
    void onImportClicked();
    void onExportClicked();
    void onSearchTextChanged(QString text);
    void onTableSelectionChanged();
    void onTableDoubleClicked(int row, int column);
    void handleContactAdded(Contact contact);
    void handleContactUpdated(Contact contact);
    void handleContactRemoved(QString address);

private:
    void setupUi();
    void updateContactRow(int row, const Contact& contact);
    QString formatAddress(const QString& address) const;
    bool isOwnAddress(const QString& address) const;
    int findContactRow(const QString& address) const;
    QString selectedContactAddress() const;
    void showAddEditDialog(const QString& address);
    QString withReason(const QString& text) const;

    WalletEngine* engine = nullptr;
    QTableWidget* contactsTable = nullptr;
    QLineEdit* searchEdit = nullptr;
    QPushButton* addButton = nullptr;
    QPushButton* editButton = nullptr;
    QPushButton* deleteButton = nullptr;
    QPushButton* copyAddressButton = nullptr;
    QPushButton* importButton = nullptr;
    QPushButton* exportButton = nullptr;
};
