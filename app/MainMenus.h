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
    void setWalletEngine(WalletEngine* engine) { m_engine = engine; }
    // Refreshes the screens after the store was reopened.
    void setRefresh(std::function<void()> refresh) { m_refresh = std::move(refresh); }

public Q_SLOTS:
    void importWallets();
    void exportWallets();
    void showDataDirectory();
    void changeDataDirectory();
    void showAbout();
    void showAboutQt();

private:
    QMainWindow* m_window;
    DataDirManager* m_dataDirs;
    WalletEngine* m_engine = nullptr;
    std::function<void()> m_refresh;
};
