#pragma once

#include <QObject>

#include <functional>

class DataDirManager;
class QMainWindow;

// The menu bar of the main window and the small dialogues behind its entries.
class MainMenus : public QObject
{
    Q_OBJECT
public:
    MainMenus(QMainWindow* window, DataDirManager* dataDirs, QObject* parent = nullptr);

    void build();

    // Reopens the wallet store after an import. Returns false with the
    // store's trimmed last error when the written file could not be opened.
    using StoreOpener = std::function<bool(const QString& path, QString* error)>;
    void setStoreOpener(StoreOpener opener) { m_openStore = std::move(opener); }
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
    StoreOpener m_openStore;
    std::function<void()> m_refresh;
};
