// The session's colours on Win32: the default palette from the settings (or
// the system's colours), the logical palette on a palette display, and the
// colour values that runs are drawn with.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "session/palette.h"

struct session_palette_state {
    palette_rgb default_palette[PALETTE_ENTRIES] = {};
    COLORREF colours[PALETTE_ENTRIES] = {};
    // Only on a palette display, with the settings' leave.
    HPALETTE palette = nullptr;
    std::vector<PALETTEENTRY> palette_entries;
};
session_palette_state& session_palette();

void palette_fill_default();
void palette_use_system_colours();
void palette_create();
void palette_free();
// The front end's palette operations: a host's change of one colour, and
// the return to the default palette.
void session_palette_entry_changed(int32_t n, int32_t r, int32_t g, int32_t b);
void session_palette_restore();
// WM_QUERYNEWPALETTE and WM_PALETTECHANGED.
void session_palette_realise();
