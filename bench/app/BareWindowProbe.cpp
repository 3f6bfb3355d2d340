// The start-up floor: the two runtime calls an open of the store needs
// (init_store, list_wallets), run back to back through the runtime's bridge,
// then a bare main window of the same size limits painting its first frame.
// Nothing of the wallet is linked in.
//
// Usage: bare_window_probe <interpreter> <runtime root> <wallets file> <node url>

#include "bench/app/FirstPaintProbe.h"

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QProcess>

#include <cstdio>

namespace {

bool bridgeCall(const QStringList& args, const QString& op)
{
    const QString root = args.at(2);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList path{QDir(root).filePath(QStringLiteral("python")), QDir(root).filePath(QStringLiteral("sdk/python"))};
    path << env.value(QStringLiteral("PYTHONPATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    env.insert(QStringLiteral("PYTHONPATH"), path.join(QLatin1Char(':')));

    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(root);
    process.start(args.at(1), {QStringLiteral("-m"), QStringLiteral("velmora.qt_wallet_bridge")});
    if (!process.waitForStarted(10000))
        return false;
    const QJsonObject request{{QStringLiteral("op"), op},
                              {QStringLiteral("args"),
                               QJsonObject{{QStringLiteral("wallet_file"), args.at(3)},
                                           {QStringLiteral("rpc_url"), args.at(4)}}}};
    process.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
    process.closeWriteChannel();
    if (!process.waitForFinished(60000))
        return false;
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object().value(QStringLiteral("ok")).toBool();
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: bare_window_probe <interpreter> <runtime root> <wallets file> <node url>\n");
        return 2;
    }
    FirstPaintProbe probe;
    app.installEventFilter(&probe);
    for (const char* op : {"init_store", "list_wallets"}) {
        if (!bridgeCall(args, QLatin1String(op))) {
            std::fprintf(stderr, "the runtime's %s failed\n", op);
            return 1;
        }
    }
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Velmora Wallet"));
    window.setMinimumSize(960, 680);
    window.show();
    return app.exec();
}
