#pragma once

#include <QString>
#include <QStringList>

// A program run under strace with the calls that change files recorded in
// order, each as its name and its number among the calls of that name in its
// process ("fsync#2"): strace counts an injection's "when" that way, per call
// name and per process. With a kill named, that call is killed by SIGKILL on
// entry, which leaves exactly the state after the call before it.
namespace TracedRun {

enum class Outcome
{
    Completed, // exit code 0
    Killed,
    Failed
};

// Every call that changes a file or a folder entry.
extern const char ChangingCalls[];

// The calls of a strace log, in the order the log holds them.
QStringList callsInLog(const QByteArray& log);

struct Run
{
    QString strace;
    QString program;
    QStringList arguments;
    // When not empty, only calls on these paths are traced (and counted).
    QStringList paths;
    // The calls traced, as strace's -e trace= names them.
    QString calls = QString::fromLatin1(ChangingCalls);
};

// Runs it, killing `kill` ("name#occurrence") when that is not empty.
// `calls` receives the traced calls, `output` what the program wrote.
Outcome run(const Run& run, const QString& kill, QStringList* calls, QString* output);

} // namespace TracedRun
