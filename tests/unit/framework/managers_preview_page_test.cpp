/*
 * Checks where a print preview puts its page: the paper is scaled to fit the area less a margin of
 * 16 on each side, centred, then enlarged by half of that size per zoom step. Sizes are integers
 * and round down.
 */
#include "framework/print_preview_page.h"

#include <gtest/gtest.h>

namespace {

TEST(PreviewPage, FitsThePaperWholeAndCentredThenGrowsByHalves)
{
    // A4 in a wide area: the height decides.
    FwPreviewPage page = fw_preview_page_place(800, 632, 2100, 2970, 0);
    // 632 less two margins of 16 leaves 600 for the height; the width is then 424 and the left
    // edge 188.
    EXPECT_EQ(page.height, 600);
    EXPECT_EQ(page.width, 600 * 2100 / 2970);
    EXPECT_EQ(page.left, (800 - page.width) / 2);
    EXPECT_EQ(page.top, 16);
    // Letter in a narrow area: the width decides.
    page = fw_preview_page_place(232, 1000, 2159, 2794, 0);
    EXPECT_EQ(page.width, 200);
    EXPECT_EQ(page.height, 200 * 2794 / 2159);

    FwPreviewPage zoomed = fw_preview_page_place(800, 632, 2100, 2970, 2);
    EXPECT_EQ(zoomed.height, 1200);
    EXPECT_EQ(zoomed.top, 16);  // taller than the area: from its top
    // Steps stay between 0 and 2, so 99 counts as 2 and -3 as 0.
    EXPECT_EQ(fw_preview_page_place(800, 632, 2100, 2970, 99).height, 1200);
    EXPECT_EQ(fw_preview_page_place(800, 632, 2100, 2970, -3).height, 600);
}

TEST(PreviewPage, OddSizesGiveAPageAndNoOverflow)
{
    const struct {
        int width, height, paper_width, paper_height;
    } cases[] = {
        {0, 0, 2100, 2970},       {-50, -50, 2100, 2970}, {800, 600, 0, 0},
        {800, 600, -1, 2970},     {800, 600, 1, 2147483647}, {800, 600, 2147483647, 1},
        {2147483647, 2147483647, 2100, 2970},
    };
    // Zero, negative and INT_MAX sizes still have to give at least a 1 by 1 page at no negative
    // position.
    for (const auto& c : cases) {
        FwPreviewPage page = fw_preview_page_place(c.width, c.height, c.paper_width, c.paper_height, 2);
        EXPECT_GE(page.width, 1);
        EXPECT_GE(page.height, 1);
        EXPECT_GE(page.left, 0);
        EXPECT_GE(page.top, 0);
    }
    int width = 0, height = 0;
    fw_preview_default_paper(true, &width, &height);
    EXPECT_EQ(width * 10000 / height, 2159 * 10000 / 2794);
    fw_preview_default_paper(false, &width, &height);
    EXPECT_EQ(width, 2100);
    EXPECT_EQ(height, 2970);
}

}  // namespace
