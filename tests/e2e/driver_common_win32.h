// What the drivers of the real program share: its main frame and its
// dialogs, found from outside.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstring>

// The main frame is the one window of its class with a workspace.
inline HWND find_main_frame()
{
    HWND found = nullptr;
    EnumWindows(
        [](HWND window, LPARAM out) -> BOOL {
            char name[64] = "";
            GetClassNameA(window, name, sizeof name);
            if (std::strcmp(name, "TolvaneFwWindow") == 0 &&
                FindWindowExA(window, nullptr, "MDICLIENT", nullptr) != nullptr) {
                *reinterpret_cast<HWND*>(out) = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The X window that shows the window's top-level window: Wine keeps it as a
// property of that window (0 while it has none). A window Wine counts as
// shown may not be on the X display yet; the scripts click once the X
// server shows this one under the pointer (click_at of app-driver.sh), since
// a click before then reaches whatever lies beneath.
inline unsigned long x_window_of(HWND window)
{
    HWND top = GetAncestor(window, GA_ROOT);
    return static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(GetPropA(top, "__wine_x11_whole_window")));
}

// Prints the screen x y of the middle of a rectangle in the window's client
// coordinates, where a user would click, and the X window that shows it
// there. Returns 0, an exit code.
inline int print_screen_centre(HWND window, RECT rect)
{
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    std::printf("%ld %ld %lu\n", long((rect.left + rect.right) / 2), long((rect.top + rect.bottom) / 2),
                x_window_of(window));
    return 0;
}
// The same for the middle of the whole window.
inline int print_window_centre(HWND window)
{
    RECT rect{};
    GetClientRect(window, &rect);
    return print_screen_centre(window, rect);
}

// Waits up to SECONDS for a dialog of that caption.
inline HWND find_dialog(const char* caption, double seconds)
{
    for (int i = 0; i <= int(seconds * 10); i++) {
        if (HWND dialog = FindWindowA("#32770", caption))
            return dialog;
        Sleep(100);
    }
    return nullptr;
}

// The file name box of the system's file dialog: the edit at the bottom of
// the explorer style's combo box (Wine's is a ComboBoxEx around a ComboBox
// around the edit), else the plain edit; null when the dialog has neither.
inline HWND file_name_box(HWND dialog)
{
    for (HWND box = GetDlgItem(dialog, 0x47c); box; box = GetWindow(box, GW_CHILD)) {
        char name[16] = "";
        GetClassNameA(box, name, sizeof name);
        if (_stricmp(name, "Edit") == 0)
            return box;
    }
    return GetDlgItem(dialog, 0x480);
}
