/*
 * Runs a program under strace, optionally killing it at one traced call, and turns strace's log
 * into an ordered list of "name#n" entries. run() writes the log into a fresh folder under the
 * test temporary folder, waits up to 30 seconds and then parses the log with callsInLog(). That
 * function numbers each call per process and per name, the way strace counts an injection's when=.
 * So an entry from one run can be passed as the kill of the next run to stop the program at that
 * exact call.
 */
#include "TracedRun.h"

#include "TestEnvironment.h"
#include "TestFiles.h"

#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace TracedRun {

const char ChangingCalls[] = "write,pwrite64,writev,fsync,fdatasync,fchmod,fchmodat,chmod,ftruncate,"
                             "rename,renameat,renameat2,unlink,unlinkat,link,linkat";

QStringList callsInLog(const QByteArray& log)
{
    // With -f every line starts with the pid. Lines not made of a pid, blanks, a lowercase name
    // and "(", such as resumed lines, are skipped.
    static const QRegularExpression entry(QStringLiteral("^(\\d+)\\s+([a-z0-9_]+)\\("));
    QHash<QString, int> seen;
    QStringList calls;
    for (const QByteArray& line : log.split('\n')) {
        const QRegularExpressionMatch match = entry.match(QString::fromLatin1(line));
        if (!match.hasMatch())
            continue;
        const QString name = match.captured(2);
        // The counter key joins pid and name. For example, lines "10 fsync(", "11 fsync(", "10
        // fsync(" give fsync#1, fsync#1, fsync#2.
        calls << QStringLiteral("%1#%2").arg(name).arg(++seen[match.captured(1) + QLatin1Char(' ') + name]);
    }
    return calls;
}

Outcome run(const Run& run, const QString& kill, QStringList* calls, QString* output)
{
    QTemporaryDir logDir(TestEnvironment::tempDir() + QStringLiteral("/strace-XXXXXX"));
    if (!logDir.isValid())
        return Outcome::Failed;
    const QString log = logDir.filePath(QStringLiteral("trace"));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args;
    // -f follows child processes, -qq silences attach and exit messages, and -o sends the trace to
    // the log file instead of mixing it into the program's output.
    args << QStringLiteral("-f") << QStringLiteral("-qq") << QStringLiteral("-o") << log
         << QStringLiteral("-e") << QStringLiteral("trace=") + run.calls;
    for (const QString& path : run.paths)
        args << QStringLiteral("-P") << path;
    if (!kill.isEmpty()) {
        // The kill must hold a "#". The part after it is strace's when= count, so "fsync#2"
        // injects SIGKILL on entry to the second fsync.
        const QStringList step = kill.split(QLatin1Char('#'));
        args << QStringLiteral("-e")
             << QStringLiteral("inject=%1:signal=SIGKILL:when=%2").arg(step.at(0), step.at(1));
    }
    args << QStringLiteral("--") << run.program << run.arguments;
    process.start(run.strace, args);
    // A run still going after 30 seconds counts as Failed, and neither calls nor output is
    // written.
    if (!process.waitForFinished(30000))
        return Outcome::Failed;
    *output = QString::fromLocal8Bit(process.readAll());
    *calls = callsInLog(TestFiles::readBytes(log));
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return Outcome::Completed;
    if (process.exitStatus() == QProcess::CrashExit ||
        (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 128 + 9))
        return Outcome::Killed;
    return Outcome::Failed;
}

} // namespace TracedRun
