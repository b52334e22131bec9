// The window-manager dialog of the main frame: the tabs by title, to
// activate one or close several at once.
#pragma once

#include <windows.h>

#include <string>

class FwMdiFrame;

// Puts `text` ("&Windows...") with `command` at the end of the Window menu
// of the frame's menu and of every document template's menu that has one.
void fw_window_manager_enable(FwMdiFrame& frame, unsigned command, const std::string& text);
// Shows the dialog modally over the frame.
void fw_window_manager_show(FwMdiFrame& frame);
