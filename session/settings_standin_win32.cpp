// The settings dialog's place before the dialog itself is built: a session
// that was given nothing to connect to cannot be completed by the user yet,
// so it ends with a box that says why.
#include <string>

#include "session/engine_win32.h"
#include "session/modal_win32.h"

bool run_settings_dialog()
{
    session_message_box(nullptr,
                        "There is nothing to connect to: the session names no host (or serial line).\n"
                        "Give a host name in New Connection, or open a saved session that has one.",
                        std::string(appname) + " Error", MB_OK | MB_ICONERROR);
    return false;
}
