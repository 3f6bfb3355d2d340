// Takes the data folder's lock as start-up takes it, then says how much
// memory the process ever held: "peak <kB>". Exits 0 when it held the lock.
//
// Usage: data_dir_lock_probe <data folder>

#include "app/DataDirLock.h"

#include "bench/BenchSupport.h"

#include <QString>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: data_dir_lock_probe <data folder>\n");
        return 2;
    }
    DataDirLock lock(QString::fromLocal8Bit(argv[1]));
    const bool held = lock.take() == DataDirLock::Outcome::Held;
    std::printf("peak %lld\n", bench::processStatusKb("VmHWM"));
    return held ? 0 : 1;
}
