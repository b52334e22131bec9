// The colour chooser's custom colours, one table for every session thread of
// the process. A chooser works on a copy taken under the lock (the user may
// keep it open for long) and writes back only the entries it changed, so two
// choosers open at once do not undo each other's colours.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

class custom_colour_table {
public:
    using colours = std::array<uint32_t, 16>;  // 0x00BBGGRR, as the chooser keeps them

    colours copy()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return colours_;
    }
    // `before` is the copy the chooser started from, `after` what it ended with.
    void merge(const colours& before, const colours& after)
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (size_t i = 0; i < colours_.size(); ++i)
            if (after[i] != before[i])
                colours_[i] = after[i];
    }

private:
    std::mutex lock_;
    colours colours_{};
};

// The process's table.
custom_colour_table& custom_colours();
