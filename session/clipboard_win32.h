// The session window owns the clipboard: copies as Unicode, ANSI and rich
// text, and pastes read on a short-lived thread of their own.
#pragma once

#include <windows.h>

#include <cstdint>

// Opens the clipboard for `owner`. Another program (a clipboard viewer, or
// the bridge that mirrors each change to another window system) may hold it
// open for a moment after every change; a copy or paste that gave up at the
// first refusal would be lost, so this waits a little for it to be free.
bool session_open_clipboard(HWND owner);
void session_copy_to_clipboard(const wchar_t* text, const uint32_t* attrs, int32_t length, int32_t must_deselect);
void session_copy_plain_to_clipboard(const char* bytes, int32_t length, int32_t must_deselect);
void session_start_clipboard_fetch();
// WM_SESSION_CLIPBOARD_DATA: 1 when the text was taken (the window procedure
// then calls terminal_paste_clipboard), 0 when the handle cannot be read.
int32_t session_take_clipboard_data(HANDLE data, int32_t is_unicode);
void session_paste_data(const wchar_t** text, int32_t* length);
