#include "app/WalletStartup.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    WalletStartup::applyIdentity(app);
    return WalletStartup::run(app);
}
