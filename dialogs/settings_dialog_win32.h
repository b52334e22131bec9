// The settings dialog: a category tree on the left and the selected panel
// on the right, with the action area under every panel. It runs on the
// session thread with a message loop of its own that keeps the thread's
// other windows (the session window) served, and edits the configuration
// it is given directly.
#pragma once

#include <windows.h>

#include <cstdint>

#include "foundation/config/config.h"

// Before connecting: 1 when a handler ended the dialog with a non-zero
// result (OK, Save As), else 0 (Cancel, closing the window, the session
// ending meanwhile).
int32_t run_settings_dialog(session_config* config);

// During a session; protocol_info is the running back end's settings_info.
// The window is not used: the dialog has no owner. When it returns 0 the
// configuration is byte for byte what it was before the call.
int32_t run_reconfiguration_dialog(HWND window, session_config* config, int32_t protocol_info);

// Restores a maximised window to its normal placement. A call made while
// another of the same thread runs does nothing.
void unmaximise_window(HWND window);
