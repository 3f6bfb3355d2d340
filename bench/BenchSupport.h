#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// What every benchmark shares: the median of its rounds and a hard stop when
// a setup step fails, since a ratio over a broken run would mislead.
namespace bench {

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

inline void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fatal: %s\n", what);
        std::exit(2);
    }
}

// One measured figure: the project's time against its floor's, with the
// ratio it is aimed to stay within.
struct Figure
{
    std::string name;
    double project = 0;
    double floor = 0;
    double aim = 1;
    int rounds = 0; // the medians are taken over this many rounds
    const char* unit = "ms";
    double ratio() const { return floor > 0 ? project / floor : 0.0; }
    double score() const { return ratio() / aim; }
};

inline void print(const Figure& f)
{
    std::printf("%s: project %.4f %s / floor %.4f %s, ratio %.3f (aim %.2f)\n", f.name.c_str(), f.project,
                f.unit, f.floor, f.unit, f.ratio(), f.aim);
}

// The last line of every benchmark: the worst figure over its aim, so a value
// at or below 1 means every aim holds.
inline void printWorst(const std::vector<Figure>& figures)
{
    check(!figures.empty(), "figures measured");
    const Figure* worst = &figures.front();
    for (const Figure& f : figures) {
        if (f.score() > worst->score())
            worst = &f;
    }
    std::printf("ratio %.2f (worst: %s, project %.4f %s / floor %.4f %s = %.3f against aim %.2f, median of %d)\n",
                worst->score(), worst->name.c_str(), worst->project, worst->unit, worst->floor, worst->unit,
                worst->ratio(), worst->aim, worst->rounds);
}

// A figure of this process that the kernel keeps in /proc/self/status, such
// as "VmRSS" (resident now) or "VmHWM" (the most it was resident), in kB; -1
// when the kernel does not say.
inline long long processStatusKb(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::atoll(line.c_str() + field.size() + 1);
    }
    return -1;
}

} // namespace bench
