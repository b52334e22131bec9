/*
 * Keeps the session's colours in two layers: default_palette, built from the settings, and
 * colours, the values in force, which the host may change. Defaults must be filled before
 * palette_create, which copies them into the second layer and, on a palette display, into a
 * logical palette. While that palette exists, each change goes to it as well and is realised;
 * without it, the window is repainted where needed. Restoring copies the defaults back over the
 * host's changes.
 */
#include "session/palette_win32.h"

#include "session/draw_win32.h"
#include "session/engine_win32.h"
#include "session/window_win32.h"

namespace {

// The value's form depends on whether a logical palette exists, so this gives the right answer
// only once that is settled.
COLORREF colour_of(int index)
{
    session_palette_state& p = session_palette();
    return palette_colour_value(p.default_palette[index], p.palette != nullptr);
}

void write_palette_entries()
{
    session_palette_state& p = session_palette();
    SetPaletteEntries(p.palette, 0, PALETTE_ENTRIES, p.palette_entries.data());
}

// Changes only the colours in force. default_palette stays as it was, which is what lets
// session_palette_restore undo the host's changes.
void set_entry(int index, int red, int green, int blue)
{
    session_palette_state& p = session_palette();
    palette_rgb c{uint8_t(red), uint8_t(green), uint8_t(blue)};
    if (p.palette) {
        p.palette_entries[size_t(index)] = {c.red, c.green, c.blue, PC_NOCOLLAPSE};
        p.colours[index] = palette_colour_value(c, true);
        write_palette_entries();
    } else {
        p.colours[index] = palette_colour_value(c, false);
    }
}

}  // namespace

void palette_fill_default()
{
    const session_config& c = session_core().config;
    palette_from_config(&c, session_palette().default_palette);
    // Runs after the configured colours, because it replaces the six special entries and leaves
    // the other 256 alone.
    if (c.UseSystemColours)
        palette_use_system_colours();
}

void palette_use_system_colours()
{
    session_palette_state& p = session_palette();
    auto set = [&](int index, int system) {
        COLORREF c = GetSysColor(system);
        p.default_palette[index] = {GetRValue(c), GetGValue(c), GetBValue(c)};
    };
    set(COLOUR_DEFAULT_FG, COLOR_WINDOWTEXT);
    set(COLOUR_DEFAULT_BOLD_FG, COLOR_WINDOWTEXT);
    set(COLOUR_DEFAULT_BG, COLOR_WINDOW);
    set(COLOUR_DEFAULT_BOLD_BG, COLOR_WINDOW);
    set(COLOUR_CURSOR_TEXT, COLOR_HIGHLIGHTTEXT);
    set(COLOUR_CURSOR, COLOR_HIGHLIGHT);
}

void palette_create()
{
    session_palette_state& p = session_palette();
    HWND window = session_window().window;
    // A second call starts afresh: the old palette goes first, and the null pointer stands if no
    // new one can be made.
    if (p.palette) {
        DeleteObject(p.palette);
        p.palette = nullptr;
    }
    if (HDC dc = window ? GetDC(window) : nullptr) {
        // Only a display that has a hardware palette gets a logical one. Elsewhere the colours are
        // plain RGB values.
        if (session_core().config.TryPalette && (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE)) {
            // LOGPALETTE ends in an array declared with one entry, so the block must make room for
            // the others behind it.
            std::vector<BYTE> block(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * PALETTE_ENTRIES);
            auto* logical = reinterpret_cast<LOGPALETTE*>(block.data());
            logical->palVersion = 0x300;
            logical->palNumEntries = PALETTE_ENTRIES;
            p.palette_entries.resize(PALETTE_ENTRIES);
            for (int i = 0; i < PALETTE_ENTRIES; i++) {
                const palette_rgb& c = p.default_palette[i];
                p.palette_entries[size_t(i)] = {c.red, c.green, c.blue, PC_NOCOLLAPSE};
                logical->palPalEntry[i] = p.palette_entries[size_t(i)];
            }
            p.palette = CreatePalette(logical);
            if (p.palette) {
                // Selecting and realising maps the new colours at once. The former palette goes
                // back before the DC is released, so that the DC does not keep hold of ours.
                HPALETTE old = SelectPalette(dc, p.palette, FALSE);
                RealizePalette(dc);
                SelectPalette(dc, old, FALSE);
            }
        }
        ReleaseDC(window, dc);
    }
    // Done last and on every path, since the values are palette-relative only if the palette was
    // really made.
    for (int i = 0; i < PALETTE_ENTRIES; i++)
        p.colours[i] = colour_of(i);
}

void palette_free()
{
    session_palette_state& p = session_palette();
    if (p.palette)
        DeleteObject(p.palette);
    p.palette = nullptr;
    p.palette_entries.clear();
}

void session_palette_entry_changed(int32_t n, int32_t r, int32_t g, int32_t b)
{
    session_palette_state& p = session_palette();
    int index = palette_index_of_host_colour(n);
    // A number from the host outside 0 to 21 is ignored; it must not reach the arrays as an index.
    if (index < 0)
        return;
    set_entry(index, r, g, b);
    HWND window = session_window().window;
    if (p.palette) {
        if (HDC dc = session_begin_draw()) {
            // Makes the next RealizePalette map the whole palette anew instead of relying on the
            // mapping it already has.
            UnrealizeObject(p.palette);
            RealizePalette(dc);
            session_end_draw(dc);
        }
    } else if (index == COLOUR_DEFAULT_BG && window) {
        // Without a palette, pixels already drawn keep their old colour, so a new default
        // background needs the whole window painted again.
        InvalidateRect(window, nullptr, TRUE);
    }
}

void session_palette_restore()
{
    session_palette_state& p = session_palette();
    if (p.palette) {
        for (int i = 0; i < PALETTE_ENTRIES; i++) {
            const palette_rgb& c = p.default_palette[i];
            p.palette_entries[size_t(i)] = {c.red, c.green, c.blue, 0};
            p.colours[i] = palette_colour_value(c, true);
        }
        write_palette_entries();
        if (HDC dc = session_begin_draw()) {
            RealizePalette(dc);
            session_end_draw(dc);
        }
    } else {
        // Colours are plain values here, so every one is reset and the window is drawn again to
        // show them.
        for (int i = 0; i < PALETTE_ENTRIES; i++)
            p.colours[i] = palette_colour_value(p.default_palette[i], false);
        if (HWND window = session_window().window)
            InvalidateRect(window, nullptr, TRUE);
    }
}

void session_palette_realise()
{
    if (HDC dc = session_begin_draw()) {
        // A result above 0 means that some entries were mapped differently. UpdateColors then
        // adjusts the pixels on the screen to the new mapping, without a repaint.
        if (RealizePalette(dc) > 0)
            UpdateColors(dc);
        session_end_draw(dc);
    }
}
