// The session's fonts: the base font of the settings and the variants made
// from it on demand (bold, underlined, double size, narrow, OEM), how bold
// and underline are shown, and the fonts that the draw queue still names
// after they were replaced.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "session/text_style.h"

struct session_font_state {
    HFONT fonts[FONT_VARIANTS] = {};
    bool font_tried[FONT_VARIANTS] = {};
    bool font_is_variable_pitch = false;
    bool font_has_dual_width = false;
    int underline_offset = 0;
    int bold_style = BOLD_AS_COLOUR;
    int underline_style = UNDERLINE_AS_FONT;
    LOGFONTA base_font{};
    // Fonts no longer in use that a slot waiting for the view still names.
    std::vector<HFONT> retired_fonts;
};
session_font_state& session_fonts();

// Makes the base font and its first variants and sets the cell size from
// them; a width or height of 0 takes the font's own.
void session_fonts_init(int width, int height);
void session_fonts_free();
// The end of the thread: a font that a slot still names is left to the
// process rather than deleted under the view.
void session_fonts_release_all();
void session_font_ensure(int variant);
// Deletes the retired fonts that no slot of the draw queue names any more.
void session_fonts_retire_unused();
// The front end's char_cells: how many cells character `c` covers.
int32_t session_char_cells(HDC dc, uint32_t c);
