/*
 * Builds a rich text document from text held twice, as wide units and as ANSI bytes, by walking
 * both in step. A first pass over the attributes numbers the palette entries in use for the colour
 * table; the main loop then writes control words only where an attribute changes, followed by the
 * character. Both passes resolve colours through the same function, which is what gives the
 * colours named in the loop their table numbers.
 */
#include "session/clipboard_rtf.h"

#include <cstdio>

#include "terminal/screen_line.h"

namespace {

// Indexes 0-7 move to their bright partners, 8-255 stay, and from 256 up the next entry is the
// bright one: 1 gives 9, 12 stays 12, 256 gives 257.
int32_t brighten(int32_t index)
{
    if (index < 8)
        return index + 8;
    if (index >= 256)
        return index + 1;
    return index;
}

struct cell_colours {
    int32_t fg, bg;
    bool reversed;
};

cell_colours colours_of(uint32_t attr, bool bold_as_colour)
{
    cell_colours c{int32_t((attr & CELL_FG_MASK) >> CELL_FG_SHIFT), int32_t((attr & CELL_BG_MASK) >> CELL_BG_SHIFT),
                   (attr & CELL_REVERSE) != 0};
    // The swap comes before the brightening, so bold acts on the colour the glyph is finally drawn
    // in. Entry 1 on 4, reversed and bold, becomes 12 on 1.
    if (c.reversed) {
        int32_t t = c.fg;
        c.fg = c.bg;
        c.bg = t;
    }
    if (bold_as_colour && (attr & CELL_BOLD))
        c.fg = brighten(c.fg);
    if (attr & CELL_BLINK)
        c.bg = brighten(c.bg);
    // Attribute bits can name no more than the 262 palette entries.
    if (c.fg >= PALETTE_ENTRIES)
        c.fg = PALETTE_ENTRIES - 1;
    if (c.bg >= PALETTE_ENTRIES)
        c.bg = PALETTE_ENTRIES - 1;
    return c;
}

void append(std::string& out, const char* text)
{
    out += text;
}

// The colour table of the colours the text uses; `table_number` gets each
// palette entry's number in it (0: not in it).
void append_colour_table(std::string& out, const rtf_source& src, const rtf_style& style,
                         int32_t table_number[PALETTE_ENTRIES])
{
    bool used[PALETTE_ENTRIES] = {};
    for (int32_t i = 0; i + 1 < src.unit_count; i++) {
        cell_colours c = colours_of(src.attrs[i], style.bold_as_colour);
        used[c.fg] = used[c.bg] = true;
    }
    // The empty entry before the first semicolon is number 0, the reader's default colour, so real
    // ones count from 1: with only 2 and 7 in use they become 1 and 2.
    append(out, "{\\colortbl ;");
    int32_t next = 1;
    for (int32_t i = 0; i < PALETTE_ENTRIES; i++) {
        if (!used[i])
            continue;
        table_number[i] = next++;
        char entry[64];
        std::snprintf(entry, sizeof entry, "\\red%d\\green%d\\blue%d;", style.palette[i].red, style.palette[i].green,
                      style.palette[i].blue);
        append(out, entry);
    }
    append(out, "}");
}

// What was written last, as colour indexes (-1 the default colour).
struct written_attributes {
    int32_t fg = 0, bg = 0;
    bool bold = false, under = false;
};

// The control words that change the written colours, bold and underline to
// those of `attr`.
void append_attributes(std::string& out, uint32_t attr, const rtf_style& style,
                       const int32_t table_number[PALETTE_ENTRIES], written_attributes& last)
{
    cell_colours c = colours_of(attr, style.bold_as_colour);
    bool bold = !style.bold_as_colour && (attr & CELL_BOLD);
    const bool under = (attr & CELL_UNDERLINE) != 0;
    int32_t fg = c.fg, bg = c.bg;
    // Default colours are left to the reader as -1, but a reversed cell has to name them, or the
    // swap would be lost.
    if (!c.reversed) {
        if (bg >= 256)
            bg = -1;
        if (fg >= 256) {
            // An odd index here is a brightened default, such as 257 for 256. Falling back to the
            // default colour would lose the emphasis, so bold type carries it.
            if (style.bold_as_colour && (fg & 1) && bg == -1)
                bold = true;
            fg = -1;
        }
    }
    char word[32];
    if (fg != last.fg) {
        std::snprintf(word, sizeof word, "\\cf%d ", int(fg < 0 ? 0 : table_number[fg]));
        append(out, word);
        last.fg = fg;
    }
    if (bg != last.bg) {
        std::snprintf(word, sizeof word, "\\highlight%d ", int(bg < 0 ? 0 : table_number[bg]));
        append(out, word);
        last.bg = bg;
    }
    if (bold != last.bold) {
        append(out, bold ? "\\b " : "\\b0 ");
        last.bold = bold;
    }
    if (under != last.under) {
        append(out, under ? "\\ul " : "\\ulnone ");
        last.under = under;
    }
}

void append_ansi_byte(std::string& out, unsigned char b)
{
    if (b == '\\' || b == '{' || b == '}') {
        out += '\\';
        out += char(b);
    } else if (b == '\r' || b == '\n') {
        append(out, "\\par\r\n");
    } else if (b < 32 || b > 126) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\'%02x", b);
        append(out, hex);
    } else {
        out += char(b);
    }
}

// Unit `u` at ANSI byte `t`: its ANSI bytes, with the unit itself before
// them when they do not stand for it. Returns how many ANSI bytes it took.
int32_t append_character(std::string& out, const rtf_source& src, const rtf_style& style, int32_t t, int32_t u)
{
    const int32_t m = src.ansi_length;
    const wchar_t unit = src.units[u];
    int32_t k = 1;
    bool grouped = false;
    if (style.ansi_to_unit[static_cast<unsigned char>(src.ansi[t])] != uint16_t(unit)) {
        k = style.ansi_bytes_of(style.context, unit);
        // At least one byte is taken, so that the caller's loop moves on.
        if (k < 1)
            k = 1;
        if (k > m - t)
            k = m - t;
        // Rich text readers take \u as a signed 16-bit number.
        const int value = int(int16_t(uint16_t(unit)));
        char word[40];
        if (k == 1) {
            std::snprintf(word, sizeof word, "\\u%d", value);
        } else {
            std::snprintf(word, sizeof word, "{\\uc%d\\u%d", int(k), value);
            grouped = true;
        }
        append(out, word);
    }
    for (int32_t i = 0; i < k; i++)
        append_ansi_byte(out, static_cast<unsigned char>(src.ansi[t + i]));
    if (grouped)
        out += '}';
    return k;
}

}  // namespace

std::string clipboard_build_rtf(const rtf_source& src, const rtf_style& style)
{
    std::string out = "{\\rtf1\\ansi\\deff0{\\fonttbl\\f0\\fmodern ";
    out += style.face_name;
    // The size is in half-points: 10 points become \fs20.
    out += ";}\\f0\\fs" + std::to_string(style.height_points * 2);
    const int32_t n = src.unit_count, m = src.ansi_length;
    int32_t table_number[PALETTE_ENTRIES] = {};
    if (src.attrs)
        append_colour_table(out, src, style, table_number);

    written_attributes last;
    int32_t t = 0, u = 0;
    while (t < m && u < n && src.ansi[t] != 0 && src.units[u] != 0) {
        // The CR is skipped in both texts at once to keep them in step; the LF left over then
        // yields a single \par.
        if (src.ansi[t] == '\r' && t + 1 < m && src.ansi[t + 1] == '\n') {
            t++;
            u++;
            if (u >= n)
                break;
        }
        if (src.attrs)
            append_attributes(out, src.attrs[u], style, table_number, last);
        t += append_character(out, src, style, t, u);
        u++;
    }
    out += '}';
    return out;
}
