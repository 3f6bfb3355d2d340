#pragma once

#include <QString>

// One running copy of the wallet per data folder. Two copies on one folder
// would each keep the address book in memory and save it over the other's,
// losing contacts, and both monitors would work the same rows.
//
// The copy that starts first holds the system's advisory lock (flock) on the
// file "velmora-wallet.lock" in the folder, through a descriptor it keeps
// open for the whole run. The system drops the lock when the process ends,
// however it ends, so no lock is ever left stale and nothing is judged from
// what the file holds: a file no process holds is simply taken, whatever is
// in it. The holder writes its process id there for people to read; nothing
// reads it back.
class DataDirLock
{
public:
    enum class Outcome
    {
        Held,              // this copy holds the folder
        HeldByAnotherCopy, // a running copy holds it: this one must not open its files
        NotALockFile,      // something else stands at the lock's name: problem() says what
        Unavailable        // no lock file can be made there; the folder's own files will fail alike
    };

    explicit DataDirLock(const QString& dataDir);
    ~DataDirLock();
    DataDirLock(const DataDirLock&) = delete;
    DataDirLock& operator=(const DataDirLock&) = delete;

    // Tries once, without waiting; the lock is held until this object goes.
    Outcome take();

    // After NotALockFile: a sentence for the user naming the file, what it
    // is and that it should be removed.
    QString problem() const;

    static QString fileName() { return QStringLiteral("velmora-wallet.lock"); }

private:
    QString path;
    QString standing; // what stands at the lock's name, when it is no lock file
    int fd = -1;
};
