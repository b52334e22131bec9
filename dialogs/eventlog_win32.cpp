#include "dialogs/eventlog_win32.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dialogs/dialog_templates.h"
#include "dialogs/eventlog.h"
#include "dialogs/settings_services.h"
#include "foundation/fatal.h"
#include "foundation/frontend.h"

namespace {

thread_local HWND log_window = nullptr;
// The window's size when it opened, below which it is not made smaller.
thread_local POINT log_window_least{};

// The list's tab stops, in dialog units.
const INT tab_stops[2] = {78, 108};

HWND log_list()
{
    return GetDlgItem(log_window, IDC_EVENT_LOG_LIST);
}

// A line wider than the list can be scrolled to: the list's horizontal
// extent follows its widest line, tabs expanded as the list expands them.
void widen_for(HWND list, const char* entry)
{
    HWND window = GetParent(list);
    RECT stops{tab_stops[0], 0, tab_stops[1], 0};
    MapDialogRect(window, &stops);
    INT pixel_stops[2] = {stops.left, stops.right};
    HDC dc = GetDC(list);
    if (!dc)
        return;
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(list, WM_GETFONT, 0, 0)));
    DWORD size = GetTabbedTextExtentA(dc, entry, int(strlen(entry)), 2, pixel_stops);
    SelectObject(dc, old);
    ReleaseDC(list, dc);
    // A few pixels beyond the text, for the list's own margin.
    int width = int(LOWORD(size)) + 8;
    if (width > int(SendMessageA(list, LB_GETHORIZONTALEXTENT, 0, 0)))
        SendMessageA(list, LB_SETHORIZONTALEXTENT, WPARAM(width), 0);
}

void list_store(HWND list)
{
    const event_log_store& store = event_log_entries();
    for (int32_t i = 0; i < store.count; i++) {
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(store.entries[i]));
        widen_for(list, store.entries[i]);
    }
}

// The list fills the window above the two buttons, which keep their place
// at its foot, centred, as the window is sized.
void lay_out(HWND window)
{
    RECT client;
    GetClientRect(window, &client);
    RECT unit{3, 4, 44, 14};  // margin, gap, button width and height
    MapDialogRect(window, &unit);
    const int width = int(client.right), height = int(client.bottom);
    const int margin = int(unit.left), gap = int(unit.top), button_width = int(unit.right),
              button_height = int(unit.bottom);
    const int buttons_top = height - margin - button_height;
    HWND list = GetDlgItem(window, IDC_EVENT_LOG_LIST);
    MoveWindow(list, margin, margin, std::max(width - 2 * margin, 1), std::max(buttons_top - gap - margin, 1), TRUE);
    const int left = (width - 2 * button_width - gap) / 2;
    MoveWindow(GetDlgItem(window, IDC_EVENT_LOG_COPY), left, buttons_top, button_width, button_height, TRUE);
    MoveWindow(GetDlgItem(window, IDOK), left + button_width + gap, buttons_top, button_width, button_height, TRUE);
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
        widen_for(list, entry);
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
    frontend_modal_window_closed();
}

void fill(HWND window)
{
    std::string title = current_settings_services().appname;
    SetWindowTextA(window, (title + " Event Log").c_str());
    HWND list = GetDlgItem(window, IDC_EVENT_LOG_LIST);
    SendMessageA(list, LB_SETTABSTOPS, 2, reinterpret_cast<LPARAM>(tab_stops));
    list_store(list);
    RECT frame;
    GetWindowRect(window, &frame);
    log_window_least = {frame.right - frame.left, frame.bottom - frame.top};
    lay_out(window);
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

INT_PTR log_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG:
        fill(window);
        return TRUE;
    case WM_SIZE:
        lay_out(window);
        return 0;
    case WM_GETMINMAXINFO:
        if (log_window_least.x > 0) {
            auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
            limits->ptMinTrackSize = log_window_least;
        }
        return 0;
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

INT_PTR CALLBACK event_log_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return fatal_guard_boundary([&] { return log_message(window, message, wparam, lparam); }, INT_PTR(0));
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
