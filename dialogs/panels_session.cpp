// The action area and the panels "Session" and "Session/Logging".
#include "dialogs/settings_fields.h"
#include "dialogs/settings_panels.h"

namespace {

// Builds the host, port and protocol controls. The two boxes have handlers of their own with a
// zero context, while the protocol buttons get the block as context, which lets their handler
// reach both boxes when the protocol changes.
void build_destination(dialog_layout* layout, const settings_tree_options& o)
{
    control_group* g = dialog_layout_get_group(layout, "Session", "hostport", "Destination");
    auto* hp = dialog_layout_new_block<host_port_block>(layout);
    // The boxes both go into the 75 percent column, so the port sits below the host name, and the
    // right-hand quarter stays free.
    add_columns_control(g, {75, 25});
    hp->host = add_edit_box(g, "Hostname/IP address", 'n', 50, "session.hostname:config-hostname",
                            host_box_handler, 0, 0);
    control_place(hp->host, 0, 1);
    hp->port = add_edit_box(g, "Port", 'p', 50, "session.hostname:config-hostname", port_box_handler, 0, 0);
    control_place(hp->port, 0, 1);
    add_columns_control(g, {100});
    // The number of buttons per row follows the number of choices: four with SSH available, three
    // without, which keeps them all on one line.
    add_radio_group(g, "Type:", NO_SHORTCUT, o.ssh_available ? 4 : 3, "session.hostname:config-hostname",
                    protocol_buttons_handler, context_from_pointer(hp),
                    {{"Raw", 'w', PROTOCOL_RAW},
                     {"Telnet", 't', PROTOCOL_TELNET},
                     {"Rlogin", 'i', PROTOCOL_RLOGIN},
                     {o.ssh_available ? "SSH" : nullptr, 's', PROTOCOL_SSH}});
}

// Adds the user name, password and session name boxes and the Save As button. Only the user name
// is bound directly to a configuration field; the other controls are recorded in the shared saver
// block and handled by session_saver_handler.
void build_saved_sessions(dialog_layout* layout, const settings_tree_options& o)
{
    control_group* g = dialog_layout_get_group(layout, "Session", "savedsessions",
                                               o.midsession ? "Save the current session settings" : "Session");
    // The block comes from the caller through the options and is not allocated here.
    // build_action_area stores the OK and Cancel buttons in the same block, so one handler serves
    // both sets of controls.
    session_saver_block* saver = o.saver;
    add_columns_control(g, {75, 25});
    dialog_control* user = add_edit_box(g, "Username:", 'u', 50, "connection.username:config-username",
                                        dlg_stdeditbox_handler, CONFIG_TEXT(UserName));
    control_place(user, 0, 1);
    saver->password = add_edit_box(g, "Password:", 'l', 50, "session.hostname:config-hostname",
                                   session_saver_handler, context_from_pointer(saver), 0);
    control_place(saver->password, 0, 1);
    // The password box goes to session_saver_handler and not to a CONFIG_TEXT field as the user
    // name does; this flag marks it as a password entry.
    saver->password->editbox.password = 1;
    saver->session_name = add_edit_box(g, "Session name:", 'e', 100, "session.saved:config-saving",
                                       session_saver_handler, context_from_pointer(saver), 0);
    control_place(saver->session_name, 0, 1);
    // The 75/25 split is closed with a full-width column before a new 50/50 split is opened. Save
    // As then takes the right half, and the last call restores full width for whatever is added
    // next.
    add_columns_control(g, {100});
    add_columns_control(g, {50, 50});
    saver->save_as = add_push_button(g, "Save As", 'v', "session.saved:config-saving", session_saver_handler,
                                     context_from_pointer(saver));
    control_place(saver->save_as, 1, 1);
    add_columns_control(g, {100});
}

// Builds the logging panel in two groups. The main one is always present; the second, about what
// to leave out of SSH packet logs, exists only when SSH logging makes sense.
void build_logging(dialog_layout* layout, const settings_tree_options& o)
{
    // Before a session the user may still pick SSH, so its availability decides. During one the
    // protocol is fixed: a Telnet session gives false even where SSH is available.
    bool ssh_logging = o.midsession ? o.protocol == PROTOCOL_SSH : o.ssh_available;
    dialog_layout_add_title(layout, "Session/Logging", "Options controlling session logging");
    control_group* g = dialog_layout_get_group(layout, "Session/Logging", "main", nullptr);
    // The log type has its own handler and a zero context, unlike the plain radio groups below.
    // The SSH entries stand after the three general ones, and the first of them has a null label
    // when ssh_logging is false.
    add_radio_group(g, "Session logging:", NO_SHORTCUT, 2, "logging.main:config-logging", logging_type_handler, 0,
                    {{"None", 't', LOGTYPE_NONE},
                     {"Printable output", 'p', LOGTYPE_ASCII},
                     {"All session output", 'l', LOGTYPE_DEBUG},
                     {ssh_logging ? "SSH packets" : nullptr, 's', LOGTYPE_PACKETS},
                     {"SSH packets and raw data", 'r', LOGTYPE_SSHRAW}});
    // No file filter is passed, since a log may have any extension. The name may hold the & codes
    // listed in the text below, for example a date and a host name, which keeps logs of different
    // sessions apart.
    add_file_selector(g, "Log file name:", 'f', nullptr, 1, "Select session log file name",
                      "logging.filename:config-logfilename", dlg_filename_config_handler, CONFIG_FIELD(LogFileName));
    add_static_text(g, "(Log file name can contain &Y, &M, &D for date, &T for time, and &H for host name)",
                    "logging.filename:config-logfilename");
    // Decides the fate of an existing log: overwrite, append or ask. One button per row, because
    // the labels are long.
    add_radio_group(g, "What to do if the log file already exists:", 'e', 1, "logging.exists:config-logfileexists",
                    dlg_stdradiobutton_handler, CONFIG_FIELD(LogFileClash),
                    {{"Always overwrite it", 0, LGXF_OVR},
                     {"Always append to the end of it", 0, LGXF_APN},
                     {"Ask the user every time", 0, LGXF_ASK}});
    add_check_box(g, "Flush log file frequently", 'u', "logging.flush:config-logflush", dlg_checkbox_config_handler,
                  CONFIG_FIELD(LogFlush));
    // The options below apply to packet logs alone, so without SSH logging the panel ends with the
    // flush setting.
    if (!ssh_logging)
        return;
    g = dialog_layout_get_group(layout, "Session/Logging", "ssh", "Options specific to SSH packet logging");
    add_check_box(g, "Omit known password fields", 'k', "logging.ssh.omitpassword:config-logssh",
                  dlg_checkbox_config_handler, CONFIG_FIELD(SSHLogOmitPasswords));
    add_check_box(g, "Omit session data", 'd', "logging.ssh.omitdata:config-logssh", dlg_checkbox_config_handler,
                  CONFIG_FIELD(SSHLogOmitData));
}

}  // namespace

// Adds the buttons of the action area, in a group outside the named panels. It writes ok and
// cancel into the saver block, whose other controls build_saved_sessions fills in, so o.saver must
// point to a valid block before either function runs.
void build_action_area(dialog_layout* layout, const settings_tree_options& o)
{
    control_group* g = dialog_layout_get_group(layout, "", "", "");
    session_saver_block* saver = o.saver;
    // Five equal columns, with the buttons in columns 3 and 4, counted from 0. This pushes them to
    // the right and leaves the first 60 percent empty.
    add_columns_control(g, {20, 20, 20, 20, 20});
    // In mid-session the button applies changes to a running session, so both the caption and its
    // shortcut differ: "Apply" with a, otherwise "OK" with o. Panels should avoid these letters
    // and the c of Cancel.
    saver->ok = add_push_button(g, o.midsession ? "Apply" : "OK", o.midsession ? 'a' : 'o', nullptr,
                                session_saver_handler, context_from_pointer(saver));
    control_place(saver->ok, 3, 1);
    saver->ok->button.is_default = 1;
    saver->cancel = add_push_button(g, "Cancel", 'c', nullptr, session_saver_handler, context_from_pointer(saver));
    control_place(saver->cancel, 4, 1);
    saver->cancel->button.is_cancel = 1;
}

// The title is set before the groups, because build_destination and build_saved_sessions both add
// to the "Session" panel without setting one; build_logging sets the title of its own sub-panel.
void build_session_panels(dialog_layout* layout, const settings_tree_options& o)
{
    dialog_layout_add_title(layout, "Session", "Connection Settings");
    build_destination(layout, o);
    build_saved_sessions(layout, o);
    build_logging(layout, o);
}
