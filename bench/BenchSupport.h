#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

} // namespace bench
