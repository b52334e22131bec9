// The per-thread random pool.
//
// Starting a pool mixes in, besides the heavy noise of the system, a
// process-wide count of pool starts and the thread's identity, so that two
// session threads started in the same instant never hold the same pool.
#include "crypto/random_pool.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "crypto/crypto_bytes.h"
#include "crypto/hashes.h"
#include "foundation/fatal.h"
#include "foundation/misc.h"
#include "foundation/platform.h"
#include "foundation/timers.h"
#include "crypto/entropy.h"

namespace {

// Each thread has its own pool, so the functions here take no lock; a pool pointer must not be
// used from another thread.
thread_local entropy_pool current_pool;
// Shared by all threads, hence atomic: every start draws its own number, the first being 1.
std::atomic<uint64_t> pool_starts{0};

// The pool hands sha1_compress its bytes as they lie in memory: each group
// of four bytes is one little-endian word.
void compress_bytes(uint32_t digest[5], const unsigned char* block)
{
    uint32_t words[16];
    for (int i = 0; i < 16; i++)
        words[i] = crypto_load_le32(block + 4 * i);
    sha1_compress(digest, words);
    memory_wipe(words, sizeof words);
}

void mix_sink(const void* bytes, size_t count)
{
    entropy_pool_mix_bytes(bytes, count);
}

void add_sink(const void* bytes, size_t count)
{
    entropy_pool_add_noise(bytes, count);
}

void pool_seed(entropy_pool* p)
{
    // The wipe covers the whole record, so the user count and the timer's due time are carried
    // across it.
    int32_t active = p->random_active;
    uint32_t next = p->next_noise_time;
    memory_wipe(p, sizeof *p);
    p->random_active = active;
    p->next_noise_time = next;
    // Seeding uses mix_sink because entropy_pool_add_noise drops its input while random_active is
    // 0, as it is when the first user acquires the pool.
    noise_slow_poll(mix_sink);
    struct {
        uint64_t start;
        uint64_t thread;
        uint32_t tick;
    } unique = {pool_starts.fetch_add(1) + 1, std::hash<std::thread::id>{}(std::this_thread::get_id()),
                platform_tick_count()};
    entropy_pool_mix_bytes(&unique, sizeof unique);
    unsigned char system[64];
    if (noise_system_random(system, sizeof system))
        entropy_pool_mix_bytes(system, sizeof system);
    memory_wipe(system, sizeof system);
    p->seeded = true;
    entropy_pool_stir();
}

} // namespace

entropy_pool* entropy_pool_current()
{
    return &current_pool;
}

void entropy_pool_acquire()
{
    entropy_pool* p = &current_pool;
    // Only the first user seeds the pool and starts the timer; nested calls just count. After the
    // last release the count is 0 again, so the next acquire seeds afresh. Each call needs a
    // matching entropy_pool_release on the same thread.
    if (p->random_active == 0) {
        pool_seed(p);
        p->next_noise_time = timer_schedule(entropy_noise_interval, entropy_pool_on_timer, p);
    }
    p->random_active++;
}

void entropy_pool_release()
{
    entropy_pool* p = &current_pool;
    p->random_active--;
    ENGINE_ASSERT("RANDOM", p->random_active >= 0);
    // The timer's context is this thread's pool, so it must not outlive the last user.
    if (p->random_active == 0)
        timer_cancel_context(p);
}

int entropy_pool_byte()
{
    entropy_pool* p = &current_pool;
    // Lets a thread that never acquired the pool still draw bytes, though without the periodic
    // noise timer.
    if (!p->seeded)
        pool_seed(p);
    if (p->pool_position >= entropy_pool_size)
        entropy_pool_stir();
    return p->pool[p->pool_position++];
}

void entropy_pool_add_noise(const void* bytes, size_t count)
{
    entropy_pool* p = &current_pool;
    if (p->random_active <= 0)
        return;
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    // Fills and hashes whole 64-byte blocks. With input_position 60 and 10 bytes given, 4 complete
    // the block and the other 6 start the next one.
    while (count >= size_t(64 - p->input_position)) {
        size_t take = 64 - p->input_position;
        std::memcpy(p->input_block + p->input_position, in, take);
        in += take;
        count -= take;
        compress_bytes(p->input_digest, p->input_block);
        for (int i = 0; i < 20; i++) {
            p->pool[p->pool_position] ^= p->input_block[i];
            if (++p->pool_position >= entropy_pool_size)
                p->pool_position = 0;
        }
        p->input_position = 0;
        // A position below 20 after a 20-byte advance means the pool has wrapped, so it is stirred
        // once per trip round.
        if (p->pool_position < 20)
            entropy_pool_stir();
    }
    std::memcpy(p->input_block + p->input_position, in, count);
    p->input_position += static_cast<int32_t>(count);
}

void entropy_pool_mix_bytes(const void* bytes, size_t count)
{
    entropy_pool* p = &current_pool;
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    // Each pass XORs up to the pool's end and stirs. The stir leaves the position at 20, so it is
    // set back to 0 for the next bytes to start at the front.
    while (count >= size_t(entropy_pool_size - p->pool_position)) {
        size_t take = entropy_pool_size - p->pool_position;
        for (size_t i = 0; i < take; i++)
            p->pool[p->pool_position + i] ^= in[i];
        in += take;
        count -= take;
        entropy_pool_stir();
        p->pool_position = 0;
    }
    for (size_t i = 0; i < count; i++)
        p->pool[i] ^= in[i];
    p->pool_position = static_cast<int32_t>(count);
}

void entropy_pool_stir()
{
    entropy_pool* p = &current_pool;
    // The light poll below feeds entropy_pool_add_noise, which may call back here; the flag stops
    // that recursion.
    if (p->stirring)
        return;
    p->stirring = true;
    noise_light_poll(add_sink);
    // Folds in a partly filled block too, so noise just polled counts in this stir.
    compress_bytes(p->input_digest, p->input_block);
    p->input_position = 0;

    uint32_t digest[5];
    std::memcpy(digest, p->input_digest, sizeof digest);
    unsigned char key[64];
    for (int pass = 0; pass < 2; pass++) {
        // The key is a copy because the loop overwrites the pool's first 64 bytes. The second pass
        // takes its key from the pool as the first pass left it.
        std::memcpy(key, p->pool, sizeof key);
        // Works from the last 20-byte group to the first, carrying digest along, so each group
        // depends on those after it; the second pass spreads the early groups' influence back to
        // the end.
        for (int j = entropy_pool_size - 20; j >= 0; j -= 20) {
            for (int w = 0; w < 5; w++)
                digest[w] ^= crypto_load_le32(p->pool + j + 4 * w);
            compress_bytes(digest, key);
            for (int w = 0; w < 5; w++)
                crypto_store_le32(p->pool + j + 4 * w, digest[w]);
        }
    }
    // Without this extra step input_digest would equal the group just written to the pool.
    compress_bytes(digest, key);
    std::memcpy(p->input_digest, digest, sizeof digest);
    memory_wipe(digest, sizeof digest);
    memory_wipe(key, sizeof key);
    // Reading resumes past the first 20 bytes, which are therefore not handed out directly after a
    // stir.
    p->pool_position = 20;
    p->stirring = false;
}

void entropy_pool_on_timer(void* context, uint32_t due_tick)
{
    auto* p = static_cast<entropy_pool*>(context);
    // Ignores a timer for another thread's pool, an idle pool or an outdated schedule. The signed
    // difference survives tick wraparound: due 0xFFFFFFF0 against next 0x00000010 gives -32, so it
    // is stale.
    if (p != &current_pool || p->random_active <= 0 || int32_t(due_tick - p->next_noise_time) < 0)
        return;
    noise_periodic_poll();
    p->next_noise_time = timer_schedule(entropy_noise_interval, entropy_pool_on_timer, p);
}

void entropy_pool_seed_data(unsigned char** out, size_t* out_length)
{
    entropy_pool* p = &current_pool;
    if (!p->seeded)
        pool_seed(p);
    // Stirs before the copy so the seed reflects the latest state, and again after it so the pool
    // does not go on to hand out the same bytes. The buffer passes to the caller.
    entropy_pool_stir();
    auto* buffer = static_cast<unsigned char*>(checked_alloc(entropy_seed_length, 1));
    std::memcpy(buffer, p->pool + p->pool_position, entropy_seed_length);
    entropy_pool_stir();
    *out = buffer;
    *out_length = entropy_seed_length;
}
