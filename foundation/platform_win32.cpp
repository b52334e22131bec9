/*
 * Supplies the Windows tick count directly from GetTickCount, in milliseconds.
 */
#include <windows.h>

#include <cstdint>

uint32_t platform_system_tick_count()
{
    return GetTickCount();
}
