// The session window owns the clipboard: copies as Unicode, ANSI and rich
// text, and pastes read on a short-lived thread of their own.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

struct session_clipboard_state {
    // The session is replacing the clipboard's contents itself: losing it
    // then is no loss of the selection.
    bool hold = false;
    // The text of the last paste, NUL-ended.
    std::vector<wchar_t> fetched_text{0};
};
session_clipboard_state& session_clipboard();

// Opens the clipboard for `owner`. Another program (a clipboard viewer, or
// the bridge that mirrors each change to another window system) may hold it
// open for a moment after every change; a copy or paste that gave up at the
// first refusal would be lost, so this waits a little for it to be free.
bool session_open_clipboard(HWND owner);
void session_copy_to_clipboard(const wchar_t* text, const uint32_t* attrs, int32_t length, bool must_deselect);
void session_copy_plain_to_clipboard(const char* bytes, int32_t length, bool must_deselect);
void session_start_clipboard_fetch();
void session_paste_data(const wchar_t** text, int32_t* length);

// WM_DESTROYCLIPBOARD, WM_SESSION_HOLD_CLIPBOARD and the fetched text of a
// paste (WM_SESSION_CLIPBOARD_DATA). Returns true when the message was one
// of them, with the window procedure's answer in `result`.
bool session_clipboard_message(HWND window, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result);
