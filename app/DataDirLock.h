#pragma once

#include <QLockFile>
#include <QString>

// One running copy of the wallet per data folder. Two copies on one folder
// would each keep the address book in memory and save it over the other's,
// losing contacts, and both monitors would work the same rows. The copy that
// starts first holds a lock file in the folder for as long as it runs; a
// lock left by a copy that died is taken over.
class DataDirLock
{
public:
    enum class Outcome
    {
        Held,              // this copy holds the folder
        HeldByAnotherCopy, // a running copy holds it: this one must not open its files
        Unavailable        // no lock file can be made there; the folder's own files will fail alike
    };

    explicit DataDirLock(const QString& dataDir);

    // Tries once, without waiting; the lock is held until this object goes.
    Outcome take();

    static QString fileName() { return QStringLiteral("velmora-wallet.lock"); }

private:
    QLockFile lock;
};
