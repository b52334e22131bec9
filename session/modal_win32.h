// Message boxes of the session thread and the end of the view while one is
// open.
#pragma once

#include <windows.h>

#include <string>

// A message box of the session thread. While it is open the end of the
// view still ends the thread: the box is closed and, once it has returned,
// the thread's end is raised.
int session_message_box(HWND owner, const std::string& text, const std::string& title, UINT style);
// Closes the session thread's open dialogs and message boxes.
void session_end_modal_windows();
// A dialog or message box of this thread has closed. It had no owner in the
// main window (which it would have kept from all input), so the system
// activates no window of ours by itself: the main window of the session's
// view is activated again, and gives the keyboard back to its tab, unless
// some other window (of another program, or another session's dialog) has
// taken the activation meanwhile.
void session_modal_window_closed();
// Whether the view has gone (a posted notice or the document's quit event).
bool session_view_gone_check();
