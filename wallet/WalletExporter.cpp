#include "wallet/WalletExporter.h"

#include <QDebug>
#include <QFile>

#include <sys/stat.h>

namespace {

// Whether both paths reach one file, through symbolic links, hard links or
// different spellings alike: an export onto the source would otherwise remove
// the only copy before copying it.
bool sameFile(const QString& a, const QString& b)
{
    struct stat first {};
    struct stat second {};
    if (::stat(QFile::encodeName(a).constData(), &first) != 0)
        return false;
    if (::stat(QFile::encodeName(b).constData(), &second) != 0)
        return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace

WalletExporter::WalletExporter(QObject* parent) : QObject(parent) {}

bool WalletExporter::canExport(const QString& sourcePath, QString& error) const
{
    if (!QFile::exists(sourcePath)) {
        error = QStringLiteral("Source wallet file does not exist");
        return false;
    }
    QFile file(sourcePath);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Source wallet file is not readable: ") + file.errorString();
        return false;
    }
    file.close();
    return true;
}

WalletExporter::ExportResult WalletExporter::exportWallets(const QString& sourcePath, const QString& destinationPath,
                                                           bool overwrite)
{
    ExportResult result;
    QString error;
    if (!canExport(sourcePath, error)) {
        result.error = error;
        return result;
    }
    if (sameFile(sourcePath, destinationPath)) {
        result.error = QStringLiteral("Destination is the source wallet file");
        return result;
    }
    if (QFile::exists(destinationPath)) {
        if (!overwrite) {
            result.error = QStringLiteral("Destination file already exists (use overwrite=true to replace)");
            return result;
        }
        if (!QFile::remove(destinationPath)) {
            result.error = QStringLiteral("Cannot remove existing destination file");
            return result;
        }
    }
    // QFile::copy gives the copy the source's permissions, so a 0600 wallets
    // file is never exported readable by others.
    if (!QFile::copy(sourcePath, destinationPath)) {
        result.error = QStringLiteral("Failed to copy wallet file");
        return result;
    }
    result.success = true;
    result.exportedPath = destinationPath;
    qDebug() << "Exported wallets to:" << destinationPath;
    return result;
}
