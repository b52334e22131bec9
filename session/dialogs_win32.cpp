// The dialogs of the session thread: what the settings panels need from the
// session (its printers, whether it is ending), and the event log and the
// reconfiguration dialog behind the session's commands.
#include "dialogs/eventlog_win32.h"
#include "dialogs/settings_dialog_win32.h"
#include "dialogs/settings_services.h"
#include "foundation/config/settings.h"
#include "foundation/fatal.h"
#include "foundation/misc.h"
#include "foundation/platform_helpers.h"
#include "network/io_handle.h"
#include "network/net.h"
#include "session/commands_win32.h"
#include "session/dialogs_win32.h"
#include "session/engine_win32.h"
#include "session/modal_win32.h"
#include "session/printing.h"

namespace {

std::vector<std::string> printer_names()
{
    std::vector<std::string> names;
    int32_t count = 0;
    printer_list* list = printer_list_start(&count);
    for (int32_t i = 0; i < count; i++)
        if (const char* name = printer_list_name(list, i))
            names.emplace_back(name);
    printer_list_finish(list);
    return names;
}

// While the settings dialog runs its own loop, the session keeps reading
// what its socket and its other handles deliver, as its own loop would.
void between_dialog_messages()
{
    fatal_guard_boundary([] {
        int32_t count = 0;
        void** events = io_handle_pending_events(&count);
        void* signalled = nullptr;
        for (int32_t i = 0; i < count && !signalled; i++)
            if (WaitForSingleObject(static_cast<HANDLE>(events[i]), 0) == WAIT_OBJECT_0)
                signalled = events[i];
        checked_free(events);
        if (signalled)
            io_handle_on_event(signalled);
        if (session_connection().socket_event_pending)
            session_run_socket_event();
        net_report_pending_errors();
    });
}

const settings_services session_settings_services = {
    appname, user_name_get, printer_names, session_config_save, session_view_gone_check, between_dialog_messages,
};

bool reconfigure(HWND owner, session_config* config, int32_t settings_info)
{
    return run_reconfiguration_dialog(owner, config, settings_info) != 0;
}

const session_command_dialogs command_dialogs = {event_log_show, nullptr, reconfigure};

}  // namespace

void session_install_dialogs()
{
    settings_services_install(&session_settings_services);
    session_install_command_dialogs(&command_dialogs);
}

void session_close_dialogs()
{
    event_log_window_close();
    session_install_command_dialogs(nullptr);
    settings_services_install(nullptr);
}

bool session_dialog_message(MSG* msg)
{
    HWND log = event_log_window();
    return log && IsDialogMessageA(log, msg);
}
