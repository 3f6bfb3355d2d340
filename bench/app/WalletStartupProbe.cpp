// The wallet's start-up, exactly as its main() runs it, with a probe that
// reports the main window's first paint and then quits. It talks to the
// stand-ins the benchmark started, on ports the benchmark picked, in place of
// the endpoints the build names.
//
// Usage: wallet_startup_probe <node url> <pool base url>

#include "app/WalletStartup.h"
#include "mining/MiningDashboardWidget.h"
#include "rpc/RpcSettings.h"

#include "bench/app/FirstPaintProbe.h"

#include <QApplication>
#include <QUrl>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QUrl node(args.value(1));
    const QUrl pool(args.value(2));
    if (args.size() != 3 || !node.isValid() || node.port() < 1 || !pool.isValid() || pool.port() < 1) {
        std::fprintf(stderr, "usage: wallet_startup_probe <node url> <pool base url>\n");
        return 2;
    }
    RpcEndpointSettings endpoint;
    endpoint.scheme = node.scheme();
    endpoint.host = node.host();
    endpoint.port = node.port();
    endpoint.path = node.path();
    RpcSettings::replaceFixedRecord(endpoint);
    MiningDashboardWidget::replaceDefaultPoolBaseUrl(pool.toString());

    FirstPaintProbe probe;
    app.installEventFilter(&probe);
    WalletStartup::applyIdentity(app);
    return WalletStartup::run(app);
}
