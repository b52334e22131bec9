/*
 * Checks that a window placement survives being written as text and read back, and that decoding
 * refuses texts describing no usable window. The form is "v1 show left top right bottom" with
 * single spaces.
 */
#include "framework/window_placement.h"

#include <gtest/gtest.h>

TEST(WindowPlacement, RoundTripsNormalAndMaximised)
{
    // Show value 1 is normal and 3 maximised. The first placement has negative edges, as on a
    // monitor left of the main one, yet is 1000 wide (-200 minus -1200).
    for (FwWindowPlacement placement : {FwWindowPlacement{1, -1200, 20, -200, 700}, FwWindowPlacement{3, 0, 0, 1920, 1080}}) {
        auto back = fw_window_placement_decode(fw_window_placement_encode(placement));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->show, placement.show);
        EXPECT_EQ(back->left, placement.left);
        EXPECT_EQ(back->top, placement.top);
        EXPECT_EQ(back->right, placement.right);
        EXPECT_EQ(back->bottom, placement.bottom);
    }
}

TEST(WindowPlacement, StoredTextsAWindowCannotTakeAreRefused)
{
    // The last entries fix the strict grammar: no extra field, no letters after a number, no
    // double space and no plus sign.
    for (const char* text : {
             "",
             "v1",
             "v2 1 0 0 800 600",
             "v1 2 0 0 800 600",          // minimised
             "v1 0 0 0 800 600",          // hidden
             "v1 1 0 0 50 600",           // too narrow
             "v1 1 0 0 800 20",           // too low
             "v1 1 800 0 0 600",          // turned inside out
             "v1 1 -40000 0 800 600",     // beyond the virtual screen
             "v1 1 0 0 99999999999 600",  // does not fit a number
             "v1 1 0 0 800 600 7",        // trailing field
             "v1 1 0 0 800 600x",
             "v1 1  0 0 800 600",
             "v1 +1 0 0 800 600",
         })
        EXPECT_FALSE(fw_window_placement_decode(text)) << text;
}
