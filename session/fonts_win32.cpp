/*
 * Creates the GDI fonts of a session, derives the character cell from them and answers how many
 * cells a character fills. session_fonts_init makes the base font first, because the cell size,
 * the code page and the tests on the bold and underlined variants all depend on it. Other variants
 * are made by session_font_ensure when first asked for. Replaced fonts pass through retire_font,
 * which deletes them at once or parks them while the draw queue names them;
 * session_fonts_retire_unused clears the parked ones later. The state is shared with the window's
 * cell size and the global charset tables.
 */
#include "session/fonts_win32.h"

#include <algorithm>
#include <cmath>

#include "foundation/config/charsets.h"
#include "session/draw_queue.h"
#include "session/engine_win32.h"
#include "session/session_exchange_win32.h"
#include "session/window_win32.h"
#include "terminal/screen_line.h"

namespace {

// How long the end of the thread waits for the view to draw what is queued.
constexpr DWORD LAST_DRAW_WAIT_MS = 2000;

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
    return session_core().config.Font.isbold ? FW_BOLD : 0;
}

int bold_weight()
{
    return session_core().config.Font.isbold ? FW_HEAVY : FW_BOLD;
}

HFONT make_font(int height, int width, int weight, bool underline, int charset, DWORD pitch)
{
    const session_config& c = session_core().config;
    return CreateFontA(height, width, 0, 0, weight, FALSE, underline, FALSE, DWORD(charset), OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DWORD(font_quality(c.FontQuality)), pitch | FF_DONTCARE, c.Font.name);
}

// For a proportional face this also sets both pitch flags in the session's state, so a caller that
// only wants to measure has to save and restore them, as font_size_key does. If the digit widths
// cannot be read, the maximum character width serves instead.
int font_cell_width(HDC dc, const TEXTMETRICA& metrics)
{
    session_font_state& f = session_fonts();
    if (!(metrics.tmPitchAndFamily & TMPF_FIXED_PITCH))
        return metrics.tmAveCharWidth;
    // A proportional face (the flag's sense is reversed): the widest digit.
    f.font_is_variable_pitch = true;
    f.font_has_dual_width = true;
    ABCFLOAT widths[10];
    if (GetCharABCWidthsFloatA(dc, '0', '9', widths)) {
        int widest = 0;
        for (const ABCFLOAT& w : widths)
            widest = std::max(widest, int(std::trunc(w.abcfA + w.abcfB + w.abcfC + 0.5f)));
        return widest;
    }
    return metrics.tmMaxCharWidth;
}

// Packs cell width and height into one number for comparing variants: 8 by 16 gives 8 + 256 * 16 =
// 4104. A font that is missing or cannot be measured gives minus its variant number, so a missing
// bold or underlined font does not match the base font even if that is missing too.
int font_size_key(HDC dc, int variant)
{
    session_font_state& f = session_fonts();
    TEXTMETRICA metrics;
    if (f.fonts[variant] && SelectObject(dc, f.fonts[variant]) && GetTextMetricsA(dc, &metrics)) {
        bool saved_variable = f.font_is_variable_pitch, saved_dual = f.font_has_dual_width;
        int size = font_cell_width(dc, metrics) + 256 * metrics.tmHeight;
        f.font_is_variable_pitch = saved_variable;
        f.font_has_dual_width = saved_dual;
        return size;
    }
    return -variant;
}

// A queued drawing refers to its font by handle, so deleting the font now would leave the view
// drawing with a dead handle. Without an exchange block there is no queue to ask and the font is
// deleted directly.
void retire_font(HFONT font)
{
    if (!font)
        return;
    SessionExchange* exchange = session_core().exchange;
    if (exchange && draw_queue_uses_font(*exchange, font))
        session_fonts().retired_fonts.push_back(font);
    else
        DeleteObject(font);
}

void drop_variant(int variant)
{
    session_font_state& f = session_fonts();
    retire_font(f.fonts[variant]);
    f.fonts[variant] = nullptr;
}

// Does a space drawn with the underlined font leave any pixel lit in the
// middle column?
bool underline_font_draws_a_line(HDC window_dc)
{
    const session_window_state& w = session_window();
    HDC memory = CreateCompatibleDC(window_dc);
    // The bitmap is made compatible with the window's DC, since a new memory DC starts out with a
    // one-pixel monochrome bitmap. The size is at least 1 by 1.
    HBITMAP bitmap = CreateCompatibleBitmap(window_dc, std::max(w.cell_width, 1), std::max(w.cell_height, 1));
    HGDIOBJ old_bitmap = SelectObject(memory, bitmap);
    SelectObject(memory, session_fonts().fonts[FV_UNDERLINE]);
    SetTextAlign(memory, TA_TOP | TA_LEFT | TA_NOUPDATECP);
    SetTextColor(memory, RGB(255, 255, 255));
    SetBkColor(memory, RGB(0, 0, 0));
    SetBkMode(memory, OPAQUE);
    // Opaque mode paints the cell of the space black, so a lit pixel found below can only come
    // from the underline. An underline that falls beneath the cell's last row is not seen and
    // counts as absent.
    ExtTextOutA(memory, 0, 0, 0, nullptr, " ", 1, nullptr);
    bool lit = false;
    for (int y = 0; y < w.cell_height && !lit; y++) {
        COLORREF c = GetPixel(memory, w.cell_width / 2, y);
        lit = c != CLR_INVALID && (c & 0xFFFFFF) != 0;
    }
    // A bitmap cannot be deleted while it is selected, so the old one goes back first.
    SelectObject(memory, old_bitmap);
    DeleteObject(bitmap);
    DeleteDC(memory);
    return lit;
}

// The base font and the cell size it gives; `metrics` are the base font's.
void make_base_font(HDC dc, int width, int height, TEXTMETRICA* metrics)
{
    session_font_state& f = session_fonts();
    session_window_state& w = session_window();
    const session_config& c = session_core().config;
    // A positive height setting is in points and becomes a negative pixel height, which asks GDI
    // for that character height without internal leading: 10 points at 96 dpi gives -13. Other
    // values go to GDI as they are.
    if (height == 0)
        w.cell_height = c.Font.height > 0 ? -MulDiv(c.Font.height, GetDeviceCaps(dc, LOGPIXELSY), 72) : c.Font.height;
    else
        w.cell_height = height;
    w.cell_width = width;
    f.fonts[0] = make_font(w.cell_height, w.cell_width, normal_weight(), false, c.Font.charset, FIXED_PITCH);
    SelectObject(dc, f.fonts[0]);
    *metrics = TEXTMETRICA{};
    GetTextMetricsA(dc, metrics);
    GetObjectA(f.fonts[0], sizeof f.base_font, &f.base_font);
    // The pitch flag is set for a variable-pitch font.
    f.font_has_dual_width = (metrics->tmPitchAndFamily & TMPF_FIXED_PITCH) ||
                            metrics->tmAveCharWidth != metrics->tmMaxCharWidth;
    f.font_is_variable_pitch = (metrics->tmPitchAndFamily & TMPF_FIXED_PITCH) != 0;
    // If either size was left to the font, both are replaced by measured values, which also turns
    // a negative request into a real cell height. When both were given, the cell keeps the
    // requested size even if GDI chose a slightly different font.
    if (width == 0 || height == 0) {
        w.cell_height = metrics->tmHeight;
        w.cell_width = font_cell_width(dc, *metrics);
    }
}

// The code page of the font's character set, and whether it is a double-byte one.
void take_font_code_page(const TEXTMETRICA& metrics)
{
    if (metrics.tmCharSet == OEM_CHARSET) {
        session_charsets.font_codepage = int32_t(GetOEMCP());
    } else {
        CHARSETINFO info{};
        // With TCI_SRCCHARSET the character set number itself is passed in the pointer argument,
        // not the address of a variable.
        if (TranslateCharsetInfo(reinterpret_cast<DWORD*>(uintptr_t(metrics.tmCharSet)), &info, TCI_SRCCHARSET))
            session_charsets.font_codepage = int32_t(info.ciACP);
        else
            session_charsets.font_codepage = -1;
    }
    CPINFO cp{};
    session_charsets.dbcs_font = session_charsets.font_codepage > 0 &&
                                 GetCPInfo(UINT(session_charsets.font_codepage), &cp) && cp.MaxCharSize > 1;
}

// The underlined and bold variants, each dropped for a line or a shadow when
// it draws no underline or has another size than the base font.
void make_bold_and_underline(HDC dc, const TEXTMETRICA& metrics)
{
    session_font_state& f = session_fonts();
    const session_window_state& w = session_window();
    const session_config& c = session_core().config;
    f.fonts[FV_UNDERLINE] = make_font(w.cell_height, w.cell_width, normal_weight(), true, c.Font.charset, FIXED_PITCH);
    if (f.fonts[FV_UNDERLINE] && !underline_font_draws_a_line(dc)) {
        f.underline_style = UNDERLINE_AS_LINE;
        drop_variant(FV_UNDERLINE);
    }
    // With bold shown as colour no bold font is made here, and the size check below is skipped for
    // it.
    if (f.bold_style == BOLD_AS_FONT)
        f.fonts[FV_BOLD] = make_font(w.cell_height, w.cell_width, bold_weight(), false, c.Font.charset, FIXED_PITCH);
    // Just below the baseline, but kept inside the cell: with a cell height of 16, an ascent of 12
    // gives row 13, while an ascent of 15 is held to row 15.
    f.underline_offset = std::min(int(metrics.tmAscent) + 1, w.cell_height - 1);

    int sizes[3];
    for (int v = 0; v < 3; v++)
        sizes[v] = font_size_key(dc, v);
    // An underlined font already dropped above has a key unequal to the base font's and comes here
    // again; that is harmless because retire_font ignores null.
    if (sizes[FV_UNDERLINE] != sizes[0]) {
        f.underline_style = UNDERLINE_AS_LINE;
        drop_variant(FV_UNDERLINE);
    }
    if (f.bold_style == BOLD_AS_FONT && sizes[FV_BOLD] != sizes[0]) {
        f.bold_style = BOLD_AS_SHADOW;
        drop_variant(FV_BOLD);
    }
}

}  // namespace

// Clears the handles without deleting them, so fonts from an earlier call must first go through
// session_fonts_free. That also resets the tried flags of the later variants, which would
// otherwise not be remade for the new cell size.
void session_fonts_init(int width, int height)
{
    session_font_state& f = session_fonts();
    session_config& c = session_core().config;
    HWND window = session_window().window;
    std::fill(std::begin(f.fonts), std::end(f.fonts), nullptr);
    f.bold_style = c.BoldAsColour ? BOLD_AS_COLOUR : BOLD_AS_FONT;
    f.underline_style = UNDERLINE_AS_FONT;
    f.font_is_variable_pitch = false;
    f.font_has_dual_width = false;
    HDC dc = GetDC(window);
    TEXTMETRICA metrics;
    make_base_font(dc, width, height, &metrics);
    take_font_code_page(metrics);
    make_bold_and_underline(dc, metrics);
    // Takes the session's own font out of the DC before it is released.
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    ReleaseDC(window, dc);
    // Marks the first three as settled even where one was dropped or not made, so
    // session_font_ensure does not bring back a variant that was rejected for its size or missing
    // line.
    f.font_tried[0] = f.font_tried[1] = f.font_tried[2] = true;
    // Comes last because the tables are built in the same structure that has just received the
    // font's code page.
    charset_tables_build(&c, &session_charsets);
}

// The variant number is a set of flags. The recursion goes one level deep at most, since the base
// has neither the bold nor the underline bit.
void session_font_ensure(int variant)
{
    session_font_state& f = session_fonts();
    if (variant < 0 || variant >= FONT_VARIANTS || f.font_tried[variant])
        return;
    int base = variant & ~(FV_BOLD | FV_UNDERLINE);
    if (base != variant && !f.font_tried[base])
        session_font_ensure(base);
    const session_window_state& w = session_window();
    int height = w.cell_height * ((variant & FV_HIGH) ? 2 : 1);
    int width = w.cell_width * ((variant & FV_WIDE) ? 2 : 1);
    // Halves after any doubling and rounds up: a cell of 9 gives 5, and a wide one of 9 gives 18
    // and then 9 again.
    if (variant & FV_NARROW)
        width = (width + 1) / 2;
    int charset = (variant & FV_OEM) ? OEM_CHARSET : session_core().config.Font.charset;
    f.fonts[variant] = make_font(height, width, (variant & FV_BOLD) ? bold_weight() : normal_weight(),
                                 (variant & FV_UNDERLINE) != 0, charset, DEFAULT_PITCH);
    // Set even if the font could not be made, so a failure is not repeated at every drawing; users
    // of the slot must expect null.
    f.font_tried[variant] = true;
}

void session_fonts_free()
{
    session_font_state& f = session_fonts();
    for (int v = 0; v < FONT_VARIANTS; v++) {
        retire_font(f.fonts[v]);
        f.fonts[v] = nullptr;
        f.font_tried[v] = false;
    }
}

void session_fonts_retire_unused()
{
    SessionExchange& exchange = *session_core().exchange;
    auto& list = session_fonts().retired_fonts;
    // The predicate deletes as it selects; remove_if applies it exactly once to each element, so
    // no handle is deleted twice.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](HFONT font) {
                                  if (draw_queue_uses_font(exchange, font))
                                      return false;
                                  DeleteObject(font);
                                  return true;
                              }),
               list.end());
}

void session_fonts_release_all()
{
    SessionExchange* exchange = session_core().exchange;
    if (!exchange)
        return;
    // The wait is bounded so that a view that no longer draws cannot hold up the end of the
    // thread.
    if (draw_queue_filled(*exchange) > 0)
        WaitForSingleObject(exchange_handle(exchange->draw_done_event), LAST_DRAW_WAIT_MS);
    // Moves fonts still named by the queue to the retired list, which is then checked again.
    // Clearing it afterwards only forgets the remaining handles.
    session_fonts_free();
    session_fonts_retire_unused();
    session_fonts().retired_fonts.clear();
}

// A font without dual widths gives 1 without measuring. Otherwise the measured font stays selected
// in `dc`, so a caller in the middle of drawing must select its own again.
int32_t session_char_cells(HDC dc, uint32_t ch)
{
    session_font_state& f = session_fonts();
    const int cell_width = session_window().cell_width;
    if (!f.font_has_dual_width || cell_width <= 0)
        return 1;
    if (ch >= PAGE_ASCII && ch < PAGE_UK) {
        const uint16_t* table = ch < PAGE_LINE_DRAWING   ? session_charsets.line_table
                                : ch < PAGE_SCO_GRAPHICS ? session_charsets.xterm_table
                                                         : session_charsets.sco_table;
        // The result may lie on the OEM or ANSI page, so the page is tested only after this
        // translation.
        ch = table[ch & 0xFF];
    }
    int width = 0;
    if ((ch & PAGE_MASK) == PAGE_OEM || (ch & PAGE_MASK) == PAGE_ANSI) {
        int byte = int(ch & 0xFF);
        if (session_charsets.dbcs_font || (byte >= 0x20 && byte <= 0x7E))
            return 1;
        int variant = (ch & PAGE_MASK) == PAGE_OEM ? FV_OEM : 0;
        session_font_ensure(variant);
        if (!f.fonts[variant])
            return 0;
        SelectObject(dc, f.fonts[variant]);
        INT w = 0;
        if (GetCharWidth32A(dc, UINT(byte), UINT(byte), &w) || GetCharWidthA(dc, UINT(byte), UINT(byte), &w))
            width = w;
    } else {
        if (ch >= 0x20 && ch <= 0x7E)
            return 1;
        SelectObject(dc, f.fonts[0]);
        INT w = 0;
        if (GetCharWidth32W(dc, UINT(ch), UINT(ch), &w) || GetCharWidthW(dc, UINT(ch), UINT(ch), &w))
            width = w;
    }
    // Rounds to the nearest count, with an exact half going down: for a cell of 8, a width of 12
    // gives 15 / 8 = 1 and 13 gives 16 / 8 = 2.
    return (width + cell_width / 2 - 1) / cell_width;
}
