// The rich-text form of copied terminal text, with the terminal's colours,
// bold and underline. Portable: the code page conversions come in as a table
// and a callback.
#pragma once

#include <cstdint>
#include <string>

#include "session/palette.h"

struct rtf_source {
    const wchar_t* units;     // the copied text, n units with its terminating 0
    const uint32_t* attrs;    // one attribute per unit, or null
    int32_t unit_count;
    const char* ansi;         // the same text in the ANSI code page, m bytes
    int32_t ansi_length;
};

struct rtf_style {
    const char* face_name;
    int32_t height_points;
    bool bold_as_colour;
    const palette_rgb* palette;     // PALETTE_ENTRIES entries
    const uint16_t* ansi_to_unit;   // 256 entries: the unit of each ANSI byte
    // How many ANSI bytes `unit` becomes (at least 1).
    int32_t (*ansi_bytes_of)(void* context, wchar_t unit);
    void* context;
};

std::string clipboard_build_rtf(const rtf_source& source, const rtf_style& style);
