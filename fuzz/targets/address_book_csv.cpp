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
    checkWriteThenRead(read, QStringLiteral("written.csv"), "CSV write-then-read changes the contacts", true);
    return 0;
}
