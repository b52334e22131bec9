// The key translation's Win32 entry point, the keyboard part of the
// session's state, and the view's keyboard state.
#pragma once

#include <windows.h>

#include <cstdint>

#include "session/keys.h"

struct session_keyboard_state {
    // The ANSI code page of the keyboard layout: typed bytes and IME
    // characters are in it.
    int32_t codepage = 0;
    key_translation_state translation{};
};
session_keyboard_state& session_keyboard();

// WM_INPUTLANGCHANGE and the session's start: the layout's code page.
void session_set_keyboard_codepage(HKL layout);

// The key-state table of the user's keyboard as the view's thread last saw
// it (all keys up when it cannot be read). Returns whether it was read.
bool session_read_view_key_state(uint8_t table[256]);

// WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP of the session window:
// n > 0 send n bytes of `output`; -2 send the NUL-ended special keys; 0 done;
// -1 default handling. `size` must be at least KEY_OUTPUT_SIZE.
int session_translate_key(UINT msg, WPARAM wparam, LPARAM lparam, char* output, int size);

// Runs `body(context)` while the session thread shares the view thread's
// input state (keyboard state, pointer display count); runs it alone when
// there is no view. Returns whether the input was shared.
bool session_with_view_input(void (*body)(void* context), void* context);
