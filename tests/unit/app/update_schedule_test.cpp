/*
 * Runs the schedule check over a table of stored times against one fixed clock value, so no result
 * depends on the real time.
 */
#include "app/update_schedule.h"

#include <gtest/gtest.h>

#include <string>

TEST(UpdateSchedule, ChecksOnceThirtyDaysHavePassed)
{
    // Thirty days are 30 * 86400 = 2592000 seconds: an age of exactly that is due, one second less
    // is not.
    const int64_t now = 1800000000;
    struct {
        std::string stored;
        update_schedule expected;
    } cases[] = {
        {"", update_schedule::store_now},
        {std::to_string(now - 2591999), update_schedule::not_due},
        {std::to_string(now - 2592000), update_schedule::due},
        {std::to_string(now + 100), update_schedule::not_due},
        {"0", update_schedule::due},
        {"garbage", update_schedule::store_now},
        {"123abc", update_schedule::store_now},
        {"-5", update_schedule::store_now},
        {"99999999999999999999999", update_schedule::store_now},
    };
    for (const auto& c : cases)
        EXPECT_EQ(update_check_schedule(c.stored.c_str(), now), c.expected) << c.stored;
    EXPECT_EQ(update_check_schedule(nullptr, now), update_schedule::store_now);
}
