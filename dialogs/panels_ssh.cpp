// The panel "Connection/SSH" and its sub-panels.
#include "dialogs/list_editors.h"
#include "dialogs/settings_fields.h"
#include "dialogs/settings_panels.h"

namespace {

// Builds the main SSH panel in one of three forms: a notice alone when SSH-1 is in use, the
// settings that can still change when another session is running, or the full set before a
// session.
void build_ssh(dialog_layout* layout, const settings_tree_options& o)
{
    const char* path = "Connection/SSH";
    dialog_layout_add_title(layout, path, "Options controlling SSH connections");
    // This test comes first and ends the function, so no setting is offered for a running SSH-1
    // connection. The panel still needs to exist, because build_tunnels adds a sub-panel beneath
    // it in every case.
    if (o.ssh1_in_use) {
        control_group* g = dialog_layout_get_group(layout, path, "disclaimer", nullptr);
        add_static_text(g,
                        "Nothing on this panel may be reconfigured in mid-session; it is only here so that "
                        "sub-panels of it can exist without looking strange.",
                        nullptr);
        return;
    }
    // A remote command is sent when the session starts, so changing it later would have no effect;
    // the same holds for the shell and protocol version choices below.
    if (!o.midsession) {
        control_group* g = dialog_layout_get_group(layout, path, "data", "Data to send to the server");
        add_edit_box(g, "Remote command:", 'r', 100, "ssh.command:config-command", dlg_stdeditbox_handler,
                     CONFIG_TEXT(RemoteCommand));
    }

    control_group* g = dialog_layout_get_group(layout, path, "protocol", "Protocol options");
    if (!o.midsession)
        add_config_check(g, "Don't start a shell or command at all", 'n', "ssh.noshell:config-ssh-noshell",
                         CONFIG_FIELD(SshNoShell));
    // Not guarded by midsession: compression, like the cipher choices below, can be renegotiated
    // in SSH-2 by a new key exchange while the session runs.
    add_config_check(g, "Enable compression", 'e', "ssh.compress:config-ssh-comp", CONFIG_FIELD(Compression));
    // The values rise from 0 for "1 only" to 3 for "2 only", with the two middle ones stating a
    // preference that still admits the other version.
    if (!o.midsession)
        add_radio_group(g, "Preferred SSH protocol version:", NO_SHORTCUT, 4, "ssh.protocol:config-ssh-prot",
                        dlg_stdradiobutton_handler, CONFIG_FIELD(SshProt),
                        {{"1 only", 'l', 0}, {"1", '1', 1}, {"2", '2', 2}, {"2 only", 'y', 3}});

    g = dialog_layout_get_group(layout, path, "encryption", "Encryption options");
    // The order of the list is the setting itself: ciphers are ranked by dragging. A ranking does
    // not fit one plain field, hence a handler of its own and a zero context.
    dialog_control* ciphers = add_drag_list(g, "Encryption cipher selection policy:", 's',
                                            "ssh.ciphers:config-ssh-encryption", cipher_order_handler, 0);
    // Sets the visible height of the list, in the same way as the other list boxes of these
    // panels.
    ciphers->listbox.height = 6;
    add_config_check(g, "Enable legacy use of single-DES in SSH-2", 'i', "ssh.ciphers:config-ssh-encryption",
                     CONFIG_FIELD(SSH2DES));
}

// Two groups: the ranking of key exchange algorithms, and the limits after which keys are
// exchanged again. The panel is also offered during a session unless SSH-1 is in use, as repeated
// key exchange belongs to SSH-2.
void build_kex(dialog_layout* layout)
{
    const char* path = "Connection/SSH/Kex";
    dialog_layout_add_title(layout, path, "Options controlling SSH key exchange");
    control_group* g = dialog_layout_get_group(layout, path, "main", "Key exchange algorithm options");
    add_drag_list(g, "Algorithm selection policy:", 's', "ssh.kex.order:config-ssh-kex-order", kex_order_handler, 0);

    const char* help = "ssh.kex.repeat:config-ssh-kex-rekey";
    g = dialog_layout_get_group(layout, path, "repeat", "Options controlling key re-exchange");
    // The time limit is a plain number of minutes, so it is bound with CONFIG_INT; 60 means a new
    // exchange at least hourly and 0 removes the limit.
    add_edit_box(g, "Max minutes before rekey (0 for no limit)", 't', 20, help, dlg_stdeditbox_handler,
                 CONFIG_INT(RekeyTime));
    // Bound as text, unlike the minutes above, because the entry may carry a unit suffix: "1G"
    // could not be held in a number box.
    add_edit_box(g, "Max data before rekey (0 for no limit)", 'x', 20, help, dlg_stdeditbox_handler,
                 CONFIG_TEXT(RekeyBytes));
    add_static_text(g, "(Use 1M for 1 megabyte, 1G for 1 gigabyte etc)", help);
}

// Three groups in the order a login goes through them: whether to authenticate at all, which
// methods to try, and the parameters for those methods. All of it matters only before the
// connection is made.
void build_auth(dialog_layout* layout)
{
    const char* path = "Connection/SSH/Auth";
    dialog_layout_add_title(layout, path, "Options controlling SSH authentication");
    control_group* g = dialog_layout_get_group(layout, path, "main", nullptr);
    add_config_check(g, "Bypass authentication entirely (SSH-2 only)", 'b', "ssh.auth.bypass:config-ssh-noauth",
                     CONFIG_FIELD(SshNoAuth));
    add_config_check(g, "Display pre-authentication banner (SSH-2 only)", 'd', "ssh.auth.banner:config-ssh-banner",
                     CONFIG_FIELD(SshBanner));

    g = dialog_layout_get_group(layout, path, "methods", "Authentication methods");
    add_config_check(g, "Attempt authentication using Sorvane", 'p', "ssh.auth.sorvane:config-ssh-tryagent",
                     CONFIG_FIELD(TryAgent));
    add_config_check(g, "Attempt TIS or CryptoCard auth (SSH-1)", 'm', "ssh.auth.tis:config-ssh-tis",
                     CONFIG_FIELD(AuthTIS));
    add_config_check(g, "Attempt \"keyboard-interactive\" auth (SSH-2)", 'i', "ssh.auth.ki:config-ssh-ki",
                     CONFIG_FIELD(AuthKI));

    g = dialog_layout_get_group(layout, path, "params", "Authentication parameters");
    add_config_check(g, "Allow agent forwarding", 'f', "ssh.auth.agentfwd:config-ssh-agentfwd",
                     CONFIG_FIELD(AgentFwd));
    add_config_check(g, "Allow attempted changes of username in SSH-2", NO_SHORTCUT,
                     "ssh.auth.changeuser:config-ssh-changeuser", CONFIG_FIELD(ChangeUsername));
    // The filter consists of a description and a pattern, each ended by \0. The terminator that
    // C++ adds to the literal supplies the extra zero that closes the whole list, so the \0 after
    // the pattern must stay.
    add_file_selector(g, "Private key file for authentication:", 'k', "Kevra Private Key Files (*.zrx)\0*.zrx\0", 0,
                      "Select private key file", "ssh.auth.privkey:config-ssh-privkey", dlg_filename_config_handler,
                      CONFIG_FIELD(PublicKeyFile));
}

// A sub-panel of "Connection/SSH/Auth", so build_auth has to run as well for the path to have a
// parent. It covers whether GSSAPI is tried, whether credentials are passed on, and which library
// is used.
void build_gssapi(dialog_layout* layout)
{
    const char* path = "Connection/SSH/Auth/GSSAPI";
    const char* libraries_help = "ssh.auth.gssapi.libraries:config-ssh-auth-gssapi-libraries";
    dialog_layout_add_title(layout, path, "Options controlling GSSAPI authentication");
    control_group* g = dialog_layout_get_group(layout, path, "gssapi", nullptr);
    add_config_check(g, "Attempt GSSAPI authentication (SSH-2 only)", 't', "ssh.auth.gssapi:config-ssh-auth-gssapi",
                     CONFIG_FIELD(AuthGSSAPI));
    // Delegation hands the user's credentials to the server, which can then act for the user
    // elsewhere; it is therefore a separate choice from using GSSAPI to log in.
    add_config_check(g, "Allow GSSAPI credential delegation", 'l',
                     "ssh.auth.gssapi.delegation:config-ssh-auth-gssapi-delegation", CONFIG_FIELD(GssapiFwd));
    dialog_control* libraries = add_drag_list(g, "Preference order for GSSAPI libraries:", 'p', libraries_help,
                                              gss_library_order_handler, 0);
    libraries->listbox.height = 3;
    add_file_selector(g, "User-supplied GSSAPI library path:", 's', "Dynamic Library Files (*.dll)\0*.dll\0", 0,
                      "Select library file", libraries_help, dlg_filename_config_handler, CONFIG_FIELD(GSSCustom));
}

// Adds the terminal mode editor to the panel that build_tty has titled. The upper half lists the
// modes with a Remove button, the lower half composes a new entry. All active controls share
// ttymode_handler and the block tm as context.
void build_terminal_modes(dialog_layout* layout)
{
    const char* help = "ssh.ttymodes:config-ttymodes";
    control_group* g = dialog_layout_get_group(layout, "Connection/SSH/TTY", "ttymodes", "Terminal modes");
    auto* tm = dialog_layout_new_block<ttymode_block>(layout);
    control_context context = context_from_pointer(tm);
    add_columns_control(g, {75, 25});
    control_place(add_static_text(g, "Terminal modes to send:", help), 0, 1);
    tm->remove = add_push_button(g, "Remove", 'r', help, ttymode_handler, context);
    control_place(tm->remove, 1, 1);
    // Remove is created before the list so that it sits beside the heading. The tabdelay flag
    // takes it out of its natural place in the tab order, and add_tab_deferral puts it back after
    // the list.
    tm->remove->generic.tabdelay = 1;
    add_columns_control(g, {100});
    tm->list = add_list_box(g, nullptr, NO_SHORTCUT, help, ttymode_handler, context);
    tm->list->listbox.height = 4;
    // Several modes can be selected at once, so that Remove can act on more than one row.
    tm->list->listbox.multisel = 1;
    listbox_set_columns(tm->list, {40, 60});
    add_tab_deferral(g, tm->remove);

    // A new split for the lower half; the mode drop-down takes the left 75 percent and Add the
    // right 25.
    add_columns_control(g, {75, 25});
    tm->mode = add_drop_down_list(g, "Mode:", 'm', 67, help, ttymode_handler, context);
    control_place(tm->mode, 0, 1);
    tm->add = add_push_button(g, "Add", 'd', help, ttymode_handler, context);
    control_place(tm->add, 1, 1);
    tm->add->generic.tabdelay = 1;
    add_columns_control(g, {100});
    // Three columns for the value row: the caption in column 0, the Auto/This choice in column 1
    // and the edit box for an explicit value in column 2.
    add_columns_control(g, {25, 50, 25});
    control_place(add_static_text(g, "Value:", help), 0, 1);
    // Both buttons carry the value 0, so they are told apart by position and not by value. Their
    // order therefore matters to ttymode_handler.
    tm->value_kind = add_radio_group(g, nullptr, NO_SHORTCUT, 2, help, ttymode_handler, context,
                                     {{"Auto", NO_SHORTCUT, 0}, {"This:", NO_SHORTCUT, 0}});
    control_place(tm->value_kind, 1, 1);
    tm->value = add_edit_box(g, nullptr, NO_SHORTCUT, 100, help, ttymode_handler, context, 0);
    control_place(tm->value, 2, 1);
    // Add was marked with tabdelay above; placing it here lets the user tab through mode, kind and
    // value before reaching the button.
    add_tab_deferral(g, tm->add);
}

// Sets the title and the pseudo-terminal switch, then calls build_terminal_modes for the second
// group on the same path. The modes accompany a pseudo-terminal request, so they have no use when
// none is allocated.
void build_tty(dialog_layout* layout)
{
    dialog_layout_add_title(layout, "Connection/SSH/TTY", "Remote terminal settings");
    control_group* g = dialog_layout_get_group(layout, "Connection/SSH/TTY", "sshtty", nullptr);
    add_config_check(g, "Don't allocate a pseudo-terminal", 'p', "ssh.nopty:config-ssh-pty", CONFIG_FIELD(NoPTY));
    build_terminal_modes(layout);
}

// X11 settings are read when the session is set up, so this panel is built only before one. The
// display location is free text because it names a host and display together, such as
// "localhost:0".
void build_x11(dialog_layout* layout)
{
    const char* path = "Connection/SSH/X11";
    dialog_layout_add_title(layout, path, "Options controlling SSH X11 forwarding");
    control_group* g = dialog_layout_get_group(layout, path, "x11", "X11 forwarding");
    add_config_check(g, "Enable X11 forwarding", 'e', "ssh.tunnels.x11:config-ssh-x11", CONFIG_FIELD(X11Forward));
    add_edit_box(g, "X display location", 'x', 50, "ssh.tunnels.x11:config-ssh-x11", dlg_stdeditbox_handler,
                 CONFIG_TEXT(X11Display));
    // The stored values begin at 1, not 0: 1 for MIT-Magic-Cookie-1 and 2 for XDM-Authorization-1.
    add_radio_group(g, "Remote X11 authentication protocol", 'u', 2, "ssh.tunnels.x11auth:config-ssh-x11auth",
                    dlg_stdradiobutton_handler, CONFIG_FIELD(X11AuthType),
                    {{"MIT-Magic-Cookie-1", 0, 1}, {"XDM-Authorization-1", 0, 2}});
}

// The one sub-panel built in every state, as forwardings can be added or removed while a session
// runs. Two access switches are followed by a list editor whose controls share one block and
// forwarding_handler.
void build_tunnels(dialog_layout* layout)
{
    const char* path = "Connection/SSH/Tunnels";
    const char* local_help = "ssh.tunnels.portfwd.localhost:config-ssh-portfwd-localhost";
    const char* help = "ssh.tunnels.portfwd:config-ssh-portfwd";
    dialog_layout_add_title(layout, path, "Options controlling SSH port forwarding");
    control_group* g = dialog_layout_get_group(layout, path, "portfwd", "Port forwarding");
    add_config_check(g, "Local ports accept connections from other hosts", 't', local_help,
                     CONFIG_FIELD(LocalPortAcceptAll));
    add_config_check(g, "Remote ports do the same (SSH-2 only)", 'p', local_help, CONFIG_FIELD(RemotePortAcceptAll));

    auto* pf = dialog_layout_new_block<forwarding_block>(layout);
    control_context context = context_from_pointer(pf);
    // One split serves the whole editor: the heading covers columns 0 and 1, 75 percent in all,
    // and both buttons take column 2. The source box takes column 0 only.
    add_columns_control(g, {55, 20, 25});
    control_place(add_static_text(g, "Forwarded ports:", help), 0, 2);
    pf->remove = add_push_button(g, "Remove", 'r', help, forwarding_handler, context);
    control_place(pf->remove, 2, 1);
    pf->remove->generic.tabdelay = 1;
    pf->list = add_list_box(g, nullptr, NO_SHORTCUT, help, forwarding_handler, context);
    pf->list->listbox.height = 3;
    listbox_set_columns(pf->list, {20, 80});
    // Places Remove after the list in the tab order, although it was created earlier to sit beside
    // the heading. Each control flagged with tabdelay needs one such call.
    add_tab_deferral(g, pf->remove);
    add_static_text(g, "Add new forwarded port:", help);
    // Created before the source box so that the two share a row; its turn in the tab order comes
    // after the address family buttons.
    pf->add = add_push_button(g, "Add", 'd', help, forwarding_handler, context);
    control_place(pf->add, 2, 1);
    pf->add->generic.tabdelay = 1;
    pf->source = add_edit_box(g, "Source port", 's', 40, help, forwarding_handler, context, 0);
    control_place(pf->source, 0, 1);
    pf->destination = add_edit_box(g, "Destination", 'i', 67, help, forwarding_handler, context, 0);
    // All three directions carry 0, so the handler depends on their order: Local, Remote, Dynamic.
    // The address family group below has distinct values, the same 0, 1 and 2 as on the
    // "Connection" panel.
    pf->direction = add_radio_group(g, nullptr, NO_SHORTCUT, 3, help, forwarding_handler, context,
                                    {{"Local", 'l', 0}, {"Remote", 'm', 0}, {"Dynamic", 'y', 0}});
    pf->family = add_radio_group(g, nullptr, NO_SHORTCUT, 3,
                                 "ssh.tunnels.portfwd.ipversion:config-ssh-portfwd-address-family",
                                 forwarding_handler, context, {{"Auto", 'u', 0}, {"IPv4", '4', 1}, {"IPv6", '6', 2}});
    add_tab_deferral(g, pf->add);
    add_columns_control(g, {100});
}

// One row of the table in build_bugs. The strings are literals and need no freeing; field holds
// the context that tells the shared handler which setting the row edits.
struct bug_row {
    const char* label;
    char shortcut;
    control_context field;
    const char* help_topic;
};

// Builds one drop-down list per known server bug from a table. To add a bug, add a row with a
// shortcut not yet used on this panel; the loop needs no change.
void build_bugs(dialog_layout* layout)
{
    const char* path = "Connection/SSH/Bugs";
    dialog_layout_add_title(layout, path, "Workarounds for SSH server bugs");
    control_group* g = dialog_layout_get_group(layout, path, "main", "Detection of known bugs in SSH servers");
    const bug_row rows[] = {
        {"Chokes on SSH-1 ignore messages", 'i', CONFIG_FIELD(BugIgnore1), "ssh.bugs.ignore1:config-ssh-bug-ignore1"},
        {"Refuses all SSH-1 password camouflage", 's', CONFIG_FIELD(BugPlainPW1),
         "ssh.bugs.plainpw1:config-ssh-bug-plainpw1"},
        {"Chokes on SSH-1 RSA authentication", 'r', CONFIG_FIELD(BugRSA1), "ssh.bugs.rsa1:config-ssh-bug-rsa1"},
        {"Chokes on SSH-2 ignore messages", '2', CONFIG_FIELD(BugIgnore2), "ssh.bugs.ignore2:config-ssh-bug-ignore2"},
        {"Miscomputes SSH-2 HMAC keys", 'm', CONFIG_FIELD(BugHMAC2), "ssh.bugs.hmac2:config-ssh-bug-hmac2"},
        {"Miscomputes SSH-2 encryption keys", 'e', CONFIG_FIELD(BugDeriveKey2),
         "ssh.bugs.derivekey2:config-ssh-bug-derivekey2"},
        {"Requires padding on SSH-2 RSA signatures", 'p', CONFIG_FIELD(BugRSAPad2), "ssh.bugs.rsapad2:config-ssh-bug-sig"},
        {"Misuses the session ID in SSH-2 PK auth", 'n', CONFIG_FIELD(BugPKSessID2),
         "ssh.bugs.pksessid2:config-ssh-bug-pksessid2"},
        {"Handles SSH-2 key re-exchange badly", 'k', CONFIG_FIELD(BugRekey2), "ssh.bugs.rekey2:config-ssh-bug-rekey"},
        {"Ignores SSH-2 maximum packet size", 'x', CONFIG_FIELD(BugMaxPkt2), "ssh.bugs.maxpkt2:config-ssh-bug-maxpkt2"},
    };
    // Each list differs only in its row data. bug_mode_handler receives row.field as context, for
    // example the one for BugHMAC2, and so needs no block of its own. The table may go out of
    // scope afterwards, as the string literals it points to live on.
    for (const bug_row& row : rows)
        add_drop_down_list(g, row.label, row.shortcut, 20, row.help_topic, bug_mode_handler, row.field);
}

}  // namespace

// Chooses the sub-panels by session state. Before a session: all of them. During an SSH-2 session:
// the main panel, key exchange and tunnels. During an SSH-1 session: the notice and tunnels.
// build_ssh runs first, since the others lie beneath its path.
void build_ssh_panels(dialog_layout* layout, const settings_tree_options& o)
{
    build_ssh(layout, o);
    if (!o.ssh1_in_use)
        build_kex(layout);
    if (!o.midsession) {
        build_auth(layout);
        build_gssapi(layout);
        build_tty(layout);
        build_x11(layout);
    }
    build_tunnels(layout);
    if (!o.midsession)
        build_bugs(layout);
}
