/*
 * Checks how a fatal condition ends a session: fatal_run_session runs a body and reports a
 * condition raised in it as an outcome with a flag, a kind and a text. The tests raise conditions
 * through failing allocations, direct calls and an assertion. One raised behind a boundary guard
 * is parked and ends the session only when fatal_rethrow_pending raises it again.
 */
#include "foundation/fatal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/misc.h"

namespace {

// Two session threads: the first runs out of memory half way, the second keeps
// allocating and finishes. Only the first one ends.
TEST(Fatal, OutOfMemoryEndsOnlyItsOwnSessionThread)
{
    std::atomic<bool> first_ended{false};
    fatal_outcome first, second;
    int second_allocations = 0;

    std::thread a([&] {
        first = fatal_run_session([&] {
            // Ten requests succeed and the eleventh fails, well within the loop.
            checked_alloc_inject_failure(10);
            for (int i = 0; i < 1000; ++i)
                checked_free(checked_alloc(64, 1));
        });
        first_ended = true;
    });
    std::thread b([&] {
        second = fatal_run_session([&] {
            // Waiting here puts all of this thread's allocations after the other session's
            // failure, so a failure that spread would be seen.
            while (!first_ended)
                std::this_thread::yield();
            for (int i = 0; i < 1000; ++i) {
                checked_free(checked_alloc(64, 1));
                ++second_allocations;
            }
        });
    });
    a.join();
    b.join();

    EXPECT_TRUE(first.ended_by_fatal);
    EXPECT_EQ(first.text, "Out of memory!");
    EXPECT_FALSE(second.ended_by_fatal);
    EXPECT_EQ(second_allocations, 1000);
}

TEST(Fatal, CommandLineErrorsKeepTheirKind)
{
    fatal_outcome outcome = fatal_run_session([] { frontend_command_line_error("unknown option \"-x\""); });
    EXPECT_TRUE(outcome.ended_by_fatal);
    EXPECT_EQ(outcome.kind, fatal_kind::command_line);
    EXPECT_EQ(outcome.text, "unknown option \"-x\"");
}

TEST(Fatal, LibraryAllocationFailureCountsAsOutOfMemory)
{
    // A bad_alloc from the standard library ends with the same text as a failed checked_alloc.
    fatal_outcome outcome = fatal_run_session([] { throw std::bad_alloc(); });
    EXPECT_EQ(outcome.text, "Out of memory!");
}

TEST(Fatal, BoundaryParksTheConditionForTheSessionLoop)
{
    // A window procedure must return normally to the system; the condition is
    // raised again once the loop is back in engine code.
    fatal_outcome outcome = fatal_run_session([] {
        long result = fatal_guard_boundary([]() -> long { frontend_fatal_error_modal("first"); }, -1L);
        EXPECT_EQ(result, -1L);
        // The first condition stays parked when a second arrives, and raising it also clears the
        // pending state.
        fatal_guard_boundary([] { frontend_fatal_error_modal("second"); });
        EXPECT_TRUE(fatal_pending());
        fatal_rethrow_pending();
        ADD_FAILURE() << "the parked condition was not raised";
    });
    EXPECT_EQ(outcome.text, "first");
    EXPECT_FALSE(fatal_pending());
}

TEST(Fatal, AssertionNamesModuleAndCondition)
{
    fatal_outcome outcome = fatal_run_session([] { ENGINE_ASSERT("TREE234", 1 + 1 == 3); });
    EXPECT_EQ(outcome.text, "Assertion failed in TREE234: 1 + 1 == 3");
}

}  // namespace
