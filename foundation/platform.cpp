/*
 * Gives engine code its millisecond tick count, from the calling thread's replacement clock if one
 * is set, else the system's.
 */
#include "foundation/platform.h"

uint32_t platform_system_tick_count();  // platform_win32.cpp / platform_native.cpp

namespace {
thread_local platform_tick_source tick_source_override = nullptr;
}

uint32_t platform_tick_count()
{
    return tick_source_override ? tick_source_override() : platform_system_tick_count();
}

void platform_set_tick_source(platform_tick_source source)
{
    tick_source_override = source;
}
