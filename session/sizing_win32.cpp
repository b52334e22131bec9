#include "session/sizing_win32.h"

#include <imm.h>

#include "session/session_exchange.h"
#include "session/engine_win32.h"
#include "session/mouse_win32.h"
#include "session/sizetip.h"
#include "session/sizing.h"
#include "session/window_ops_win32.h"
#include "terminal/terminal.h"

namespace {

struct sizing_state {
    bool resizing = false;
    bool need_backend_resize = false;
    bool was_zoomed = false;
    bool size_handled = false;
};

thread_local sizing_state ss;

sizing_geometry geometry()
{
    session_globals& g = sg();
    return sizing_geometry{g.cell_width, g.cell_height, g.window_extra_width, g.window_extra_height,
                           g.config.WindowBorder, g.margin_left, g.margin_top};
}

void resize_terminal(int32_t rows, int32_t cols)
{
    session_globals& g = sg();
    if (g.term)
        terminal_resize(g.term, rows, cols, g.config.ScrollbackLines);
}

// Rows and columns follow the frame (rather than the font).
bool cells_mode()
{
    const int32_t lock = sg().config.LockSize;
    return lock == 0 || (lock == 3 && !alt_key_down());
}

void show_title(WPARAM size_type)
{
    session_globals& g = sg();
    if (!g.window)
        return;
    const std::string& text = size_type == SIZE_MINIMIZED && !g.config.WinNameAlways ? g.icon_title : g.window_title;
    SetWindowTextA(g.window, text.c_str());
}

void caret_to_cursor(HWND window)
{
    session_globals& g = sg();
    if (g.caret_x < 0 || g.caret_y < 0)
        return;
    SetCaretPos(g.caret_x, g.caret_y);
    if (HIMC context = ImmGetContext(window)) {
        COMPOSITIONFORM form{};
        form.dwStyle = CFS_POINT;
        form.ptCurrentPos.x = g.caret_x;
        form.ptCurrentPos.y = g.caret_y;
        ImmSetCompositionWindow(context, &form);
        ImmReleaseContext(window, context);
    }
}

void restored_size(int32_t width, int32_t height)
{
    session_globals& g = sg();
    if (g.config.LockSize == 0) {
        int32_t cols = 0, rows = 0;
        sizing_cells_for_client(width, height, geometry(), true, &cols, &rows);
        resize_terminal(rows, cols);
        session_window_relayout(2);
    } else {
        session_window_relayout(g.config.LockSize == 2 ? 0 : 2);
    }
}

}  // namespace

LRESULT session_size_message(HWND window, WPARAM size_type, LPARAM lparam)
{
    session_globals& g = sg();
    show_title(size_type);
    if (size_type == SIZE_RESTORED) {
        ss.size_handled = false;
        clear_full_screen();
        if (ss.size_handled)
            return 0;
    }
    if (size_type == SIZE_MAXIMIZED && session_take_fullscreen_on_maximise()) {
        ss.size_handled = false;
        make_full_screen();
        if (ss.size_handled)
            return 0;
    }
    ss.size_handled = true;
    if (g.config.LockSize == 1) {
        session_window_relayout(-1);
    } else {
        const int32_t width = LOWORD(lparam), height = HIWORD(lparam);
        if (size_type == SIZE_MAXIMIZED && !ss.was_zoomed) {
            ss.was_zoomed = true;
            if (g.config.LockSize == 0) {
                int32_t cols = 0, rows = 0;
                sizing_cells_for_client(width, height, geometry(), false, &cols, &rows);
                resize_terminal(rows, cols);
            }
            session_window_relayout(0);
        } else if (size_type == SIZE_RESTORED && ss.was_zoomed) {
            ss.was_zoomed = false;
            restored_size(width, height);
        } else if (size_type == SIZE_MINIMIZED) {
            // Nothing changes while minimised.
        } else if (size_type == SIZE_VIEW_REDRAW) {
            ss.was_zoomed = false;
            restored_size(width, height);
            if (g.term)
                terminal_mark_all_stale(g.term);
        } else if (cells_mode()) {
            int32_t cols = 0, rows = 0;
            sizing_cells_for_client(width, height, geometry(), true, &cols, &rows);
            if (ss.resizing) {
                ss.need_backend_resize = true;
                g.config.TermHeight = rows;
                g.config.TermWidth = cols;
            } else {
                resize_terminal(rows, cols);
            }
        } else {
            session_window_relayout(0);
        }
    }
    caret_to_cursor(window);
    return 0;
}

LRESULT session_sizing_message(HWND window, WPARAM edge, LPARAM lparam)
{
    session_globals& g = sg();
    RECT* proposed = reinterpret_cast<RECT*>(lparam);
    if (!proposed)
        return 0;
    sizing_rect r{proposed->left, proposed->top, proposed->right, proposed->bottom};
    LRESULT changed;
    if (cells_mode()) {
        if (!ss.need_backend_resize && g.config.LockSize == 3 && g.term &&
            (g.config.TermHeight != terminal_rows(g.term) || g.config.TermWidth != terminal_cols(g.term))) {
            g.config.TermHeight = terminal_rows(g.term);
            g.config.TermWidth = terminal_cols(g.term);
            InvalidateRect(window, nullptr, TRUE);
            ss.need_backend_resize = true;
        }
        int32_t cols = 0, rows = 0;
        changed = sizing_snap_to_cells(r, int32_t(edge), geometry(), &cols, &rows);
        update_size_tip(window, cols, rows);
    } else {
        const int32_t cols = g.term ? terminal_cols(g.term) : g.config.TermWidth;
        const int32_t rows = g.term ? terminal_rows(g.term) : g.config.TermHeight;
        changed = sizing_snap_to_font(r, int32_t(edge), geometry(), cols, rows);
    }
    *proposed = RECT{r.left, r.top, r.right, r.bottom};
    return changed;
}

LRESULT session_enter_size_move(HWND window, WPARAM wparam, LPARAM lparam)
{
    enable_size_tip(1);
    ss.resizing = true;
    ss.need_backend_resize = false;
    return DefWindowProcA(window, WM_ENTERSIZEMOVE, wparam, lparam);
}

LRESULT session_exit_size_move(HWND window, WPARAM wparam, LPARAM lparam)
{
    session_globals& g = sg();
    enable_size_tip(0);
    ss.resizing = false;
    if (ss.need_backend_resize) {
        resize_terminal(g.config.TermHeight, g.config.TermWidth);
        InvalidateRect(window, nullptr, TRUE);
    }
    return DefWindowProcA(window, WM_EXITSIZEMOVE, wparam, lparam);
}
