#include "app/orvick_view.h"

#include <algorithm>
#include <cstring>

#include "session/session_exchange_win32.h"
#include "framework/print_preview.h"
#include "resources/resource.h"

namespace {

const char no_active_session[] = "There is no active session";


}  // namespace

bool view_forwards_message(UINT msg)
{
    switch (msg) {
    case WM_DESTROY: case WM_MOVE: case WM_SIZE: case WM_SETFOCUS: case WM_KILLFOCUS: case WM_PAINT:
    case WM_CLOSE: case WM_SYSCOLORCHANGE: case WM_INPUTLANGCHANGE: case WM_NCMOUSEMOVE: case WM_KEYDOWN:
    case WM_KEYUP: case WM_SYSKEYDOWN: case WM_SYSKEYUP: case WM_SYSCHAR: case WM_IME_STARTCOMPOSITION:
    case WM_IME_COMPOSITION: case WM_VSCROLL: case WM_MOUSEMOVE: case WM_LBUTTONDOWN: case WM_LBUTTONUP:
    case WM_RBUTTONDOWN: case WM_RBUTTONUP: case WM_MBUTTONDOWN: case WM_MBUTTONUP: case WM_SIZING:
    case WM_ENTERSIZEMOVE: case WM_EXITSIZEMOVE: case WM_IME_CHAR: case WM_DESTROYCLIPBOARD:
    case WM_QUERYNEWPALETTE: case WM_PALETTECHANGED:
        return true;
    default:
        return false;
    }
}

namespace {

// Selecting a font is far from free (the display driver looks up its
// rendering settings each time), so a replay sets only what changed.
void select_run_state(HDC dc, const TextRunSlot& slot, view_dc_state& state)
{
    constexpr uint32_t dc_flags = TEXT_RUN_TRANSPARENT | TEXT_RUN_CENTRED;
    const uint32_t flags = slot.flags & dc_flags;
    if (!state.known || state.text_colour != slot.text_colour)
        SetTextColor(dc, slot.text_colour);
    if (!state.known || state.background_colour != slot.background_colour)
        SetBkColor(dc, slot.background_colour);
    if (!state.known || state.flags != flags) {
        SetBkMode(dc, (flags & TEXT_RUN_TRANSPARENT) ? TRANSPARENT : OPAQUE);
        SetTextAlign(dc, (flags & TEXT_RUN_CENTRED) ? TA_CENTER | TA_TOP : TA_LEFT | TA_TOP);
    }
    HFONT font = slot.font ? exchange_hfont(slot.font) : state.font;
    if (font && font != state.font)
        SelectObject(dc, font);
    state.known = true;
    state.text_colour = slot.text_colour;
    state.background_colour = slot.background_colour;
    state.flags = flags;
    state.font = font;
}

}  // namespace

void view_draw_text_run(HDC dc, const TextRunSlot& slot, view_dc_state& state)
{
    select_run_state(dc, slot, state);
    RECT clip = exchange_to_rect(slot.clip);
    text_run_replay plan = text_run_replay_plan(slot);
    UINT options = slot.options;
    auto draw = [&](int x, int32_t first, int32_t n, const int* advances) {
        if (slot.kind == TEXT_RUN_CODE_PAGE) {
            ExtTextOutA(dc, x, slot.y, options, &clip, slot.text + first, UINT(n), advances);
        } else {
            WCHAR units[TEXT_RUN_TEXT_BYTES / 2];
            memcpy(units, slot.text, sizeof units);
            UINT kind_options = slot.kind == TEXT_RUN_GLYPHS ? options | ETO_GLYPH_INDEX : options;
            ExtTextOutW(dc, x, slot.y, kind_options, &clip, units + first, UINT(n), advances);
        }
    };
    if (plan.with_advances > 0) {
        draw(slot.x, 0, plan.with_advances, reinterpret_cast<const int*>(slot.advances));
        if (plan.units > plan.with_advances) {
            // The opaque rectangle has been painted with the first part.
            options &= ~UINT(ETO_OPAQUE);
            draw(plan.rest_x, plan.with_advances, plan.units - plan.with_advances, nullptr);
        }
    } else {
        draw(slot.x, 0, plan.units, nullptr);
    }
}

COrvickView::COrvickView()
{
    OnCommand(ID_FILE_PRINT, [this] { OnRestartSession(); });
    OnCommand(ID_FILE_PRINT_PREVIEW, [this] { OnShowPrintPreview(); });
    OnCommand(ID_EDIT_COPY_STUB, [] {});
    OnCommand(ID_EDIT_PASTE_SESSION, [this] { OnPasteToSession(); });
    OnCommand(ID_EDIT_COPY_ALL, [this] { PostToActiveSession(WM_SYSCOMMAND, SESSION_CMD_COPY_ALL); });
    OnCommand(ID_SESSION_EVENT_LOG, [this] { PostToActiveSession(WM_SYSCOMMAND, SESSION_CMD_EVENT_LOG); });
    OnCommand(ID_EDIT_CLEAR_SCROLLBACK,
              [this] { PostToActiveSession(WM_SYSCOMMAND, SESSION_CMD_CLEAR_SCROLLBACK); });
    OnCommand(ID_LOG_START, [this] { OnStartLogging(); });
    OnCommand(ID_LOG_STOP, [this] { OnStopLogging(); });
}

COrvickView::~COrvickView()
{
    // The session thread ends on this; the document waits for that end.
    PostToSession(WM_SESSION_VIEW_GONE, 0, 0);
    OnSessionPointer(true);
    FreeBackBuffer();
}

HDC COrvickView::BackBuffer(HDC window_dc)
{
    RECT client;
    GetClientRect(m_hWnd, &client);
    if (client.right <= 0 || client.bottom <= 0)
        return nullptr;
    if (m_back.dc && m_back.width == client.right && m_back.height == client.bottom)
        return m_back.dc;
    FreeBackBuffer();
    m_back.dc = CreateCompatibleDC(window_dc);
    m_back.bitmap = m_back.dc ? CreateCompatibleBitmap(window_dc, client.right, client.bottom) : nullptr;
    if (!m_back.bitmap) {
        FreeBackBuffer();
        return nullptr;
    }
    m_back.old_bitmap = SelectObject(m_back.dc, m_back.bitmap);
    m_back.width = client.right;
    m_back.height = client.bottom;
    // Runs drawn over others (bold shadows, combining marks) need what is
    // beneath them.
    BitBlt(m_back.dc, 0, 0, client.right, client.bottom, window_dc, 0, 0, SRCCOPY);
    return m_back.dc;
}

void COrvickView::FreeBackBuffer()
{
    if (m_back.dc && m_back.old_bitmap)
        SelectObject(m_back.dc, m_back.old_bitmap);
    if (m_back.bitmap)
        DeleteObject(m_back.bitmap);
    if (m_back.dc)
        DeleteDC(m_back.dc);
    m_back = back_buffer{};
}

bool COrvickView::PostToSession(UINT msg, WPARAM wparam, LPARAM lparam)
{
    COrvickDoc* document = GetDocument();
    return document && exchange_post_to_session(document->m_exchange, msg, wparam, lparam);
}

void COrvickView::PostToActiveSession(UINT msg, WPARAM wparam)
{
    COrvickDoc* document = GetActiveSessionDocument();
    if (document == nullptr || !exchange_post_to_session(document->m_exchange, msg, wparam, 0))
        fw_message_box(no_active_session);
}

// The session thread has a keyboard state of its own that never sees the
// keys of this thread, so the state at each key and mouse message travels
// with it (the session's mouse reports tell Alt).
WPARAM view_key_wparam(WPARAM vk)
{
    WPARAM wparam = (vk & 0xFFFF) | VIEW_KEY_STATE_PRESENT;
    auto down = [](int key) { return (GetKeyState(key) & 0x8000) != 0; };
    if (down(VK_SHIFT))
        wparam |= VIEW_KEY_SHIFT;
    if (down(VK_CONTROL))
        wparam |= VIEW_KEY_CONTROL;
    if (down(VK_LMENU))
        wparam |= VIEW_KEY_LEFT_ALT;
    if (down(VK_RMENU))
        wparam |= VIEW_KEY_RIGHT_ALT;
    if (GetKeyState(VK_NUMLOCK) & 1)
        wparam |= VIEW_KEY_NUM_LOCK_ON;
    if (GetKeyState(VK_CAPITAL) & 1)
        wparam |= VIEW_KEY_CAPS_LOCK_ON;
    return wparam;
}

view_key_owner view_system_key_owner(UINT msg, WPARAM vk, LPARAM flags, uint32_t window_keys, bool* alt_alone)
{
    const bool alt_down = (flags & (LPARAM(1) << 29)) != 0;
    const bool repeat = (flags & (LPARAM(1) << 30)) != 0;
    auto given = [&](uint32_t key) { return (window_keys & key) != 0 ? view_key_owner::window : view_key_owner::terminal; };
    switch (msg) {
    case WM_SYSKEYDOWN:
        if (vk == VK_MENU) {
            if (!repeat)
                *alt_alone = true;
            return given(WINDOW_KEY_ALT_ALONE);
        }
        *alt_alone = false;
        [[fallthrough]];
    case WM_SYSKEYUP:
        if (vk == VK_MENU) {
            bool alone = *alt_alone;
            *alt_alone = false;
            return alone ? given(WINDOW_KEY_ALT_ALONE) : view_key_owner::terminal;
        }
        if (alt_down && vk == VK_F4)
            return given(WINDOW_KEY_ALT_F4);
        if (alt_down && vk == VK_SPACE)
            return given(WINDOW_KEY_ALT_SPACE);
        return view_key_owner::terminal;
    default:
        // A system character comes only from a key left to the window:
        // the terminal's keys are never translated here.
        return view_key_owner::window;
    }
}

BOOL COrvickView::PreTranslateMessage(MSG* msg)
{
    if (!view_forwards_message(msg->message))
        return FALSE;
    bool key = msg->message == WM_KEYDOWN || msg->message == WM_KEYUP;
    bool system_key = msg->message == WM_SYSKEYDOWN || msg->message == WM_SYSKEYUP || msg->message == WM_SYSCHAR;
    // Ctrl+Shift with a key is the frame's (its accelerators open and
    // restart things); every other key belongs to the terminal, so plain
    // Ctrl+letter never reaches the accelerators while the terminal has the
    // focus.
    if (key && (GetKeyState(VK_CONTROL) & 0x8000) && (GetKeyState(VK_SHIFT) & 0x8000) &&
        msg->wParam >= 'A' && msg->wParam <= 'Z')
        return FALSE;
    if (msg->message == WM_KEYDOWN)
        m_altAlone = false;
    if (system_key) {
        // F10 and Alt with a key go to the host, and then no further: not
        // to the frame's menu bar, and not into a WM_SYSCHAR, whose
        // character the session has made from the key already. Only what
        // the settings give to the window goes on to it.
        COrvickDoc* document = GetDocument();
        uint32_t window_keys = document ? document->m_exchange.window_keys.load(std::memory_order_acquire) : 0;
        if (view_system_key_owner(msg->message, msg->wParam, msg->lParam, window_keys, &m_altAlone) ==
            view_key_owner::window)
            return FALSE;
        // Without a session the frame has them all.
        return PostToSession(msg->message, view_key_wparam(msg->wParam), msg->lParam) ? TRUE : FALSE;
    }
    PostToSession(msg->message, exchange_message_carries_keys(msg->message) ? view_key_wparam(msg->wParam) : msg->wParam,
                  msg->lParam);
    // The session window makes characters from the key messages itself.
    return key ? TRUE : FALSE;
}

void COrvickView::OnDraw(HDC)
{
    COrvickDoc* document = GetDocument();
    if (document == nullptr)
        return;
    SessionExchange& exchange = document->m_exchange;
    RECT client;
    GetClientRect(m_hWnd, &client);
    exchange.view_width.store(client.right, std::memory_order_relaxed);
    exchange.view_height.store(client.bottom, std::memory_order_relaxed);
    if (std::string title = session_exchange_title(exchange); !title.empty()) {
        if (FwMdiChild* frame = GetParentFrame())
            SetWindowTextA(frame->m_hWnd, title.c_str());
        SCROLLINFO info = exchange_to_scroll_info(session_exchange_scroll(exchange));
        SetScrollInfo(m_hWnd, SB_VERT, &info, FALSE);
        EnableScrollBar(m_hWnd, SB_VERT, ESB_ENABLE_BOTH);
        m_scrollKnown = false;
    }
    PostToSession(WM_SIZE, SIZE_VIEW_REDRAW, MAKELPARAM(client.right, client.bottom));
}

LRESULT COrvickView::OnSessionDrawRequest()
{
    COrvickDoc* document = GetDocument();
    if (document == nullptr)
        return -1;
    SessionExchange& exchange = document->m_exchange;
    int32_t expected = SESSION_STATUS_PROMPT_SEEN;
    if (exchange.session_status.load(std::memory_order_acquire) == SESSION_STATUS_PROMPT_SEEN) {
        document->UpdateAllViews();
        exchange.session_status.compare_exchange_strong(expected, SESSION_STATUS_PROMPT_SHOWN,
                                                        std::memory_order_acq_rel);
    }
    if (std::string title = session_exchange_title(exchange); !title.empty() && document->GetTitle() != title)
        document->SetTitle(title);
    HDC window_dc = GetDC(m_hWnd);
    if (window_dc == nullptr)
        return 0;
    HDC back = BackBuffer(window_dc);
    HDC dc = back ? back : window_dc;
    int saved = SaveDC(dc);
    view_dc_state state;
    RECT drawn{};
    for (TextRunSlot& slot : exchange.text_runs) {
        if (slot.used.load(std::memory_order_acquire) != 1)
            continue;
        view_draw_text_run(dc, slot, state);
        // Every run is clipped to its rectangle.
        RECT clip = exchange_to_rect(slot.clip);
        UnionRect(&drawn, &drawn, &clip);
        slot.used.store(0, std::memory_order_release);
    }
    RestoreDC(dc, saved);
    if (back && !IsRectEmpty(&drawn))
        BitBlt(window_dc, drawn.left, drawn.top, drawn.right - drawn.left, drawn.bottom - drawn.top, back, drawn.left,
               drawn.top, SRCCOPY);
    exchange_scroll_info scroll = session_exchange_scroll(exchange);
    if (scroll.mask != 0 && (!m_scrollKnown || std::memcmp(&scroll, &m_scrollShown, sizeof scroll) != 0)) {
        SCROLLINFO info = exchange_to_scroll_info(scroll);
        SetScrollInfo(m_hWnd, SB_VERT, &info, TRUE);
        m_scrollShown = scroll;
        m_scrollKnown = true;
    }
    SetEvent(exchange_handle(exchange.draw_done_event));
    ReleaseDC(m_hWnd, window_dc);
    return 0;
}

LRESULT COrvickView::OnSessionClosed()
{
    COrvickDoc* document = GetDocument();
    if (document == nullptr)
        return -1;
    document->OnCloseDocument();
    return 0;
}

void COrvickView::OnSessionPointer(bool visible)
{
    if (visible == !m_pointerHidden)
        return;
    m_pointerHidden = !visible;
    ShowCursor(visible ? TRUE : FALSE);
}

void COrvickView::OnRestartSession()
{
    if (COrvickDoc* document = GetDocument())
        StartSessionThread(document);
}

void COrvickView::OnShowPrintPreview()
{
    if (fw_app()->m_pMainWnd)
        fw_print_preview_open(*fw_app()->m_pMainWnd, this);
}

// A paste command of its own: a right click at the top-left cell would be
// reported to a host that has the mouse, or extend a selection, instead.
void COrvickView::OnPasteToSession() { PostToSession(WM_SYSCOMMAND, SESSION_CMD_PASTE, 0); }

void COrvickView::OnStartLogging()
{
    std::string path;
    if (!fw_choose_open_file("All Files (*.*)\0*.*\0", "txt", false, &path) || path.size() <= 2)
        return;
    COrvickDoc* document = GetActiveSessionDocument();
    if (document == nullptr)
        return;
    SessionExchange& exchange = document->m_exchange;
    session_exchange_replace_text(exchange, exchange.log_file_name, path.c_str(), exchange_side::ui);
    // The session thread takes its posted messages in order: the new file
    // name is adopted before logging starts, without the UI waiting.
    exchange_post_to_session(exchange, WM_SCRIPT_SET_LOG, SCRIPT_MESSAGE_WPARAM, 0);
    exchange_post_to_session(exchange, WM_SCRIPT_LOG_ON, SCRIPT_MESSAGE_WPARAM, 0);
}

void COrvickView::OnStopLogging()
{
    COrvickDoc* document = GetActiveSessionDocument();
    if (document && document->m_exchange.log_file_name.load(std::memory_order_acquire))
        exchange_post_to_session(document->m_exchange, WM_SCRIPT_LOG_OFF, SCRIPT_MESSAGE_WPARAM, 0);
}

void COrvickView::OnActivateView(bool activate, FwView* activated, FwView*)
{
    if (activate && activated && activated->m_hWnd)
        EnableScrollBar(activated->m_hWnd, SB_VERT, ESB_ENABLE_BOTH);
}

LRESULT COrvickView::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam)
{
    switch (msg) {
    case WM_SESSION_DRAW:
        return OnSessionDrawRequest();
    case WM_SESSION_CLOSE:
        return OnSessionClosed();
    case WM_SESSION_POINTER:
        OnSessionPointer(lparam != 0);
        return 0;
    case WM_SESSION_FRONT: {
        // A box or dialog of the session has closed: the main window comes
        // to the front unless something else has taken it meanwhile.
        HWND main = GetAncestor(m_hWnd, GA_ROOT);
        HWND front = GetForegroundWindow();
        if (main && IsWindowVisible(main) &&
            (front == nullptr || GetWindowThreadProcessId(front, nullptr) == DWORD(wparam)))
            SetForegroundWindow(main);
        return 0;
    }
    case WM_ERASEBKGND: {
        RECT area;
        GetClientRect(m_hWnd, &area);
        FillRect(reinterpret_cast<HDC>(wparam), &area, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        return 1;
    }
    case WM_VSCROLL:
        // The user moves the thumb; the session's answer is applied whatever it is.
        m_scrollKnown = false;
        PostToSession(WM_VSCROLL, MAKEWPARAM(LOWORD(wparam), HIWORD(wparam)), 0);
        return 0;
    case WM_MOUSEWHEEL:
        PostToSession(WM_MOUSEWHEEL, wparam, lparam);
        return TRUE;
    case WM_SIZE: {
        LRESULT result = DefaultProc(msg, wparam, lparam);
        PostToSession(WM_SIZE, wparam, lparam);
        return result;
    }
    case WM_LBUTTONUP:
        if (GetFocus() != m_hWnd)
            SetFocus(m_hWnd);
        return DefaultProc(msg, wparam, lparam);
    case WM_CONTEXTMENU:
    case WM_HSCROLL:
        return 0;
    default:
        return FwView::WindowProc(msg, wparam, lparam);
    }
}
