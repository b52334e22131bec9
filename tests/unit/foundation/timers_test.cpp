#include "foundation/timers.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/frontend.h"
#include "foundation/platform.h"

namespace {

// The fake clock and the records are shared with the test's own thread.
uint32_t fake_now = 0;
std::vector<uint32_t> wakeups;
std::vector<std::string> ran;  // "name@due"

uint32_t fake_tick()
{
    return fake_now;
}

void record_wakeup(uint32_t due)
{
    wakeups.push_back(due);
}

struct named {
    const char* name;
};

void record_run(void* context, uint32_t due)
{
    ran.push_back(std::string(static_cast<named*>(context)->name) + "@" + std::to_string(due));
}

void other_callback(void* context, uint32_t due)
{
    ran.push_back(std::string("other:") + static_cast<named*>(context)->name + "@" + std::to_string(due));
}

// Each test runs on a thread of its own, so it starts with a fresh queue whose
// notion of now comes from the fake clock at `start`.
template <class Body>
void on_fresh_thread(uint32_t start, Body body)
{
    fake_now = start;
    wakeups.clear();
    ran.clear();
    std::thread thread([&] {
        frontend_operations ops{};
        ops.schedule_wakeup = record_wakeup;
        frontend_install(&ops);
        platform_set_tick_source(fake_tick);
        body();
        frontend_install(nullptr);
        platform_set_tick_source(nullptr);
    });
    thread.join();
}

using list = std::vector<std::string>;

TEST(Timers, ZeroOrNegativeDelayRunsAtTheNextRunNotInsideSchedule)
{
    on_fresh_thread(1000, [] {
        named a{"a"}, b{"b"};
        EXPECT_EQ(timer_schedule(0, record_run, &a), 1001u);
        EXPECT_EQ(timer_schedule(-50, record_run, &b), 1001u);
        EXPECT_TRUE(ran.empty());
        ASSERT_FALSE(wakeups.empty());
        EXPECT_EQ(wakeups.back(), 1001u);
        fake_now = 1001;
        uint32_t next = 0;
        EXPECT_EQ(timer_run_due(1001, &next), 0);
        EXPECT_EQ(ran.size(), 2u);
    });
}

TEST(Timers, DuplicateEntryIsQueuedOnce)
{
    on_fresh_thread(0, [] {
        named a{"a"};
        EXPECT_EQ(timer_schedule(50, record_run, &a), 50u);
        EXPECT_EQ(timer_schedule(50, record_run, &a), 50u);
        EXPECT_EQ(wakeups, (std::vector<uint32_t>{50}));  // the duplicate re-arms nothing
        // Same tick and context but another callback is a different entry.
        EXPECT_EQ(timer_schedule(50, other_callback, &a), 50u);
        fake_now = 50;
        uint32_t next = 0;
        EXPECT_EQ(timer_run_due(50, &next), 0);
        EXPECT_EQ(ran.size(), 2u);
    });
}

// The window timer fires a little early or late: within 20 ticks the queue
// takes the tick it was armed for as now, beyond that the real tick.
TEST(Timers, TwentyTickWindowAroundTheExpectedTick)
{
    struct Case {
        int32_t offset;  // current tick minus expected tick
        list expected_ran;
        int result;
        uint32_t next;
    } cases[] = {
        {0, {"a@1000"}, 1, 1010},
        {15, {"a@1000"}, 1, 1010},
        {20, {"a@1000"}, 1, 1010},
        {21, {"a@1000", "b@1010"}, 1, 1030},
        {25, {"a@1000", "b@1010"}, 1, 1030},
        {-20, {"a@1000"}, 1, 1010},
        {-21, {}, 1, 1000},
    };
    for (const Case& c : cases) {
        on_fresh_thread(0, [&] {
            named a{"a"}, b{"b"}, z{"z"};
            timer_schedule(1000, record_run, &a);
            timer_schedule(1010, record_run, &b);
            timer_schedule(1030, record_run, &z);
            fake_now = 1000 + static_cast<uint32_t>(c.offset);
            uint32_t next = 0;
            EXPECT_EQ(timer_run_due(1000, &next), c.result) << "offset " << c.offset;
            EXPECT_EQ(next, c.next) << "offset " << c.offset;
            EXPECT_EQ(ran, c.expected_ran) << "offset " << c.offset;
        });
    }
}

TEST(Timers, DueTicksAcrossTheWrapRunInTickOrder)
{
    on_fresh_thread(0xFFFFFF00u, [] {
        named a{"a"}, b{"b"}, c{"c"}, d{"d"};
        EXPECT_EQ(timer_schedule(0x180, record_run, &c), 0x80u);
        EXPECT_EQ(timer_schedule(0x100, record_run, &b), 0x0u);
        EXPECT_EQ(timer_schedule(0x80, record_run, &a), 0xFFFFFF80u);
        EXPECT_EQ(timer_schedule(0x300, record_run, &d), 0x200u);
        EXPECT_EQ(wakeups, (std::vector<uint32_t>{0x80, 0x0, 0xFFFFFF80u}));
        uint32_t next = 0;
        fake_now = 0x10;
        EXPECT_EQ(timer_run_due(0x10, &next), 1);
        EXPECT_EQ(next, 0x80u);
        EXPECT_EQ(ran, (list{"a@4294967168", "b@0"}));
        // Scheduled after the wrap, ordered against the new now.
        EXPECT_EQ(timer_schedule(0x20, record_run, &a), 0x30u);
        fake_now = 0x100;
        EXPECT_EQ(timer_run_due(0x100, &next), 1);
        EXPECT_EQ(next, 0x200u);
        EXPECT_EQ(ran, (list{"a@4294967168", "b@0", "a@48", "c@128"}));
    });
}

TEST(Timers, CancelledContextNeverRunsEvenWhenScheduledAgain)
{
    on_fresh_thread(0, [] {
        named a{"a"}, b{"b"};
        timer_schedule(100, record_run, &a);
        timer_schedule(200, record_run, &b);
        timer_schedule(300, record_run, &a);
        timer_cancel_context(&a);
        fake_now = 100;
        uint32_t next = 0;
        EXPECT_EQ(timer_run_due(100, &next), 1) << "the next live entry";
        EXPECT_EQ(next, 200u);
        // The same address comes back (a freed and reused object) with a new
        // entry: only that one may run, not the entries queued before.
        named reused{"reused"};
        timer_schedule(400, other_callback, &a);
        a.name = reused.name;
        fake_now = 1000;
        EXPECT_EQ(timer_run_due(1000, &next), 0);
        EXPECT_EQ(ran, (list{"b@200", "other:reused@500"}));
    });
}

TEST(Timers, QueueOfCancelledEntriesOnlyIsEmpty)
{
    on_fresh_thread(0, [] {
        named a{"a"};
        timer_schedule(10, record_run, &a);
        timer_schedule(20, other_callback, &a);
        timer_cancel_context(&a);
        timer_cancel_context(&a);
        timer_cancel_context(nullptr);
        uint32_t next = 12345;
        EXPECT_EQ(timer_run_due(0, &next), 0) << "nothing due yet, and nothing left either";
        EXPECT_EQ(next, 12345u);
        EXPECT_TRUE(ran.empty());
    });
}

named* cancel_target = nullptr;

void cancel_and_reschedule(void* context, uint32_t due)
{
    record_run(context, due);
    timer_cancel_context(cancel_target);
    // Due at now + 1 at the earliest: not run in this same pass.
    timer_schedule(0, record_run, context);
}

TEST(Timers, CallbackMayCancelAndSchedule)
{
    on_fresh_thread(0, [] {
        named a{"a"}, b{"b"}, c{"c"};
        cancel_target = &b;
        timer_schedule(10, cancel_and_reschedule, &a);
        timer_schedule(11, record_run, &b);
        timer_schedule(15, record_run, &b);
        timer_schedule(12, record_run, &c);
        fake_now = 20;
        uint32_t next = 0;
        EXPECT_EQ(timer_run_due(20, &next), 1);
        EXPECT_EQ(next, 21u);
        EXPECT_EQ(ran, (list{"a@10", "c@12"}));
        fake_now = 21;
        EXPECT_EQ(timer_run_due(21, &next), 0);
        EXPECT_EQ(ran, (list{"a@10", "c@12", "a@21"}));
    });
}

}  // namespace
