/*
 * Checks the saved text form of toolbar layouts along with two helpers, one picking a free id for
 * a user bar and one turning menu texts into button texts. A layout is written as one line per
 * bar, id|side|visible|buttons|name, and decoding takes a callback that says which commands still
 * exist. Unknown commands cost only their own button, while a malformed text makes the whole
 * decode fail with an empty optional.
 */
#include "framework/toolbars_layout.h"

#include <gtest/gtest.h>

namespace {

// Stands in for the program's command table: 40000 is the one command it refuses, so separators
// (0) and the ids in sample() pass.
bool known(unsigned command) { return command != 40000; }

// Covers what a round trip could lose: a separator, a button with an image, a hidden bar, a bar
// without buttons and a name holding the field mark. User ids 59433 and 59432 are out of order on
// purpose, since the free-id test relies on both being taken.
FwToolbarLayout sample()
{
    FwToolbarLayout layout;
    layout.bars.push_back({FW_TOOLBAR_STANDARD_ID, "Standard", FwToolbarSide::top, true, {{57600}, {0}, {57601}}});
    layout.bars.push_back({59433, "My | tools", FwToolbarSide::left, false, {{32771, 3}, {57664}}});
    layout.bars.push_back({59432, "Empty", FwToolbarSide::right, true, {}});
    return layout;
}

TEST(ToolbarLayout, RoundTripsBarsSidesButtonsImagesAndNames)
{
    FwToolbarLayout layout = sample();
    std::optional<FwToolbarLayout> back = fw_toolbar_layout_decode(fw_toolbar_layout_encode(layout), known);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bars, layout.bars);
}

TEST(ToolbarLayout, UnknownCommandsAreDroppedAndTheRestKept)
{
    // Command 40000 appears once bare and once with an image; both go, and the second bar stays
    // although nothing is left on it. Side 1 reads back as bottom.
    std::optional<FwToolbarLayout> back =
        fw_toolbar_layout_decode("59392|0|1|57600,40000,57601|Standard\n59432|1|1|40000:2|Mine\n", known);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bars[0].items, (std::vector<FwToolbarItem>{{57600}, {57601}}));
    EXPECT_TRUE(back->bars[1].items.empty());
    EXPECT_EQ(back->bars[1].side, FwToolbarSide::bottom);
}

TEST(ToolbarLayout, HostileTextsGiveTheDefaultLayout)
{
    // Ids 59432 to 59441 give ten user bars, so the eleventh line (i = 10) has to reuse 59432.
    std::string eleven_users = "59392|0|1||Standard\n";
    for (int i = 0; i < 11; i++)
        eleven_users += std::to_string(59432 + (i % 10)) + "|0|1||User\n";
    std::string many_buttons = "59392|0|1|";
    // The first button gets no comma before it, as an empty entry is refused in its own right and
    // would hide the button count of 33.
    for (int i = 0; i < 33; i++)
        many_buttons += i ? ",57600" : "57600";
    many_buttons += "|Standard\n";
    const char* const cases[] = {
        "",
        "59392|0|1||Standard",                            // cut short: no final line end
        "59432|0|1||Mine\n",                              // no standard bar
        "59392|0|1||Standard\n59392|0|1||Again\n",        // the same bar twice
        "59392|0|1||Standard\n59442|0|1||Past the end\n", // id outside the user range
        "59392|0|1||Standard\n12|0|1||Low\n",
        "59392|4|1||Standard\n",                          // no such side
        "59392|-1|1||Standard\n",
        "59392|0|2||Standard\n",
        "59392|0|1|65280|Standard\n",                     // a window-list id
        "59392|0|1|99999999|Standard\n",                  // absurd number
        "59392|0|1|57600:256|Standard\n",                 // user image past the bound
        "59392|0|1|0:1|Standard\n",                       // an image on a separator
        "59392|0|1|57600,,57601|Standard\n",
        "59392|0|1|57600|\n",                             // no name
        "59392|0|1|57600|Tab\tname\n",
        "59392|0|1|57600\n",                              // fields missing
        "59392|0|1||Standard\n\n",
        "\n",
    };
    for (const char* text : cases)
        EXPECT_FALSE(fw_toolbar_layout_decode(text, known)) << text;
    EXPECT_FALSE(fw_toolbar_layout_decode(eleven_users, known));
    EXPECT_FALSE(fw_toolbar_layout_decode(many_buttons, known));
    EXPECT_FALSE(fw_toolbar_layout_decode(std::string(5000, 'x') + "\n", known));
    EXPECT_FALSE(fw_toolbar_layout_decode("59392|0|1||" + std::string(FW_TOOLBAR_NAME_MAX + 1, 'n') + "\n", known));
}

TEST(ToolbarLayout, FreeUserIdsAreTheLowestUnused)
{
    FwToolbarLayout layout = sample();
    EXPECT_EQ(fw_toolbar_free_user_id(layout), 59434u);
    // Removes the bar with id 59432, which leaves a gap below 59433; the gap must be filled before
    // 59434 is handed out.
    layout.bars.erase(layout.bars.begin() + 2);
    EXPECT_EQ(fw_toolbar_free_user_id(layout), 59432u);
    // Find skips 59433, still in the layout, so no id is added twice. With the range full the
    // answer is 0, which serves as "none free".
    for (unsigned id = FW_TOOLBAR_USER_FIRST; id <= FW_TOOLBAR_USER_LAST; id++)
        if (!layout.Find(id))
            layout.bars.push_back({id, "u"});
    EXPECT_EQ(fw_toolbar_free_user_id(layout), 0u);
}

TEST(ToolbarLayout, MenuTextsLoseAcceleratorMarksAndShortcuts)
{
    // A tab cuts off the shortcut, a single & vanishes, && becomes one &, and spaces at the end
    // are trimmed. A lone & therefore leaves an empty text.
    const struct {
        const char* menu;
        const char* shown;
    } cases[] = {
        {"&Open...\tCtrl+O", "Open..."},
        {"View &Help ", "View Help"},
        {"Save && Quit", "Save & Quit"},
        {"E&xit", "Exit"},
        {"&", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw_menu_command_text(c.menu), c.shown) << c.menu;
}

}  // namespace
