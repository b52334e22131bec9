#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>

#include "foundation/misc.h"
#include "terminal/compressed_line.h"
#include "terminal/scrollback.h"
#include "terminal/screen_line.h"

namespace {

// Every line of the model reads back whole at its index, and nothing past
// either end.
void expect_store_holds(scrollback_store* store, const std::deque<std::string>& model)
{
    ASSERT_EQ(scrollback_count(store), static_cast<int32_t>(model.size()));
    for (size_t i = 0; i < model.size(); ++i) {
        const unsigned char* line = scrollback_line(store, static_cast<int32_t>(i));
        ASSERT_NE(line, nullptr);
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(line), model[i].size()), model[i]) << i;
    }
    EXPECT_EQ(scrollback_line(store, static_cast<int32_t>(model.size())), nullptr);
    EXPECT_EQ(scrollback_line(store, -1), nullptr);
}

// Lines joining at the newest end and leaving at both, against a plain
// model: every kept line reads back whole at its index, also across block
// boundaries, after blocks are given back and taken again, and for a line
// longer than a block.
TEST(ScrollbackStoreTest, KeepsEveryLineWholeAtItsIndex)
{
    scrollback_store* store = scrollback_new();
    std::deque<std::string> model;
    std::mt19937 rng(7);
    auto check = [&] { expect_store_holds(store, model); };
    for (int step = 0; step < 4000; ++step) {
        uint32_t what = rng() % 10;
        if (what < 6 || model.empty()) {
            size_t length = step == 1000 ? 40000 : 1 + rng() % 700;
            std::string line(length, static_cast<char>('a' + step % 26));
            line[0] = static_cast<char>(step);
            scrollback_push(store, reinterpret_cast<const unsigned char*>(line.data()), line.size());
            model.push_back(line);
        } else if (what < 9) {
            scrollback_drop_oldest(store);
            model.pop_front();
        } else {
            scrollback_drop_newest(store);
            model.pop_back();
        }
        if (step % 97 == 0)
            check();
    }
    check();
    scrollback_clear(store);
    model.clear();
    check();
    scrollback_push(store, reinterpret_cast<const unsigned char*>("x"), 1);
    model.push_back("x");
    check();
    scrollback_free(store);
}

// The compressed form of a line, as the store must read it back.
std::string compressed(const screen_line* line)
{
    size_t length = 0;
    unsigned char* packed = screen_line_compress(line, &length);
    std::string bytes(reinterpret_cast<const char*>(packed), length);
    checked_free(packed);
    return bytes;
}

// Lines handed over whole, mixed with compressed ones and with drops at both
// ends, read back at their index as their own compression, however wide they
// are (past the cells the store keeps whole); the oldest line comes back for
// reuse exactly when it was still whole, and clearing and freeing take the
// lines still held (the sanitizer build sees any left behind).
TEST(ScrollbackStoreTest, LinesKeptWholeReadBackAsTheirCompression)
{
    scrollback_store* store = scrollback_new();
    std::deque<std::string> model;
    std::deque<bool> whole;  // whether the line may still be kept whole
    std::mt19937 rng(11);
    auto check = [&] {
        expect_store_holds(store, model);
        std::fill(whole.begin(), whole.end(), false);  // reading settled them
    };
    for (int step = 0; step < 3000; ++step) {
        uint32_t what = rng() % 12;
        if (what < 5 || model.empty()) {
            int32_t cols = step % 50 == 7 ? 9000 : 1 + static_cast<int32_t>(rng() % 200);
            screen_line* line = screen_line_alloc(cols, screen_cell{0x20, 0, 0}, step);
            for (int32_t c = 0; c < cols; ++c)
                line->cells[c] = {static_cast<uint32_t>('a' + (step + c * (step % 7)) % 26), static_cast<uint32_t>(rng() % 4u), 0};
            line->line_attr = static_cast<uint16_t>(step % 3);
            model.push_back(compressed(line));
            whole.push_back(true);
            scrollback_push_line(store, line);
        } else if (what < 7) {
            std::string bytes(1 + rng() % 300, static_cast<char>('A' + step % 26));
            scrollback_push(store, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
            std::fill(whole.begin(), whole.end(), false);
            model.push_back(bytes);
            whole.push_back(false);
        } else if (what < 10) {
            screen_line* back = scrollback_drop_oldest(store);
            if (!whole.front())
                EXPECT_EQ(back, nullptr) << step;
            if (back)
                EXPECT_EQ(compressed(back), model.front()) << step;
            screen_line_free(back);
            model.pop_front();
            whole.pop_front();
        } else if (what < 11) {
            scrollback_drop_newest(store);
            model.pop_back();
            whole.pop_back();
        } else {
            scrollback_settle(store);
            std::fill(whole.begin(), whole.end(), false);
        }
        if (step % 101 == 0)
            check();
    }
    check();
    for (int i = 0; i < 5; ++i)
        scrollback_push_line(store, screen_line_alloc(10, screen_cell{0x20, 0, 0}, i));
    scrollback_clear(store);
    EXPECT_EQ(scrollback_count(store), 0);
    for (int i = 0; i < 5; ++i)
        scrollback_push_line(store, screen_line_alloc(10, screen_cell{0x20, 0, 0}, i));
    scrollback_free(store);
}

}  // namespace
