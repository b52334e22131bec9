/*
 * Fills a palette from session settings and checks the fixed xterm colours, the places of the
 * configured colours, and the packing of a colour into one number. Settings and host each number
 * the colours in their own way, and both numberings must lead to the same palette entries.
 */
#include <gtest/gtest.h>

#include "foundation/config/config.h"
#include "session/palette.h"

namespace {

struct palette_case {
    int index;
    uint8_t red, green, blue;
};

TEST(SessionPalette, CubeAndGreyRampHaveTheXtermValues)
{
    session_config config{};
    session_config_defaults(&config);
    palette_rgb palette[PALETTE_ENTRIES] = {};
    palette_from_config(&config, palette);
    // The cube starts at 16 with 36 entries per red step, so 52 is the first red level, 95. Greys
    // are 8 + 10 * n from 232 on: 255 gives 8 + 230 = 238.
    const palette_case cases[] = {
        {16, 0, 0, 0}, {21, 0, 0, 255}, {52, 95, 0, 0}, {231, 255, 255, 255}, {232, 8, 8, 8}, {255, 238, 238, 238},
    };
    for (const palette_case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(palette[c.index].red, c.red);
        EXPECT_EQ(palette[c.index].green, c.green);
        EXPECT_EQ(palette[c.index].blue, c.blue);
    }
}

TEST(SessionPalette, ConfiguredColoursGoToTheirEntries)
{
    session_config config{};
    // Each channel has its own base, so a swapped channel shows as well as a swapped entry.
    for (int n = 0; n < CONFIG_COLOUR_COUNT; n++) {
        config.Colour[n][0] = uint8_t(n);
        config.Colour[n][1] = uint8_t(100 + n);
        config.Colour[n][2] = uint8_t(200 + n);
    }
    palette_rgb palette[PALETTE_ENTRIES] = {};
    palette_from_config(&config, palette);
    // The first six settings go behind the 256 colours; the rest alternate normal and bright, so 8
    // goes to 1 and 9 to 9.
    const int places[CONFIG_COLOUR_COUNT] = {256, 257, 258, 259, 260, 261, 0, 8, 1, 9, 2,
                                             10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15};
    for (int n = 0; n < CONFIG_COLOUR_COUNT; n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(palette_index_of_configured(n), places[n]);
        EXPECT_EQ(palette[places[n]].red, n);
        EXPECT_EQ(palette[places[n]].blue, 200 + n);
    }
}

TEST(SessionPalette, HostColourNumbersAndColourValues)
{
    EXPECT_EQ(palette_index_of_host_colour(0), 0);
    EXPECT_EQ(palette_index_of_host_colour(15), 15);
    EXPECT_EQ(palette_index_of_host_colour(16), 256);
    EXPECT_EQ(palette_index_of_host_colour(18), 258);
    EXPECT_EQ(palette_index_of_host_colour(21), 261);
    EXPECT_EQ(palette_index_of_host_colour(22), -1);
    EXPECT_EQ(palette_index_of_host_colour(-1), -1);
    // Red is in the lowest byte; the flag adds 2 in the top byte.
    EXPECT_EQ(palette_colour_value({0x12, 0x34, 0x56}, false), 0x563412u);
    EXPECT_EQ(palette_colour_value({0x12, 0x34, 0x56}, true), 0x02563412u);
}

}  // namespace
