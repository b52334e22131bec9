// Narrow platform services for portable engine code. Each has a Win32
// implementation (platform_win32.cpp) and a native one for the portable tests
// (platform_native.cpp); tests may replace a service on their own thread.
#pragma once

#include <cstdint>

// The system millisecond tick count: 32 bits, wrapping (GetTickCount).
uint32_t platform_tick_count();

using platform_tick_source = uint32_t (*)();
// Replaces the calling thread's clock; null restores the system clock.
void platform_set_tick_source(platform_tick_source source);
