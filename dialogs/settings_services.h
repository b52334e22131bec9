// What the settings panels need from the program around them: the name of
// the application, the user's name, the printers, where a session is saved,
// whether the session is ending and what it does while a dialog runs. The session engine installs its own
// for its thread; until then the panels use the foundation's store and user
// name and list no printers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/config/config.h"

struct settings_services {
    // Put for "%s" in the panels' titles and labels.
    const char* appname;
    // The logged-on user's name as a heap text the caller frees, or null.
    char* (*user_name)();
    // The printers that can take terminal output.
    std::vector<std::string> (*printer_names)();
    // Null on success, else a heap error text the caller shows and frees.
    char* (*save_session)(const char* name, const session_config* config);
    // True once the session is ending (its view has gone): an open settings
    // dialog then closes as cancelled. Null: the session never ends under it.
    bool (*session_ending)();
    // The session's own work between two messages (what the network and the
    // session's other handles delivered), run by the settings dialog's loop
    // after each message it dispatches and at least every 100 ms. Null: none.
    void (*between_messages)();
};

// Installs the calling thread's services (null restores the defaults). The
// record must outlive its use on the thread.
void settings_services_install(const settings_services* services);
const settings_services& current_settings_services();
