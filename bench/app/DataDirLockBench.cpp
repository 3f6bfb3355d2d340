// Taking the data folder's lock where a copy left a large lock file behind,
// against taking it where there is none, in the same run and alternating:
// the process's peak memory and its time from start to end. The lock is the
// system's on an open file, and the file's content is never read, so neither
// figure may grow with the file's size. The files are sparse: making them
// costs no disk. Aims: 1.05 for memory, 1.5 for time.
//
// Usage: data_dir_lock_bench [rounds]

#include "app/DataDirLock.h"

#include "bench/BenchSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using bench::check;
using bench::median;

namespace {

constexpr int WarmUp = 2;
constexpr int DefaultRounds = 15;

struct Sample
{
    double ms = 0;
    double peakKb = 0;
};

Sample takeLock(const QString& folder)
{
    QProcess probe;
    QElapsedTimer timer;
    timer.start();
    probe.start(QStringLiteral(LOCK_PROBE), {folder});
    check(probe.waitForFinished(120000), "the probe ends");
    Sample sample;
    sample.ms = timer.nsecsElapsed() / 1e6;
    const QByteArray out = probe.readAllStandardOutput();
    check(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0 && out.startsWith("peak "),
          "the probe holds the lock and says its peak");
    sample.peakKb = out.mid(5).trimmed().toDouble();
    return sample;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : DefaultRounds;
    QTemporaryDir scratch;
    check(scratch.isValid(), "temporary folder");
    const QDir base(scratch.path());
    struct Side
    {
        const char* name;
        qint64 size; // of the lock file left there; 0: none
        std::vector<double> ms, peakKb;
    };
    std::vector<Side> sides{{"none", 0, {}, {}}, {"64 MiB", qint64(64) << 20, {}, {}},
                            {"512 MiB", qint64(512) << 20, {}, {}}};
    for (const Side& side : sides)
        check(base.mkpath(QLatin1String(side.name)), "the data folders");
    const auto lockFile = [&base](const Side& side) {
        return QDir(base.filePath(QLatin1String(side.name))).filePath(DataDirLock::fileName());
    };

    for (int i = 0; i < WarmUp + rounds; ++i) {
        for (size_t k = 0; k < sides.size(); ++k) {
            // Rotate which side goes first, so none always meets the warmer caches.
            Side& side = sides[(i + k) % sides.size()];
            QFile::remove(lockFile(side));
            if (side.size) {
                QFile file(lockFile(side));
                check(file.open(QIODevice::WriteOnly) && file.resize(side.size), "a sparse lock file");
            }
            const Sample sample = takeLock(base.filePath(QLatin1String(side.name)));
            if (i < WarmUp)
                continue;
            side.ms.push_back(sample.ms);
            side.peakKb.push_back(sample.peakKb);
        }
    }

    const Side& floor = sides.front();
    std::vector<bench::Figure> figures;
    for (size_t k = 1; k < sides.size(); ++k) {
        const Side& side = sides[k];
        bench::Figure peak{std::string("peak memory taking the lock over a ") + side.name +
                               " lock file left behind against none",
                           median(side.peakKb), median(floor.peakKb), 1.05, rounds};
        peak.unit = "kB";
        figures.push_back(peak);
        figures.push_back({std::string("time taking the lock over a ") + side.name +
                               " lock file left behind against none (process start to end)",
                           median(side.ms), median(floor.ms), 1.5, rounds});
        std::printf("information, %s: peak %.1f MiB above the start without a lock file\n", side.name,
                    (median(side.peakKb) - median(floor.peakKb)) / 1024.0);
    }
    for (const bench::Figure& figure : figures)
        bench::print(figure);
    bench::printWorst(figures);
    return 0;
}
