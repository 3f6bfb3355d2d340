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
};
