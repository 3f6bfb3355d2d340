// A contact file in JSON (the address book itself or a file the user imports):
// read, import into a book, and written back and read again unchanged.
#include "ContactCompare.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::prepareEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = FuzzSupport::writeFile(QStringLiteral("contacts.json"), FuzzSupport::bytes(data, size));
    QList<Contact> read;
    QString error;
    if (!AddressBook::readContactsFile(path, read, &error)) {
        if (error.isEmpty())
            FuzzSupport::fail("a refused contact file gives no reason");
        return 0;
    }
    checkImport(path, read);
    checkWriteThenRead(read, QStringLiteral("written.json"), "JSON write-then-read changes the contacts");
    return 0;
}
