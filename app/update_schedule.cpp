#include "app/update_schedule.h"

#include <cerrno>
#include <cstdlib>

update_schedule update_check_schedule(const char* stored, int64_t now)
{
    if (stored == nullptr || *stored == '\0')
        return update_schedule::store_now;
    // The registry is outside input: a value that is not a plain decimal
    // time is replaced rather than read as 0 (which would check at every
    // start).
    char* end = nullptr;
    errno = 0;
    long long then = strtoll(stored, &end, 10);
    if (errno != 0 || end == stored || *end != '\0' || then < 0)
        return update_schedule::store_now;
    return now - then >= UPDATE_CHECK_INTERVAL ? update_schedule::due : update_schedule::not_due;
}
