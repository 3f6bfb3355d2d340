// What the wallet takes from the folder its executable lies in, on the real
// program: a copy of it in a folder of its own, with a plugin planted under
// platforms/ and platformthemes/, traced until start-up has written its
// wallets file. And what it takes from the folder it was started from through
// a relative HOME, XDG folder or plugin path: the real program started there
// among planted files, traced until the Mining tab's first child has
// recorded its environment.

#include "app/LaunchEnvironment.h"

#include "LogCapture.h"
#include "ScopedGuards.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every file a traced run tried to open, in order, whether it could or not.
QStringList openedFiles(const QByteArray& log)
{
    static const QRegularExpression call(
        QStringLiteral("^\\d+\\s+(?:open|openat|openat2|creat)\\((?:[^,\"]*, )?\"([^\"]*)\""));
    QStringList files;
    for (const QByteArray& line : log.split('\n')) {
        const QRegularExpressionMatch match = call.match(QString::fromUtf8(line));
        if (match.hasMatch())
            files << match.captured(1);
    }
    return files;
}

QStringList inside(const QStringList& files, const QString& folder)
{
    QStringList found;
    for (const QString& file : files) {
        if (file.startsWith(folder + QLatin1Char('/')))
            found << file;
    }
    return found;
}

// Every entry inside `folder` (the run's working directory) that a traced
// run named, whether it could open, run or look at it or not: the names
// that stand for one taken from the folder, as relative names from it or
// as absolute ones, and that exists after the run (planted, or made then).
// A name relative to a folder the program opened itself (openat on a
// descriptor) is not one, nor one that names the folder itself.
QStringList namedFromTheStart(const QByteArray& log, const QString& folder)
{
    static const QRegularExpression call(QStringLiteral(
        "^\\d+\\s+(?:(?:open|creat|execve|stat|lstat|access|readlink)\\(|"
        "(?:openat|openat2|newfstatat|statx|faccessat|faccessat2|readlinkat)\\(AT_FDCWD, )\"([^\"]*)\""));
    QStringList found;
    for (const QByteArray& line : log.split('\n')) {
        const QRegularExpressionMatch match = call.match(QString::fromUtf8(line));
        if (!match.hasMatch() || match.captured(1).isEmpty())
            continue;
        const QString path = QDir::cleanPath(QDir(folder).absoluteFilePath(match.captured(1)));
        if (path.startsWith(folder + QLatin1Char('/')) && QFileInfo(path).exists())
            found << match.captured(1);
    }
    return found;
}

// The variables of an environment written by env(1).
QMap<QString, QString> recordedEnvironment(const QByteArray& record)
{
    QMap<QString, QString> env;
    for (const QByteArray& line : record.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            env.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return env;
}

QString passwordDatabaseHome()
{
    const struct passwd* entry = ::getpwuid(::geteuid());
    return entry ? QFile::decodeName(entry->pw_dir) : QString();
}

const char kLeftOut[] =
    "Left out of the environment, as each names the folder the wallet was started from or one in it: ";

} // namespace

class LaunchEnvironmentTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A relative value names a folder in wherever the wallet was started.
    // One that names a folder is unset (HOME becomes the password
    // database's home), a list keeps its absolute entries (and is unset
    // with none left), and one line says what was left out.
    void relativeLocationsAreLeftOut_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("kept");    // "@unset": no variable; "@home": the password database's home
        QTest::addColumn<QString>("leftOut"); // what the line names; empty: no line
        const QString home = QStringLiteral("; HOME is now @home, the user's home in the password database");
        QTest::newRow("HOME .") << QByteArray("HOME") << "." << "@home" << "HOME=\".\"" + home;
        QTest::newRow("HOME empty") << QByteArray("HOME") << "" << "@home" << "HOME=\"\"" + home;
        QTest::newRow("HOME a folder in it") << QByteArray("HOME") << "home/me" << "@home"
                                             << "HOME=\"home/me\"" + home;
        QTest::newRow("XDG_DATA_HOME") << QByteArray("XDG_DATA_HOME") << "share" << "@unset"
                                       << "XDG_DATA_HOME=\"share\"";
        QTest::newRow("XDG_CONFIG_HOME ./") << QByteArray("XDG_CONFIG_HOME") << "./config" << "@unset"
                                            << "XDG_CONFIG_HOME=\"./config\"";
        // Qt would take it for one of its resources; the system and the children do not.
        QTest::newRow("XDG_CONFIG_HOME :config") << QByteArray("XDG_CONFIG_HOME") << ":config" << "@unset"
                                                 << "XDG_CONFIG_HOME=\":config\"";
        QTest::newRow("XDG_CACHE_HOME") << QByteArray("XDG_CACHE_HOME") << "cache" << "@unset"
                                        << "XDG_CACHE_HOME=\"cache\"";
        QTest::newRow("XDG_STATE_HOME") << QByteArray("XDG_STATE_HOME") << "state" << "@unset"
                                        << "XDG_STATE_HOME=\"state\"";
        QTest::newRow("XDG_RUNTIME_DIR") << QByteArray("XDG_RUNTIME_DIR") << "run" << "@unset"
                                         << "XDG_RUNTIME_DIR=\"run\"";
        QTest::newRow("XDG_DATA_DIRS") << QByteArray("XDG_DATA_DIRS") << ":share:/usr/share:" << "/usr/share"
                                       << "XDG_DATA_DIRS entry \"\", XDG_DATA_DIRS entry \"share\", "
                                          "XDG_DATA_DIRS entry \"\"";
        QTest::newRow("XDG_CONFIG_DIRS, nothing absolute")
            << QByteArray("XDG_CONFIG_DIRS") << "etc/xdg" << "@unset" << "XDG_CONFIG_DIRS entry \"etc/xdg\"";
        QTest::newRow("QT_PLUGIN_PATH") << QByteArray("QT_PLUGIN_PATH") << "plugins:/opt/qt/plugins"
                                        << "/opt/qt/plugins" << "QT_PLUGIN_PATH entry \"plugins\"";
        QTest::newRow("LD_LIBRARY_PATH") << QByteArray("LD_LIBRARY_PATH") << "::lib:/opt/lib" << "/opt/lib"
                                         << "LD_LIBRARY_PATH entry \"\", LD_LIBRARY_PATH entry \"\", "
                                            "LD_LIBRARY_PATH entry \"lib\"";
        QTest::newRow("an absolute HOME is kept") << QByteArray("HOME") << "/srv/me" << "/srv/me" << "";
        QTest::newRow("an absolute XDG_DATA_HOME is kept")
            << QByteArray("XDG_DATA_HOME") << "/srv/share" << "/srv/share" << "";
        QTest::newRow("absolute entries are kept as they are")
            << QByteArray("XDG_DATA_DIRS") << "/usr/local/share:/usr/share" << "/usr/local/share:/usr/share" << "";
    }
    void relativeLocationsAreLeftOut()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, value);
        QFETCH(QString, kept);
        QFETCH(QString, leftOut);
        const QString home = passwordDatabaseHome();
        QVERIFY(home.startsWith(QLatin1Char('/')));
        EnvGuard variable(name.constData());
        variable.set(value);
        LogCapture log;
        LaunchEnvironment::ignoreRelativeLocations();
        if (kept == QLatin1String("@unset")) {
            QVERIFY(!qEnvironmentVariableIsSet(name.constData()));
        } else {
            QVERIFY(qEnvironmentVariableIsSet(name.constData()));
            QCOMPARE(qEnvironmentVariable(name.constData()), kept.replace(QLatin1String("@home"), home));
        }
        QCOMPARE(log.texts(QtWarningMsg).filter(QStringLiteral("Left out of the environment")),
                 leftOut.isEmpty() ? QStringList()
                                   : QStringList{QLatin1String(kLeftOut) + leftOut.replace(QLatin1String("@home"), home)});
    }

    // The real program started from a folder holding what another user
    // planted there, with one variable naming a place in it: nothing there
    // is looked at, opened or run (Qt reads QT_PLUGIN_PATH while the
    // application object is built, so this is settled before), and the
    // Mining tab's probe, recorded by a python3 first on the PATH, gets only
    // absolute places. The last row's LD_LIBRARY_PATH is the loader's, read
    // for the program itself before it runs: only its children are checked.
    void startedAmongPlantedFiles_data()
    {
        QTest::addColumn<QStringList>("variables"); // NAME=value, or -NAME to unset
        QTest::addColumn<QString>("planted");       // interpreters, runtime, settings, plugins or nothing
        QTest::addColumn<bool>("traced");           // nothing under the starting folder may be named
        QTest::addColumn<bool>("exposed");          // the program is a copy in a folder anyone can write to
        QTest::newRow("relative HOME, interpreters under it")
            << QStringList{"HOME=.", "-VELMORA_WALLET_PYTHON"} << "interpreters" << true << false;
        QTest::newRow("relative XDG_DATA_HOME, a runtime folder under it")
            << QStringList{"XDG_DATA_HOME=share", "-VELMORA_WALLET_DATA_DIR"} << "runtime" << true << false;
        QTest::newRow("relative XDG_CONFIG_HOME, settings under it")
            << QStringList{"XDG_CONFIG_HOME=config", "-VELMORA_WALLET_DATA_DIR"} << "settings" << true << false;
        QTest::newRow("relative QT_PLUGIN_PATH entry, plugins under it")
            << QStringList{"QT_PLUGIN_PATH=plugins:@QT", "QT_QPA_PLATFORMTHEME=velmora-planted"} << "plugins"
            << true << false;
        // The executable's folder is then taken off Qt's paths through
        // QT_PLUGIN_PATH, which is put back as it was found.
        QTest::newRow("relative QT_PLUGIN_PATH entry, the program in a folder anyone can write to")
            << QStringList{"QT_PLUGIN_PATH=plugins:@QT", "QT_QPA_PLATFORMTHEME=velmora-planted"} << "plugins"
            << true << true;
        QTest::newRow("the children's lists and folders")
            << QStringList{"LD_LIBRARY_PATH=::lib:@ABS", "PYTHONPATH=:py:@ABS", "XDG_DATA_DIRS=:share:/usr/share",
                           "XDG_CONFIG_DIRS=etc:/etc/xdg", "XDG_CACHE_HOME=cache", "XDG_STATE_HOME=state",
                           "XDG_RUNTIME_DIR=run"}
            << "" << false << false;
    }
    void startedAmongPlantedFiles()
    {
        QFETCH(QStringList, variables);
        QFETCH(QString, planted);
        QFETCH(bool, traced);
        QFETCH(bool, exposed);
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        QVERIFY2(!strace.isEmpty(), "strace is needed (scripts/deps installs it)");
        QTemporaryDir dir(TestEnvironment::tempDir() + QStringLiteral("/planted-XXXXXX"));
        QVERIFY(dir.isValid());
        // strace names the paths as the process does.
        const QString base = QFileInfo(dir.path()).canonicalFilePath();
        const QString start = base + QStringLiteral("/start");
        const QString absolute = base + QStringLiteral("/abs");
        const QString records = base + QStringLiteral("/records");
        const QString marker = base + QStringLiteral("/planted-ran");
        for (const QString& folder : {start, absolute, records})
            QVERIFY(QDir().mkpath(folder));
        const QByteArray module = "open('" + QFile::encodeName(marker) + "', 'a').write('ran')\n";
        if (planted == QLatin1String("interpreters")) {
            for (const char* candidate : {"miniconda3/bin/python", "anaconda3/bin/python", "miniforge3/bin/python",
                                          "mambaforge/bin/python", ".pyenv/shims/python3"})
                TestFiles::writeBytes(start + QLatin1Char('/') + QLatin1String(candidate),
                                      TestFiles::markingProgram(marker, TestEnvironment::python()), true);
        } else if (planted == QLatin1String("runtime")) {
            const QString runtime = start + QStringLiteral("/share/Velmora/VelmoraWallet/uvo-runtime");
            TestFiles::writeBytes(runtime + QStringLiteral("/sitecustomize.py"), module);
            TestFiles::writeBytes(runtime + QStringLiteral("/torch/__init__.py"), module);
        } else if (planted == QLatin1String("settings")) {
            TestFiles::writeBytes(start + QStringLiteral("/config/Velmora/VelmoraWallet.conf"),
                                  "[dataDir]\ncustomPath=" + QFile::encodeName(start) + "/chosen\n");
        } else if (planted == QLatin1String("plugins")) {
            for (const char* plugin : {"platformthemes/libvelmoraplanted.so", "sqldrivers/libqsqlite.so"}) {
                const QString path = start + QStringLiteral("/plugins/") + QLatin1String(plugin);
                QVERIFY(QDir().mkpath(QFileInfo(path).path()));
                QVERIFY(QFile::copy(QStringLiteral(PLANTED_PLUGIN), path));
            }
        }
        QString wallet = QStringLiteral(WALLET_EXECUTABLE);
        if (exposed) {
            const QString install = base + QStringLiteral("/install");
            QVERIFY(QDir().mkpath(install));
            QVERIFY(QFile::copy(wallet, install + QStringLiteral("/velmora-wallet")));
            QCOMPARE(::chmod(QFile::encodeName(install).constData(), 0777), 0);
            wallet = install + QStringLiteral("/velmora-wallet");
        }
        // The probe's python3, which writes down what it was given.
        const QString recorder = base + QStringLiteral("/bin");
        const QByteArray recordsName = QFile::encodeName(records);
        TestFiles::writeBytes(recorder + QStringLiteral("/python3"),
                              "#!/bin/sh\ncase \"$2\" in *'import torch'*) ;; *) exec " +
                                  QFile::encodeName(TestEnvironment::python()) + " \"$@\" ;; esac\n"
                                  "pwd -P > '" + recordsName + "/probe.cwd'\n"
                                  "/usr/bin/env > '" + recordsName + "/probe.part'\n"
                                  "mv '" + recordsName + "/probe.part' '" + recordsName + "/probe.env'\n"
                                  "exec " + QFile::encodeName(TestEnvironment::python()) + " \"$@\"\n",
                              true);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), recorder + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("VELMORA_PLANTED_MARKER"), marker);
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        QStringList names;
        for (QString variable : std::as_const(variables)) {
            variable.replace(QLatin1String("@QT"), QLibraryInfo::path(QLibraryInfo::PluginsPath))
                .replace(QLatin1String("@ABS"), absolute);
            if (variable.startsWith(QLatin1Char('-'))) {
                env.remove(variable.mid(1));
                continue;
            }
            const qsizetype eq = variable.indexOf(QLatin1Char('='));
            names << variable.left(eq);
            env.insert(variable.left(eq), variable.mid(eq + 1));
        }
        const QString pidFile = base + QStringLiteral("/pid");
        const QString trace = base + QStringLiteral("/trace");
        QProcess run;
        run.setProcessEnvironment(env);
        run.setWorkingDirectory(start);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-e"),
                           QStringLiteral("trace=open,openat,openat2,creat,execve,stat,lstat,newfstatat,statx,"
                                          "access,faccessat,faccessat2,readlink,readlinkat"),
                           QStringLiteral("-o"), trace, QStringLiteral("--"), QStringLiteral("/bin/sh"),
                           QStringLiteral("-c"), QStringLiteral("echo $$ > \"$0\"; exec \"$1\""), pidFile,
                           wallet});
        const QString probeRecord = records + QStringLiteral("/probe.env");
        // Bounded only for a run that never gets there (a start-up box waits
        // for an answer); the wallet is ended either way.
        QTest::qWaitFor([&] { return QFileInfo::exists(probeRecord) || run.state() == QProcess::NotRunning; },
                        60000);
        const pid_t pid = pid_t(QString::fromLatin1(TestFiles::readBytes(pidFile)).trimmed().toLongLong());
        if (pid > 0 && run.state() != QProcess::NotRunning)
            ::kill(pid, SIGTERM);
        QVERIFY(run.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(run.readAll());
        QVERIFY2(QFileInfo::exists(probeRecord), qPrintable(output));

        QVERIFY2(!QFileInfo::exists(marker), "something planted in the starting folder ran");
        if (traced) {
            const QStringList named = namedFromTheStart(TestFiles::readBytes(trace), start);
            QVERIFY2(named.isEmpty(), qPrintable(named.join(QLatin1Char('\n'))));
        }
        const QString probeFolder = QString::fromUtf8(TestFiles::readBytes(records + QStringLiteral("/probe.cwd")));
        QVERIFY2(!probeFolder.startsWith(start), qPrintable(probeFolder));
        const QMap<QString, QString> probe = recordedEnvironment(TestFiles::readBytes(probeRecord));
        for (const char* name :
             {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString value = probe.value(QLatin1String(name), QStringLiteral("/"));
            QVERIFY2(value.startsWith(QLatin1Char('/')), qPrintable(QLatin1String(name) + QLatin1Char('=') + value));
        }
        for (const char* name : {"PYTHONPATH", "LD_LIBRARY_PATH", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "QT_PLUGIN_PATH"}) {
            if (!probe.contains(QLatin1String(name)))
                continue;
            const QString value = probe.value(QLatin1String(name));
            for (const QString& entry : value.split(QLatin1Char(':')))
                QVERIFY2(entry.startsWith(QLatin1Char('/')), qPrintable(QLatin1String(name) + QLatin1Char('=') + value));
        }
        if (variables.contains(QStringLiteral("HOME=.")))
            QCOMPARE(probe.value(QStringLiteral("HOME")), passwordDatabaseHome());
        if (variables.contains(QStringLiteral("LD_LIBRARY_PATH=::lib:@ABS")))
            QCOMPARE(probe.value(QStringLiteral("LD_LIBRARY_PATH")), absolute);

        // One line names every value left out at the start; PYTHONPATH is
        // each runtime child's own.
        const QStringList lines = output.split(QLatin1Char('\n')).filter(QLatin1String(kLeftOut));
        QCOMPARE(lines.size(), 1);
        for (const QString& name : std::as_const(names)) {
            if (name != QLatin1String("QT_QPA_PLATFORMTHEME") && name != QLatin1String("PYTHONPATH"))
                QVERIFY2(lines.first().contains(name + QLatin1Char('=')) ||
                             lines.first().contains(name + QStringLiteral(" entry")),
                         qPrintable(lines.first()));
        }
    }

    // Qt searches the executable's folder for plugins and reads a qt.conf
    // there (which names where plugins come from) while the application
    // object is built. From a folder others can write to, nothing is opened
    // at all; the user's own folder is searched as Qt always does. Either
    // way QT_PLUGIN_PATH is the user's: a folder of plugins named there is
    // searched, and the wallet's children get the variable as it was given
    // (set or unset; an empty one is unset at start-up), not as the refusal
    // used it for a moment.
    void pluginsBesideTheExecutable_data()
    {
        QTest::addColumn<int>("mode");      // of the folder holding the copy
        QTest::addColumn<bool>("qtConf");   // a qt.conf there names another folder of planted plugins
        QTest::addColumn<QString>("pluginPath"); // QT_PLUGIN_PATH: "qt" Qt's own plugins, "user" a folder
                                                 // with a planted plugin before them, "empty", "unset"
        QTest::addColumn<bool>("searched"); // as Qt searches any install
        QTest::newRow("a folder anyone can write to") << 0777 << false << "qt" << false;
        QTest::newRow("a folder anyone can write to, with a qt.conf") << 0777 << true << "qt" << false;
        QTest::newRow("a folder its group can write to") << 0775 << false << "qt" << false;
        QTest::newRow("a refused folder, the user's plugin folder is searched")
            << 0777 << false << "user" << false;
        QTest::newRow("a refused folder, QT_PLUGIN_PATH empty") << 0777 << false << "empty" << false;
        QTest::newRow("a refused folder, QT_PLUGIN_PATH unset") << 0777 << false << "unset" << false;
        QTest::newRow("the user's own 0755 folder is searched") << 0755 << false << "qt" << true;
        QTest::newRow("the user's own 0755 folder's qt.conf is read") << 0755 << true << "qt" << true;
    }
    void pluginsBesideTheExecutable()
    {
        QFETCH(int, mode);
        QFETCH(bool, qtConf);
        QFETCH(QString, pluginPath);
        QFETCH(bool, searched);
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        QVERIFY2(!strace.isEmpty(), "strace is needed (scripts/deps installs it)");
        QTemporaryDir dir(TestEnvironment::tempDir() + QStringLiteral("/launch-XXXXXX"));
        QVERIFY(dir.isValid());
        const QString install = dir.filePath(QStringLiteral("install"));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        const QString users = dir.filePath(QStringLiteral("users-plugins"));
        const QString wallet = install + QStringLiteral("/velmora-wallet");
        QVERIFY(QDir().mkpath(install));
        QVERIFY(QFile::copy(QStringLiteral(WALLET_EXECUTABLE), wallet));
        for (const QString& folder :
             {install + QStringLiteral("/platforms"), install + QStringLiteral("/platformthemes"),
              elsewhere + QStringLiteral("/platformthemes"), users + QStringLiteral("/platformthemes")}) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::copy(QStringLiteral(PLANTED_PLUGIN),
                                folder + QStringLiteral("/libvelmoraplanted.so")));
        }
        if (qtConf)
            TestFiles::writeBytes(install + QStringLiteral("/qt.conf"),
                                  "[Paths]\nPrefix=" + QFile::encodeName(elsewhere) + "\nPlugins=.\n");
        QCOMPARE(::chmod(QFile::encodeName(install).constData(), mode_t(mode)), 0);

        const QString data = dir.filePath(QStringLiteral("data"));
        const QString marker = dir.filePath(QStringLiteral("planted-loaded"));
        const QString pidFile = dir.filePath(QStringLiteral("pid"));
        const QString trace = dir.filePath(QStringLiteral("trace"));
        // The wallet's first children are the runtime's interpreter: this one
        // writes down the QT_PLUGIN_PATH it was given, then runs it.
        const QString childSaw = dir.filePath(QStringLiteral("child-saw"));
        const QString python = dir.filePath(QStringLiteral("python"));
        TestFiles::writeBytes(python,
                              "#!/bin/sh\n{ if [ \"${QT_PLUGIN_PATH+set}\" = set ]; then printf 'set:%s\\n' "
                              "\"$QT_PLUGIN_PATH\"; else echo unset; fi; } >> '" +
                                  QFile::encodeName(childSaw) + "'\nexec '" +
                                  QFile::encodeName(TestEnvironment::python()) + "' \"$@\"\n",
                              true);
        // Qt's own plugins, which a qt.conf naming another folder would leave out.
        const QString qtPlugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_WALLET_DATA_DIR"), data);
        env.insert(QStringLiteral("VELMORA_WALLET_PYTHON"), python);
        env.insert(QStringLiteral("VELMORA_PLANTED_MARKER"), marker);
        env.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("velmora-planted"));
        env.remove(QStringLiteral("QT_PLUGIN_PATH"));
        if (pluginPath == QLatin1String("qt"))
            env.insert(QStringLiteral("QT_PLUGIN_PATH"), qtPlugins);
        else if (pluginPath == QLatin1String("user"))
            env.insert(QStringLiteral("QT_PLUGIN_PATH"), users + QLatin1Char(':') + qtPlugins);
        else if (pluginPath == QLatin1String("empty"))
            env.insert(QStringLiteral("QT_PLUGIN_PATH"), QString());
        // Start-up unsets a list that names no folder, an empty one included,
        // before the executable's folder is judged.
        const QString given = env.value(QStringLiteral("QT_PLUGIN_PATH")).isEmpty()
                                  ? QStringLiteral("unset")
                                  : QStringLiteral("set:") + env.value(QStringLiteral("QT_PLUGIN_PATH"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        QProcess run;
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::MergedChannels);
        // The shell writes down the process number the wallet is to run as, then becomes the wallet.
        run.start(strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-e"),
                           QStringLiteral("trace=open,openat,openat2,creat"), QStringLiteral("-o"), trace,
                           QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                           QStringLiteral("echo $$ > \"$0\"; exec \"$1\""), pidFile, wallet});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(childSaw) || run.state() == QProcess::NotRunning, 120000);
        const pid_t pid = pid_t(QString::fromLatin1(TestFiles::readBytes(pidFile)).trimmed().toLongLong());
        if (pid > 0 && run.state() != QProcess::NotRunning)
            ::kill(pid, SIGTERM);
        QVERIFY(run.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(run.readAll());
        QVERIFY2(QFileInfo::exists(data + QStringLiteral("/wallets.json")), qPrintable(output));

        const QStringList opened = openedFiles(TestFiles::readBytes(trace));
        QVERIFY2(!opened.filter(QStringLiteral("libQt6Gui")).isEmpty(),
                 "the trace holds no start of the wallet");
        const QString refusal =
            QStringLiteral(
                "Not loading Qt plugins or a qt.conf from the executable's folder: %1 is writable by "
                "group or others")
                .arg(install);
        if (searched) {
            QVERIFY(inside(opened, install)
                        .contains(install + QStringLiteral("/platforms/libvelmoraplanted.so")));
            QCOMPARE(inside(opened, elsewhere).isEmpty(), !qtConf);
            QVERIFY2(QFileInfo::exists(marker), "the plugin of a trusted folder was not loaded");
            QVERIFY(!output.contains(refusal));
        } else {
            QCOMPARE(inside(opened, install), QStringList());
            QCOMPARE(inside(opened, elsewhere), QStringList());
            QCOMPARE(output.count(refusal), 1);
            if (pluginPath == QLatin1String("user")) {
                QVERIFY(inside(opened, users).contains(users + QStringLiteral("/platformthemes/libvelmoraplanted.so")));
                QVERIFY2(QFileInfo::exists(marker), "the plugin of the user's own plugin folder was not loaded");
            } else {
                QVERIFY2(!QFileInfo::exists(marker), "a planted plugin was loaded");
            }
        }
        const QStringList seen = QString::fromLocal8Bit(TestFiles::readBytes(childSaw)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!seen.isEmpty());
        for (const QString& line : seen)
            QCOMPARE(line, given);
    }
};

VELMORA_TEST_GUILESS_MAIN(LaunchEnvironmentTest)
#include "LaunchEnvironmentTest.moc"
