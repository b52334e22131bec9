// I/O handles on real pipes under Wine: the test thread serves the events.
#include "network/io_handle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/unit/network/session_loop_win32.h"

namespace {

// A test passes its recorder as the handle's context, and both callbacks get it back through
// io_handle_context. It has to outlive the handle, which the fixture's member does.
struct recorder {
    std::string data;
    std::vector<int32_t> reads;   // lengths given to the data callback
    std::vector<int32_t> sents;   // backlogs given to the sent callback
    // Returned by on_data as the consumer's backlog. A value above IO_HANDLE_BACKLOG_LIMIT makes
    // the reader park.
    int32_t backlog_answer = 0;
};

int32_t on_data(io_handle* h, const char* data, int32_t length)
{
    auto* r = static_cast<recorder*>(io_handle_context(h));
    r->reads.push_back(length);
    // Zero reports end of file and a negative length an error. Both are recorded but carry no
    // bytes, and a negative one cast to size_t would become a huge append.
    if (length > 0)
        r->data.append(data, static_cast<size_t>(length));
    return r->backlog_answer;
}

void on_sent(io_handle* h, int32_t backlog)
{
    static_cast<recorder*>(io_handle_context(h))->sents.push_back(backlog);
}

// Counts the events the loop still has to wait on. The returned list is allocated for the caller,
// so it is freed here and just its length is kept.
int32_t pending()
{
    int32_t count = 0;
    checked_free(io_handle_pending_events(&count));
    return count;
}

class IoHandleTest : public testing::Test {
protected:
    HANDLE read_end = nullptr, write_end = nullptr;
    recorder r;

    void SetUp() override { ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 65536)); }
    // A test that closes an end itself sets the member to null, so that the handle is not closed a
    // second time here.
    void TearDown() override
    {
        if (read_end)
            CloseHandle(read_end);
        if (write_end)
            CloseHandle(write_end);
    }
    void put(const std::string& text)
    {
        DWORD written;
        ASSERT_TRUE(WriteFile(write_end, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    }
    // Reads up to n bytes on the test thread. ReadFile may return fewer than asked, so it loops
    // until n have arrived or a read fails, then cuts the string to what came. It blocks while the
    // writer is open and fewer than n bytes were sent.
    std::string take(size_t n)
    {
        std::string s(n, '\0');
        DWORD got = 0, total = 0;
        while (total < n && ReadFile(read_end, &s[total], static_cast<DWORD>(n - total), &got, nullptr))
            total += got;
        s.resize(total);
        return s;
    }
};

TEST_F(IoHandleTest, ClosedWriterGivesEndOfFileOnceAfterTheData)
{
    io_handle* h = io_handle_new_input(read_end, on_data, &r, 0);
    put("hello");
    CloseHandle(write_end);
    write_end = nullptr;
    // Waiting for zero or less lets an error end the wait too; the checks after it tell which of
    // the two came.
    ASSERT_TRUE(session_loop::run_until([&] { return !r.reads.empty() && r.reads.back() <= 0; }));
    EXPECT_EQ(r.data, "hello");
    EXPECT_EQ(r.reads.back(), 0) << "a broken pipe is an end of file, not an error";
    // Further turns of the loop give a repeated end of file the chance to show up in the count.
    session_loop::run_for(100);
    EXPECT_EQ(std::count(r.reads.begin(), r.reads.end(), 0), 1);
    EXPECT_EQ(pending(), 0);
    io_handle_release(h);
}

TEST_F(IoHandleTest, ReaderParksWhileTheConsumerIsOverTheLimit)
{
    r.backlog_answer = IO_HANDLE_BACKLOG_LIMIT + 1;
    io_handle* h = io_handle_new_input(read_end, on_data, &r, 0);
    put("one");
    ASSERT_TRUE(session_loop::run_until([&] { return r.data == "one"; }));
    put("two");
    // "two" stays in the pipe during this time, because the answer to "one" was over the limit.
    session_loop::run_for(200);
    EXPECT_EQ(r.data, "one");
    EXPECT_EQ(pending(), 0) << "a parked reader is not waited on";
    // A drain report does not by itself restart the reader: with 40000 still queued it stays
    // parked, while a report of exactly the limit below releases it.
    io_handle_input_drained(h, 40000);
    session_loop::run_for(200);
    EXPECT_EQ(r.data, "one");
    r.backlog_answer = 0;
    io_handle_input_drained(h, IO_HANDLE_BACKLOG_LIMIT);
    ASSERT_TRUE(session_loop::run_until([&] { return r.data == "onetwo"; }));

    // Released while parked: its thread ends and the record goes with its
    // last event, with no further callback.
    r.backlog_answer = IO_HANDLE_BACKLOG_LIMIT + 1;
    put("three");
    ASSERT_TRUE(session_loop::run_until([&] { return r.data == "onetwothree"; }));
    // Taken before the release, so that any later callback would change the count.
    size_t calls = r.reads.size();
    io_handle_release(h);
    EXPECT_EQ(pending(), 1);
    ASSERT_TRUE(session_loop::run_until([] { return pending() == 0; }));
    EXPECT_EQ(r.reads.size(), calls);
}

// The first write goes out as it came; what is queued behind it then goes a
// block of the queue at a time (the rest of the first 512-byte block, then
// the block of its own that the larger write's rest took).
TEST_F(IoHandleTest, WritesGoOutOneBlockAtATime)
{
    io_handle* h = io_handle_new_output(write_end, on_sent, &r, 0);
    EXPECT_EQ(pending(), 0) << "an output handle starts idle";
    std::string data(1600, 'x');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(io_handle_write(h, data.data(), 100), 100);
    // The result is the whole backlog, including the 100 bytes whose write has not been reported
    // yet: 100 + 1500 = 1600.
    EXPECT_EQ(io_handle_write(h, data.data() + 100, 1500), 1600);
    ASSERT_TRUE(session_loop::run_until([&] { return r.sents.size() == 3; }));
    // Each value is what remained after one write: 1600 - 100 = 1500, then 1500 - 412 = 1088 (the
    // first block had 512 - 100 bytes left), then 0.
    EXPECT_EQ(r.sents, (std::vector<int32_t>{1500, 1088, 0}));
    EXPECT_EQ(take(1600), data);
    io_handle_release(h);
    ASSERT_TRUE(session_loop::run_until([] { return pending() == 0; }));
}

TEST_F(IoHandleTest, ReleaseDuringAWriteRunsNoCallback)
{
    io_handle* h = io_handle_new_output(write_end, on_sent, &r, 0);
    io_handle_write(h, "abc", 3);
    // The handle may not be used after this, yet the write under way is completed: its bytes are
    // read from the pipe at the end.
    io_handle_release(h);
    ASSERT_TRUE(session_loop::run_until([] { return pending() == 0; }));
    session_loop::run_for(100);
    EXPECT_TRUE(r.sents.empty());
    EXPECT_EQ(take(3), "abc");
}

TEST_F(IoHandleTest, WriteErrorReachesTheSentCallbackOnce)
{
    // With no reader left, a write to the pipe fails.
    CloseHandle(read_end);
    read_end = nullptr;
    io_handle* h = io_handle_new_output(write_end, on_sent, &r, 0);
    io_handle_write(h, "abc", 3);
    ASSERT_TRUE(session_loop::run_until([&] { return !r.sents.empty(); }));
    EXPECT_LT(r.sents[0], 0);
    // The 3 bytes of the failed write still count, so 4 more make 7. No second write is tried, and
    // so no second error is reported.
    EXPECT_EQ(io_handle_write(h, "more", 4), 7) << "a defunct handle only queues";
    session_loop::run_for(100);
    EXPECT_EQ(r.sents.size(), 1u);
    io_handle_release(h);
}

}  // namespace
