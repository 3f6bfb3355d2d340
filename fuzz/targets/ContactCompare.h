#pragma once

#include "FuzzSupport.h"
#include "wallet/AddressBook.h"

#include <QList>

// A time cut to its second in UTC (a plain division would round times
// before 1970 the other way).
inline QDateTime toSecond(const QDateTime& time)
{
    QDateTime utc = time.toUTC();
    const QTime t = utc.time();
    utc.setTime(QTime(t.hour(), t.minute(), t.second()));
    return utc;
}

// A field as one readable line: line breaks and other controls escaped.
inline QString visible(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// Whether a contact list read back after writing is the one written. Creation
// times are kept to the second, and only where ISO 8601 text can hold them
// (years 1 to 9999 in UTC).
// With `lineEndsNormalised`, a carriage return counts as part of a line end,
// which the CSV reader may fold into a plain line feed.
inline void compareContacts(const QList<Contact>& written, const QList<Contact>& readBack, const char* how,
                            bool lineEndsNormalised = false)
{
    if (written.size() != readBack.size())
        FuzzSupport::fail(how, QStringLiteral("%1 contacts written, %2 read back").arg(written.size()).arg(readBack.size()));
    for (qsizetype i = 0; i < written.size(); ++i) {
        const Contact& a = written.at(i);
        const Contact& b = readBack.at(i);
        const auto same = [lineEndsNormalised](QString x, QString y) {
            if (lineEndsNormalised) {
                x.remove(QLatin1Char('\r'));
                y.remove(QLatin1Char('\r'));
            }
            return x == y;
        };
        if (!same(a.label, b.label) || !same(a.address, b.address) || !same(a.note, b.note))
            FuzzSupport::fail(how, QStringLiteral("contact %1: [%2|%3|%4] read back as [%5|%6|%7]")
                                       .arg(i)
                                       .arg(visible(a.label), visible(a.address), visible(a.note), visible(b.label),
                                            visible(b.address), visible(b.note)));
        const int year = a.createdAt.toUTC().date().year();
        if (year >= 1 && year <= 9999 && toSecond(a.createdAt) != toSecond(b.createdAt))
            FuzzSupport::fail(how, QStringLiteral("contact %1: created %2, read back %3")
                                       .arg(i)
                                       .arg(a.createdAt.toString(Qt::ISODateWithMs), b.createdAt.toString(Qt::ISODateWithMs)));
    }
}

// An import into an empty book takes each contact it read or counts it as skipped.
inline void checkImport(const QString& path, const QList<Contact>& read)
{
    AddressBook book;
    const AddressBook::ImportResult result = book.importFromFile(path, false);
    if (!result.success)
        FuzzSupport::fail("a file the reader accepts fails to import", result.error);
    if (result.imported + result.skipped != read.size())
        FuzzSupport::fail("an import accounts for every contact read",
                          QStringLiteral("%1 imported + %2 skipped, %3 read").arg(result.imported).arg(result.skipped).arg(read.size()));
    const QList<Contact> kept = book.listContacts();
    if (kept.size() != result.imported)
        FuzzSupport::fail("the book holds another number of contacts than imported");
    for (const Contact& contact : kept) {
        if (!book.validateAddress(contact.address) || contact.label.isEmpty())
            FuzzSupport::fail("an import kept a contact the book's own check refuses", contact.address);
    }
}

// Writes what was read to `fileName` beside the input, reads it back and
// compares, in the file form the name gives.
inline void checkWriteThenRead(const QList<Contact>& read, const QString& fileName, const char* how,
                               bool lineEndsNormalised = false)
{
    const QString out = FuzzSupport::root() + QLatin1Char('/') + fileName;
    QString error;
    if (!AddressBook::writeContactsFile(out, read, &error))
        FuzzSupport::fail("the contacts read cannot be written", error);
    QList<Contact> again;
    if (!AddressBook::readContactsFile(out, again, &error))
        FuzzSupport::fail("a written contact file cannot be read", error);
    compareContacts(read, again, how, lineEndsNormalised);
}
