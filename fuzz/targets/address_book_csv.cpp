// A contact file in CSV that the user imports: read, import into a book, and
// written back as CSV and read again unchanged (multi-line notes included).
// Only a quote that opens a field carries a record past a line end, so in a
// file without one no field holds a line break.
#include "ContactCompare.h"

namespace {

// Whether some quote stands where a field may begin: first in the text, or
// right after a line end or a comma.
bool quoteMayOpenAField(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('"') &&
            (i == 0 || text.at(i - 1) == QLatin1Char('\n') || text.at(i - 1) == QLatin1Char(',')))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::prepareEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = FuzzSupport::writeFile(QStringLiteral("contacts.csv"), FuzzSupport::bytes(data, size));
    QList<Contact> read;
    QString error;
    if (!AddressBook::readContactsFile(path, read, &error))
        FuzzSupport::fail("a CSV file that exists is always readable", error);
    if (!quoteMayOpenAField(QString::fromUtf8(FuzzSupport::bytes(data, size)))) {
        for (const Contact& contact : read) {
            if ((contact.label + contact.address + contact.note).contains(QLatin1Char('\n')))
                FuzzSupport::fail("a quote inside a field carried a record past its line",
                                  visible(contact.label + QLatin1Char('|') + contact.address +
                                          QLatin1Char('|') + contact.note));
        }
    }
    checkImport(path, read);
    checkWriteThenRead(read, QStringLiteral("written.csv"), "CSV write-then-read changes the contacts", true);
    return 0;
}
