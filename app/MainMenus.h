#pragma once

#include <QObject>

#include <functional>

class DataDirManager;
class QMainWindow;
class WalletEngine;

// The menu bar of the main window and the small dialogues behind its entries.
class MainMenus : public QObject
{
    Q_OBJECT
public:
    MainMenus(QMainWindow* window, DataDirManager* dataDirs, QObject* parent = nullptr);

    void build();

    // The engine that reopens the store after an import; without one the
    // import only writes the file.
    void setWalletEngine(WalletEngine* walletEngine) { engine = walletEngine; }
    // Refreshes the screens after the store was reopened.
    void setRefresh(std::function<void()> refreshAction) { refresh = std::move(refreshAction); }

public Q_SLOTS:
    void importWallets();
    void exportWallets();
    void showDataDirectory();
    void changeDataDirectory();
    void showAbout();
    void showAboutQt();

private:
    QMainWindow* window;
    DataDirManager* dataDirs;
    WalletEngine* engine = nullptr;
    std::function<void()> refresh;
};
