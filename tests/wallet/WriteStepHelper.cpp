// One file write of the wallet, run as its own process so that a test can
// kill it at every step (see KilledWriteTest):
//   import <source> <target> replace|merge
//   keystore-save <keystore> <password> <payload>
//   book-add <address_book.json> <label> <address>
//   make-folder <path>, claim-folder <path>
// Exits 0 when the write completed, 1 when it failed, 2 on bad arguments.

#include "wallet/AddressBook.h"
#include "wallet/EncryptedKeystore.h"
#include "wallet/PrivateDirectory.h"
#include "wallet/WalletImporter.h"

#include <QString>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "make-folder") == 0)
        return PrivateDirectory::make(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    if (argc == 3 && std::strcmp(argv[1], "claim-folder") == 0)
        return PrivateDirectory::claim(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    if (argc != 5)
        return 2;
    const QString a = QString::fromLocal8Bit(argv[2]);
    const QString b = QString::fromLocal8Bit(argv[3]);
    const QString c = QString::fromLocal8Bit(argv[4]);
    if (std::strcmp(argv[1], "import") == 0) {
        WalletImporter importer;
        const WalletImporter::ImportResult result = importer.importWallets(
            a, b, c == QLatin1String("merge") ? WalletImporter::Merge : WalletImporter::Replace);
        if (!result.success)
            std::fprintf(stderr, "%s\n", qPrintable(result.error));
        return result.success ? 0 : 1;
    }
    if (std::strcmp(argv[1], "keystore-save") == 0) {
        EncryptedKeystore keystore;
        return keystore.load(a) && keystore.save(c.toUtf8(), b) ? 0 : 1;
    }
    if (std::strcmp(argv[1], "book-add") == 0) {
        AddressBook book;
        return book.load(a) && book.addContact(b, c, QString()) ? 0 : 1;
    }
    return 2;
}
