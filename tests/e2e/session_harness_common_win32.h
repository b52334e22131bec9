// What the end-to-end harnesses share in playing the session document: the
// exchange block with its events, a view window, a session thread started
// on a command line, and the view's message loop.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "session/session_exchange_win32.h"

// Makes the exchange's events and a visible view window of `view_class`
// (registered by the caller) whose user data is `owner`, gives the exchange
// the view's size and `command_line`, and starts a session thread on it.
// The caller owns the window, the thread handle and the events.
void harness_start_session(SessionExchange& exchange, const char* view_class, void* owner,
                           const std::string& command_line, HWND* view, HANDLE* thread);

// Runs the view's message loop until `done` holds or the time is up,
// asking `done` again at least every `poll_ms`.
bool harness_pump_until(const std::function<bool()>& done, DWORD timeout_ms, DWORD poll_ms);

// On an unhandled exception, prints its code, its address and the stack
// (each frame as module+offset) to standard error before the process ends,
// so that a crash under Wine, whose debugger is off, says where it was.
void harness_install_crash_report();

// A failed scenario's windows are still up when it says so: when the script
// asks for it (TV_HARNESS_SHOT_DONE names a file), the harness waits, its
// windows kept drawn, until the script has taken its screenshot and made
// that file, for up to 30 s. A screenshot taken once the harness has ended
// shows an empty screen.
void harness_hold_for_screenshot();
