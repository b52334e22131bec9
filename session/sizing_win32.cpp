/*
 * Keeps terminal, fonts, margins and window in step when one of them changes size. A drag runs
 * through session_enter_size_move, then session_sizing_message and session_size_message
 * repeatedly, then session_exit_size_move; in cells mode the new counts are only noted in
 * TermHeight and TermWidth and reach the terminal at the end. Other changes can lead to
 * session_window_relayout, which measures the window or the tab's view and picks a path by mode
 * and LockSize. The paths share the margins and extra sizes kept in session_window().
 */
#include "session/sizing_win32.h"

#include <imm.h>

#include <algorithm>

#include "session/draw_win32.h"
#include "session/engine_win32.h"
#include "session/fonts_win32.h"
#include "session/keys_win32.h"
#include "session/mouse_win32.h"
#include "session/palette_win32.h"
#include "session/session_exchange.h"
#include "session/sizetip.h"
#include "session/sizing.h"
#include "session/window_ops_win32.h"
#include "session/window_win32.h"
#include "terminal/terminal.h"

namespace {

sizing_geometry geometry()
{
    const session_window_state& w = session_window();
    return sizing_geometry{w.cell_width,   w.cell_height, w.window_extra_width, w.window_extra_height,
                           session_core().config.WindowBorder, w.margin_left, w.margin_top};
}

// Takes rows before columns, the reverse of the order in which the sizing functions give them.
// Without a terminal it does nothing.
void resize_terminal(int32_t rows, int32_t cols)
{
    session_core_state& s = session_core();
    if (s.term)
        terminal_resize(s.term, rows, cols, s.config.ScrollbackLines);
}

// Rows and columns follow the frame (rather than the font).
bool cells_mode()
{
    // Read afresh on each message, so pressing or releasing Alt during a drag switches between
    // cells and font under RESIZE_EITHER.
    const int32_t lock = session_core().config.LockSize;
    return lock == RESIZE_TERM || (lock == RESIZE_EITHER && !alt_key_down());
}

void show_title(WPARAM size_type)
{
    const session_window_state& w = session_window();
    if (!w.window)
        return;
    const bool icon = size_type == SIZE_MINIMIZED && !session_core().config.WinNameAlways;
    SetWindowTextA(w.window, (icon ? w.icon_title : w.window_title).c_str());
}

void caret_to_cursor(HWND window)
{
    const session_window_state& w = session_window();
    if (w.caret_x < 0 || w.caret_y < 0)
        return;
    SetCaretPos(w.caret_x, w.caret_y);
    if (HIMC context = ImmGetContext(window)) {
        COMPOSITIONFORM form{};
        form.dwStyle = CFS_POINT;
        form.ptCurrentPos.x = w.caret_x;
        form.ptCurrentPos.y = w.caret_y;
        ImmSetCompositionWindow(context, &form);
        ImmReleaseContext(window, context);
    }
}

void restored_size(int32_t width, int32_t height)
{
    // Under RESIZE_TERM the count comes from the current cell size, and the terminal takes it
    // before the re-layout, which sizes the window from the terminal's rows and columns.
    const int32_t lock = session_core().config.LockSize;
    if (lock == RESIZE_TERM) {
        int32_t cols = 0, rows = 0;
        sizing_cells_for_client(width, height, geometry(), true, &cols, &rows);
        resize_terminal(rows, cols);
        session_window_relayout(relayout_mode::new_fonts);
    } else {
        session_window_relayout(lock == RESIZE_FONT ? relayout_mode::recentre : relayout_mode::new_fonts);
    }
}

// --- re-layout ---------------------------------------------------------------

// The sizes the re-layout works with: the window's and its client area's.
struct frame_sizes {
    int window_width, window_height;
    int client_width, client_height;
};

// The whole view in the background colour, then every cell again: what the
// margins held before a change of margins or font (an older, wider or
// narrower picture, a cursor) must not stay in the strips beside the grid.
void repaint_whole_view()
{
    const SessionExchange* exchange = session_core().exchange;
    terminal_state* term = session_core().term;
    if (!exchange || !term)
        return;
    const int32_t width = exchange->view_width.load(std::memory_order_relaxed);
    const int32_t height = exchange->view_height.load(std::memory_order_relaxed);
    session_queue_view_fill(0, 0, width, height, uint32_t(session_palette().colours[COLOUR_DEFAULT_BG]));
    terminal_mark_all_stale(term);
}

// A width and height of 0 come from the new_fonts mode; the other callers pass the wanted cell
// size in pixels. Callers that centre the cells do so afterwards, when the new cell size is known.
void remake_fonts(int width, int height)
{
    session_fonts_free();
    session_fonts_init(width, height);
    repaint_whole_view();
}

// Shown inside its tab, the session's own window stays hidden and the user
// sees the view: the room the cells have is the view's client area (whose
// size the document keeps in the exchange block), not the hidden window's.
bool shown_in_tab()
{
    const SessionExchange* exchange = session_core().exchange;
    const HWND window = session_window().window;
    // A width or height of 0 also counts as not in a tab, so a view without a size is never used
    // for measuring.
    return exchange && window && !IsWindowVisible(window) &&
           exchange->view_width.load(std::memory_order_relaxed) > 0 &&
           exchange->view_height.load(std::memory_order_relaxed) > 0;
}

bool measure_view(frame_sizes& f)
{
    if (!shown_in_tab())
        return false;
    const SessionExchange* exchange = session_core().exchange;
    const int32_t width = exchange->view_width.load(std::memory_order_relaxed);
    const int32_t height = exchange->view_height.load(std::memory_order_relaxed);
    // The window sizes are moved first, while the old client sizes are still there, so the frame
    // between them is kept: window 816, client 800 and a view of 1000 give window 1016.
    f.window_width += width - f.client_width;
    f.window_height += height - f.client_height;
    f.client_width = width;
    f.client_height = height;
    return true;
}

// Centres the cells in the client area; redraws when the margins moved.
void recentre(const frame_sizes& f)
{
    session_window_state& w = session_window();
    const terminal_state* term = session_core().term;
    // Halves the spare room, with an odd pixel going to the right or bottom: 805 pixels and 80
    // columns of 10 give a margin of 2. The margin is negative when the cells do not fit.
    int left = (f.client_width - w.cell_width * terminal_cols(term)) / 2;
    int top = (f.client_height - w.cell_height * terminal_rows(term)) / 2;
    if (left != w.margin_left || top != w.margin_top) {
        w.margin_left = left;
        w.margin_top = top;
        InvalidateRect(w.window, nullptr, TRUE);
        repaint_whole_view();
    }
}

// The window sized to hold the cells exactly.
void fit_window()
{
    const session_window_state& w = session_window();
    const terminal_state* term = session_core().term;
    // The extra sizes must already include the margins, which is why take_border_as_margins runs
    // before this on each path.
    SetWindowPos(w.window, nullptr, 0, 0, w.cell_width * terminal_cols(term) + w.window_extra_width,
                 w.cell_height * terminal_rows(term) + w.window_extra_height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The configured border becomes the margin on every side.
void take_border_as_margins(const frame_sizes& f)
{
    session_window_state& w = session_window();
    w.margin_left = w.margin_top = session_core().config.WindowBorder;
    // Frame plus both margins: window 816, client 800 and a border of 1 give 16 + 2 = 18.
    w.window_extra_width = f.window_width - f.client_width + 2 * w.margin_left;
    w.window_extra_height = f.window_height - f.client_height + 2 * w.margin_top;
}

// Maximised: the cells follow the client area (or, with a locked size, the
// font does), centred in it.
void relayout_zoomed(const frame_sizes& f)
{
    session_window_state& w = session_window();
    session_core_state& s = session_core();
    const int cols = terminal_cols(s.term), rows = terminal_rows(s.term);
    w.window_extra_width = f.window_width - f.client_width;
    w.window_extra_height = f.window_height - f.client_height;
    if (s.config.LockSize == RESIZE_TERM) {
        if (w.cell_width * cols != f.client_width || w.cell_height * rows != f.client_height) {
            // Whole cells only: a client area of 1925 x 1050 with cells of 8 x 16 gives 240
            // columns and 65 rows, and recentre splits the 5 and 10 pixels left over into margins
            // of 2 and 5.
            terminal_resize(s.term, std::max(f.client_height / w.cell_height, 1),
                            std::max(f.client_width / w.cell_width, 1), s.config.ScrollbackLines);
            recentre(f);
            InvalidateRect(w.window, nullptr, TRUE);
        }
    } else if (w.cell_width != f.client_width / cols || w.cell_height != f.client_height / rows) {
        // The font takes each cell's share: 1920 x 1080 for 80 columns and 24 rows asks for cells
        // of 24 x 45. The centring follows because it needs the size the font really got.
        remake_fonts(f.client_width / cols, f.client_height / rows);
        recentre(f);
        InvalidateRect(w.window, nullptr, TRUE);
    }
}

// The window takes the cells' size, with as many rows and columns as its
// monitor's work area holds at the most.
void relayout_within_work_area()
{
    const session_window_state& w = session_window();
    session_core_state& s = session_core();
    const int cols = terminal_cols(s.term), rows = terminal_rows(s.term);
    HMONITOR monitor = MonitorFromWindow(w.window, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoA(monitor, &info);
    int fit_cols = (info.rcWork.right - info.rcWork.left - w.window_extra_width) / std::max(w.cell_width, 1);
    int fit_rows = (info.rcWork.bottom - info.rcWork.top - w.window_extra_height) / std::max(w.cell_height, 1);
    // Only ever shrinks the terminal, and not below 1 x 1: with room for 190 columns, 200 become
    // 190 and 80 stay 80.
    if (rows > fit_rows || cols > fit_cols)
        terminal_resize(s.term, std::max(std::min(fit_rows, rows), 1), std::max(std::min(fit_cols, cols), 1),
                        s.config.ScrollbackLines);
    fit_window();
    InvalidateRect(w.window, nullptr, TRUE);
}

// The font follows the client area, so that the rows and columns stay.
void relayout_font_to_client(const frame_sizes& f)
{
    session_window_state& w = session_window();
    const session_core_state& s = session_core();
    const int border = s.config.WindowBorder;
    int want_w = (f.client_width - 2 * border) / terminal_cols(s.term);
    int want_h = (f.client_height - 2 * border) / terminal_rows(s.term);
    if (w.cell_width != want_w || w.cell_height != want_h) {
        remake_fonts(want_w, want_h);
        // Centring sets the margins that the extra sizes below add in, so it comes first. A client
        // area of 1002 with border 1 and 80 columns asks for cells of 12, and if the font has that
        // width the margin is (1002 - 960) / 2 = 21.
        recentre(f);
        w.window_extra_width = f.window_width - f.client_width + 2 * w.margin_left;
        w.window_extra_height = f.window_height - f.client_height + 2 * w.margin_top;
        InvalidateRect(w.window, nullptr, TRUE);
    }
}

}  // namespace

LRESULT session_size_message(HWND window, WPARAM size_type, LPARAM lparam)
{
    session_sizing_state& ss = session_sizing();
    session_config& c = session_core().config;
    show_title(size_type);
    if (size_type == SIZE_RESTORED) {
        // If clear_full_screen resizes the window, this method can be entered again before it
        // returns. That inner call sets size_handled and does the layout, and the outer one stops
        // because its size is out of date.
        ss.size_handled = false;
        clear_full_screen();
        if (ss.size_handled)
            return 0;
    }
    // The request is looked at only for a maximise, so other size messages leave it pending.
    if (size_type == SIZE_MAXIMIZED && session_take_fullscreen_on_maximise()) {
        ss.size_handled = false;
        make_full_screen();
        if (ss.size_handled)
            return 0;
    }
    ss.size_handled = true;
    if (c.LockSize == RESIZE_DISABLED) {
        session_window_relayout(relayout_mode::new_fonts);
    } else {
        const int32_t width = LOWORD(lparam), height = HIWORD(lparam);
        // was_zoomed tells a change into the maximised state from a repeated message in it, which
        // goes on to the later branches.
        if (size_type == SIZE_MAXIMIZED && !ss.was_zoomed) {
            ss.was_zoomed = true;
            if (c.LockSize == RESIZE_TERM) {
                int32_t cols = 0, rows = 0;
                sizing_cells_for_client(width, height, geometry(), false, &cols, &rows);
                resize_terminal(rows, cols);
            }
            session_window_relayout(relayout_mode::recentre);
        } else if (size_type == SIZE_RESTORED && ss.was_zoomed) {
            ss.was_zoomed = false;
            restored_size(width, height);
        } else if (size_type == SIZE_MINIMIZED) {
            // Nothing changes while minimised.
        } else if (size_type == SIZE_VIEW_REDRAW) {
            ss.was_zoomed = false;
            if (width != ss.view_width || height != ss.view_height) {
                ss.view_width = width;
                ss.view_height = height;
                restored_size(width, height);
            }
            repaint_whole_view();
        } else if (cells_mode()) {
            int32_t cols = 0, rows = 0;
            sizing_cells_for_client(width, height, geometry(), true, &cols, &rows);
            // During a drag the counts are only stored; session_exit_size_move applies the last
            // ones in a single terminal_resize.
            if (ss.resizing) {
                ss.need_backend_resize = true;
                c.TermHeight = rows;
                c.TermWidth = cols;
            } else {
                resize_terminal(rows, cols);
            }
        } else {
            session_window_relayout(relayout_mode::recentre);
        }
    }
    caret_to_cursor(window);
    return 0;
}

LRESULT session_sizing_message(HWND window, WPARAM edge, LPARAM lparam)
{
    session_sizing_state& ss = session_sizing();
    session_config& c = session_core().config;
    const terminal_state* term = session_core().term;
    RECT* proposed = reinterpret_cast<RECT*>(lparam);
    if (!proposed)
        return 0;
    sizing_rect r{proposed->left, proposed->top, proposed->right, proposed->bottom};
    LRESULT changed;
    if (cells_mode()) {
        // When the stored counts differ from the terminal's, they are set back to it before this
        // drag stores new ones, so that the resize at its end does not apply leftover values.
        // Setting need_backend_resize keeps this to once per drag.
        if (!ss.need_backend_resize && c.LockSize == RESIZE_EITHER && term &&
            (c.TermHeight != terminal_rows(term) || c.TermWidth != terminal_cols(term))) {
            c.TermHeight = terminal_rows(term);
            c.TermWidth = terminal_cols(term);
            InvalidateRect(window, nullptr, TRUE);
            ss.need_backend_resize = true;
        }
        int32_t cols = 0, rows = 0;
        changed = sizing_snap_to_cells(r, int32_t(edge), geometry(), &cols, &rows) ? TRUE : FALSE;
        // The tip is updated only in this branch: in font mode the counts do not change.
        update_size_tip(window, cols, rows);
    } else {
        const int32_t cols = term ? terminal_cols(term) : c.TermWidth;
        const int32_t rows = term ? terminal_rows(term) : c.TermHeight;
        changed = sizing_snap_to_font(r, int32_t(edge), geometry(), cols, rows) ? TRUE : FALSE;
    }
    *proposed = RECT{r.left, r.top, r.right, r.bottom};
    return changed;
}

LRESULT session_enter_size_move(HWND window, WPARAM wparam, LPARAM lparam)
{
    session_sizing_state& ss = session_sizing();
    enable_size_tip(true);
    ss.resizing = true;
    // Cleared so that a drag which only moves the window leaves the terminal alone at the end.
    ss.need_backend_resize = false;
    return DefWindowProcA(window, WM_ENTERSIZEMOVE, wparam, lparam);
}

LRESULT session_exit_size_move(HWND window, WPARAM wparam, LPARAM lparam)
{
    session_sizing_state& ss = session_sizing();
    const session_config& c = session_core().config;
    enable_size_tip(false);
    ss.resizing = false;
    if (ss.need_backend_resize) {
        resize_terminal(c.TermHeight, c.TermWidth);
        InvalidateRect(window, nullptr, TRUE);
    }
    return DefWindowProcA(window, WM_EXITSIZEMOVE, wparam, lparam);
}

void session_window_relayout(relayout_mode mode)
{
    session_window_state& w = session_window();
    const session_core_state& s = session_core();
    if (!w.window || !s.term)
        return;
    const session_config& c = s.config;
    if (c.LockSize == RESIZE_DISABLED)
        mode = relayout_mode::new_fonts;
    // The new fonts come before the measuring, because the comparisons below use the new cell
    // size.
    if (mode == relayout_mode::new_fonts)
        remake_fonts(0, 0);
    RECT wr, cr;
    GetWindowRect(w.window, &wr);
    GetClientRect(w.window, &cr);
    frame_sizes f{wr.right - wr.left, wr.bottom - wr.top, cr.right - cr.left, cr.bottom - cr.top};
    const bool in_tab = measure_view(f);
    // A minimised window has an empty client area, which gives no room to lay out.
    if (f.client_width == 0 || f.client_height == 0)
        return;
    if (mode == relayout_mode::recentre)
        recentre(f);
    if (in_tab && mode == relayout_mode::recentre) {
        // The tab cannot grow or shrink for the cells: the font fits them to it.
        relayout_font_to_client(f);
        return;
    }
    if (IsZoomed(w.window)) {
        relayout_zoomed(f);
        return;
    }
    // Tests whether the client area already fits the cells, such as 802 pixels for 80 columns of
    // 10 and a border of 1; the window is then not resized.
    const bool exact = f.client_width == w.cell_width * terminal_cols(s.term) + 2 * c.WindowBorder &&
                       f.client_height == w.cell_height * terminal_rows(s.term) + 2 * c.WindowBorder;
    if (mode == relayout_mode::new_fonts) {
        take_border_as_margins(f);
        if (!exact)
            fit_window();
        InvalidateRect(w.window, nullptr, TRUE);
        return;
    }
    if (c.LockSize == RESIZE_TERM) {
        take_border_as_margins(f);
        if (!exact)
            relayout_within_work_area();
        return;
    }
    // With the other LockSize values the window keeps its size and the cells adapt to it.
    relayout_font_to_client(f);
}

void session_accept_host_resize(int32_t cols, int32_t rows)
{
    const session_window_state& w = session_window();
    session_core_state& s = session_core();
    const session_config& c = s.config;
    if (!w.window || !s.term)
        return;
    const bool zoomed = IsZoomed(w.window) != 0;
    const bool in_tab = shown_in_tab();
    // A request is dropped when the size is locked, when it asks for the present size, or when a
    // maximised window outside a tab has its font fixed by RESIZE_TERM.
    if ((zoomed && !in_tab && c.LockSize == RESIZE_TERM) || c.LockSize == RESIZE_DISABLED ||
        (rows == terminal_rows(s.term) && cols == terminal_cols(s.term)))
        return;
    HMONITOR monitor = MonitorFromWindow(w.window, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoA(monitor, &info);
    int width = info.rcMonitor.right - info.rcMonitor.left, height = info.rcMonitor.bottom - info.rcMonitor.top;
    // Refuses counts that would not fit the monitor even with cells of 4 x 6 pixels: 1920 wide
    // less 20 extra allows 475 columns.
    if (cols > (width - w.window_extra_width) / 4 || rows > (height - w.window_extra_height) / 6)
        return;
    cols = std::max(cols, 15);
    rows = std::max(rows, 1);
    terminal_resize(s.term, rows, cols, c.ScrollbackLines);
    // In a tab the view keeps its size, maximised or not: the font makes
    // room for the cells.
    if (c.LockSize == RESIZE_FONT || zoomed || in_tab) {
        session_window_relayout(relayout_mode::recentre);
    } else {
        // The cell size stays and the window changes; SWP_NOCOPYBITS discards the old picture
        // instead of moving it along.
        SetWindowPos(w.window, nullptr, 0, 0, w.cell_width * cols + w.window_extra_width,
                     w.cell_height * rows + w.window_extra_height,
                     SWP_NOACTIVATE | SWP_NOCOPYBITS | SWP_NOMOVE | SWP_NOZORDER);
    }
    InvalidateRect(w.window, nullptr, TRUE);
}
