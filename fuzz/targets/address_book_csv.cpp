// A contact file in CSV that the user imports: read, import into a book, and
// written back as CSV and read again unchanged (multi-line notes included).
#include "ContactCompare.h"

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
    checkImport(path, read);
    const QString out = FuzzSupport::root() + QStringLiteral("/written.csv");
    if (!AddressBook::writeContactsFile(out, read, &error))
        FuzzSupport::fail("the contacts read cannot be written", error);
    QList<Contact> again;
    if (!AddressBook::readContactsFile(out, again, &error))
        FuzzSupport::fail("a written contact file cannot be read", error);
    compareContacts(read, again, "CSV write-then-read changes the contacts", true);
    return 0;
}
