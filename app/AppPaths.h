#pragma once

#include <QString>

// Standard application-data locations. Only walletDir() is used by the wallet;
// the rest complete the set.
class AppPaths
{
public:
    static bool ensureDir(const QString& path);
    static QString walletDir();
    static QString baseDir();
    static QString logsDir();
    static QString walletLogFile();
    static bool ensureDirectoriesExist();
};
