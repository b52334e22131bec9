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

// Prints the screen x y of the middle of a rectangle in the window's client
// coordinates: where a user would click. Returns 0, an exit code.
inline int print_screen_centre(HWND window, RECT rect)
{
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    std::printf("%ld %ld\n", long((rect.left + rect.right) / 2), long((rect.top + rect.bottom) / 2));
    return 0;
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

// Enters PATH in the file name box of the system's file dialog (the combo
// box of the explorer style, else the plain edit). The dialog may still fill
// that box from its folder view once it shows, so the path is set again
// until it has read back unchanged for a while. False when the dialog has
// no such box or the box would not keep the path.
inline bool fill_file_name(HWND dialog, const char* path)
{
    HWND name = GetDlgItem(dialog, 0x47c);
    if (name == nullptr)
        name = GetDlgItem(dialog, 0x480);
    if (name == nullptr)
        return false;
    int settled = 0;
    for (int i = 0; i < 50 && settled < 3; i++) {
        // The box is another process's: only the message asks it (the
        // plain call would read a caption the system keeps instead).
        char now[MAX_PATH + 1] = "";
        SendMessageA(name, WM_GETTEXT, sizeof now, reinterpret_cast<LPARAM>(now));
        if (std::strcmp(now, path) == 0) {
            settled++;
        } else {
            settled = 0;
            SetWindowTextA(name, path);
        }
        Sleep(100);
    }
    return settled >= 3;
}
