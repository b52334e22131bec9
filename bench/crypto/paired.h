// Paired timing of the engine's operation and its peer's: the two run in
// turns, trial after trial (the order alternating), so that whatever the
// rest of the machine does falls on both alike. The figures are the median
// rate of each side and the median of the per-trial ratios.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

struct paired_figures {
    double ours;    // units per second, median
    double theirs;  // units per second, median
    double ratio;   // median of ours / theirs over the trials
};

// `ours` and `theirs` each do one piece of work and return how many units
// (bytes, operations) it was. A trial runs one side for at least
// `trial_seconds`.
inline paired_figures paired_rates(const std::function<double()>& ours, const std::function<double()>& theirs,
                                   int trials = 15, double trial_seconds = 0.03)
{
    using clock = std::chrono::steady_clock;
    auto rate = [trial_seconds](const std::function<double()>& side) {
        double units = 0, elapsed = 0;
        auto start = clock::now();
        do {
            units += side();
            elapsed = std::chrono::duration<double>(clock::now() - start).count();
        } while (elapsed < trial_seconds);
        return units / elapsed;
    };
    ours();
    theirs();  // warm up both
    std::vector<double> a, b, r;
    for (int t = 0; t < trials; t++) {
        double x, y;
        if (t % 2 == 0) {
            x = rate(ours);
            y = rate(theirs);
        } else {
            y = rate(theirs);
            x = rate(ours);
        }
        a.push_back(x);
        b.push_back(y);
        r.push_back(x / y);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    return {median(a), median(b), median(r)};
}
