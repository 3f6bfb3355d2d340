#include "app/LaunchEnvironment.h"

#include "wallet/VelmoraWalletBackend.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QStringList>

void LaunchEnvironment::dropRelativePathEntries()
{
    if (!qEnvironmentVariableIsSet("PATH"))
        return;
    const QString path = qEnvironmentVariable("PATH");
    QStringList dropped;
    for (const QString& entry : path.split(QLatin1Char(':'))) {
        if (!QDir::isAbsolutePath(entry))
            dropped << QLatin1Char('"') + entry + QLatin1Char('"');
    }
    if (dropped.isEmpty())
        return;
    const QStringList kept = VelmoraWalletBackend::absolutePathEntries(path);
    if (kept.isEmpty())
        qunsetenv("PATH");
    else
        qputenv("PATH", QFile::encodeName(kept.join(QLatin1Char(':'))));
    qWarning().noquote()
        << "Left out of PATH, as each names the folder the wallet was started from or one in it:"
        << dropped.join(QStringLiteral(", "));
}
