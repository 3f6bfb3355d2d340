#pragma once

// What the wallet takes from where it was started and from the folder its
// executable lies in. Neither may decide which code runs in the wallet or in
// a program it starts: a folder anyone else could write to is nobody's
// choice.
class LaunchEnvironment
{
public:
    // Drops the empty and relative entries of the process's own PATH, which
    // name the folder the wallet was started from or one inside it, with one
    // log line naming them. Qt's own lookups (the desktop's URL opener, for
    // one) and every child then find programs only in absolute folders. With
    // no absolute entry left, PATH is unset, which leaves the system's
    // default; an empty PATH would name the starting folder again.
    static void dropRelativePathEntries();
};
