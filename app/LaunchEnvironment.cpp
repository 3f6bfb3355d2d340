#include "app/LaunchEnvironment.h"

#include "wallet/VelmoraWalletBackend.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <pwd.h>
#include <unistd.h>

namespace {

const char kPluginPath[] = "QT_PLUGIN_PATH";

// The folder Qt takes for the executable's: on Linux it reads /proc/self/exe.
QString executableFolder()
{
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return executable.isEmpty() ? QString() : QFileInfo(executable).path();
}

// Each names one folder.
const char* const kLocations[] = {"HOME",           "XDG_DATA_HOME",  "XDG_CONFIG_HOME",
                                  "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};
// Each is a list of folders.
const char* const kFolderLists[] = {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS", kPluginPath, "LD_LIBRARY_PATH"};

// As the system and every child read the value. QDir would take a leading
// ':' for a Qt resource and call that absolute.
bool isAbsoluteFolder(const QString& value)
{
    return value.startsWith(QLatin1Char('/'));
}

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The entries of the list `name` holds that name no absolute folder, the
// empty ones included, quoted as the log names them. The variable keeps only
// its absolute entries, and is unset when none is left: an empty list would
// name the starting folder again.
QStringList dropRelativeEntries(const char* name)
{
    if (!qEnvironmentVariableIsSet(name))
        return {};
    const QString list = qEnvironmentVariable(name);
    QStringList dropped;
    for (const QString& entry : list.split(QLatin1Char(':'))) {
        if (!isAbsoluteFolder(entry))
            dropped << quoted(entry);
    }
    if (dropped.isEmpty())
        return {};
    const QStringList kept = VelmoraWalletBackend::absolutePathEntries(list);
    if (kept.isEmpty())
        qunsetenv(name);
    else
        qputenv(name, QFile::encodeName(kept.join(QLatin1Char(':'))));
    return dropped;
}

// The home folder the password database names for this user, or empty when
// it names none or a relative one.
QString passwordDatabaseHome()
{
    const struct passwd* entry = ::getpwuid(::geteuid());
    const QString home = entry && entry->pw_dir ? QFile::decodeName(entry->pw_dir) : QString();
    return isAbsoluteFolder(home) ? home : QString();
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
    const QStringList dropped = dropRelativeEntries("PATH");
    if (dropped.isEmpty())
        return;
    qWarning().noquote()
        << "Left out of PATH, as each names the folder the wallet was started from or one in it:"
        << dropped.join(QStringLiteral(", "));
}

void LaunchEnvironment::ignoreRelativeLocations()
{
    QStringList leftOut;
    QString home; // what a relative HOME was replaced with, if anything
    for (const char* name : kLocations) {
        if (!qEnvironmentVariableIsSet(name))
            continue;
        const QString value = qEnvironmentVariable(name);
        if (isAbsoluteFolder(value))
            continue;
        leftOut << QString::fromLatin1(name) + QLatin1Char('=') + quoted(value);
        const bool isHome = qstrcmp(name, "HOME") == 0;
        if (isHome)
            home = passwordDatabaseHome();
        if (isHome && !home.isEmpty())
            qputenv(name, QFile::encodeName(home));
        else
            qunsetenv(name);
    }
    for (const char* name : kFolderLists) {
        for (const QString& entry : dropRelativeEntries(name))
            leftOut << QStringLiteral("%1 entry %2").arg(QString::fromLatin1(name), entry);
    }
    if (leftOut.isEmpty())
        return;
    QString line = leftOut.join(QStringLiteral(", "));
    if (!home.isEmpty())
        line += QStringLiteral("; HOME is now %1, the user's home in the password database").arg(home);
    qWarning().noquote()
        << "Left out of the environment, as each names the folder the wallet was started from or one in it:"
        << line;
}
