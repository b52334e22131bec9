// Win32 views of the exchange block's portable handle and record types.
#pragma once

#include <windows.h>

#include "session/session_exchange.h"

static_assert(sizeof(exchange_rect) == sizeof(RECT));
static_assert(sizeof(exchange_scroll_info) == sizeof(SCROLLINFO));
static_assert(offsetof(exchange_scroll_info, position) == offsetof(SCROLLINFO, nPos));

inline HWND exchange_hwnd(exchange_window window) { return static_cast<HWND>(window); }
inline HANDLE exchange_handle(exchange_event event) { return static_cast<HANDLE>(event); }
inline HFONT exchange_hfont(exchange_font font) { return static_cast<HFONT>(font); }

inline RECT exchange_to_rect(const exchange_rect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

inline SCROLLINFO exchange_to_scroll_info(const exchange_scroll_info& s)
{
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = s.mask;
    info.nMin = s.minimum;
    info.nMax = s.maximum;
    info.nPage = s.page;
    info.nPos = s.position;
    info.nTrackPos = s.track_position;
    return info;
}

// Posts to the session window when it exists; nothing while it is 0.
inline bool exchange_post_to_session(const SessionExchange& exchange, UINT message, WPARAM wparam, LPARAM lparam)
{
    HWND window = exchange_hwnd(exchange.session_hwnd.load(std::memory_order_acquire));
    return window != nullptr && PostMessageA(window, message, wparam, lparam) != 0;
}

// The mouse messages the view forwards with the user's keyboard state in
// their wParam (VIEW_KEY_*), beside the key messages.
inline bool exchange_mouse_message_carries_keys(UINT msg)
{
    switch (msg) {
    case WM_MOUSEMOVE: case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_RBUTTONDOWN: case WM_RBUTTONUP:
    case WM_MBUTTONDOWN: case WM_MBUTTONUP:
        return true;
    default:
        return false;
    }
}

// Every message the view forwards with the keyboard state.
inline bool exchange_message_carries_keys(UINT msg)
{
    switch (msg) {
    case WM_KEYDOWN: case WM_KEYUP: case WM_SYSKEYDOWN: case WM_SYSKEYUP:
        return true;
    default:
        return exchange_mouse_message_carries_keys(msg);
    }
}
