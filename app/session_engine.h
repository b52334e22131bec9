// The seam between the shell and the session engine: the body of a session
// thread. Until the engine is linked in, the shell's stand-in session
// (standin_session_win32.cpp) provides it.
#pragma once

#include <windows.h>

#include "app/session_exchange.h"

void session_engine_run(const char* command_line, HINSTANCE instance, HWND view, SessionExchange* exchange);
