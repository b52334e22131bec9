// What the drivers of the real program share: its main frame and its
// dialogs, found from outside.
#pragma once

#include <windows.h>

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
