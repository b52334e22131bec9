// Processor time, for bounds on work that a busy machine does not stretch as
// it does the time on the clock: the test command runs the suites beside
// builds and each other.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif
#include <cstdint>

#ifdef _WIN32
inline double filetime_seconds(const FILETIME& t)
{
    return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
}
#endif

// The calling thread's.
inline double thread_cpu_seconds()
{
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
        return 0;
    return filetime_seconds(kernel) + filetime_seconds(user);
#else
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
#endif
}

// The whole process's, every thread of it.
inline double process_cpu_seconds()
{
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    return filetime_seconds(kernel) + filetime_seconds(user);
#else
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
#endif
}
