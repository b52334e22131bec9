/*
 * Checks that users of one shared colour table do not undo each other's edits. Each takes a copy,
 * changes a second copy and passes both to merge, which writes just the entries that differ
 * between them.
 */
#include "dialogs/custom_colours.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(custom_colours, two_choosers_open_at_once_keep_each_others_changes)
{
    custom_colour_table table;
    custom_colour_table::colours first_before = table.copy(), second_before = table.copy();
    custom_colour_table::colours first = first_before, second = second_before;
    first[2] = 0x0000FF;
    second[5] = 0xFF0000;
    table.merge(first_before, first);
    // The second chooser started before the first one ended: its copy still
    // has the old entry 2, which it did not change and so does not write.
    table.merge(second_before, second);
    custom_colour_table::colours now = table.copy();
    EXPECT_EQ(now[2], 0x0000FFu);
    EXPECT_EQ(now[5], 0xFF0000u);
    EXPECT_EQ(now[0], 0u);
}

TEST(custom_colours, session_threads_choosing_at_the_same_time_lose_no_colour)
{
    custom_colour_table table;
    std::vector<std::thread> threads;
    for (uint32_t slot = 0; slot < 16; ++slot)
        threads.emplace_back([&table, slot] {
            for (uint32_t round = 1; round <= 500; ++round) {
                custom_colour_table::colours before = table.copy(), after = before;
                // Each thread owns one slot and changes it in every round, so a merge that wrote
                // back stale entries would lose another thread's value. The round stays below
                // 65536 and never runs into the slot number above it.
                after[slot] = slot << 16 | round;
                table.merge(before, after);
            }
        });
    for (std::thread& t : threads)
        t.join();
    custom_colour_table::colours now = table.copy();
    for (uint32_t slot = 0; slot < 16; ++slot)
        EXPECT_EQ(now[slot], slot << 16 | 500u) << slot;
}

}  // namespace
