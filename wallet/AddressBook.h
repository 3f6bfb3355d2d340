#pragma once

#include "wallet/Contact.h"

#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// The user's contacts, held in memory in insertion order and written whole to
// their file after every change. The same reader and writer serve contact
// files the user imports and exports (JSON, or CSV by the ".csv" suffix).
class AddressBook : public QObject
{
    Q_OBJECT
public:
    struct ImportResult
    {
        bool success = false;
        int imported = 0;
        int skipped = 0;
        QString error;
    };

    struct ExportResult
    {
        bool success = false;
        int count = 0;
        QString error;
    };

    // Decides on an import whether an address may enter the book. It is given
    // the trimmed address; an empty validator means the book's own check.
    using AddressValidator = std::function<bool(const QString& address)>;

    explicit AddressBook(QObject* parent = nullptr);

    bool load(const QString& path);
    bool save(const QString& path);

    bool addContact(const QString& label, const QString& address, const QString& note);
    bool updateContact(const QString& address, const QString& label, const QString& note);
    bool removeContact(const QString& address);
    Contact getContact(const QString& address) const;
    QList<Contact> listContacts(const QString& filter = QString()) const;

    // Prefix, length and alphabet only; the backend's check is the real one.
    bool validateAddress(const QString& address) const;

    // replace = true empties the book first; false merges after the existing
    // contacts.
    ImportResult importFromFile(const QString& path, bool replace, const AddressValidator& validator = {});
    bool replaceAllContacts(const QList<Contact>& list);
    ExportResult exportToFile(const QString& path) const;

    static bool readContactsFile(const QString& path, QList<Contact>& contacts, QString* error = nullptr);
    // Who may read a contacts file once it is written. The book's own file
    // holds the user's contacts and notes and is the owner's alone, in a
    // folder made 0700 when missing; an export is the user's to share and
    // keeps the replaced file's mode (else 0666 less the umask).
    enum class FileAccess { OwnerOnly, LikeReplaced };
    static bool writeContactsFile(const QString& path, const QList<Contact>& contacts,
                                  QString* error = nullptr, FileAccess access = FileAccess::OwnerOnly);
    static QStringList parseCsvRow(const QString& line);
    static QString csvField(const QString& text);
    static QList<Contact> contactsFromJsonArray(const QJsonArray& array);

    // Why the last save failed, also inside an add, update or remove; empty
    // when the last one succeeded or was refused for its arguments.
    QString errorString() const { return lastErrorText; }

Q_SIGNALS:
    void contactAdded(const Contact& contact);
    void contactUpdated(const Contact& contact);
    void contactRemoved(const QString& address);
    // A change could not be written to the book's file and was undone.
    void error(const QString& message);

private:
    // Writes the book to filePath when one is set. On failure the list goes
    // back to `previous`, the reason is kept and emitted, and false returned.
    bool persist(const QList<Contact>& previous);
    // Copies a book file that failed to load aside before it is overwritten.
    bool keepUnreadableFile(const QString& path);

    QList<Contact> contacts;
    QString filePath;
    QString lastErrorText;
    // Absolute path of the last file that failed to load, until it has been
    // copied aside or a later load succeeds.
    QString unreadablePath;
};
