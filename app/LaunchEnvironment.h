#pragma once

// What the wallet takes from where it was started and from the folder its
// executable lies in. Neither may decide which code runs in the wallet or in
// a program it starts: a folder anyone else could write to is nobody's
// choice.
class LaunchEnvironment
{
public:
    // Call first in main(), before the application object: Qt searches the
    // executable's folder for plugins (platforms/, platformthemes/, styles/,
    // ...) and reads a qt.conf there, which names the folders plugins come
    // from, and it loads the platform plugins while that object is built. A
    // folder that belongs to this user or root and that group and others
    // cannot write to stays Qt's to search, and true is returned. Any other
    // is named in the log with the reason and taken off Qt's library paths,
    // and false is returned: the caller then keeps Qt's own paths in place
    // of a qt.conf there.
    static bool admitExecutableFolder();

    // Drops the empty and relative entries of the process's own PATH, which
    // name the folder the wallet was started from or one inside it, with one
    // log line naming them. Qt's own lookups (the desktop's URL opener, for
    // one) and every child then find programs only in absolute folders. With
    // no absolute entry left, PATH is unset, which leaves the system's
    // default; an empty PATH would name the starting folder again.
    static void dropRelativePathEntries();

    // Call first in main(), before admitExecutableFolder() and the
    // application object: both make Qt read QT_PLUGIN_PATH, and the settings,
    // the data folder and the Mining tab's runtime folder follow HOME and the
    // XDG variables. A relative value names a place in the folder the wallet
    // was started from, which the XDG Base Directory rule calls invalid. A
    // relative (or empty) HOME, XDG_DATA_HOME, XDG_CONFIG_HOME,
    // XDG_CACHE_HOME, XDG_STATE_HOME or XDG_RUNTIME_DIR is unset, so Qt and
    // every child take their defaults; HOME becomes the user's home in the
    // password database (unset when that names none). The empty and relative
    // entries of XDG_DATA_DIRS, XDG_CONFIG_DIRS, QT_PLUGIN_PATH and
    // LD_LIBRARY_PATH are dropped, and a list left with none is unset. The
    // loader has read LD_LIBRARY_PATH for this process already: only the
    // children see that change. One log line names what was left out.
    static void ignoreRelativeLocations();
};
