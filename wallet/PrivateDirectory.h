#pragma once

#include <QString>

// The folders the wallet makes for itself hold the keys' file, contacts,
// settings and logs: each one it creates is the owner's alone (0700). A folder
// that already exists is the user's choice and is left as it is, but one that
// group or others can write to is named in the log, once per folder and run.
class PrivateDirectory
{
public:
    // Makes `path` a folder, creating it and each missing parent with mode
    // 0700. True when it is a folder afterwards (also when it already was);
    // false when it or a parent cannot be made or the path names a file.
    static bool make(const QString& path);

    // Whether group or others can write to the folder at `path` (links
    // followed); false when there is none.
    static bool othersCanWrite(const QString& path);
};
