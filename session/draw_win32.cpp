// The drawing of text runs and cursors on the hidden session window, and the
// hand-over of the draw queue, the title and the scroll bar to the view.
#include "session/draw_win32.h"

#include <algorithm>

#include "foundation/config/charsets.h"
#include "foundation/timers.h"
#include "session/draw_queue.h"
#include "session/engine_win32.h"
#include "session/fonts_win32.h"
#include "session/palette_win32.h"
#include "session/session_exchange_win32.h"
#include "session/text_style.h"
#include "session/window_win32.h"
#include "terminal/bidi.h"
#include "terminal/terminal.h"

namespace {

constexpr DWORD HAND_OVER_WAIT_MS = 2000;

// --- the hand-over ---------------------------------------------------------

void publish_to_view()
{
    session_draw_state& d = session_drawing();
    SessionExchange& exchange = *session_core().exchange;
    if (d.title_dirty)
        session_exchange_set_title(exchange, d.pending_title.c_str());
    if (d.scroll_dirty)
        session_exchange_set_scroll(exchange, d.pending_scroll);
    d.title_dirty = d.scroll_dirty = false;
}

// A title or scroll state that a busy view could not be handed is handed
// over once the view is free again: a quiet session (one whose connection
// has closed, say) may never draw again, and its tab kept its old title.
// Only one retry is ever waiting: during a flood the view is busy at
// nearly every hand-over, and a retry for each piled up thousands of
// timers, each firing and scheduling itself again.
constexpr int32_t PUBLISH_RETRY_MS = 100;
void publish_retry(void*, uint32_t);
void schedule_publish_retry()
{
    session_draw_state& d = session_drawing();
    if (d.publish_retry_pending)
        return;
    d.publish_retry_pending = true;
    timer_schedule(PUBLISH_RETRY_MS, publish_retry, nullptr);
}
void publish_retry(void*, uint32_t)
{
    session_draw_state& d = session_drawing();
    d.publish_retry_pending = false;
    SessionExchange* exchange = session_core().exchange;
    if (!exchange || !(d.title_dirty || d.scroll_dirty))
        return;
    if (WaitForSingleObject(exchange_handle(exchange->draw_done_event), 0) == WAIT_OBJECT_0)
        session_hand_over_draws(false);
    else
        schedule_publish_retry();
}

// The queue is full in the middle of a paint: hand it over and wait for the
// view to draw it, so that the paint can go on.
// A view that has not drawn within the wait is not waited for again in the
// same paint; the runs that find no room stay stale and are drawn later.
bool wait_for_room(void*)
{
    session_draw_state& d = session_drawing();
    if (d.queue_stuck)
        return false;
    session_hand_over_draws(true);
    if (draw_queue_filled(*session_core().exchange) >= TEXT_RUN_SLOT_COUNT)
        d.queue_stuck = true;
    return !d.queue_stuck;
}

// --- runs ------------------------------------------------------------------

bool on_window()
{
    return session_drawing().window_shown;
}

void queue_output(int x, int y, UINT options, const RECT& clip, int32_t kind, const void* text, int32_t count,
                  const int* advances)
{
    SessionExchange* exchange = session_core().exchange;
    session_draw_state& d = session_drawing();
    if (!exchange)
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
    out.flags = (d.run_transparent ? uint32_t(TEXT_RUN_TRANSPARENT) : 0u) |
                (d.run_centred ? uint32_t(TEXT_RUN_CENTRED) : 0u);
    out.text_colour = d.run_text_colour;
    out.background_colour = d.run_background_colour;
    out.font = d.run_font;
    if (!draw_queue_put(*exchange, out, wait_for_room, nullptr))
        d.queue_overflowed = true;
}

// Lines and dots reach the view as rectangles filled in one colour: an empty
// opaque text output, which fills its clip rectangle with the background.
void queue_fill(const RECT& area, COLORREF colour)
{
    SessionExchange* exchange = session_core().exchange;
    session_draw_state& d = session_drawing();
    if (!exchange || area.right <= area.left || area.bottom <= area.top)
        return;
    text_output out;
    out.x = area.left;
    out.y = area.top;
    out.options = ETO_OPAQUE | ETO_CLIPPED;
    out.clip = {area.left, area.top, area.right, area.bottom};
    out.background_colour = colour;
    out.text_colour = colour;
    if (!draw_queue_put(*exchange, out, wait_for_room, nullptr))
        d.queue_overflowed = true;
}

// A line of `length` pixels from (x, y) along (dx, dy), as LineTo draws it
// (without its end point), on the window and for the view.
void draw_line(HDC dc, COLORREF colour, int x, int y, int dx, int dy, int length)
{
    if (length <= 0)
        return;
    if (on_window()) {
        HPEN pen = CreatePen(PS_SOLID, 0, colour);
        HGDIOBJ old = SelectObject(dc, pen);
        MoveToEx(dc, x, y, nullptr);
        LineTo(dc, x + dx * length, y + dy * length);
        SelectObject(dc, old);
        DeleteObject(pen);
    }
    queue_fill(RECT{x, y, dx ? x + length : x + 1, dy ? y + length : y + 1}, colour);
}

// Every second pixel of such a line: the passive underline and bar cursors.
void draw_dotted_line(HDC dc, COLORREF colour, int x, int y, int dx, int dy, int length)
{
    for (int i = 0; i < length; i += 2) {
        if (on_window())
            SetPixel(dc, x + dx * i, y + dy * i, colour);
        queue_fill(RECT{x + dx * i, y + dy * i, x + dx * i + 1, y + dy * i + 1}, colour);
    }
}

// The rest of a run is drawn over what its first part drew.
void go_transparent(HDC dc)
{
    if (on_window())
        SetBkMode(dc, TRANSPARENT);
    session_drawing().run_transparent = true;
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
    if (!on_window())
        SelectObject(dc, session_drawing().run_font);  // the glyphs are the font's
    GetCharacterPlacementW(dc, units, count, 0, &results, FLI_MASK | GCP_CLASSIN | GCP_DIACRITIC);
    UINT options = ETO_GLYPH_INDEX | ETO_CLIPPED | (opaque ? ETO_OPAQUE : 0);
    if (on_window())
        ExtTextOutW(dc, x, y, options, &clip, reinterpret_cast<LPCWSTR>(glyphs.data()), UINT(count), advances);
    queue_output(x, y, options, clip, TEXT_RUN_GLYPHS, glyphs.data(), count, advances);
}

void draw_wide(HDC dc, int x, int y, const RECT& clip, const wchar_t* units, int count, const int* advances,
               bool opaque)
{
    const bool variable_pitch = session_fonts().font_is_variable_pitch;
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
            const int* shown = variable_pitch ? nullptr : part;
            if (on_window())
                ExtTextOutW(dc, x, y, options, &clip, units + start, UINT(end - start), shown);
            queue_output(x, y, options, clip, TEXT_RUN_UTF16, units + start, end - start, shown);
        }
        if (advances) {
            for (int i = start; i < end; i++)
                x += advances[i];
        }
        go_transparent(dc);
        opaque = false;
        start = end;
    }
}

// A direct-to-font run in a double-byte font: lead and trail bytes become one
// UTF-16 unit with a doubled advance.
int convert_dbcs(const wchar_t* units, int n, int step)
{
    session_draw_state& d = session_drawing();
    int codepage = session_charsets.font_codepage;
    d.draw_dbcs_text.assign(size_t(n), 0xFFFD);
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
        d.draw_dbcs_text[size_t(out)] = unit;
        advances[size_t(out)] = step * length;
        out++;
        i += length - 1;
    }
    std::copy(advances.begin(), advances.begin() + out, d.draw_advances.begin());
    return out;
}

void ensure_advances(int n)
{
    session_draw_state& d = session_drawing();
    if (int(d.draw_advances.size()) < n)
        d.draw_advances.resize(size_t(n) * 9 / 8 + 16);
}

text_run_context run_context()
{
    const session_window_state& w = session_window();
    const session_font_state& f = session_fonts();
    const session_core_state& s = session_core();
    text_run_context c;
    c.cell_width = w.cell_width;
    c.cell_height = w.cell_height;
    c.margin_left = w.margin_left;
    c.margin_top = w.margin_top;
    c.columns = s.term ? terminal_cols(s.term) : 0;
    c.bold_style = f.bold_style;
    c.underline_style = f.underline_style;
    c.cursor_type = s.config.CurType;
    c.large_cursor = s.term ? terminal_large_cursor(s.term) : 0;
    c.font_vt_mode = s.config.FontVTMode;
    c.horizontal_line = session_charsets.xterm_table['q'];
    return c;
}

// The variant the plan wants, or the one it falls back to when that cannot
// be made (without bold and underline, or the base font).
int available_variant(int wanted, bool* lost_underline)
{
    const session_font_state& f = session_fonts();
    int variant = wanted;
    *lost_underline = false;
    session_font_ensure(variant);
    if (!f.fonts[variant]) {
        *lost_underline = (variant & FV_UNDERLINE) != 0;
        variant = text_run_fallback_variant(variant);
        session_font_ensure(variant);
        if (!f.fonts[variant])
            variant = 0;
    }
    return variant;
}

// Selects the run's font and colours, on the context and for the slots.
void begin_run(HDC dc, const text_run_plan& plan, int variant)
{
    const session_font_state& f = session_fonts();
    const session_palette_state& p = session_palette();
    session_draw_state& d = session_drawing();
    HFONT font = f.fonts[variant] ? f.fonts[variant] : f.fonts[0];
    d.run_font = font;
    d.run_text_colour = p.colours[plan.foreground];
    d.run_background_colour = p.colours[plan.background];
    d.run_transparent = plan.transparent;
    d.run_centred = f.font_is_variable_pitch;
    if (!on_window())
        return;
    SelectObject(dc, font);
    SetTextColor(dc, d.run_text_colour);
    SetBkColor(dc, d.run_background_colour);
    SetBkMode(dc, plan.transparent ? TRANSPARENT : OPAQUE);
    SetTextAlign(dc, f.font_is_variable_pitch ? TA_TOP | TA_CENTER | TA_NOUPDATECP : TA_TOP | TA_LEFT | TA_NOUPDATECP);
}

// Draws `n` units of a run at `x`; returns the kind of text they were drawn as.
int draw_chunk(HDC dc, const text_run_plan& plan, const RECT& clip, int x, const wchar_t* text, int n,
               const int* advances, bool opaque)
{
    session_draw_state& d = session_drawing();
    uint32_t first = n > 0 ? uint32_t(text[0]) : 0;
    UINT options = ETO_CLIPPED | (opaque ? ETO_OPAQUE : 0);
    if (session_charsets.dbcs_font && (first & PAGE_MASK) == PAGE_ANSI) {
        int converted = convert_dbcs(text, n, plan.char_step);
        if (on_window())
            ExtTextOutW(dc, x, plan.text_y, options, &clip, d.draw_dbcs_text.data(), UINT(converted), advances);
        queue_output(x, plan.text_y, options, clip, TEXT_RUN_UTF16, d.draw_dbcs_text.data(), converted, advances);
        return TEXT_RUN_UTF16;
    }
    if ((first & PAGE_MASK) == PAGE_OEM || (first & PAGE_MASK) == PAGE_ANSI) {
        d.draw_narrow_text.resize(size_t(std::max(n, 1)));
        for (int i = 0; i < n; i++)
            d.draw_narrow_text[size_t(i)] = char(text[i] & 0xFF);
        if (on_window())
            ExtTextOutA(dc, x, plan.text_y, options, &clip, d.draw_narrow_text.data(), UINT(n), advances);
        queue_output(x, plan.text_y, options, clip, TEXT_RUN_CODE_PAGE, d.draw_narrow_text.data(), n, advances);
        return TEXT_RUN_CODE_PAGE;
    }
    d.draw_wide_text.assign(text, text + n);
    draw_wide(dc, x, plan.text_y, clip, d.draw_wide_text.data(), n, advances, opaque && !plan.transparent);
    return TEXT_RUN_UTF16;
}

// Bold as a shadow: the chunk once more, one pixel to the left.
void draw_shadow(HDC dc, const text_run_plan& plan, const RECT& clip, int x, const wchar_t* text, int n,
                 const int* advances, int kind)
{
    session_draw_state& d = session_drawing();
    go_transparent(dc);
    int sx = x - 1;
    if (kind == TEXT_RUN_CODE_PAGE) {
        if (on_window())
            ExtTextOutA(dc, sx, plan.text_y, ETO_CLIPPED, &clip, d.draw_narrow_text.data(), UINT(n), advances);
        queue_output(sx, plan.text_y, ETO_CLIPPED, clip, TEXT_RUN_CODE_PAGE, d.draw_narrow_text.data(), n, advances);
    } else {
        if (on_window())
            ExtTextOutW(dc, sx, plan.text_y, ETO_CLIPPED, &clip, text, UINT(n), advances);
        queue_output(sx, plan.text_y, ETO_CLIPPED, clip, TEXT_RUN_UTF16, text, n, advances);
    }
}

void draw_underline_line(HDC dc, const RECT& clip, int y)
{
    draw_line(dc, session_drawing().run_text_colour, clip.left, y, 1, 0, clip.right - clip.left);
}

void draw_text_run(HDC dc, int32_t col, int32_t row, wchar_t* text, int32_t length, uint32_t attr,
                   int32_t line_attr)
{
    const session_font_state& f = session_fonts();
    session_draw_state& d = session_drawing();
    text_run_context context = run_context();
    text_run_plan plan = text_run_make_plan(context, col, row, text, length, attr, line_attr, f.underline_offset);
    if (plan.skip)
        return;
    bool lost_underline = false;
    int variant = available_variant(plan.variant, &lost_underline);
    text_run_finish(context, plan, variant, lost_underline);
    begin_run(dc, plan, variant);
    RECT clip{plan.clip_left, plan.clip_top, plan.clip_right, plan.clip_bottom};

    // A variable-pitch font is drawn one character at a time, centred in its cell.
    int chunk = f.font_is_variable_pitch ? 1 : std::max(length, 0);
    int offset = f.font_is_variable_pitch ? plan.char_step / 2 : 0;
    int x = plan.x;
    bool opaque = !plan.transparent;
    int done = 0;
    do {
        int n = std::min(chunk, length - done);
        ensure_advances(std::max(n, 1));
        std::fill(d.draw_advances.begin(), d.draw_advances.begin() + n, plan.char_step);
        const int* advances = f.font_is_variable_pitch ? nullptr : d.draw_advances.data();
        int kind = draw_chunk(dc, plan, clip, x + offset, text + done, n, advances, opaque);
        if (f.bold_style == BOLD_AS_SHADOW && (plan.attr & CELL_BOLD))
            draw_shadow(dc, plan, clip, x + offset, text + done, n, advances, kind);
        go_transparent(dc);
        opaque = false;
        x += n * plan.char_step;
        done += n;
    } while (done < length);
    d.run_centred = false;

    if (plan.draw_underline_line)
        draw_underline_line(dc, clip, plan.underline_y);
}

}  // namespace

HDC session_begin_draw()
{
    HWND window = session_window().window;
    if (!window)
        return nullptr;
    HDC dc = GetDC(window);
    session_drawing().window_shown = IsWindowVisible(window) != FALSE;
    HPALETTE palette = session_palette().palette;
    if (dc && palette)
        SelectPalette(dc, palette, FALSE);
    return dc;
}

void session_end_draw(HDC dc)
{
    if (!dc)
        return;
    SelectPalette(dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
    ReleaseDC(session_window().window, dc);
    // Other drawing (the window's own repaint) is on a window that shows.
    session_drawing().window_shown = true;
}

bool session_draw_text(HDC dc, int32_t col, int32_t row, wchar_t* text, int32_t length, uint32_t attr,
                       int32_t line_attr)
{
    session_draw_state& d = session_drawing();
    d.queue_overflowed = false;
    if (attr & DRAW_COMBINING) {
        for (int32_t i = 0; i < length; i++) {
            uint32_t unit_attr = i == 0 ? attr & ~DRAW_COMBINING : attr | DRAW_COMBINING;
            draw_text_run(dc, col, row, text + i, 1, unit_attr, line_attr);
        }
    } else {
        draw_text_run(dc, col, row, text, length, attr, line_attr);
    }
    return !d.queue_overflowed;
}

bool session_draw_cursor(HDC dc, int32_t col, int32_t row, wchar_t* text, int32_t length, uint32_t attr,
                         int32_t line_attr)
{
    const session_core_state& s = session_core();
    const session_window_state& win = session_window();
    int kind = s.config.CurType;
    bool large = s.term && terminal_large_cursor(s.term);
    if ((attr & DRAW_CURSOR_ACTIVE) && (kind == CURSOR_BLOCK || large)) {
        if (length <= 0 || uint32_t(text[0]) != CHAR_WIDE_RIGHT)
            return session_draw_text(dc, col, row, text, length, attr, line_attr);
        kind = CURSOR_VERTICAL_LINE;
        attr |= DRAW_CURSOR_RIGHT;
    }
    session_drawing().queue_overflowed = false;
    int lm = line_attr & LINE_SIZE_MASK;
    int cell_step = lm ? win.cell_width * 2 : win.cell_width;
    int w = (attr & CELL_WIDE) ? cell_step * 2 : cell_step;
    int h = win.cell_height;
    int x = col * cell_step + win.margin_left;
    int y = row * win.cell_height + win.margin_top;
    COLORREF colour = session_palette().colours[COLOUR_CURSOR];
    if ((attr & DRAW_CURSOR_PASSIVE) && (kind == CURSOR_BLOCK || large)) {
        // The hollow block: its four edges.
        draw_line(dc, colour, x, y, 0, 1, h);
        draw_line(dc, colour, x + w - 1, y, 0, 1, h);
        draw_line(dc, colour, x, y, 1, 0, w);
        draw_line(dc, colour, x, y + h - 1, 1, 0, w);
    } else if ((attr & (DRAW_CURSOR_ACTIVE | DRAW_CURSOR_PASSIVE)) && (kind == CURSOR_UNDERLINE || kind == CURSOR_VERTICAL_LINE)) {
        const bool underline = kind == CURSOR_UNDERLINE;
        int start_x = underline ? x : ((attr & DRAW_CURSOR_RIGHT) ? x + w - 1 : x);
        int start_y = underline ? y + session_fonts().underline_offset : y;
        int dx = underline ? 1 : 0, dy = underline ? 0 : 1;
        int length_px = underline ? w : h;
        if (attr & DRAW_CURSOR_ACTIVE)
            draw_line(dc, colour, start_x, start_y, dx, dy, length_px);
        else
            draw_dotted_line(dc, colour, start_x, start_y, dx, dy, length_px);
    }
    return !session_drawing().queue_overflowed;
}

void session_queue_view_fill(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour)
{
    queue_fill(RECT{left, top, right, bottom}, COLORREF(colour));
}

void session_hand_over_draws(bool wait_for_room)
{
    SessionExchange* exchange = session_core().exchange;
    if (!exchange)
        return;
    HANDLE done = exchange_handle(exchange->draw_done_event);
    // Set: the view is not replaying, so the texts it reads there are ours
    // to write until the notice is posted.
    if (WaitForSingleObject(done, HAND_OVER_WAIT_MS) == WAIT_OBJECT_0)
        publish_to_view();
    else if (session_drawing().title_dirty || session_drawing().scroll_dirty)
        schedule_publish_retry();
    ResetEvent(done);
    PostMessageA(exchange_hwnd(exchange->view_hwnd), WM_SESSION_DRAW, SESSION_NOTICE_WPARAM, 0);
    session_drawing().handed_over_at = GetTickCount();
    draw_queue_start_batch(*exchange);
    if (wait_for_room)
        WaitForSingleObject(done, HAND_OVER_WAIT_MS);
    else
        session_drawing().queue_stuck = false;
    session_fonts_retire_unused();
}

// A view that has not drawn within the hand-over's time-out is not waited
// for any longer: the next paint goes ahead as it would after the wait.
bool session_view_busy()
{
    SessionExchange* exchange = session_core().exchange;
    if (!exchange || WaitForSingleObject(exchange_handle(exchange->draw_done_event), 0) == WAIT_OBJECT_0)
        return false;
    return GetTickCount() - session_drawing().handed_over_at < HAND_OVER_WAIT_MS;
}

void session_mirror_title(const std::string& title)
{
    session_draw_state& d = session_drawing();
    d.pending_title = title;
    d.title_dirty = true;
}

void session_mirror_scroll(const exchange_scroll_info& scroll)
{
    session_draw_state& d = session_drawing();
    d.pending_scroll = scroll;
    d.scroll_dirty = true;
}
