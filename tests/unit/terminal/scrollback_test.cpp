#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>

#include "terminal/scrollback.h"

namespace {

// Lines joining at the newest end and leaving at both, against a plain
// model: every kept line reads back whole at its index, also across block
// boundaries, after blocks are given back and taken again, and for a line
// longer than a block.
TEST(ScrollbackStoreTest, KeepsEveryLineWholeAtItsIndex)
{
    scrollback_store* store = scrollback_new();
    std::deque<std::string> model;
    std::mt19937 rng(7);
    auto check = [&] {
        ASSERT_EQ(scrollback_count(store), static_cast<int32_t>(model.size()));
        for (size_t i = 0; i < model.size(); ++i) {
            const unsigned char* line = scrollback_line(store, static_cast<int32_t>(i));
            ASSERT_NE(line, nullptr);
            ASSERT_EQ(std::string(reinterpret_cast<const char*>(line), model[i].size()), model[i]) << i;
        }
        EXPECT_EQ(scrollback_line(store, static_cast<int32_t>(model.size())), nullptr);
        EXPECT_EQ(scrollback_line(store, -1), nullptr);
    };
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

}  // namespace
