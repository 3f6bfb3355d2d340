#include "wallet/AddressBook.h"

#include "wallet/AtomicFileWriter.h"
#include "wallet/PrivateDirectory.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

namespace {

const QString kCsvHeader = QStringLiteral("label,address,note,created_at");

bool isCsvPath(const QString& path)
{
    return QFileInfo(path).suffix().toLower() == QLatin1String("csv");
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

QString isoText(const QDateTime& time)
{
    return time.isValid() ? time.toUTC().toString(Qt::ISODate) : QString();
}

QDateTime parsedOrNow(const QString& text)
{
    const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    return time.isValid() ? time : QDateTime::currentDateTimeUtc();
}

// Whether a record goes on past the end of `line`, given whether it came
// into the line inside quotes. The quotes follow AddressBook::parseCsvRow: a
// doubled quote inside quotes is a literal, any other quote flips the state.
// Only a quote that opened a field, as its first character, carries on: that
// is how the writer keeps a multi-line note in one field. A quote opened
// anywhere else in a field ("27\" monitor") ends with its line.
bool recordGoesOn(const QString& line, bool cameInQuoted)
{
    const QChar quote(u'"');
    bool inQuotes = cameInQuoted;
    bool openedAField = cameInQuoted;
    bool atFieldStart = !cameInQuoted;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == quote) {
            if (inQuotes && i + 1 < line.size() && line.at(i + 1) == quote) {
                ++i;
            } else if (inQuotes) {
                inQuotes = false;
            } else {
                inQuotes = true;
                openedAField = atFieldStart;
            }
            atFieldStart = false;
        } else {
            atFieldStart = c == QLatin1Char(',') && !inQuotes;
        }
    }
    return inQuotes && openedAField;
}

// Splits CSV text into records. A line end inside a quoted field belongs to
// the field (as LF), so a multi-line note written by this book reads back
// whole. A quoted field still open at the end of the file was never closed:
// that stretch is read line by line, so one bad row cannot swallow every row
// after it.
QStringList csvRecords(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }

    QStringList records;
    qsizetype i = 0;
    while (i < lines.size()) {
        QString record = lines.at(i);
        bool open = recordGoesOn(record, false);
        qsizetype last = i;
        while (open && last + 1 < lines.size()) {
            ++last;
            record += QLatin1Char('\n');
            record += lines.at(last);
            open = recordGoesOn(lines.at(last), open);
        }
        if (open) {
            for (qsizetype k = i; k < lines.size(); ++k)
                records.append(lines.at(k));
            break;
        }
        records.append(record);
        i = last + 1;
    }
    return records;
}

QList<Contact> contactsFromCsv(const QString& text)
{
    QList<Contact> contacts;
    bool headerChecked = false;
    for (const QString& record : csvRecords(text)) {
        if (record.trimmed().isEmpty())
            continue;
        const QStringList fields = AddressBook::parseCsvRow(record);
        if (!headerChecked) {
            headerChecked = true;
            if (fields.size() > 2 && fields.at(0).compare(QLatin1String("label"), Qt::CaseInsensitive) == 0 &&
                fields.at(1).compare(QLatin1String("address"), Qt::CaseInsensitive) == 0)
                continue;
        }
        if (fields.size() < 2)
            continue;
        Contact contact;
        contact.label = fields.at(0).trimmed();
        contact.address = fields.at(1).trimmed();
        if (fields.size() > 2)
            contact.note = fields.at(2).trimmed();
        contact.createdAt = parsedOrNow(fields.size() > 3 ? fields.at(3).trimmed() : QString());
        contacts.append(contact);
    }
    return contacts;
}

QString csvText(const QList<Contact>& contacts)
{
    QString text = kCsvHeader + QLatin1Char('\n');
    for (const Contact& contact : contacts) {
        const QStringList fields{AddressBook::csvField(contact.label), AddressBook::csvField(contact.address),
                                 AddressBook::csvField(contact.note),
                                 AddressBook::csvField(isoText(contact.createdAt))};
        text += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return text;
}

QByteArray jsonBytes(const QList<Contact>& contacts)
{
    QJsonArray array;
    for (const Contact& contact : contacts)
        array.append(contact.toJson());
    QJsonObject root;
    root.insert(QStringLiteral("contacts"), array);
    root.insert(QStringLiteral("version"), 2);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Where a copy of an unreadable book goes: the stamp of the current UTC
// second, or with the milliseconds of a second clock reading when that name
// is taken.
QString unreadableCopyPath(const QFileInfo& book)
{
    const QString name = book.fileName();
    const QDir dir = book.absoluteDir();
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString first = dir.filePath(QStringLiteral("%1.corrupt.%2.bak").arg(name, stamp));
    if (!QFileInfo::exists(first))
        return first;
    const QString millis = QDateTime::currentDateTimeUtc().toString(QStringLiteral("zzz"));
    return dir.filePath(QStringLiteral("%1.corrupt.%2-%3.bak").arg(name, stamp, millis));
}

} // namespace

AddressBook::AddressBook(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<Contact>();
}

bool AddressBook::load(const QString& path)
{
    filePath = path;
    QList<Contact> read;
    QString error;
    if (!readContactsFile(path, read, &error)) {
        qWarning() << "Failed to load address book:" << error;
        // The list stays as it was, and the next save would put it over
        // contacts that may still be recoverable: remember the file.
        unreadablePath = QFileInfo(path).absoluteFilePath();
        return false;
    }
    contacts = read;
    unreadablePath.clear();
    return true;
}

bool AddressBook::keepUnreadableFile(const QString& path)
{
    const QFileInfo book(path);
    if (!book.exists() && !book.isSymLink()) {
        unreadablePath.clear(); // gone meanwhile: nothing left to lose
        return true;
    }
    const QString copy = unreadableCopyPath(book);
    QFile source(path);
    // The copy holds the same contacts as the book: the owner's alone.
    if (!source.copy(copy) || !QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        qWarning() << "Failed to save address book:"
                   << "could not copy the unreadable file" << path << "to" << copy << source.errorString();
        return false;
    }
    qWarning() << "Address book file could not be read; copied it to" << copy << "before overwriting it";
    unreadablePath.clear();
    return true;
}

bool AddressBook::save(const QString& path)
{
    lastErrorText.clear();
    if (!unreadablePath.isEmpty() && QFileInfo(path).absoluteFilePath() == unreadablePath &&
        !keepUnreadableFile(unreadablePath)) {
        lastErrorText = tr("Failed to save address book: the unreadable file %1 could not be copied aside.")
                            .arg(unreadablePath);
        return false;
    }
    QString error;
    if (!writeContactsFile(path, contacts, &error)) {
        qWarning() << "Failed to save address book:" << error;
        lastErrorText = tr("Failed to save address book: %1").arg(error);
        return false;
    }
    return true;
}

// A change that cannot reach the file is undone, so the book never shows
// contacts that would be gone at the next start.
bool AddressBook::persist(const QList<Contact>& previous)
{
    if (filePath.isEmpty() || save(filePath))
        return true;
    contacts = previous;
    const QString reason = lastErrorText;
    Q_EMIT error(reason);
    lastErrorText = reason;
    return false;
}

bool AddressBook::addContact(const QString& label, const QString& address, const QString& note)
{
    lastErrorText.clear();
    if (!validateAddress(address)) {
        qWarning() << "Invalid address:" << address;
        return false;
    }
    for (const Contact& existing : std::as_const(contacts)) {
        if (existing.address == address) {
            qWarning() << "Contact already exists:" << address;
            return false;
        }
    }
    const QList<Contact> previous = contacts;
    const Contact contact{label, address, note, QDateTime::currentDateTimeUtc()};
    contacts.append(contact);
    if (!persist(previous))
        return false;
    Q_EMIT contactAdded(contact);
    return true;
}

bool AddressBook::updateContact(const QString& address, const QString& label, const QString& note)
{
    lastErrorText.clear();
    // Copied before the loop takes references into the list: a copy made
    // after would share the buffer those references write to.
    const QList<Contact> previous = contacts;
    for (Contact& existing : contacts) {
        if (existing.address != address)
            continue;
        existing.label = label;
        existing.note = note;
        const Contact changed = existing; // a receiver may change the list
        if (!persist(previous))
            return false;
        Q_EMIT contactUpdated(changed);
        return true;
    }
    return false;
}

bool AddressBook::removeContact(const QString& address)
{
    lastErrorText.clear();
    for (qsizetype i = 0; i < contacts.size(); ++i) {
        if (contacts.at(i).address != address)
            continue;
        const QList<Contact> previous = contacts;
        contacts.removeAt(i);
        if (!persist(previous))
            return false;
        Q_EMIT contactRemoved(address);
        return true;
    }
    return false;
}

Contact AddressBook::getContact(const QString& address) const
{
    for (const Contact& contact : contacts) {
        if (contact.address == address)
            return contact;
    }
    return {};
}

QList<Contact> AddressBook::listContacts(const QString& filter) const
{
    if (filter.isEmpty())
        return contacts;
    QList<Contact> matches;
    for (const Contact& contact : contacts) {
        if (contact.label.contains(filter, Qt::CaseInsensitive) ||
            contact.address.contains(filter, Qt::CaseInsensitive) ||
            contact.note.contains(filter, Qt::CaseInsensitive))
            matches.append(contact);
    }
    return matches;
}

bool AddressBook::validateAddress(const QString& address) const
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("velm1[qpzry9x8gf2tvdw0s3jn54khce6mua7l]+")));
    const QString text = address.trimmed();
    if (!text.startsWith(QLatin1String("velm1")) || text.size() < 10 || text.size() > 128)
        return false;
    return pattern.match(text).hasMatch();
}

AddressBook::ImportResult AddressBook::importFromFile(const QString& path, bool replace,
                                                      const AddressValidator& validator)
{
    ImportResult result;
    // The reader takes a missing file for an empty book; as an import source
    // that would empty the book in replace mode.
    const QFileInfo source(path);
    if (!source.exists()) {
        result.error = tr("Unable to open %1 for reading.").arg(path);
        return result;
    }
    QList<Contact> incoming;
    if (!readContactsFile(path, incoming, &result.error))
        return result;

    QSet<QString> seen;
    QList<Contact> candidates;
    for (Contact contact : std::as_const(incoming)) {
        contact.label = contact.label.trimmed();
        contact.address = contact.address.trimmed();
        contact.note = contact.note.trimmed();
        if (contact.label.isEmpty() || contact.address.isEmpty() || seen.contains(contact.address)) {
            ++result.skipped;
            continue;
        }
        const bool valid = validator ? validator(contact.address) : validateAddress(contact.address);
        if (!valid) {
            ++result.skipped;
            continue;
        }
        if (!contact.createdAt.isValid())
            contact.createdAt = QDateTime::currentDateTimeUtc();
        seen.insert(contact.address);
        candidates.append(contact);
    }

    // A file that yields nothing usable is not a book to replace this one with.
    if (replace && candidates.isEmpty()) {
        result.skipped = 0;
        result.error = tr("No contacts found in %1.").arg(path);
        return result;
    }

    QList<Contact> base = replace ? QList<Contact>() : contacts;
    QSet<QString> present;
    for (const Contact& contact : std::as_const(base))
        present.insert(contact.address);
    for (const Contact& candidate : std::as_const(candidates)) {
        if (present.contains(candidate.address)) {
            ++result.skipped;
            continue;
        }
        base.append(candidate);
        present.insert(candidate.address);
        ++result.imported;
    }

    if (!replaceAllContacts(base)) {
        result.imported = 0;
        result.skipped = 0;
        result.error = tr("Failed to persist imported contacts.");
        return result;
    }
    result.success = true;
    return result;
}

bool AddressBook::replaceAllContacts(const QList<Contact>& list)
{
    const QList<Contact> previous = contacts;
    contacts = list;
    if (!filePath.isEmpty() && !save(filePath)) {
        contacts = previous;
        return false;
    }

    // Keyed by address in ascending order; a later duplicate stands for it.
    QMap<QString, Contact> before;
    for (const Contact& contact : previous)
        before.insert(contact.address, contact);
    QMap<QString, Contact> after;
    for (const Contact& contact : list)
        after.insert(contact.address, contact);

    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()))
            Q_EMIT contactRemoved(it.key());
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const auto old = before.constFind(it.key());
        if (old == before.cend())
            Q_EMIT contactAdded(it.value());
        else if (old->label != it->label || old->note != it->note)
            Q_EMIT contactUpdated(it.value());
    }
    return true;
}

AddressBook::ExportResult AddressBook::exportToFile(const QString& path) const
{
    ExportResult result;
    if (!writeContactsFile(path, contacts, &result.error, FileAccess::LikeReplaced))
        return result;
    result.success = true;
    result.count = static_cast<int>(contacts.size());
    return result;
}

bool AddressBook::readContactsFile(const QString& path, QList<Contact>& contacts, QString* error)
{
    contacts.clear();
    if (!QFileInfo::exists(path))
        return true; // a book that was never written is an empty book

    // Bytes, not text: text mode drops every CR, also the ones inside a JSON
    // string that the parser must refuse.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, tr("Unable to open %1 for reading.").arg(path));
        return false;
    }
    const QByteArray bytes = file.readAll();
    file.close();

    if (isCsvPath(path)) {
        contacts = contactsFromCsv(QString::fromUtf8(bytes));
        return true;
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        setError(error, tr("Invalid JSON: %1").arg(parseError.errorString()));
        return false;
    }
    if (document.isArray()) {
        contacts = contactsFromJsonArray(document.array());
        return true;
    }
    if (!document.isObject()) {
        setError(error, tr("Address book JSON must be an object or array."));
        return false;
    }
    const QJsonObject root = document.object();
    const QJsonValue list = root.value(QStringLiteral("contacts"));
    const QJsonValue entries = root.value(QStringLiteral("entries"));
    if (list.isArray()) {
        contacts = contactsFromJsonArray(list.toArray());
        return true;
    }
    if (entries.isArray()) {
        contacts = contactsFromJsonArray(entries.toArray());
        return true;
    }
    // Anything besides a version may be contacts in a layout this reader does
    // not know: reading it as an empty book would let the next save drop them.
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (it.key() != QLatin1String("version")) {
            setError(error, tr("Address book JSON has no \"contacts\" array."));
            return false;
        }
    }
    return true;
}

bool AddressBook::writeContactsFile(const QString& path, const QList<Contact>& contacts, QString* error,
                                    FileAccess access)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    const bool ownerOnly = access == FileAccess::OwnerOnly;
    if (!QDir(folder).exists() && !(ownerOnly ? PrivateDirectory::make(folder) : QDir().mkpath(folder))) {
        setError(error, tr("Unable to create %1.").arg(QDir(folder).absolutePath()));
        return false;
    }

    // Written beside the target and renamed over it, so a symbolic link
    // planted at the path is replaced rather than written through.
    const QString tempPath = QDir(folder).filePath(QLatin1Char('.') + info.fileName() + QStringLiteral(".tmp"));
    if (info.isDir()) {
        setError(error, tr("Unable to open %1 for writing.").arg(path));
        return false;
    }
    const QByteArray bytes = isCsvPath(path) ? csvText(contacts).toUtf8() : jsonBytes(contacts);
    const AtomicFileWriter::Result written =
        AtomicFileWriter::replace(info.absoluteFilePath(), tempPath, bytes, AtomicFileWriter::SyncFailure::Abort,
                                  ownerOnly ? AtomicFileWriter::Mode::OwnerOnly : AtomicFileWriter::Mode::LikeReplaced);
    if (written.ok)
        return true;
    switch (written.failedStep) {
    case AtomicFileWriter::Step::Create:
        setError(error, tr("Unable to open %1 for writing.").arg(path));
        break;
    case AtomicFileWriter::Step::Write:
        setError(error, tr("Failed to write %1.").arg(path));
        break;
    case AtomicFileWriter::Step::Sync:
    case AtomicFileWriter::Step::Close:
    case AtomicFileWriter::Step::Rename:
        setError(error, tr("Failed to commit %1.").arg(path));
        break;
    }
    return false;
}

QStringList AddressBook::parseCsvRow(const QString& line)
{
    const QChar quote(u'"');
    QStringList fields;
    QString field;
    bool inQuotes = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == quote) {
            if (inQuotes && i + 1 < line.size() && line.at(i + 1) == quote) {
                field += quote;
                ++i;
            } else {
                inQuotes = !inQuotes;
            }
        } else if (c == QLatin1Char(',') && !inQuotes) {
            fields.append(field);
            field.clear();
        } else {
            field += c;
        }
    }
    fields.append(field);
    return fields;
}

QString AddressBook::csvField(const QString& text)
{
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QList<Contact> AddressBook::contactsFromJsonArray(const QJsonArray& array)
{
    QList<Contact> contacts;
    for (const QJsonValue& value : array) {
        if (value.isObject())
            contacts.append(Contact::fromJson(value.toObject()));
    }
    return contacts;
}
