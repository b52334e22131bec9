// Noise from Win32: the Windows directory's entries, process and thread
// state, window and queue state, clocks, and the system's generator.
#include <windows.h>
#include <bcrypt.h>

#include <cstring>

#include "crypto/random_pool.h"
#include "crypto/entropy.h"

namespace {

void add(const void* data, size_t length)
{
    entropy_pool_add_noise(data, length);
}

} // namespace

bool noise_system_random(unsigned char* out, size_t length)
{
    // With no algorithm handle, the system-preferred flag is what selects a generator; a status of
    // 0 is success.
    return BCryptGenRandom(nullptr, out, static_cast<ULONG>(length), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

void noise_slow_poll(noise_sink sink)
{
    // The three spare bytes leave room for the wildcard and terminator: a path of at most 259
    // characters plus 2 plus the terminator needs 262 of the 263.
    char directory[MAX_PATH + 3];
    UINT n = GetWindowsDirectoryA(directory, MAX_PATH);
    // Zero means failure and a value of MAX_PATH or more means the path did not fit; both skip the
    // listing, and the process id and seed file are still fed.
    if (n > 0 && n < MAX_PATH) {
        std::strcat(directory, "\\*");
        WIN32_FIND_DATAA entry;
        HANDLE find = FindFirstFileA(directory, &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                // The whole record goes in, so names, sizes and file times all contribute.
                sink(&entry, sizeof entry);
            } while (FindNextFileA(find, &entry));
            FindClose(find);
        }
    }
    DWORD pid = GetCurrentProcessId();
    sink(&pid, sizeof pid);
    noise_seed_file_into(sink);
}

void noise_light_poll(noise_sink sink)
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    sink(&now, sizeof now);
    DWORD adjustment = 0, increment = 0;
    BOOL disabled = FALSE;
    GetSystemTimeAdjustment(&adjustment, &increment, &disabled);
    DWORD pair[2] = {adjustment, increment};
    sink(pair, sizeof pair);
}

void noise_periodic_poll()
{
    // Only the low 32 bits of a handle are fed, so the sample has the same size on 32-bit and
    // 64-bit builds. A null handle simply feeds zero.
    uint32_t handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetForegroundWindow()));
    add(&handle, 4);
    handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetCapture()));
    add(&handle, 4);
    handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetClipboardOwner()));
    add(&handle, 4);
    // The call also clears the record of which message kinds are new since the last check.
    DWORD queue = GetQueueStatus(QS_ALLEVENTS);
    add(&queue, 4);
    POINT cursor = {};
    GetCursorPos(&cursor);
    add(&cursor, sizeof cursor);
    MEMORYSTATUS memory;
    memory.dwLength = sizeof memory;
    GlobalMemoryStatus(&memory);
    add(&memory, sizeof memory);
    // Filled in the order creation, exit, kernel and user time, first for this thread and then,
    // reusing the array, for the process.
    FILETIME times[4];
    GetThreadTimes(GetCurrentThread(), &times[0], &times[1], &times[2], &times[3]);
    add(times, sizeof times);
    GetProcessTimes(GetCurrentProcess(), &times[0], &times[1], &times[2], &times[3]);
    add(times, sizeof times);
}

void noise_event_sample(uint32_t word)
{
    add(&word, 4);
    DWORD tick = GetTickCount();
    add(&tick, 4);
    LARGE_INTEGER counter;
    // The counter is added only when the call filled it in.
    if (QueryPerformanceCounter(&counter))
        add(&counter, sizeof counter);
}
