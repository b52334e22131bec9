// The event-log window: a modeless dialog of the session thread that lists
// the session's event log, adds new entries while it is open, and copies
// the selected ones to the clipboard.
#pragma once

#include <windows.h>

// Opens the window (owned by `owner`) when it is not open, and activates it.
void event_log_show(HWND owner);
// The open window, or null; the thread's message loops give it every
// message first (IsDialogMessage) so that its keyboard works.
HWND event_log_window();
// Closes the window if it is open (the end of the session thread).
void event_log_window_close();
