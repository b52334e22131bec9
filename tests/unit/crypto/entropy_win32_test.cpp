// The Win32 noise sources under Wine: what each poll hands over, and the
// seed file's round trip through the heavy poll.
#include <windows.h>

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "crypto/random_pool.h"
#include "foundation/config/registry_store.h"
#include "crypto/entropy.h"

namespace {

std::vector<size_t> chunks;

void record(const void*, size_t length)
{
    chunks.push_back(length);
}

TEST(EntropyWin32, PollsHandOverTheirRecords)
{
    chunks.clear();
    noise_light_poll(record);
    EXPECT_EQ(chunks, (std::vector<size_t>{sizeof(SYSTEMTIME), 8}));

    seed_file_open(0);  // no seed file: the heavy poll adds nothing for it
    chunks.clear();
    noise_slow_poll(record);
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks.back(), 4u);  // the process identifier
    for (size_t i = 0; i + 1 < chunks.size(); i++)
        EXPECT_EQ(chunks[i], sizeof(WIN32_FIND_DATAA));

    unsigned char a[32] = {}, b[32] = {};
    EXPECT_TRUE(noise_system_random(a, sizeof a));
    EXPECT_TRUE(noise_system_random(b, sizeof b));
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
}

TEST(EntropyWin32, EventSamplesAndThePeriodicPollFeedThePool)
{
    entropy_pool_acquire();
    entropy_pool* p = entropy_pool_current();
    int before = p->input_position;
    noise_event_sample(0x1234);
    EXPECT_EQ(p->input_position, (before + 16) % 64);
    before = p->input_position;
    noise_periodic_poll();
    EXPECT_EQ(p->input_position, (before + 4 + 4 + 4 + 4 + 8 + int(sizeof(MEMORYSTATUS)) + 32 + 32) % 64);
    entropy_pool_release();
}

TEST(EntropyWin32, SeedFileIsSavedOnlyWhileThePoolIsInUse)
{
    seed_file_open(0);
    seed_file_save();  // not in use: writes nothing
    chunks.clear();
    noise_slow_poll(record);
    EXPECT_EQ(chunks.back(), 4u);

    entropy_pool_acquire();
    seed_file_save();
    entropy_pool_release();
    chunks.clear();
    noise_slow_poll(record);
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks.back(), 600u);
    seed_file_open(0);
}

} // namespace
