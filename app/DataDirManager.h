#pragma once

#include <QObject>
#include <QString>

class QSettings;

// Decides and prepares the one per-user folder holding the wallets file, the
// activity database, the address book and the logs folder. Caches nothing:
// every query re-reads the environment and the stored choice.
class DataDirManager : public QObject
{
    Q_OBJECT
public:
    explicit DataDirManager(QObject* parent = nullptr);

    QString getDataDir() const;
    static QString getDefaultDataDir();
    bool setDataDir(const QString& path, bool validate);
    bool validateDataDir(const QString& path, QString& error) const;
    QString getWalletsFilePath() const;
    QString getLogsDir() const;
    bool ensureDirectoriesExist();
    bool isDataDirInitialized() const;

    // The folder in the shared temporary directory used when the preferred
    // location fails; exposed so tests can plant entries there.
    static QString fallbackDataDir();

    QSettings* settings = nullptr;

Q_SIGNALS:
    void dataDirChanged(QString newPath);
};
