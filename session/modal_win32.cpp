// Message boxes of the session thread. A box runs a nested message loop in
// which the session loop does not run, so the end of the view must still be
// seen there: a notice posted to the session window reaches its procedure
// through the nested loop, and a thread timer watches the document's quit
// event (which the document sets whenever it ends a session, even when its
// notice could not be posted). Either closes the box, and the thread's end is
// raised once the box has returned.
#include <cstring>

#include "session/modal_win32.h"

#include "session/engine_win32.h"
#include "session/session_exchange_win32.h"

namespace {

constexpr UINT MODAL_WATCH_MS = 100;

BOOL CALLBACK end_one_dialog(HWND window, LPARAM)
{
    char class_name[16] = {};
    GetClassNameA(window, class_name, sizeof class_name);
    if (std::strcmp(class_name, "#32770") == 0)
        EndDialog(window, IDCANCEL);
    return TRUE;
}

void CALLBACK modal_watch(HWND, UINT, UINT_PTR, DWORD)
{
    if (session_view_gone_check())
        session_end_modal_windows();
}

}  // namespace

bool session_view_gone_check()
{
    if (!session_running())
        return false;
    session_core_state& s = session_core();
    if (!s.view_gone && s.exchange && s.exchange->quit_event &&
        WaitForSingleObject(exchange_handle(s.exchange->quit_event), 0) == WAIT_OBJECT_0)
        s.view_gone = true;
    return s.view_gone;
}

void session_end_modal_windows()
{
    EnumThreadWindows(GetCurrentThreadId(), end_one_dialog, 0);
}

void session_modal_window_closed()
{
    if (!session_running() || !session_core().exchange)
        return;
    HWND view = exchange_hwnd(session_core().exchange->view_hwnd);
    // The view's thread brings its window to the front itself, if it is
    // still shown then. From this thread the system made the main window's
    // thread the foreground one at once, while that thread had no focus yet
    // (its keyboard focus comes back as it handles its activation): keys
    // typed meanwhile went nowhere.
    if (view)
        PostMessageA(view, WM_SESSION_FRONT, WPARAM(GetCurrentThreadId()), 0);
}

int session_message_box(HWND owner, const std::string& text, const std::string& title, UINT style)
{
    if (session_view_gone_check())
        throw session_thread_end();
    UINT_PTR watch = SetTimer(nullptr, 0, MODAL_WATCH_MS, modal_watch);
    // The box comes to the front with the keyboard, as the user's action
    // (a start, a close) or the session's end it answers was theirs: shown
    // from this thread without it, it stayed behind the main window's
    // keyboard, and Return or a letter went to the terminal instead.
    style |= MB_SETFOREGROUND;
    int answer;
    if (style & MB_SYSTEMMODAL) {
        answer = MessageBoxA(owner, text.c_str(), title.c_str(), style);
    } else {
        // The text may be UTF-8 (host names, error texts from the network).
        auto wide = [](const std::string& s) {
            int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
            std::wstring w(size_t(n > 0 ? n : 1), L'\0');
            if (n <= 0 || !MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n))
                w.assign(s.begin(), s.end());
            return w;
        };
        answer = MessageBoxW(owner, wide(text).c_str(), wide(title).c_str(), style);
    }
    if (watch)
        KillTimer(nullptr, watch);
    if (session_view_gone_check())
        throw session_thread_end();
    session_modal_window_closed();
    return answer;
}
