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
// Whether the view has gone (a posted notice or the document's quit event).
bool session_view_gone_check();
