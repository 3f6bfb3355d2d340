#pragma once

#include <QObject>
#include <QString>

// Copies the canonical wallets file to a path the user chose. Keeps no state
// between calls.
class WalletExporter : public QObject
{
    Q_OBJECT
public:
    struct ExportResult
    {
        bool success = false;
        QString error;
        QString exportedPath; // the destination after a successful copy
    };

    explicit WalletExporter(QObject* parent = nullptr);

    bool canExport(const QString& sourcePath, QString& error) const;
    ExportResult exportWallets(const QString& sourcePath, const QString& destinationPath, bool overwrite);
};
