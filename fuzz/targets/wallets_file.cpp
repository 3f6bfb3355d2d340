// A wallets file the user chooses in the File menu: validation, then import
// into an existing canonical file by replace and by merge, and the input taken
// as the canonical file that a valid import is merged into.
#include "FuzzSupport.h"
#include "wallet/WalletImporter.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QJsonObject wallet(const char* address)
{
    return QJsonObject{{QStringLiteral("address"), QString::fromLatin1(address)},
                       {QStringLiteral("public_key_hex"), QStringLiteral("00aa")},
                       {QStringLiteral("secret_key_hex"), QStringLiteral("00bb")}};
}

// Two wallets, the second one in upper case so a merge has a case to fold.
QByteArray canonicalFile()
{
    const QJsonObject root{{QStringLiteral("version"), 1},
                           {QStringLiteral("wallets"),
                            QJsonArray{wallet("velm1qqqqqqqqqq"), wallet("VELM1PPPPPPPPPP")}}};
    return QJsonDocument(root).toJson();
}

// A fresh folder holding only the canonical file (or `contents` in its place).
QString freshTarget(const QByteArray& contents)
{
    QDir dir(QDir(FuzzSupport::root()).filePath(QStringLiteral("target")));
    dir.removeRecursively();
    dir.mkpath(QStringLiteral("."));
    const QString path = dir.filePath(QStringLiteral("wallets.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        FuzzSupport::fail("cannot write the canonical file");
    return path;
}

void checkWritten(const WalletImporter& importer, const QString& target, int wallets, const char* how)
{
    const WalletImporter::ValidationResult after = importer.validateWalletFile(target);
    if (!after.valid)
        FuzzSupport::fail("an import wrote a wallets file that does not validate", QString::fromLatin1(how));
    if (after.walletCount != wallets)
        FuzzSupport::fail("the written file holds another number of wallets than reported",
                          QStringLiteral("%1: %2 written, %3 expected").arg(QLatin1String(how)).arg(after.walletCount).arg(wallets));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::prepareEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = FuzzSupport::bytes(data, size);
    const QString source = FuzzSupport::writeFile(QStringLiteral("incoming.json"), input);
    WalletImporter importer;
    const WalletImporter::ValidationResult validation = importer.validateWalletFile(source);
    if (validation.valid != validation.error.isEmpty())
        FuzzSupport::fail("validation gives a reason exactly when it refuses", validation.error);

    QString target = freshTarget(canonicalFile());
    const WalletImporter::ImportResult replaced = importer.importWallets(source, target, WalletImporter::Replace);
    if (replaced.success != validation.valid)
        FuzzSupport::fail("replace succeeds exactly for a valid file", replaced.error);
    if (replaced.success)
        checkWritten(importer, target, validation.walletCount, "replace");

    target = freshTarget(canonicalFile());
    const WalletImporter::ImportResult merged = importer.importWallets(source, target, WalletImporter::Merge);
    if (merged.success != validation.valid)
        FuzzSupport::fail("merge succeeds exactly for a valid file", merged.error);
    if (merged.success) {
        if (merged.imported + merged.duplicatesSkipped != validation.walletCount)
            FuzzSupport::fail("a merge accounts for every incoming wallet");
        checkWritten(importer, target, 2 + merged.imported, "merge");
    }

    // The input as the file already there: a broken canonical file may refuse
    // the merge, but must not break it.
    target = freshTarget(input);
    const QString valid = FuzzSupport::writeFile(QStringLiteral("valid.json"), canonicalFile());
    importer.importWallets(valid, target, WalletImporter::Merge);
    return 0;
}
