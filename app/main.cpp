#include "app/LaunchEnvironment.h"
#include "app/WalletStartup.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // Before anything reads them: the next step already makes Qt read
    // QT_PLUGIN_PATH.
    LaunchEnvironment::ignoreRelativeLocations();
    // Settled before the application object, which loads the platform
    // plugins while it is built. A trusted folder's own qt.conf, if any, is
    // read as Qt reads it; for any other, the compiled-in one stands.
    if (LaunchEnvironment::admitExecutableFolder())
        Q_CLEANUP_RESOURCE(qt_paths);
    QApplication app(argc, argv);
    WalletStartup::applyIdentity(app);
    return WalletStartup::run(app);
}
