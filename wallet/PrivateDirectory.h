#pragma once

#include <QString>

#include <functional>

// The folders the wallet makes for itself hold the keys' file, contacts,
// settings and logs: each one it creates is the owner's alone (0700). A folder
// that already exists is the user's choice and is left as it is, but one that
// group or others can write to is named in the log, once per folder and run.
//
// A folder is made by name and then opened without following a link; its
// owner is checked and its mode set through that descriptor, and the next
// folder is made inside it, so nothing put at a name in between is taken
// for the folder just made or has its mode changed.
class PrivateDirectory
{
public:
    // Makes `path` a folder, creating it and each missing parent with mode
    // 0700. True when it is a folder afterwards (also when it already was);
    // false when it or a parent cannot be made, the path names a file, or
    // what stands at a name it makes is a link or another user's folder.
    // On failure `reason`, when given, says which and why.
    static bool make(const QString& path, QString* reason = nullptr);

    // For a folder at a name others can foresee, in a place they can write to
    // (the shared temporary folder): makes it as make() does, but a folder
    // already there must be a real folder of the user's own, never a link,
    // and is closed to 0700 as well.
    static bool claim(const QString& path);

    // Whether group or others can write to the folder at `path` (links
    // followed); false when there is none.
    static bool othersCanWrite(const QString& path);

    // Tests only: called with each folder about to be made, once just before
    // it is created and once just before it is opened and checked, so that a
    // test can put something at its name in between. An empty function
    // removes the hook. Not thread-safe.
    enum class Step { Create, Check };
    using StepHook = std::function<void(Step step, const QString& folder)>;
    static void setStepHook(StepHook hook);
};
