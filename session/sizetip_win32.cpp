/*
 * Shows the current cell counts in a small popup while it is enabled. The first update after
 * enabling creates the window; later ones only set its text, and the WM_SETTEXT handler measures
 * that text and resizes the window before a paint reads it back. Disabling destroys the window,
 * which frees its font, while the registered class stays for the next time. All of this state is
 * per thread, so enabling, updating and disabling must happen on one thread.
 */
#include <windows.h>

#include <string>

#include "session/engine_win32.h"
#include "session/sizetip.h"

namespace {

struct size_tip_state {
    bool enabled = false;
    HWND window = nullptr;
    ATOM window_class = 0;
    HFONT font = nullptr;
    COLORREF text_colour = 0, back_colour = 0;
};

thread_local size_tip_state tip;

LRESULT CALLBACK size_tip_window_proc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    switch (msg) {
    case WM_ERASEBKGND:
        // Painting covers the whole client area, so erasing first would only flicker.
        return 1;
    case WM_NCHITTEST:
        // Mouse input passes through to a window of the same thread underneath.
        return HTTRANSPARENT;
    case WM_DESTROY:
        if (tip.font)
            DeleteObject(tip.font);
        tip.font = nullptr;
        break;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        HGDIOBJ old_font = SelectObject(dc, tip.font);
        HBRUSH brush = CreateSolidBrush(tip.back_colour);
        HGDIOBJ old_brush = SelectObject(dc, brush);
        HGDIOBJ old_pen = SelectObject(dc, GetStockObject(BLACK_PEN));
        RECT r;
        GetClientRect(window, &r);
        Rectangle(dc, r.left, r.top, r.right, r.bottom);
        // Two signed 32-bit numbers and an x take at most 23 characters, so 32 bytes suffice.
        char text[32];
        int n = GetWindowTextA(window, text, sizeof text);
        SetTextColor(dc, tip.text_colour);
        SetBkColor(dc, tip.back_colour);
        TextOutA(dc, 3, 3, text, n);
        // The old objects go back first, since a brush cannot be deleted while it is selected into
        // a device context.
        SelectObject(dc, old_pen);
        SelectObject(dc, old_brush);
        DeleteObject(brush);
        SelectObject(dc, old_font);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_SETTEXT: {
        const char* text = reinterpret_cast<const char*>(lparam);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, tip.font);
        SIZE size{};
        GetTextExtentPoint32A(dc, text, int(lstrlenA(text)), &size);
        SelectObject(dc, old);
        DeleteDC(dc);
        // The text is drawn 3 pixels in from the left and top, so 6 leaves the same room on the
        // other sides.
        SetWindowPos(window, nullptr, 0, 0, size.cx + 6, size.cy + 6,
                     SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
        InvalidateRect(window, nullptr, FALSE);
        // The default procedure stores the text, which WM_PAINT later fetches.
        break;
    }
    default:
        break;
    }
    return DefWindowProcA(window, msg, wparam, lparam);
}

}  // namespace

void enable_size_tip(bool enable)
{
    if (!enable && tip.window) {
        DestroyWindow(tip.window);
        tip.window = nullptr;
    }
    tip.enabled = enable;
}

void update_size_tip(void* session_window, int32_t cols, int32_t rows)
{
    if (!tip.enabled)
        return;
    HWND owner = static_cast<HWND>(session_window);
    const std::string text = sizetip_text(cols, rows);
    if (!tip.window) {
        if (!tip.window_class) {
            WNDCLASSA wc{};
            wc.style = CS_HREDRAW | CS_VREDRAW;
            wc.lpfnWndProc = size_tip_window_proc;
            wc.hInstance = session_core().instance;
            wc.lpszClassName = "SizeTipClass";
            tip.window_class = RegisterClassA(&wc);
        }
        tip.text_colour = GetSysColor(COLOR_INFOTEXT);
        tip.back_colour = GetSysColor(COLOR_INFOBK);
        NONCLIENTMETRICSA metrics{};
        metrics.cbSize = sizeof metrics;
        if (SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
            tip.font = CreateFontIndirectA(&metrics.lfStatusFont);
        HDC dc = CreateCompatibleDC(nullptr);
        SIZE size{};
        GetTextExtentPoint32A(dc, text.c_str(), int(text.size()), &size);
        DeleteDC(dc);
        RECT wr{};
        GetWindowRect(owner, &wr);
        int32_t x = 0, y = 0;
        // The place is worked out only here; later updates change the size and not the position.
        sizetip_position(wr.left, wr.top, size.cy, &x, &y);
        tip.window = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, "SizeTipClass", text.c_str(), WS_POPUP, x, y,
                                     size.cx, size.cy, nullptr, nullptr, session_core().instance, nullptr);
        if (tip.window)
            ShowWindow(tip.window, SW_SHOWNOACTIVATE);
    } else {
        SetWindowTextA(tip.window, text.c_str());
    }
}
