// The per-thread random pool: intake, stirring, references and seed data,
// and the guarantees that no two threads share a pool and no byte leaves an
// unseeded one.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "crypto/random_pool.h"
#include "foundation/misc.h"
#include "foundation/platform.h"

namespace {

using bytes = std::vector<unsigned char>;

// Copies the pool of the calling thread, so it has to run inside the thread under test. Because it
// is a copy, a later stir does not change it and it can serve as a "before" picture.
bytes pool_bytes()
{
    entropy_pool* p = entropy_pool_current();
    return bytes(p->pool, p->pool + entropy_pool_size);
}

TEST(RandomPool, NoByteLeavesAnUnseededPoolAndThreadsDiffer)
{
    // A thread of its own: its pool has never been touched.
    bytes first, second;
    // Starts as true so that the check below fails unless the thread really stores false here.
    bool seeded_before = true;
    std::thread a([&] {
        seeded_before = entropy_pool_current()->seeded;
        // This thread takes bytes without acquiring the pool first, so the pool has to seed itself
        // on the first request.
        for (int i = 0; i < 32; i++) first.push_back(static_cast<unsigned char>(entropy_pool_byte()));
    });
    // The lambda writes to locals of the test by reference; join makes those writes visible and
    // ends the thread before they are read.
    a.join();
    std::thread b([&] {
        entropy_pool_acquire();
        for (int i = 0; i < 32; i++) second.push_back(static_cast<unsigned char>(entropy_pool_byte()));
        entropy_pool_release();
    });
    b.join();
    EXPECT_FALSE(seeded_before);
    // An untouched pool would hand out zeros, and two threads with a shared or fixed start could
    // give equal output. These two lines rule out both.
    EXPECT_NE(first, bytes(32, 0));
    EXPECT_NE(first, second);
}

TEST(RandomPool, NoiseIsIgnoredUntilThePoolIsInUse)
{
    std::thread t([] {
        entropy_pool* p = entropy_pool_current();
        bytes before = pool_bytes();
        unsigned char noise[200];
        std::memset(noise, 0x5A, sizeof noise);
        entropy_pool_add_noise(noise, sizeof noise);
        EXPECT_EQ(pool_bytes(), before);
        EXPECT_EQ(p->input_position, 0);

        entropy_pool_acquire();
        uint32_t digest[5];
        std::memcpy(digest, p->input_digest, sizeof digest);
        int position = p->input_position;
        // Fills the input block to one byte below its 64. With position 20, for example, that is
        // 43 bytes, leaving 63 waiting and the digest unchanged.
        entropy_pool_add_noise(noise, 64 - position - 1);
        EXPECT_EQ(std::memcmp(digest, p->input_digest, sizeof digest), 0);
        EXPECT_EQ(p->input_position, 63);
        // The 64th byte completes the block, so it is hashed into the digest and the position
        // returns to 0.
        entropy_pool_add_noise(noise, 1);
        EXPECT_NE(std::memcmp(digest, p->input_digest, sizeof digest), 0);
        EXPECT_EQ(p->input_position, 0);
        entropy_pool_release();
    });
    t.join();
}

TEST(RandomPool, StirsAfter1180BytesAndHeavyNoiseLandsInPlace)
{
    std::thread t([] {
        entropy_pool* p = entropy_pool_current();
        entropy_pool_acquire();
        entropy_pool_stir();
        ASSERT_EQ(p->pool_position, 20);
        // Reading starts at 20, so 1180 bytes lead exactly to the end of the pool at 1200, still
        // without a stir.
        for (int i = 0; i < 1180; i++) entropy_pool_byte();
        EXPECT_EQ(p->pool_position, 1200);
        bytes before = pool_bytes();
        // Nothing is left to hand out, so this call stirs first, which sets the position to 20,
        // and then gives one byte.
        entropy_pool_byte();
        EXPECT_EQ(p->pool_position, 21);
        EXPECT_NE(pool_bytes(), before);

        // Set by hand so that the mixed bytes can be compared index by index from the start of the
        // pool.
        p->pool_position = 0;
        before = pool_bytes();
        bytes chunk(1024, 0xFF);
        entropy_pool_mix_bytes(chunk.data(), chunk.size());
        EXPECT_EQ(p->pool_position, 1024);
        bytes after = pool_bytes();
        for (int i = 0; i < 1024; i++) ASSERT_EQ(after[i], before[i] ^ 0xFF) << i;
        for (int i = 1024; i < 1200; i++) ASSERT_EQ(after[i], before[i]) << i;
        entropy_pool_mix_bytes(chunk.data(), chunk.size());
        // Mixing wraps round the 1200 bytes: 1024 + 1024 = 2048, and 2048 - 1200 = 848.
        EXPECT_EQ(p->pool_position, 848);
        entropy_pool_release();
    });
    t.join();
}

// A clock for each thread, moved by hand. The tick source below has no captures and can still read
// it, because it is not a local variable.
thread_local uint32_t fake_now = 1000;

TEST(RandomPool, ReferencesSeedDataAndTheTimer)
{
    std::thread t([] {
        // Installed before the first acquire, so the noise timer is counted from the fake clock
        // from the beginning.
        platform_set_tick_source([] { return fake_now; });
        entropy_pool* p = entropy_pool_current();
        entropy_pool_acquire();
        EXPECT_EQ(p->random_active, 1);
        uint32_t timer = p->next_noise_time;
        bytes contents = pool_bytes();
        // A second reference just raises the count; seeding or starting the timer again would show
        // in the contents or the time.
        entropy_pool_acquire();
        EXPECT_EQ(p->random_active, 2);
        EXPECT_EQ(pool_bytes(), contents);
        EXPECT_EQ(p->next_noise_time, timer);

        unsigned char* a = nullptr;
        unsigned char* b = nullptr;
        size_t na = 0, nb = 0;
        // Two calls in a row must give different seed data, so the first cannot reveal what is
        // handed out next.
        entropy_pool_seed_data(&a, &na);
        entropy_pool_seed_data(&b, &nb);
        EXPECT_EQ(na, 600u);
        EXPECT_EQ(nb, 600u);
        EXPECT_NE(std::memcmp(a, b, 600), 0);
        checked_free(a);
        checked_free(b);

        // A stale timer does nothing and is not renewed.
        entropy_pool_on_timer(p, timer - 1);
        EXPECT_EQ(p->next_noise_time, timer);
        // The clock moves on first, so a renewed timer lands on a new value and can be told from
        // the old one.
        fake_now += entropy_noise_interval;
        entropy_pool_on_timer(p, timer);
        EXPECT_EQ(p->next_noise_time, fake_now + entropy_noise_interval);
        entropy_pool_release();
        entropy_pool_release();
        EXPECT_EQ(p->random_active, 0);
        uint32_t last = p->next_noise_time;
        // The time matches this time, so it is the zero count that keeps the timer from being
        // renewed.
        entropy_pool_on_timer(p, last);
        EXPECT_EQ(p->next_noise_time, last);
        // The contents stay usable once idle.
        entropy_pool_byte();
        platform_set_tick_source(nullptr);
    });
    t.join();
}

} // namespace
