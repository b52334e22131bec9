/*
 * Gathers the session's state into one options record and passes it to the panel builders in a
 * fixed order, with the SSH panels last and conditional.
 */
#include "dialogs/settings_tree.h"

#include "dialogs/settings_panels.h"
#include "dialogs/settings_services.h"
#include "foundation/backend.h"

// Only the first "%s" is replaced; a format without one comes back unchanged.
std::string with_appname(const settings_tree_options& options, const char* format)
{
    std::string text = format;
    size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, options.appname);
    return text;
}

void build_settings_tree(dialog_layout* layout, int32_t midsession, int32_t protocol, int32_t protocol_info)
{
    settings_tree_options options{};
    options.midsession = midsession != 0;
    options.protocol = protocol;
    options.ssh_available = find_backend_by_protocol(PROTOCOL_SSH) != nullptr;
    options.ssh1_in_use = options.midsession && protocol_info == 1;
    options.appname = current_settings_services().appname;
    options.saver = dialog_layout_new_block<session_saver_block>(layout);

    build_action_area(layout, options);
    build_session_panels(layout, options);
    build_terminal_panels(layout, options);
    build_window_panels(layout, options);
    build_connection_panels(layout, options);
    // A running session gets these panels only if it speaks SSH; before connecting, a built-in SSH
    // back end is enough.
    if (options.ssh_available && (!options.midsession || protocol == PROTOCOL_SSH))
        build_ssh_panels(layout, options);
}
