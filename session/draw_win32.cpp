// Colours, fonts, the drawing of text runs and cursors on the hidden session
// window, the hand-over of the draw queue to the view, and the window's
// re-layout.
#include <algorithm>
#include <cmath>

#include "session/session_exchange_win32.h"
#include "foundation/config/charsets.h"
#include "foundation/misc.h"
#include "session/draw_queue.h"
#include "session/engine_win32.h"
#include "terminal/bidi.h"
#include "terminal/terminal.h"

namespace {

constexpr DWORD HAND_OVER_WAIT_MS = 2000;

// --- the hand-over ---------------------------------------------------------

void retire_unused_fonts()
{
    session_globals& g = sg();
    auto& list = g.retired_fonts;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](HFONT font) {
                                  if (draw_queue_uses_font(*g.exchange, font))
                                      return false;
                                  DeleteObject(font);
                                  return true;
                              }),
               list.end());
}

// The queue is full in the middle of a paint: hand it over and wait for the
// view to draw it, so that the paint can go on.
// A view that has not drawn within the wait is not waited for again in the
// same paint; the runs that find no room stay stale and are drawn later.
bool wait_for_room(void*)
{
    session_globals& g = sg();
    if (g.queue_stuck)
        return false;
    session_hand_over_draws(1);
    if (draw_queue_filled(*g.exchange) >= TEXT_RUN_SLOT_COUNT)
        g.queue_stuck = true;
    return !g.queue_stuck;
}

// --- palette -----------------------------------------------------------------

COLORREF colour_of(int index)
{
    session_globals& g = sg();
    return palette_colour_value(g.default_palette[index], g.palette != nullptr);
}

void write_palette_entries()
{
    session_globals& g = sg();
    SetPaletteEntries(g.palette, 0, PALETTE_ENTRIES, g.palette_entries.data());
}

// --- fonts ---------------------------------------------------------------

int font_quality(int setting)
{
    switch (setting) {
    case 0: return DEFAULT_QUALITY;
    case 1: return ANTIALIASED_QUALITY;
    case 2: return NONANTIALIASED_QUALITY;
    default: return CLEARTYPE_QUALITY;
    }
}

int normal_weight()
{
    return sg().config.Font.isbold ? FW_BOLD : 0;
}

int bold_weight()
{
    return sg().config.Font.isbold ? FW_HEAVY : FW_BOLD;
}

HFONT make_font(int height, int width, int weight, bool underline, int charset, DWORD pitch)
{
    session_globals& g = sg();
    return CreateFontA(height, width, 0, 0, weight, FALSE, underline, FALSE, DWORD(charset), OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DWORD(font_quality(g.config.FontQuality)), pitch | FF_DONTCARE,
                       g.config.Font.name);
}

int font_cell_width(HDC dc, const TEXTMETRICA& metrics)
{
    session_globals& g = sg();
    if (!(metrics.tmPitchAndFamily & TMPF_FIXED_PITCH))
        return metrics.tmAveCharWidth;
    // A proportional face (the flag's sense is reversed): the widest digit.
    g.font_is_variable_pitch = true;
    g.font_has_dual_width = true;
    ABCFLOAT widths[10];
    if (GetCharABCWidthsFloatA(dc, '0', '9', widths)) {
        int widest = 0;
        for (const ABCFLOAT& w : widths)
            widest = std::max(widest, int(std::trunc(w.abcfA + w.abcfB + w.abcfC + 0.5f)));
        return widest;
    }
    return metrics.tmMaxCharWidth;
}

int font_size_key(HDC dc, int variant)
{
    session_globals& g = sg();
    TEXTMETRICA metrics;
    if (g.fonts[variant] && SelectObject(dc, g.fonts[variant]) && GetTextMetricsA(dc, &metrics)) {
        bool saved_variable = g.font_is_variable_pitch, saved_dual = g.font_has_dual_width;
        int size = font_cell_width(dc, metrics) + 256 * metrics.tmHeight;
        g.font_is_variable_pitch = saved_variable;
        g.font_has_dual_width = saved_dual;
        return size;
    }
    return -variant;
}

void retire_font(HFONT font)
{
    session_globals& g = sg();
    if (!font)
        return;
    if (g.exchange && draw_queue_uses_font(*g.exchange, font))
        g.retired_fonts.push_back(font);
    else
        DeleteObject(font);
}

void drop_variant(int variant)
{
    session_globals& g = sg();
    retire_font(g.fonts[variant]);
    g.fonts[variant] = nullptr;
}

// Does a space drawn with the underlined font leave any pixel lit in the
// middle column?
bool underline_font_draws_a_line(HDC window_dc)
{
    session_globals& g = sg();
    HDC memory = CreateCompatibleDC(window_dc);
    HBITMAP bitmap = CreateCompatibleBitmap(window_dc, std::max(g.cell_width, 1), std::max(g.cell_height, 1));
    HGDIOBJ old_bitmap = SelectObject(memory, bitmap);
    SelectObject(memory, g.fonts[FV_UNDERLINE]);
    SetTextAlign(memory, TA_TOP | TA_LEFT | TA_NOUPDATECP);
    SetTextColor(memory, RGB(255, 255, 255));
    SetBkColor(memory, RGB(0, 0, 0));
    SetBkMode(memory, OPAQUE);
    ExtTextOutA(memory, 0, 0, 0, nullptr, " ", 1, nullptr);
    bool lit = false;
    for (int y = 0; y < g.cell_height && !lit; y++) {
        COLORREF c = GetPixel(memory, g.cell_width / 2, y);
        lit = c != CLR_INVALID && (c & 0xFFFFFF) != 0;
    }
    SelectObject(memory, old_bitmap);
    DeleteObject(bitmap);
    DeleteDC(memory);
    return lit;
}

// --- drawing ---------------------------------------------------------------

void queue_output(HDC, int x, int y, UINT options, const RECT& clip, int32_t kind, const void* text, int32_t count,
                  const int* advances)
{
    session_globals& g = sg();
    if (!g.exchange)
        return;
    text_output out;
    out.x = x;
    out.y = y;
    out.options = options;
    out.clip = {clip.left, clip.top, clip.right, clip.bottom};
    out.kind = kind;
    out.text = text;
    out.count = count;
    out.advances = reinterpret_cast<const int32_t*>(advances);
    out.flags = (g.run_transparent ? TEXT_RUN_TRANSPARENT : 0) | (g.run_centred ? TEXT_RUN_CENTRED : 0);
    out.text_colour = g.run_text_colour;
    out.background_colour = g.run_background_colour;
    out.font = g.run_font;
    if (!draw_queue_put(*g.exchange, out, wait_for_room, nullptr))
        g.queue_overflowed = true;
}

void draw_complex(HDC dc, int x, int y, const RECT& clip, const wchar_t* units, int count, const int* advances,
                  bool opaque)
{
    std::vector<WORD> glyphs(size_t(count) + 1, 0);
    std::vector<char> classes(size_t(count), GCPCLASS_NEUTRAL);
    GCP_RESULTSW results{};
    results.lStructSize = sizeof results;
    results.lpGlyphs = reinterpret_cast<LPWSTR>(glyphs.data());
    results.lpClass = classes.data();
    results.nGlyphs = UINT(count);
    GetCharacterPlacementW(dc, units, count, 0, &results, FLI_MASK | GCP_CLASSIN | GCP_DIACRITIC);
    UINT options = ETO_GLYPH_INDEX | ETO_CLIPPED | (opaque ? ETO_OPAQUE : 0);
    ExtTextOutW(dc, x, y, options, &clip, reinterpret_cast<LPCWSTR>(glyphs.data()), UINT(count), advances);
    queue_output(dc, x, y, options, clip, TEXT_RUN_GLYPHS, glyphs.data(), count, advances);
}

void draw_wide(HDC dc, int x, int y, const RECT& clip, const wchar_t* units, int count, const int* advances,
               bool opaque)
{
    session_globals& g = sg();
    int start = 0;
    while (start < count) {
        bool rtl = bidi_is_right_to_left(uint32_t(units[start]));
        int end = start + 1;
        while (end < count && bidi_is_right_to_left(uint32_t(units[end])) == rtl)
            end++;
        const int* part = advances ? advances + start : nullptr;
        if (rtl) {
            draw_complex(dc, x, y, clip, units + start, end - start, part, opaque);
        } else {
            UINT options = ETO_CLIPPED | (opaque ? ETO_OPAQUE : 0);
            const int* shown = g.font_is_variable_pitch ? nullptr : part;
            ExtTextOutW(dc, x, y, options, &clip, units + start, UINT(end - start), shown);
            queue_output(dc, x, y, options, clip, TEXT_RUN_UTF16, units + start, end - start, shown);
        }
        if (advances) {
            for (int i = start; i < end; i++)
                x += advances[i];
        }
        SetBkMode(dc, TRANSPARENT);
        g.run_transparent = true;
        opaque = false;
        start = end;
    }
}

// A direct-to-font run in a double-byte font: lead and trail bytes become one
// UTF-16 unit with a doubled advance.
int convert_dbcs(const wchar_t* units, int n, int step)
{
    session_globals& g = sg();
    int codepage = session_charsets.font_codepage;
    g.draw_dbcs_text.assign(size_t(n), 0xFFFD);
    std::vector<int32_t> advances(size_t(n), step);
    int out = 0;
    for (int i = 0; i < n; i++) {
        char bytes[2] = {char(units[i] & 0xFF), 0};
        int length = 1;
        if (i + 1 < n && IsDBCSLeadByteEx(UINT(codepage), BYTE(bytes[0]))) {
            bytes[1] = char(units[i + 1] & 0xFF);
            length = 2;
        }
        wchar_t unit = 0xFFFD;
        if (MultiByteToWideChar(UINT(codepage), MB_USEGLYPHCHARS, bytes, length, &unit, 1) != 1)
            unit = 0xFFFD;
        g.draw_dbcs_text[size_t(out)] = unit;
        advances[size_t(out)] = step * length;
        out++;
        i += length - 1;
    }
    std::copy(advances.begin(), advances.begin() + out, g.draw_advances.begin());
    return out;
}

void ensure_advances(int n)
{
    session_globals& g = sg();
    if (int(g.draw_advances.size()) < n)
        g.draw_advances.resize(size_t(n) * 9 / 8 + 16);
}

text_run_context run_context()
{
    session_globals& g = sg();
    text_run_context c;
    c.cell_width = g.cell_width;
    c.cell_height = g.cell_height;
    c.margin_left = g.margin_left;
    c.margin_top = g.margin_top;
    c.columns = g.term ? terminal_cols(g.term) : 0;
    c.bold_style = g.bold_style;
    c.underline_style = g.underline_style;
    c.cursor_type = g.config.CurType;
    c.large_cursor = g.term ? terminal_large_cursor(g.term) : 0;
    c.font_vt_mode = g.config.FontVTMode;
    c.horizontal_line = session_charsets.xterm_table['q'];
    return c;
}

void draw_text_run(HDC dc, int32_t col, int32_t row, wchar_t* text, int32_t length, uint32_t attr,
                   int32_t line_attr)
{
    session_globals& g = sg();
    text_run_context context = run_context();
    text_run_plan plan = text_run_make_plan(context, col, row, text, length, attr, line_attr, g.underline_offset);
    if (plan.skip)
        return;
    int variant = plan.variant;
    bool lost_underline = false;
    session_font_ensure(variant);
    if (!g.fonts[variant]) {
        lost_underline = (variant & FV_UNDERLINE) != 0;
        variant = text_run_fallback_variant(variant);
        session_font_ensure(variant);
        if (!g.fonts[variant])
            variant = 0;
    }
    text_run_finish(context, plan, variant, lost_underline);

    HFONT font = g.fonts[variant] ? g.fonts[variant] : g.fonts[0];
    SelectObject(dc, font);
    g.run_font = font;
    g.run_text_colour = g.colours[plan.foreground];
    g.run_background_colour = g.colours[plan.background];
    SetTextColor(dc, g.run_text_colour);
    SetBkColor(dc, g.run_background_colour);
    SetBkMode(dc, plan.transparent ? TRANSPARENT : OPAQUE);
    g.run_transparent = plan.transparent;
    RECT clip{plan.clip_left, plan.clip_top, plan.clip_right, plan.clip_bottom};

    int chunk = g.font_is_variable_pitch ? 1 : std::max(length, 0);
    int offset = g.font_is_variable_pitch ? plan.char_step / 2 : 0;
    SetTextAlign(dc, g.font_is_variable_pitch ? TA_TOP | TA_CENTER | TA_NOUPDATECP : TA_TOP | TA_LEFT | TA_NOUPDATECP);
    g.run_centred = g.font_is_variable_pitch;
    int x = plan.x;
    bool opaque = !plan.transparent;
    int done = 0;
    do {
        int n = std::min(chunk, length - done);
        ensure_advances(std::max(n, 1));
        std::fill(g.draw_advances.begin(), g.draw_advances.begin() + n, plan.char_step);
        const int* advances = g.font_is_variable_pitch ? nullptr : g.draw_advances.data();
        uint32_t first = n > 0 ? uint32_t(text[done]) : 0;
        UINT options = ETO_CLIPPED | (opaque ? ETO_OPAQUE : 0);
        int kind = TEXT_RUN_UTF16;
        if (session_charsets.dbcs_font && first >= 0xF100 && first <= 0xF1FF) {
            int converted = convert_dbcs(text + done, n, plan.char_step);
            ExtTextOutW(dc, x + offset, plan.text_y, options, &clip, g.draw_dbcs_text.data(), UINT(converted),
                        advances);
            queue_output(dc, x + offset, plan.text_y, options, clip, TEXT_RUN_UTF16, g.draw_dbcs_text.data(),
                         converted, advances);
        } else if (first >= 0xF000 && first <= 0xF1FF) {
            kind = TEXT_RUN_CODE_PAGE;
            g.draw_narrow_text.resize(size_t(std::max(n, 1)));
            for (int i = 0; i < n; i++)
                g.draw_narrow_text[size_t(i)] = char(text[done + i] & 0xFF);
            ExtTextOutA(dc, x + offset, plan.text_y, options, &clip, g.draw_narrow_text.data(), UINT(n), advances);
            queue_output(dc, x + offset, plan.text_y, options, clip, TEXT_RUN_CODE_PAGE, g.draw_narrow_text.data(),
                         n, advances);
        } else {
            g.draw_wide_text.assign(text + done, text + done + n);
            draw_wide(dc, x + offset, plan.text_y, clip, g.draw_wide_text.data(), n, advances,
                      opaque && !plan.transparent);
        }
        if (g.bold_style == BOLD_AS_SHADOW && (plan.attr & CELL_BOLD)) {
            SetBkMode(dc, TRANSPARENT);
            g.run_transparent = true;
            int sx = x - 1 + offset;
            if (kind == TEXT_RUN_CODE_PAGE) {
                ExtTextOutA(dc, sx, plan.text_y, ETO_CLIPPED, &clip, g.draw_narrow_text.data(), UINT(n), advances);
                queue_output(dc, sx, plan.text_y, ETO_CLIPPED, clip, TEXT_RUN_CODE_PAGE, g.draw_narrow_text.data(), n,
                             advances);
            } else {
                ExtTextOutW(dc, sx, plan.text_y, ETO_CLIPPED, &clip, text + done, UINT(n), advances);
                queue_output(dc, sx, plan.text_y, ETO_CLIPPED, clip, TEXT_RUN_UTF16, text + done, n, advances);
            }
        }
        SetBkMode(dc, TRANSPARENT);
        g.run_transparent = true;
        opaque = false;
        x += n * plan.char_step;
        done += n;
    } while (done < length);
    g.run_centred = false;

    if (plan.draw_underline_line) {
        HPEN pen = CreatePen(PS_SOLID, 0, g.run_text_colour);
        HGDIOBJ old = SelectObject(dc, pen);
        MoveToEx(dc, clip.left, plan.underline_y, nullptr);
        LineTo(dc, clip.right, plan.underline_y);
        SelectObject(dc, old);
        DeleteObject(pen);
    }
}

}  // namespace

// --- palette ---------------------------------------------------------------

void palette_fill_default()
{
    session_globals& g = sg();
    palette_from_config(&g.config, g.default_palette);
    if (g.config.UseSystemColours)
        palette_use_system_colours();
}

void palette_use_system_colours()
{
    session_globals& g = sg();
    auto set = [&](int index, int system) {
        COLORREF c = GetSysColor(system);
        g.default_palette[index] = {GetRValue(c), GetGValue(c), GetBValue(c)};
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
    session_globals& g = sg();
    if (g.palette) {
        DeleteObject(g.palette);
        g.palette = nullptr;
    }
    if (HDC dc = g.window ? GetDC(g.window) : nullptr) {
        if (g.config.TryPalette && (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE)) {
            std::vector<BYTE> block(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * PALETTE_ENTRIES);
            auto* logical = reinterpret_cast<LOGPALETTE*>(block.data());
            logical->palVersion = 0x300;
            logical->palNumEntries = PALETTE_ENTRIES;
            g.palette_entries.resize(PALETTE_ENTRIES);
            for (int i = 0; i < PALETTE_ENTRIES; i++) {
                const palette_rgb& c = g.default_palette[i];
                g.palette_entries[size_t(i)] = {c.red, c.green, c.blue, PC_NOCOLLAPSE};
                logical->palPalEntry[i] = g.palette_entries[size_t(i)];
            }
            g.palette = CreatePalette(logical);
            if (g.palette) {
                HPALETTE old = SelectPalette(dc, g.palette, FALSE);
                RealizePalette(dc);
                SelectPalette(dc, old, FALSE);
            }
        }
        ReleaseDC(g.window, dc);
    }
    for (int i = 0; i < PALETTE_ENTRIES; i++)
        g.colours[i] = colour_of(i);
}

void palette_free()
{
    session_globals& g = sg();
    if (g.palette)
        DeleteObject(g.palette);
    g.palette = nullptr;
    g.palette_entries.clear();
}

static void palette_set_entry(int index, int r, int g_, int b)
{
    session_globals& g = sg();
    palette_rgb c{uint8_t(r), uint8_t(g_), uint8_t(b)};
    if (g.palette) {
        g.palette_entries[size_t(index)] = {c.red, c.green, c.blue, PC_NOCOLLAPSE};
        g.colours[index] = palette_colour_value(c, true);
        write_palette_entries();
    } else {
        g.colours[index] = palette_colour_value(c, false);
    }
}

void session_palette_entry_changed(int32_t n, int32_t r, int32_t gr, int32_t b)
{
    session_globals& g = sg();
    int index = palette_index_of_host_colour(n);
    if (index < 0)
        return;
    palette_set_entry(index, r, gr, b);
    if (g.palette) {
        if (HDC dc = session_begin_draw()) {
            UnrealizeObject(g.palette);
            RealizePalette(dc);
            session_end_draw(dc);
        }
    } else if (index == COLOUR_DEFAULT_BG && g.window) {
        InvalidateRect(g.window, nullptr, TRUE);
    }
}

void session_palette_restore()
{
    session_globals& g = sg();
    if (g.palette) {
        for (int i = 0; i < PALETTE_ENTRIES; i++) {
            const palette_rgb& c = g.default_palette[i];
            g.palette_entries[size_t(i)] = {c.red, c.green, c.blue, 0};
            g.colours[i] = palette_colour_value(c, true);
        }
        write_palette_entries();
        if (HDC dc = session_begin_draw()) {
            RealizePalette(dc);
            session_end_draw(dc);
        }
    } else {
        for (int i = 0; i < PALETTE_ENTRIES; i++)
            g.colours[i] = palette_colour_value(g.default_palette[i], false);
        if (g.window)
            InvalidateRect(g.window, nullptr, TRUE);
    }
}

HDC session_begin_draw()
{
    session_globals& g = sg();
    if (!g.window)
        return nullptr;
    HDC dc = GetDC(g.window);
    if (dc && g.palette)
        SelectPalette(dc, g.palette, FALSE);
    return dc;
}

void session_end_draw(HDC dc)
{
    session_globals& g = sg();
    if (!dc)
        return;
    SelectPalette(dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
    ReleaseDC(g.window, dc);
}

// --- fonts -----------------------------------------------------------------

void session_fonts_init(int width, int height)
{
    session_globals& g = sg();
    session_config& c = g.config;
    std::fill(std::begin(g.fonts), std::end(g.fonts), nullptr);
    g.bold_style = c.BoldAsColour ? BOLD_AS_COLOUR : BOLD_AS_FONT;
    g.underline_style = UNDERLINE_AS_FONT;
    g.font_is_variable_pitch = false;
    g.font_has_dual_width = false;
    HDC dc = GetDC(g.window);
    if (height == 0) {
        g.cell_height = c.Font.height > 0 ? -MulDiv(c.Font.height, GetDeviceCaps(dc, LOGPIXELSY), 72) : c.Font.height;
    } else {
        g.cell_height = height;
    }
    g.cell_width = width;
    g.fonts[0] = make_font(g.cell_height, g.cell_width, normal_weight(), false, c.Font.charset, FIXED_PITCH);
    SelectObject(dc, g.fonts[0]);
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc, &metrics);
    GetObjectA(g.fonts[0], sizeof g.base_font, &g.base_font);
    // The pitch flag is set for a variable-pitch font.
    g.font_has_dual_width = (metrics.tmPitchAndFamily & TMPF_FIXED_PITCH) ||
                            metrics.tmAveCharWidth != metrics.tmMaxCharWidth;
    g.font_is_variable_pitch = (metrics.tmPitchAndFamily & TMPF_FIXED_PITCH) != 0;
    if (width == 0 || height == 0) {
        g.cell_height = metrics.tmHeight;
        g.cell_width = font_cell_width(dc, metrics);
    }
    if (metrics.tmCharSet == OEM_CHARSET) {
        session_charsets.font_codepage = int32_t(GetOEMCP());
    } else {
        CHARSETINFO info{};
        if (TranslateCharsetInfo(reinterpret_cast<DWORD*>(uintptr_t(metrics.tmCharSet)), &info, TCI_SRCCHARSET))
            session_charsets.font_codepage = int32_t(info.ciACP);
        else
            session_charsets.font_codepage = -1;
    }
    CPINFO cp{};
    session_charsets.dbcs_font =
        session_charsets.font_codepage > 0 && GetCPInfo(UINT(session_charsets.font_codepage), &cp) && cp.MaxCharSize > 1;

    g.fonts[FV_UNDERLINE] = make_font(g.cell_height, g.cell_width, normal_weight(), true, c.Font.charset, FIXED_PITCH);
    if (g.fonts[FV_UNDERLINE] && !underline_font_draws_a_line(dc)) {
        g.underline_style = UNDERLINE_AS_LINE;
        drop_variant(FV_UNDERLINE);
    }
    if (g.bold_style == BOLD_AS_FONT)
        g.fonts[FV_BOLD] = make_font(g.cell_height, g.cell_width, bold_weight(), false, c.Font.charset, FIXED_PITCH);
    g.underline_offset = std::min(int(metrics.tmAscent) + 1, g.cell_height - 1);

    int sizes[3];
    for (int v = 0; v < 3; v++)
        sizes[v] = font_size_key(dc, v);
    if (sizes[FV_UNDERLINE] != sizes[0]) {
        g.underline_style = UNDERLINE_AS_LINE;
        drop_variant(FV_UNDERLINE);
    }
    if (g.bold_style == BOLD_AS_FONT && sizes[FV_BOLD] != sizes[0]) {
        g.bold_style = BOLD_AS_SHADOW;
        drop_variant(FV_BOLD);
    }
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    ReleaseDC(g.window, dc);
    g.font_tried[0] = g.font_tried[1] = g.font_tried[2] = true;
    charset_tables_build(&c, &session_charsets);
}

void session_font_ensure(int variant)
{
    session_globals& g = sg();
    if (variant < 0 || variant >= FONT_VARIANTS || g.font_tried[variant])
        return;
    int base = variant & ~(FV_BOLD | FV_UNDERLINE);
    if (base != variant && !g.font_tried[base])
        session_font_ensure(base);
    int height = g.cell_height * ((variant & FV_HIGH) ? 2 : 1);
    int width = g.cell_width * ((variant & FV_WIDE) ? 2 : 1);
    if (variant & FV_NARROW)
        width = (width + 1) / 2;
    int charset = (variant & FV_OEM) ? OEM_CHARSET : g.config.Font.charset;
    g.fonts[variant] = make_font(height, width, (variant & FV_BOLD) ? bold_weight() : normal_weight(),
                                 (variant & FV_UNDERLINE) != 0, charset, DEFAULT_PITCH);
    g.font_tried[variant] = true;
}

void session_fonts_free()
{
    session_globals& g = sg();
    for (int v = 0; v < FONT_VARIANTS; v++) {
        retire_font(g.fonts[v]);
        g.fonts[v] = nullptr;
        g.font_tried[v] = false;
    }
}

// The end of the thread: a font that a slot still names is left to the
// process rather than deleted under the view.
void session_fonts_release_all()
{
    session_globals& g = sg();
    if (!g.exchange)
        return;
    if (draw_queue_filled(*g.exchange) > 0)
        WaitForSingleObject(exchange_handle(g.exchange->draw_done_event), HAND_OVER_WAIT_MS);
    session_fonts_free();
    retire_unused_fonts();
    g.retired_fonts.clear();
}

// --- the operations the paint driver calls ------------------------------------

int32_t session_draw_text(HDC dc, int32_t col, int32_t row, wchar_t* text, int32_t length, uint32_t attr,
                          int32_t line_attr)
{
    session_globals& g = sg();
    g.queue_overflowed = false;
    if (attr & DRAW_COMBINING) {
        for (int32_t i = 0; i < length; i++) {
            uint32_t unit_attr = i == 0 ? attr & ~DRAW_COMBINING : attr | DRAW_COMBINING;
            draw_text_run(dc, col, row, text + i, 1, unit_attr, line_attr);
        }
    } else {
        draw_text_run(dc, col, row, text, length, attr, line_attr);
    }
    return g.queue_overflowed ? 0 : 1;
}

int32_t session_draw_cursor(HDC dc, int32_t col, int32_t row, wchar_t* text, int32_t length, uint32_t attr,
                            int32_t line_attr)
{
    session_globals& g = sg();
    int kind = g.config.CurType;
    bool large = g.term && terminal_large_cursor(g.term);
    if ((attr & DRAW_CURSOR_ACTIVE) && (kind == 0 || large)) {
        if (length <= 0 || text[0] != 0xDFFF)
            return session_draw_text(dc, col, row, text, length, attr, line_attr);
        kind = 2;
        attr |= DRAW_CURSOR_RIGHT;
    }
    int lm = line_attr & LINE_SIZE_MASK;
    int cell_step = lm ? g.cell_width * 2 : g.cell_width;
    int w = (attr & CELL_WIDE) ? cell_step * 2 : cell_step;
    int h = g.cell_height;
    int x = col * cell_step + g.margin_left;
    int y = row * g.cell_height + g.margin_top;
    COLORREF colour = g.colours[COLOUR_CURSOR];
    if ((attr & DRAW_CURSOR_PASSIVE) && (kind == 0 || large)) {
        POINT points[5] = {{x, y}, {x, y + h - 1}, {x + w - 1, y + h - 1}, {x + w - 1, y}, {x, y}};
        HPEN pen = CreatePen(PS_SOLID, 0, colour);
        HGDIOBJ old = SelectObject(dc, pen);
        Polyline(dc, points, 5);
        SelectObject(dc, old);
        DeleteObject(pen);
    } else if ((attr & (DRAW_CURSOR_ACTIVE | DRAW_CURSOR_PASSIVE)) && (kind == 1 || kind == 2)) {
        int start_x = kind == 1 ? x : ((attr & DRAW_CURSOR_RIGHT) ? x + w - 1 : x);
        int start_y = kind == 1 ? y + g.underline_offset : y;
        int dx = kind == 1 ? 1 : 0, dy = kind == 1 ? 0 : 1;
        int length_px = kind == 1 ? w : h;
        if (attr & DRAW_CURSOR_ACTIVE) {
            HPEN pen = CreatePen(PS_SOLID, 0, colour);
            HGDIOBJ old = SelectObject(dc, pen);
            MoveToEx(dc, start_x, start_y, nullptr);
            LineTo(dc, start_x + dx * length_px, start_y + dy * length_px);
            SelectObject(dc, old);
            DeleteObject(pen);
        } else {
            for (int i = 0; i < length_px; i += 2)
                SetPixel(dc, start_x + dx * i, start_y + dy * i, colour);
        }
    }
    return 1;
}

int32_t session_char_cells(HDC dc, uint32_t ch)
{
    session_globals& g = sg();
    if (!g.font_has_dual_width || g.cell_width <= 0)
        return 1;
    if (ch >= 0xD800 && ch <= 0xDAFF) {
        const uint16_t* table = ch < 0xD900   ? session_charsets.line_table
                                : ch < 0xDA00 ? session_charsets.xterm_table
                                              : session_charsets.sco_table;
        ch = table[ch & 0xFF];
    }
    int width = 0;
    if (ch >= 0xF000 && ch <= 0xF1FF) {
        int byte = int(ch & 0xFF);
        if (session_charsets.dbcs_font || (byte >= 0x20 && byte <= 0x7E))
            return 1;
        int variant = (ch & 0xFF00) == 0xF000 ? FV_OEM : 0;
        session_font_ensure(variant);
        if (!g.fonts[variant])
            return 0;
        SelectObject(dc, g.fonts[variant]);
        INT w = 0;
        if (GetCharWidth32A(dc, UINT(byte), UINT(byte), &w) || GetCharWidthA(dc, UINT(byte), UINT(byte), &w))
            width = w;
    } else {
        if (ch >= 0x20 && ch <= 0x7E)
            return 1;
        SelectObject(dc, g.fonts[0]);
        INT w = 0;
        if (GetCharWidth32W(dc, UINT(ch), UINT(ch), &w) || GetCharWidthW(dc, UINT(ch), UINT(ch), &w))
            width = w;
    }
    return (width + g.cell_width / 2 - 1) / g.cell_width;
}

void session_hand_over_draws(int32_t wait_for_room)
{
    session_globals& g = sg();
    if (!g.exchange)
        return;
    HANDLE done = exchange_handle(g.exchange->draw_done_event);
    // Set: the view is not replaying, so the texts it reads there are ours
    // to write until the notice is posted.
    if (WaitForSingleObject(done, HAND_OVER_WAIT_MS) == WAIT_OBJECT_0)
        session_publish_to_view();
    ResetEvent(done);
    PostMessageA(exchange_hwnd(g.exchange->view_hwnd), WM_SESSION_DRAW, SESSION_NOTICE_WPARAM, 0);
    if (wait_for_room)
        WaitForSingleObject(done, HAND_OVER_WAIT_MS);
    else
        g.queue_stuck = false;
    retire_unused_fonts();
}

// --- size ------------------------------------------------------------------

void session_window_relayout(int mode)
{
    session_globals& g = sg();
    if (!g.window || !g.term)
        return;
    session_config& c = g.config;
    if (c.LockSize == 1)
        mode = 2;
    if (mode == 2) {
        session_fonts_free();
        session_fonts_init(0, 0);
    }
    RECT wr, cr;
    GetWindowRect(g.window, &wr);
    GetClientRect(g.window, &cr);
    int ww = wr.right - wr.left, wh = wr.bottom - wr.top;
    int cw = cr.right - cr.left, ch = cr.bottom - cr.top;
    if (cw == 0 || ch == 0)
        return;
    int cols = terminal_cols(g.term), rows = terminal_rows(g.term);
    auto recentre = [&] {
        int left = (cw - g.cell_width * terminal_cols(g.term)) / 2;
        int top = (ch - g.cell_height * terminal_rows(g.term)) / 2;
        if (left != g.margin_left || top != g.margin_top) {
            g.margin_left = left;
            g.margin_top = top;
            InvalidateRect(g.window, nullptr, TRUE);
        }
    };
    if (mode == 0)
        recentre();
    auto fit_window = [&] {
        SetWindowPos(g.window, nullptr, 0, 0, g.cell_width * terminal_cols(g.term) + g.window_extra_width,
                     g.cell_height * terminal_rows(g.term) + g.window_extra_height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    };
    if (IsZoomed(g.window)) {
        g.window_extra_width = ww - cw;
        g.window_extra_height = wh - ch;
        if (c.LockSize == 0) {
            if (g.cell_width * cols != cw || g.cell_height * rows != ch) {
                terminal_resize(g.term, std::max(ch / g.cell_height, 1), std::max(cw / g.cell_width, 1),
                                c.ScrollbackLines);
                recentre();
                InvalidateRect(g.window, nullptr, TRUE);
            }
        } else if (g.cell_width != cw / cols || g.cell_height != ch / rows) {
            session_fonts_free();
            session_fonts_init(cw / cols, ch / rows);
            recentre();
            InvalidateRect(g.window, nullptr, TRUE);
        }
        return;
    }
    auto border_extras = [&] {
        g.margin_left = g.margin_top = c.WindowBorder;
        g.window_extra_width = ww - cw + 2 * g.margin_left;
        g.window_extra_height = wh - ch + 2 * g.margin_top;
    };
    bool exact = cw == g.cell_width * cols + 2 * c.WindowBorder && ch == g.cell_height * rows + 2 * c.WindowBorder;
    if (mode == 2) {
        border_extras();
        if (!exact)
            fit_window();
        InvalidateRect(g.window, nullptr, TRUE);
        return;
    }
    if (c.LockSize == 0) {
        border_extras();
        if (!exact) {
            HMONITOR monitor = MonitorFromWindow(g.window, MONITOR_DEFAULTTONEAREST);
            MONITORINFO info{};
            info.cbSize = sizeof info;
            GetMonitorInfoA(monitor, &info);
            int fit_cols = (info.rcWork.right - info.rcWork.left - g.window_extra_width) / std::max(g.cell_width, 1);
            int fit_rows = (info.rcWork.bottom - info.rcWork.top - g.window_extra_height) / std::max(g.cell_height, 1);
            if (rows > fit_rows || cols > fit_cols)
                terminal_resize(g.term, std::max(std::min(fit_rows, rows), 1), std::max(std::min(fit_cols, cols), 1),
                                c.ScrollbackLines);
            fit_window();
            InvalidateRect(g.window, nullptr, TRUE);
        }
        return;
    }
    int want_w = (cw - 2 * c.WindowBorder) / cols, want_h = (ch - 2 * c.WindowBorder) / rows;
    if (g.cell_width != want_w || g.cell_height != want_h) {
        session_fonts_free();
        session_fonts_init(want_w, want_h);
        recentre();
        g.window_extra_width = ww - cw + 2 * g.margin_left;
        g.window_extra_height = wh - ch + 2 * g.margin_top;
        InvalidateRect(g.window, nullptr, TRUE);
    }
}

void session_accept_host_resize(int32_t cols, int32_t rows)
{
    session_globals& g = sg();
    session_config& c = g.config;
    if (!g.window || !g.term)
        return;
    bool zoomed = IsZoomed(g.window) != 0;
    if ((zoomed && c.LockSize == 0) || c.LockSize == 1 ||
        (rows == terminal_rows(g.term) && cols == terminal_cols(g.term)))
        return;
    HMONITOR monitor = MonitorFromWindow(g.window, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoA(monitor, &info);
    int width = info.rcMonitor.right - info.rcMonitor.left, height = info.rcMonitor.bottom - info.rcMonitor.top;
    if (cols > (width - g.window_extra_width) / 4 || rows > (height - g.window_extra_height) / 6)
        return;
    cols = std::max(cols, 15);
    rows = std::max(rows, 1);
    terminal_resize(g.term, rows, cols, c.ScrollbackLines);
    if (c.LockSize == 2 || zoomed) {
        session_window_relayout(0);
    } else {
        SetWindowPos(g.window, nullptr, 0, 0, g.cell_width * cols + g.window_extra_width,
                     g.cell_height * rows + g.window_extra_height,
                     SWP_NOACTIVATE | SWP_NOCOPYBITS | SWP_NOMOVE | SWP_NOZORDER);
    }
    InvalidateRect(g.window, nullptr, TRUE);
}
