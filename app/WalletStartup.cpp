#include "app/WalletStartup.h"

#include "VelmoraBuildConfig.h"
#include "app/DataDirManager.h"
#include "app/MainMenus.h"
#include "ui/Prompts.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>

#include <memory>

namespace {
const char kIconPath[] = ":/icons/velmora-wallet.png";
}

void WalletStartup::applyIdentity(QApplication& app)
{
    QApplication::setApplicationName(QStringLiteral("VelmoraWallet"));
    QApplication::setApplicationVersion(QStringLiteral("0.2.0"));
    QApplication::setOrganizationName(QStringLiteral("Velmora"));
    QApplication::setOrganizationDomain(QStringLiteral(VELMORA_ORG_DOMAIN));
    app.setWindowIcon(QIcon(QString::fromLatin1(kIconPath)));
}

int WalletStartup::run(QApplication& app)
{
    auto dataDirs = std::make_unique<DataDirManager>();
    if (!dataDirs->ensureDirectoriesExist()) {
        Prompts::critical(nullptr, QApplication::tr("Startup Error"),
                          QApplication::tr("Failed to prepare the Velmora Wallet data directory."));
        return 1;
    }

    auto window = std::make_unique<QMainWindow>();
    window->setWindowTitle(QApplication::tr("Velmora Wallet"));
    window->setWindowIcon(QIcon(QString::fromLatin1(kIconPath)));
    window->setMinimumSize(960, 680);

    auto* placeholder = new QLabel(QApplication::tr("Velmora Wallet"), window.get());
    placeholder->setAlignment(Qt::AlignCenter);
    window->setCentralWidget(placeholder);

    MainMenus menus(window.get(), dataDirs.get());
    menus.build();

    window->show();
    const int code = app.exec();

    // Explicit order: the window's children go with it, then the manager.
    window.reset();
    dataDirs.reset();
    return code;
}
