// The wallet's start-up, exactly as its main() runs it, with a probe that
// reports the main window's first paint and then quits.

#include "app/WalletStartup.h"

#include "bench/app/FirstPaintProbe.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    FirstPaintProbe probe;
    app.installEventFilter(&probe);
    WalletStartup::applyIdentity(app);
    return WalletStartup::run(app);
}
