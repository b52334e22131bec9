// When the start-up runs the update check: once 30 days have passed since the
// time stored under "shell3".
#pragma once

#include <cstdint>

enum class update_schedule {
    store_now,  // nothing usable stored: store the current time, no check
    not_due,
    due,
};

constexpr int64_t UPDATE_CHECK_INTERVAL = 2592000;  // 30 days in seconds

// `stored`: the text of "shell3"; `now`: seconds since 1970.
update_schedule update_check_schedule(const char* stored, int64_t now);
