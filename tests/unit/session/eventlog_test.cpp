#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/eventlog.h"

namespace {

std::tm fixed_time()
{
    std::tm t{};
    t.tm_year = 2013 - 1900;
    t.tm_mon = 5;
    t.tm_mday = 3;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    return t;
}

std::vector<std::string> observed;

struct eventlog_fixture : ::testing::Test {
    void SetUp() override
    {
        event_log_clear();
        event_log_set_clock(fixed_time);
        observed.clear();
    }
    void TearDown() override
    {
        event_log_set_observer(nullptr);
        event_log_set_clock(nullptr);
        event_log_clear();
    }
};

TEST_F(eventlog_fixture, EntriesAreStampedCopies)
{
    std::string text = "Connecting to 127.0.0.1 port 22";
    event_log_add(text.c_str());
    text.assign("changed");
    const event_log_store& store = event_log_entries();
    ASSERT_EQ(store.count, 1);
    EXPECT_STREQ(store.entries[0], "2013-06-03 14:05:09\tConnecting to 127.0.0.1 port 22");
}

TEST_F(eventlog_fixture, TheStoreGrowsBy64AndKeepsItsEntries)
{
    for (int i = 0; i < 65; i++)
        event_log_add(std::to_string(i).c_str());
    const event_log_store& store = event_log_entries();
    EXPECT_EQ(store.count, 65);
    EXPECT_EQ(store.capacity, 128);
    for (int i = 0; i < 65; i++)
        EXPECT_EQ(std::string(store.entries[i]), "2013-06-03 14:05:09\t" + std::to_string(i));
}

TEST_F(eventlog_fixture, AnOpenWindowSeesEachNewEntry)
{
    event_log_add("before");
    event_log_set_observer([](const char* entry) { observed.push_back(entry); });
    event_log_add("after");
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_EQ(observed[0], "2013-06-03 14:05:09\tafter");
}

}  // namespace

namespace {

TEST_F(eventlog_fixture, CopiedEntriesFollowTheGivenOrderEachEndedByCrLf)
{
    for (const char* text : {"first", "second", "third", "fourth"})
        event_log_add(text);
    const int32_t positions[] = {0, 2, 3, 7, -1};
    EXPECT_EQ(event_log_copy_text(positions, 5),
              "2013-06-03 14:05:09\tfirst\r\n2013-06-03 14:05:09\tthird\r\n2013-06-03 14:05:09\tfourth\r\n");
    EXPECT_EQ(event_log_copy_text(positions, 0), "");
}

}  // namespace
