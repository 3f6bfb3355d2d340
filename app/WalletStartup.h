#pragma once

class QApplication;

// The whole life of the process after the application object exists: data
// directory, main window, components, menus, event loop and an ordered shutdown.
class WalletStartup
{
public:
    // Names the application and gives it its icon; call before anything reads
    // settings or standard paths.
    static void applyIdentity(QApplication& app);

    // Runs until the event loop returns; the result is the process's exit code.
    static int run(QApplication& app);
};
