// The session's 262 colours: 16 ANSI colours, the 6x6x6 cube and the grey
// ramp of the 256-colour mode, and six special entries (default foreground
// and background with their bold forms, cursor text and cursor). Portable:
// the Win32 side turns these entries into a logical palette and colour
// values for drawing.
#pragma once

#include <cstdint>

struct session_config;

#include "terminal/screen_line.h"  // COLOUR_DEFAULT_FG ... COLOUR_DEFAULT_BOLD_BG (256-259)

enum : int32_t {
    PALETTE_ENTRIES = 262,
    COLOUR_CURSOR_TEXT = 260,
    COLOUR_CURSOR = 261,
};

struct palette_rgb {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// The 22 configured colours in their places, and the fixed cube and greys.
void palette_from_config(const session_config* config, palette_rgb palette[PALETTE_ENTRIES]);

// Where configured colour n (0-21) lives in the palette.
int32_t palette_index_of_configured(int32_t n);

// The palette entry the host means by colour n of its palette-change
// sequence (0-15 the ANSI colours, 16-21 the special entries), or -1 for a
// number outside that range.
int32_t palette_index_of_host_colour(int32_t n);

// A display colour value: red in bits 0-7, green 8-15, blue 16-23, and
// 0x02000000 added for a palette-relative value.
uint32_t palette_colour_value(palette_rgb colour, bool palette_relative);
