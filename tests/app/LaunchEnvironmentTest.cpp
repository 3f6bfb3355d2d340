// What the wallet takes from the folder its executable lies in, on the real
// program: a copy of it in a folder of its own, with a plugin planted under
// platforms/ and platformthemes/, traced until start-up has written its
// wallets file.

#include "TestEnvironment.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/stat.h>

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

} // namespace

class LaunchEnvironmentTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt searches the executable's folder for plugins and reads a qt.conf
    // there (which names where plugins come from) while the application
    // object is built. From a folder others can write to, nothing is opened
    // at all; the user's own folder is searched as Qt always does. Either
    // way QT_PLUGIN_PATH is the user's: a folder of plugins named there is
    // searched, and the wallet's children get the variable as it was given
    // (set, empty or unset), not as the refusal used it for a moment.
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
        const QString given = env.contains(QStringLiteral("QT_PLUGIN_PATH"))
                                  ? QStringLiteral("set:") + env.value(QStringLiteral("QT_PLUGIN_PATH"))
                                  : QStringLiteral("unset");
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
