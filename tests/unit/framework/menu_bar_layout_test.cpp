/*
 * Checks that a docking side survives being written as a name and parsed again, and that a typed
 * letter finds its menu item.
 */
#include "framework/menu_bar_layout.h"

#include <gtest/gtest.h>

namespace {

TEST(MenuBarLayout, SidesReadBackAndAnythingElseIsRefused)
{
    for (FwToolbarSide side : {FwToolbarSide::top, FwToolbarSide::bottom, FwToolbarSide::left, FwToolbarSide::right})
        EXPECT_EQ(fw_dock_side_parse(fw_dock_side_name(side)), side);
    for (const char* bad : {"", "Top", "left ", "2", "leftright"})
        EXPECT_FALSE(fw_dock_side_parse(bad).has_value()) << bad;
}

TEST(MenuBarLayout, MnemonicsPickTheirItem)
{
    // Sessions has no marked letter, so s goes to Scripts at 3; the doubled ampersand is a literal
    // one, which leaves Q as the key of item 4.
    const std::vector<std::string> items{"&File", "&Edit", "Sessions", "&Scripts", "Save && &Quit", "&Help"};
    struct row {
        char key;
        int index;
    };
    const row cases[] = {{'f', 0}, {'F', 0}, {'e', 1}, {'s', 3}, {'q', 4}, {'h', 5}, {'x', -1}, {'\0', -1}};
    for (const row& r : cases)
        EXPECT_EQ(fw_menu_mnemonic_index(items, r.key), r.index) << r.key;
}

}  // namespace
