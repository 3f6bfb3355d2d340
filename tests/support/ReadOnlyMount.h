#pragma once

#include <QString>
#include <QStringList>

// A program run where a folder is mounted read-only: the tests run as root,
// who can write into any folder, so only a read-only mount makes one nobody
// can write to. The mount is made in a private mount namespace of the
// program's own (unshare), so it goes with the program and nothing else on
// the machine sees it.
namespace ReadOnlyMount {

// Exit code when the folder could not be mounted read-only.
constexpr int NotMounted = 125;

struct Command
{
    QString program; // empty when unshare is not installed
    QStringList arguments;
};

// What to start (with QProcess) to run `program` with `arguments` so.
Command around(const QString& folder, const QString& program, const QStringList& arguments);

} // namespace ReadOnlyMount
