#pragma once

#include <QObject>

class DataDirManager;
class QMainWindow;

// The menu bar of the main window and the small dialogues behind its entries.
class MainMenus : public QObject
{
    Q_OBJECT
public:
    MainMenus(QMainWindow* window, DataDirManager* dataDirs, QObject* parent = nullptr);

    void build();

public Q_SLOTS:
    void showDataDirectory();
    void changeDataDirectory();
    void showAbout();
    void showAboutQt();

private:
    QMainWindow* m_window;
    DataDirManager* m_dataDirs;
};
