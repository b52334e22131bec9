// Noise for the native builds that run the portable tests: process id,
// clocks, resource use and the kernel's generator.
#include <sys/random.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "crypto/random_pool.h"
#include "crypto/entropy.h"

bool noise_system_random(unsigned char* out, size_t length)
{
    size_t done = 0;
    // getrandom may deliver fewer bytes than asked, so each turn continues at `done`. An error
    // gives false and leaves `out` partly filled; a zero length succeeds without a call.
    while (done < length) {
        ssize_t got = getrandom(out + done, length - done, 0);
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

void noise_slow_poll(noise_sink sink)
{
    pid_t pid = getpid();
    sink(&pid, sizeof pid);
    noise_seed_file_into(sink);
}

void noise_light_poll(noise_sink sink)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    sink(&now, sizeof now);
}

void noise_periodic_poll()
{
    // Resource use of the whole process, such as CPU times and page faults, fed as the raw record.
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    entropy_pool_add_noise(&usage, sizeof usage);
}

void noise_event_sample(uint32_t word)
{
    entropy_pool_add_noise(&word, 4);
    timespec now;
    // The clock reading makes equal words at different moments give different samples.
    clock_gettime(CLOCK_MONOTONIC, &now);
    entropy_pool_add_noise(&now, sizeof now);
}
