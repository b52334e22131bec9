/*
 * Builds the 262-entry colour table from the configuration and fixed formulas, and translates the
 * two outside numberings, the configuration's and the host's, into its indices. Everything here is
 * a pure calculation with no state between calls.
 */
#include "session/palette.h"

#include "foundation/config/config.h"

namespace {

// Configured colour n goes to this palette entry.
constexpr int16_t configured_places[CONFIG_COLOUR_COUNT] = {
    COLOUR_DEFAULT_FG, COLOUR_DEFAULT_BOLD_FG, COLOUR_DEFAULT_BG, COLOUR_DEFAULT_BOLD_BG,
    COLOUR_CURSOR_TEXT, COLOUR_CURSOR,
    0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,
};

// Levels 0 to 5 give 0, 95, 135, 175, 215 and 255; the first step is larger, so 0 needs its own
// case.
uint8_t cube_level(int32_t level)
{
    return level == 0 ? 0 : uint8_t(40 * level + 55);
}

}  // namespace

int32_t palette_index_of_configured(int32_t n)
{
    return n >= 0 && n < CONFIG_COLOUR_COUNT ? configured_places[n] : -1;
}

int32_t palette_index_of_host_colour(int32_t n)
{
    if (n >= 0 && n < 16)
        return n;
    // The special entries follow the 256 colours, so 16 becomes 256 and 21 becomes 261.
    if (n >= 16 && n < 22)
        return n + 240;
    return -1;
}

void palette_from_config(const session_config* config, palette_rgb palette[PALETTE_ENTRIES])
{
    for (int32_t n = 0; n < CONFIG_COLOUR_COUNT; n++)
        palette[configured_places[n]] = {config->Colour[n][0], config->Colour[n][1], config->Colour[n][2]};
    // Red changes slowest and blue fastest: i = 123 has levels 3, 2, 3, so entry 139 is (175, 135,
    // 175).
    for (int32_t i = 0; i < 216; i++)
        palette[16 + i] = {cube_level(i / 36), cube_level((i / 6) % 6), cube_level(i % 6)};
    for (int32_t i = 0; i < 24; i++) {
        // Runs from 8 to 238, leaving out pure black and white.
        uint8_t grey = uint8_t(8 + 10 * i);
        palette[232 + i] = {grey, grey, grey};
    }
}

uint32_t palette_colour_value(palette_rgb colour, bool palette_relative)
{
    uint32_t value = uint32_t(colour.red) | (uint32_t(colour.green) << 8) | (uint32_t(colour.blue) << 16);
    return palette_relative ? value | 0x02000000u : value;
}
