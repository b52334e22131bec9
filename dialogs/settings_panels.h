// The settings tree builder's parts, one per group of panels, in the order
// build_settings_tree calls them.
#pragma once

#include <cstdint>
#include <string>

#include "dialogs/dialog_model.h"
#include "dialogs/settings_handlers.h"
#include "dialogs/std_handlers.h"

struct settings_tree_options {
    bool midsession;
    int32_t protocol;
    bool ssh_available;  // a back end for SSH is built in
    bool ssh1_in_use;    // during a session that speaks SSH-1
    const char* appname;
    session_saver_block* saver;  // shared by the action area and the Session panel
};

// "%s" of a title or label filled with the application name.
std::string with_appname(const settings_tree_options& options, const char* format);

void build_action_area(dialog_layout* layout, const settings_tree_options& options);
void build_session_panels(dialog_layout* layout, const settings_tree_options& options);
void build_terminal_panels(dialog_layout* layout, const settings_tree_options& options);
void build_window_panels(dialog_layout* layout, const settings_tree_options& options);
void build_connection_panels(dialog_layout* layout, const settings_tree_options& options);
void build_ssh_panels(dialog_layout* layout, const settings_tree_options& options);

// A check box on a configuration flag.
inline dialog_control* add_config_check(control_group* group, const char* label, char shortcut,
                                        const char* help_topic, control_context field)
{
    return add_check_box(group, label, shortcut, help_topic, dlg_checkbox_config_handler, field);
}
