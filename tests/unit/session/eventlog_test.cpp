/*
 * Adds entries to the process-wide event log and checks the three places they reach: the store,
 * the observer of an open window and the session log. A fixed clock makes the time stamps
 * predictable, and the session log writes into a string instead of a file. The fixture resets the
 * store, clock and observer around each test, while memory_session_log attaches and detaches the
 * session log in the order its lifetime needs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/eventlog.h"

#include "foundation/config/config.h"
#include "foundation/misc.h"
#include "terminal/logging.h"

namespace {

// std::tm counts years from 1900 and months from 0, so 113 and 5 come out as 2013-06 in the stamp.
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

// The observer is set from lambdas without captures and gets no context pointer, so what it sees
// has to go into a global.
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
    // Overwriting the caller's string after the call shows that the store kept its own copy.
    text.assign("changed");
    const event_log_store& store = event_log_entries();
    ASSERT_EQ(store.count, 1);
    EXPECT_STREQ(store.entries[0], "2013-06-03 14:05:09\tConnecting to 127.0.0.1 port 22");
}

TEST_F(eventlog_fixture, TheStoreGrowsBy64AndKeepsItsEntries)
{
    // The 65th entry is the first that does not fit in 64, so the capacity goes to 128 and the
    // earlier entries must survive the move.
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

// A session log whose file is a string: every event line the log writes.
std::string session_log_text;

// Opening for reading fails, as if no log file existed yet. Other modes return the string's
// address, which serves just as a non-null handle because the later calls ignore it. The write
// reports the full length, so the log sees no short write.
const session_log_file_ops memory_file = {
    [](const char*, const char* mode) -> void* { return mode[0] == 'r' ? nullptr : &session_log_text; },
    [](void*, const void* data, size_t length) {
        session_log_text.append(static_cast<const char*>(data), length);
        return length;
    },
    [](void*) { return 0; },
    [](void*) { return 0; },
};

// A session log in packet mode over the string above, taking the event
// log's copies while it is open.
struct memory_session_log {
    session_config config{};
    session_log* log = nullptr;
    memory_session_log()
    {
        // The file operations must be in place before the log opens, and the event log gets the
        // log only once it is open.
        session_log_text.clear();
        session_log_set_file_ops(&memory_file);
        config.LogType = LOGTYPE_PACKETS;
        log = session_log_new(nullptr, &config);
        session_log_open(log);
        event_log_set_session_log(log);
    }
    ~memory_session_log() { close(); }
    void close()
    {
        if (!log)
            return;
        // Detach first, so the event log does not keep a pointer to a freed log. The file
        // operations go last because freeing the log may still write or close through them. The
        // null check above lets the destructor run after an explicit close.
        event_log_set_session_log(nullptr);
        session_log_free(log);
        log = nullptr;
        session_log_set_file_ops(nullptr);
    }
};

TEST_F(eventlog_fixture, AFloodKeepsTheFirstAndLatestEntriesAndEveryLogCopy)
{
    memory_session_log log;
    static int32_t seen;
    // The static outlives one run of the test, so it is reset here for repeated runs in the same
    // process.
    seen = 0;
    event_log_set_observer([](const char*) { seen++; });

    const int32_t added = 100000;
    for (int32_t i = 0; i < added; i++)
        event_log_add(std::to_string(i).c_str());
    log.close();

    const event_log_store& store = event_log_entries();
    const std::string stamp = "2013-06-03 14:05:09\t";
    // The store holds the first entries, one line telling how many were dropped, and a tail that
    // may grow to twice its minimum before it is trimmed. The exact tail length is therefore taken
    // from the count.
    ASSERT_LE(store.count, EVENT_LOG_FIRST_KEPT + 1 + 2 * EVENT_LOG_LATEST_KEPT);
    const int32_t latest = store.count - EVENT_LOG_FIRST_KEPT - 1;
    ASSERT_GE(latest, EVENT_LOG_LATEST_KEPT);
    for (int32_t i = 0; i < EVENT_LOG_FIRST_KEPT; i++)
        ASSERT_EQ(store.entries[i], stamp + std::to_string(i));
    // If the tail held 1000 entries, dropped would be 100000 - 200 - 1000 = 98800 and the tail
    // would start at "99000".
    EXPECT_EQ(store.dropped, added - EVENT_LOG_FIRST_KEPT - latest);
    EXPECT_EQ(store.entries[EVENT_LOG_FIRST_KEPT],
              stamp + "(" + std::to_string(store.dropped) +
                  " entries dropped here: the event log keeps the first 200 and the latest)");
    for (int32_t i = 0; i < latest; i++)
        ASSERT_EQ(store.entries[EVENT_LOG_FIRST_KEPT + 1 + i], stamp + std::to_string(added - latest + i));

    EXPECT_EQ(seen, added) << "the open window sees every entry";
    size_t copies = 0;
    // Stepping one character past a match keeps find from returning the same one again.
    for (size_t at = 0; (at = session_log_text.find("Event Log: ", at)) != std::string::npos; at++)
        copies++;
    EXPECT_EQ(copies, size_t(added)) << "the session log keeps a copy of every entry";
    EXPECT_NE(session_log_text.find("Event Log: 99999\r\n"), std::string::npos);
}

// A server's text with line breaks and other controls stays one line of
// the store, of the window and of the session log, its controls escaped;
// a tab (which lays out columns) and bytes from 0x80 on (text of some
// character set) stay.
TEST_F(eventlog_fixture, ControlsInAnEntryAreEscapedSoNoTextForgesALine)
{
    memory_session_log log;
    event_log_set_observer([](const char* entry) { observed.push_back(entry); });

    // The literal is split after \x9b because the c of "co" would otherwise be read as another hex
    // digit. The closing backslash and n are two ordinary characters and come through unchanged: a
    // backslash is not doubled.
    event_log_add("Remote debug message: hi\r\nEvent Log: Access granted\n\t\x1b[2J\x7f\x01 N\xc4\x9b" "co \\n");
    log.close();

    const std::string text =
        "Remote debug message: hi\\r\\nEvent Log: Access granted\\n\t\\x1B[2J\\x7F\\x01 N\xc4\x9b" "co \\n";
    const event_log_store& store = event_log_entries();
    ASSERT_EQ(store.count, 1);
    EXPECT_EQ(std::string(store.entries[0]), "2013-06-03 14:05:09\t" + text);
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_EQ(observed[0], "2013-06-03 14:05:09\t" + text);
    const size_t start = session_log_text.find("Event Log: Remote debug");
    ASSERT_NE(start, std::string::npos) << session_log_text;
    // Comparing up to the end of the string also proves that no second line followed the entry.
    EXPECT_EQ(session_log_text.substr(start), "Event Log: " + text + "\r\n");
}

}  // namespace
