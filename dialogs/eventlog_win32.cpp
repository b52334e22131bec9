#include "dialogs/eventlog_win32.h"

#include <string>
#include <vector>

#include "dialogs/dialog_templates.h"
#include "dialogs/eventlog.h"
#include "dialogs/settings_services.h"
#include "foundation/fatal.h"
#include "foundation/frontend.h"

namespace {

thread_local HWND log_window = nullptr;

HWND log_list()
{
    return GetDlgItem(log_window, IDC_EVENT_LOG_LIST);
}

void list_store(HWND list)
{
    const event_log_store& store = event_log_entries();
    for (int32_t i = 0; i < store.count; i++)
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(store.entries[i]));
}

// A new entry while the window is open: it goes at the end and becomes the
// top line of the view. The window lists what the store keeps, so that a
// flood of events cannot grow it without bound either: when the store has
// just dropped a run of older entries (once in every thousands), the list is
// made again from it.
void append_entry(const char* entry)
{
    if (!log_window)
        return;
    HWND list = log_list();
    const LRESULT shown = SendMessageA(list, LB_GETCOUNT, 0, 0);
    if (shown + 1 == event_log_entries().count) {
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry));
    } else {
        SendMessageA(list, WM_SETREDRAW, FALSE, 0);
        SendMessageA(list, LB_RESETCONTENT, 0, 0);
        list_store(list);
        SendMessageA(list, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(list, nullptr, TRUE);
    }
    LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
    SendMessageA(list, LB_SETTOPINDEX, WPARAM(count - 1), 0);
}

void close_window(HWND window)
{
    log_window = nullptr;
    event_log_set_observer(nullptr);
    SetActiveWindow(GetParent(window));
    DestroyWindow(window);
}

void fill(HWND window)
{
    std::string title = current_settings_services().appname;
    SetWindowTextA(window, (title + " Event Log").c_str());
    HWND list = GetDlgItem(window, IDC_EVENT_LOG_LIST);
    INT stops[2] = {78, 108};
    SendMessageA(list, LB_SETTABSTOPS, 2, reinterpret_cast<LPARAM>(stops));
    list_store(list);
}

void copy_selection(HWND window)
{
    HWND list = GetDlgItem(window, IDC_EVENT_LOG_LIST);
    LRESULT selected = SendMessageA(list, LB_GETSELCOUNT, 0, 0);
    if (selected <= 0) {
        MessageBeep(0);
        return;
    }
    std::vector<INT> positions(static_cast<size_t>(selected));
    LRESULT got = SendMessageA(list, LB_GETSELITEMS, WPARAM(selected), reinterpret_cast<LPARAM>(positions.data()));
    if (got <= 0) {
        MessageBeep(0);
        return;
    }
    // The lines as the window lists them.
    std::string text;
    for (LRESULT i = 0; i < got; i++) {
        LRESULT length = SendMessageA(list, LB_GETTEXTLEN, WPARAM(positions[size_t(i)]), 0);
        if (length < 0)
            continue;
        std::string line(size_t(length) + 1, '\0');
        length = SendMessageA(list, LB_GETTEXT, WPARAM(positions[size_t(i)]), reinterpret_cast<LPARAM>(line.data()));
        if (length < 0)
            continue;
        line.resize(size_t(length));
        text += line;
        text += "\r\n";
    }
    frontend_copy_plain_to_clipboard(text.data(), int32_t(text.size()), true);
    SendMessageA(list, LB_SETSEL, FALSE, -1);
}

INT_PTR log_message(HWND window, UINT message, WPARAM wparam)
{
    switch (message) {
    case WM_INITDIALOG:
        fill(window);
        return TRUE;
    case WM_CLOSE:
        close_window(window);
        return 0;
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDOK:
        case IDCANCEL:
            close_window(window);
            return 0;
        case IDC_EVENT_LOG_COPY:
            if (HIWORD(wparam) == BN_CLICKED || HIWORD(wparam) == BN_DOUBLECLICKED)
                copy_selection(window);
            return 0;
        default:
            return 0;
        }
    default:
        return 0;
    }
}

INT_PTR CALLBACK event_log_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM)
{
    return fatal_guard_boundary([&] { return log_message(window, message, wparam); }, INT_PTR(0));
}

}  // namespace

void event_log_show(HWND owner)
{
    if (!log_window) {
        log_window = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_EVENT_LOG), owner,
                                        event_log_dialog_proc, 0);
        if (!log_window)
            return;
        event_log_set_observer(append_entry);
        ShowWindow(log_window, SW_SHOWNORMAL);
    }
    SetActiveWindow(log_window);
}

HWND event_log_window()
{
    return log_window;
}

void event_log_window_close()
{
    if (log_window)
        close_window(log_window);
}
