// The seam between the shell and the session engine: the body of a session
// thread (session/engine_win32.cpp; the document's tests supply their own).
#pragma once

#include <windows.h>

#include "session/session_exchange.h"

void session_engine_run(const char* command_line, HINSTANCE instance, HWND view, SessionExchange* exchange);
