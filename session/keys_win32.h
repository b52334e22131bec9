// The key translation's Win32 entry point, the keyboard part of the
// session's state, and the user's keyboard state as the view tells it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "session/keys.h"

struct session_keyboard_state {
    // The ANSI code page of the keyboard layout: typed bytes and IME
    // characters are in it.
    int32_t codepage = 0;
    key_translation_state translation{};
    // The VIEW_KEY_* bits the latest forwarded key or mouse message carried;
    // 0 when it carried none (a message of this thread's own input).
    uint32_t view_keys = 0;
};
session_keyboard_state& session_keyboard();

// WM_INPUTLANGCHANGE and the session's start: the layout's code page.
void session_set_keyboard_codepage(HKL layout);

// A key or mouse message of the session window: the keyboard state its
// wParam carries (VIEW_KEY_*), or none, is kept as the user's latest.
void session_note_view_keys(WPARAM wparam);
// Whether Alt is down at the latest key or mouse message: as the view
// carried it, else as this thread's own input has it.
bool alt_key_down();

// WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP of the session window:
// n > 0 send n bytes of `output`; -2 send the NUL-ended special keys; 0 done;
// -1 default handling. `size` must be at least KEY_OUTPUT_SIZE.
int session_translate_key(UINT msg, WPARAM wparam, LPARAM lparam, char* output, int size);
