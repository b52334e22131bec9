/*
 * Queues text outputs through draw_queue_put into the slots of a SessionExchange and checks what
 * the slots hold afterwards. No view thread runs: a test plays the view itself by clearing a
 * slot's used flag, or passes drain as the callback the queue runs when it finds no room. The
 * tests rely on the order of slots, since a batch is replayed from the first slot up and a later
 * output must not land before an earlier one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "session/draw_queue.h"

namespace {

struct view_fixture {
    std::unique_ptr<SessionExchange> exchange = std::make_unique<SessionExchange>();
    int waits = 0;
    // A view that draws (frees) every slot when the session waits for room.
    static bool drain(void* context)
    {
        // The queue hands back the context pointer given to draw_queue_put, here the fixture
        // itself, so waits counts how often the queue ran full. Returning true tells it to try
        // again.
        auto* f = static_cast<view_fixture*>(context);
        f->waits++;
        for (TextRunSlot& slot : f->exchange->text_runs)
            slot.used.store(0);
        return true;
    }
};

// The length is passed apart from the text because an output may contain zero bytes, so nothing
// here may measure it with strlen.
text_output narrow(const char* text, int32_t count)
{
    text_output out;
    out.x = 10;
    out.y = 20;
    out.options = TEXT_RUN_ETO_CLIPPED | TEXT_RUN_ETO_OPAQUE;
    out.clip = {10, 20, 500, 35};
    out.kind = TEXT_RUN_CODE_PAGE;
    out.text = text;
    out.count = count;
    out.font = reinterpret_cast<exchange_font>(0x1234);
    out.text_colour = 0xAABBCC;
    return out;
}

TEST(SessionDrawQueue, FillsTheFirstFreeSlotCompletely)
{
    view_fixture f;
    // With slot 0 taken beforehand the output has to go to slot 1, and the filled count below
    // becomes 2.
    f.exchange->text_runs[0].used.store(1);
    const char text[] = {'a', 0, 'b'};  // a zero byte inside the output
    ASSERT_TRUE(draw_queue_put(*f.exchange, narrow(text, 3), nullptr, nullptr));
    const TextRunSlot& slot = f.exchange->text_runs[1];
    EXPECT_EQ(slot.used.load(), 1);
    EXPECT_EQ(slot.count, 3);
    EXPECT_EQ(std::string(slot.text, 3), std::string(text, 3));
    EXPECT_EQ(slot.x, 10);
    EXPECT_EQ(slot.clip.right, 500);
    EXPECT_EQ(slot.text_colour, 0xAABBCCu);
    EXPECT_EQ(slot.flags & TEXT_RUN_HAS_ADVANCES, 0u);
    EXPECT_EQ(draw_queue_filled(*f.exchange), 2);
    EXPECT_TRUE(draw_queue_uses_font(*f.exchange, reinterpret_cast<exchange_font>(0x1234)));
    EXPECT_FALSE(draw_queue_uses_font(*f.exchange, reinterpret_cast<exchange_font>(0x999)));
}

TEST(SessionDrawQueue, ABatchFillsSlotsInDrawingOrder)
{
    view_fixture f;
    for (const char* text : {"a", "b", "c"})
        ASSERT_TRUE(draw_queue_put(*f.exchange, narrow(text, 1), nullptr, nullptr));
    // The view has drawn the first slot of a batch it is still replaying: a
    // later output must not go before the ones it has still to draw.
    f.exchange->text_runs[0].used.store(0);
    // Slots 0 to 2 were filled and slot 0 is free again, yet "d" must go to slot 3.
    ASSERT_TRUE(draw_queue_put(*f.exchange, narrow("d", 1), nullptr, nullptr));
    EXPECT_EQ(f.exchange->text_runs[3].text[0], 'd');
    EXPECT_EQ(f.exchange->text_runs[0].used.load(), 0);
    // The next batch starts at the first slot again.
    f.drain(&f);
    draw_queue_start_batch(*f.exchange);
    ASSERT_TRUE(draw_queue_put(*f.exchange, narrow("e", 1), nullptr, nullptr));
    EXPECT_EQ(f.exchange->text_runs[0].text[0], 'e');
}

TEST(SessionDrawQueue, LongOutputsAreSplitWithoutOverflowingASlot)
{
    struct split_case {
        int32_t kind;
        int32_t count;
        bool advances;
        int32_t slots;
    } cases[] = {
        {TEXT_RUN_UTF16, 250, true, 2},       // 199 advances per slot
        {TEXT_RUN_UTF16, 199, true, 1},
        {TEXT_RUN_CODE_PAGE, 900, false, 2},  // 800 bytes per slot
        {TEXT_RUN_UTF16, 401, false, 2},      // 400 units per slot
        {TEXT_RUN_GLYPHS, 5, true, 1},
    };
    for (const split_case& c : cases) {
        SCOPED_TRACE(c.count);
        view_fixture f;
        std::vector<uint16_t> units(size_t(c.count));
        // Units count up from 1, so a unit's value is its position plus one and shows where a
        // piece was cut.
        std::iota(units.begin(), units.end(), uint16_t(1));
        std::vector<int32_t> advances(size_t(c.count), 9);
        text_output out = narrow(nullptr, c.count);
        out.kind = c.kind;
        out.text = units.data();
        out.advances = c.advances ? advances.data() : nullptr;
        ASSERT_TRUE(draw_queue_put(*f.exchange, out, nullptr, nullptr));
        EXPECT_EQ(draw_queue_filled(*f.exchange), c.slots);
        int32_t total = 0;
        for (int i = 0; i < c.slots; i++)
            total += f.exchange->text_runs[i].count;
        EXPECT_EQ(total, c.count);
        if (c.slots == 2 && c.advances) {
            const TextRunSlot& second = f.exchange->text_runs[1];
            // The first piece holds 199 units, each 9 wide, so the second starts at 10 + 1791 =
            // 1801 and its first unit is 200.
            EXPECT_EQ(second.x, 10 + 199 * 9);  // starts where the first piece's advances end
            // Filling the background again with the second piece could paint over text the first
            // has drawn.
            EXPECT_EQ(second.options & TEXT_RUN_ETO_OPAQUE, 0u);
            uint16_t first_unit;
            std::memcpy(&first_unit, second.text, 2);
            EXPECT_EQ(first_unit, 200);
        }
    }
}

TEST(SessionDrawQueue, AFullQueueIsHandedOverAndNoRunIsLost)
{
    view_fixture f;
    for (int i = 0; i < 450; i++) {
        std::string text = std::to_string(i);
        ASSERT_TRUE(draw_queue_put(*f.exchange, narrow(text.c_str(), int32_t(text.size())), view_fixture::drain, &f));
    }
    // 450 outputs fill 200 slots, wait, fill 200 more, wait, and leave 50, so the last one, "449",
    // sits in slot 49.
    EXPECT_EQ(f.waits, 2);
    EXPECT_EQ(draw_queue_filled(*f.exchange), 50);
    EXPECT_EQ(std::string(f.exchange->text_runs[49].text), "449");
}

TEST(SessionDrawQueue, AViewThatDoesNotDrawLeavesTheOutputUnqueued)
{
    view_fixture f;
    for (TextRunSlot& slot : f.exchange->text_runs)
        slot.used.store(1);
    // A full queue with no callback has nobody to wait for, and a callback returning false means
    // the view made no room; both must report failure.
    EXPECT_FALSE(draw_queue_put(*f.exchange, narrow("x", 1), nullptr, nullptr));
    EXPECT_FALSE(draw_queue_put(*f.exchange, narrow("x", 1), [](void*) { return false; }, nullptr));
}

}  // namespace
