#include "ReadOnlyMount.h"

#include <QStandardPaths>

namespace ReadOnlyMount {

Command around(const QString& folder, const QString& program, const QStringList& arguments)
{
    Command command;
    command.program = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    // The folder is $0, the program and its arguments "$@". The write probe
    // makes sure the folder really cannot be written before the program runs.
    const QString script = QStringLiteral(
                               "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && "
                               "! touch \"$0/.read-only-probe\" 2>/dev/null || exit %1; exec \"$@\"")
                               .arg(NotMounted);
    command.arguments = QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                    QStringLiteral("private"), QStringLiteral("--"), QStringLiteral("/bin/sh"),
                                    QStringLiteral("-c"), script, folder, program}
                        + arguments;
    return command;
}

} // namespace ReadOnlyMount
