#include "app/LaunchEnvironment.h"

#include "wallet/VelmoraWalletBackend.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

const char kPluginPath[] = "QT_PLUGIN_PATH";

// The folder Qt takes for the executable's: on Linux it reads /proc/self/exe.
QString executableFolder()
{
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return executable.isEmpty() ? QString() : QFileInfo(executable).path();
}

} // namespace

bool LaunchEnvironment::admitExecutableFolder()
{
    const QString folder = executableFolder();
    if (folder.isEmpty())
        return true;
    const QString reason = VelmoraWalletBackend::foreignWriteReason(folder);
    if (reason.isEmpty())
        return true;
    qWarning().noquote() << "Not loading Qt plugins or a qt.conf from the executable's folder:" << reason;

    // Qt puts the executable's folder on its library paths itself while the
    // application object is built, so taking it off before then takes off
    // nothing. What Qt carries over from before is the removal of a path it
    // already knew then, and QT_PLUGIN_PATH is what it reads then: the folder
    // is put there for as long as it takes to remove it again.
    const bool wasSet = qEnvironmentVariableIsSet(kPluginPath);
    const QByteArray previous = qgetenv(kPluginPath);
    const QByteArray native = QFile::encodeName(folder);
    qputenv(kPluginPath, previous.isEmpty() ? native : native + ':' + previous);
    QCoreApplication::removeLibraryPath(folder);
    if (wasSet)
        qputenv(kPluginPath, previous);
    else
        qunsetenv(kPluginPath);
    return false;
}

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
