// The session thread's dialogs: the settings services and the command
// dialogs (the event log, the reconfiguration dialog), installed at the
// thread's start and closed at its end.
#pragma once

#include <windows.h>

void session_install_dialogs();
void session_close_dialogs();
// Gives a message to the open event-log window; true when that took it.
bool session_dialog_message(MSG* msg);
