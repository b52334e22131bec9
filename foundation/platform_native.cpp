/*
 * Supplies the native tick count from the steady clock, wrapping at 32 bits.
 */
#include <chrono>
#include <cstdint>

uint32_t platform_system_tick_count()
{
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(ms);
}
