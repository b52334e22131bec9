// The panels "Connection", "Connection/Data", "Connection/Proxy",
// "Connection/Telnet" and "Connection/Rlogin".
#include "dialogs/list_editors.h"
#include "dialogs/settings_fields.h"
#include "dialogs/settings_panels.h"
#include "dialogs/settings_services.h"
#include "foundation/misc.h"

namespace {

// Fills the "Connection" panel in two stages. The keepalive group comes first because it is the
// one part that stays adjustable while a session runs. The TCP, address family and logical host
// name groups follow only when the dialog is opened before a session.
void build_connection(dialog_layout* layout, const settings_tree_options& o)
{
    dialog_layout_add_title(layout, "Connection", "Options controlling the connection");
    control_group* g =
        dialog_layout_get_group(layout, "Connection", "keepalive", "Sending of null packets to keep session active");
    // Zero is a valid entry and turns keepalives off. CONFIG_INT binds the box to a number, where
    // CONFIG_TEXT further down binds one to a string; both go through the same standard handler.
    add_edit_box(g, "Seconds between keepalives (0 to turn off)", 'k', 20, "connection.keepalive:config-keepalive",
                 dlg_stdeditbox_handler, CONFIG_INT(PingInterval));
    // The groups below describe how a connection gets opened, so a running session stops here.
    // Anything added after this return will not appear in mid-session.
    if (o.midsession)
        return;

    g = dialog_layout_get_group(layout, "Connection", "tcp", "Low-level TCP connection options");
    // Ticking the box sets the TCP_NODELAY option, which is what turns Nagle's algorithm off, so
    // label and field agree and no inversion is needed.
    add_config_check(g, "Disable Nagle's algorithm (TCP_NODELAY option)", 'n', "connection.nodelay:config-nodelay",
                     CONFIG_FIELD(TCPNoDelay));
    // These probes come from the TCP stack itself and are separate from the null packets in the
    // keepalive group above; either can be used without the other.
    add_config_check(g, "Enable TCP keepalives (SO_KEEPALIVE option)", 'p',
                     "connection.tcpkeepalive:config-tcp-keepalives", CONFIG_FIELD(TCPKeepalives));

    g = dialog_layout_get_group(layout, "Connection", "ipversion", "Internet protocol version");
    // The third item of each button is the value that stands for it in AddressFamily: 0 for Auto,
    // 1 for IPv4, 2 for IPv6. Changing these numbers would change the meaning of settings already
    // stored.
    add_radio_group(g, nullptr, NO_SHORTCUT, 3, "connection.ipversion:config-address-family",
                    dlg_stdradiobutton_handler, CONFIG_FIELD(AddressFamily),
                    {{"Auto", 'u', 0}, {"IPv4", '4', 1}, {"IPv6", '6', 2}});

    g = dialog_layout_get_group(layout, "Connection", "identity", "Logical name of remote host");
    add_edit_box(g,
                 o.ssh_available ? "Logical name of remote host (e.g. for SSH key lookup):"
                                 : "Logical name of remote host:",
                 'm', 100, "connection.loghost:config-loghost", dlg_stdeditbox_handler, CONFIG_TEXT(LogHost));
}

// Builds the list editor for environment variables. Its five controls share one
// environment_handler, and each gets the same block as context, so an event on one control, such
// as Add, can reach the others, such as the two edit boxes and the list.
void build_environment(dialog_layout* layout)
{
    const char* help = "telnet.environ:config-environ";
    control_group* g = dialog_layout_get_group(layout, "Connection/Data", "env", "Environment variables");
    // The block is obtained from the layout and not freed here. The controls keep its address as
    // their context, so it must live as long as they do.
    auto* env = dialog_layout_new_block<environment_block>(layout);
    control_context context = context_from_pointer(env);
    // Columns of 80 and 20 percent: the edit boxes go in column 0 and the buttons in column 1. The
    // arguments of control_place are the first column and the number of columns covered.
    add_columns_control(g, {80, 20});
    env->variable = add_edit_box(g, "Variable", 'v', 60, help, environment_handler, context, 0);
    control_place(env->variable, 0, 1);
    env->value = add_edit_box(g, "Value", 'l', 60, help, environment_handler, context, 0);
    control_place(env->value, 0, 1);
    env->add = add_push_button(g, "Add", 'd', help, environment_handler, context);
    control_place(env->add, 1, 1);
    env->remove = add_push_button(g, "Remove", 'r', help, environment_handler, context);
    control_place(env->remove, 1, 1);
    // Back to a single full-width column, so that the list below spans the whole group and is not
    // squeezed into the 80/20 split.
    add_columns_control(g, {100});
    env->list = add_list_box(g, nullptr, NO_SHORTCUT, help, environment_handler, context);
    env->list->listbox.height = 3;
    // Names get 30 percent of the list's width and values the remaining 70.
    listbox_set_columns(env->list, {30, 70});
}

// Builds the login and terminal details, then has build_environment add a third group to the same
// panel path. The title is set here, once, for all three groups.
void build_data(dialog_layout* layout, const settings_tree_options& o)
{
    dialog_layout_add_title(layout, "Connection/Data", "Data to send to the server");
    control_group* g = dialog_layout_get_group(layout, "Connection/Data", "login", "Login details");
    // The returned string belongs to this function, which must release it with checked_free. A
    // null result is allowed for and gives the label "Use system username ()".
    char* user = current_settings_services().user_name();
    std::string system_user = std::string("Use system username (") + (user ? user : "") + ")";
    // Freed only after the name has been copied into system_user; the label below uses that copy
    // and not the freed buffer.
    checked_free(user);
    add_radio_group(g, "When username is not specified:", 'n', 4,
                    "connection.usernamefromenv:config-username-from-env", dlg_stdradiobutton_handler,
                    CONFIG_FIELD(UserNameFromEnvironment), {{"Prompt", 0, 0}, {system_user.c_str(), 0, 1}});

    g = dialog_layout_get_group(layout, "Connection/Data", "term", "Terminal details");
    add_edit_box(g, "Terminal-type string", 't', 50, "connection.termtype:config-termtype", dlg_stdeditbox_handler,
                 CONFIG_TEXT(TerminalType));
    add_edit_box(g, "Terminal speeds", 's', 50, "connection.termspeed:config-termspeed", dlg_stdeditbox_handler,
                 CONFIG_TEXT(TerminalSpeed));
    build_environment(layout);
}

// Puts all proxy settings into one untitled group. The fields are shown whatever proxy type is
// selected, so the Telnet command box, for instance, is also there for SOCKS.
void build_proxy(dialog_layout* layout)
{
    dialog_layout_add_title(layout, "Connection/Proxy", "Options controlling proxy usage");
    control_group* g = dialog_layout_get_group(layout, "Connection/Proxy", "basics", nullptr);
    add_radio_group(g, "Proxy type:", 't', 3, "proxy.type:config-proxy-type", dlg_stdradiobutton_handler,
                    CONFIG_FIELD(ProxyMethod),
                    {{"None", 0, PROXY_NONE},
                     {"SOCKS 4", 0, PROXY_SOCKS4},
                     {"SOCKS 5", 0, PROXY_SOCKS5},
                     {"HTTP", 0, PROXY_HTTP},
                     {"Telnet", 0, PROXY_TELNET}});
    // Host name and port share a row split 80/20; the single column set afterwards returns the
    // rest of the group to full width.
    add_columns_control(g, {80, 20});
    dialog_control* c = add_edit_box(g, "Proxy hostname", 'y', 100, "proxy.main:config-proxy",
                                     dlg_stdeditbox_handler, CONFIG_TEXT(ProxyHost));
    control_place(c, 0, 1);
    c = add_edit_box(g, "Port", 'p', 100, "proxy.main:config-proxy", dlg_stdeditbox_handler, CONFIG_INT(ProxyPort));
    control_place(c, 1, 1);
    add_columns_control(g, {100});
    add_edit_box(g, "Exclude Hosts/IPs", 'e', 100, "proxy.exclude:config-proxy-exclude", dlg_stdeditbox_handler,
                 CONFIG_TEXT(ProxyExcludeList));
    add_config_check(g, "Consider proxying local host connections", 'x', "proxy.exclude:config-proxy-exclude",
                     CONFIG_FIELD(ProxyLocalhost));
    // Three-state setting. Each button carries its own constant, so the order on screen, No, Auto,
    // Yes, does not depend on the numeric values of FORCE_OFF, AUTO and FORCE_ON.
    add_radio_group(g, "Do DNS name lookup at proxy end:", 'd', 3, "proxy.dns:config-proxy-dns",
                    dlg_stdradiobutton_handler, CONFIG_FIELD(ProxyDNS),
                    {{"No", 0, FORCE_OFF}, {"Auto", 0, AUTO}, {"Yes", 0, FORCE_ON}});
    add_edit_box(g, "Username", 'u', 60, "proxy.auth:config-proxy-auth", dlg_stdeditbox_handler,
                 CONFIG_TEXT(ProxyUsername));
    c = add_edit_box(g, "Password", 'w', 60, "proxy.auth:config-proxy-auth", dlg_stdeditbox_handler,
                     CONFIG_TEXT(ProxyPassword));
    // Marks the edit box as a password field. The flag is set on the control after creation, since
    // add_edit_box is given no argument for it.
    c->editbox.password = 1;
    add_edit_box(g, "Telnet command", 'm', 100, "proxy.command:config-proxy-command", dlg_stdeditbox_handler,
                 CONFIG_TEXT(ProxyTelnetCommand));
}

// Before a session the panel has four settings. In mid-session the two that affect option
// negotiation are left out and the two keyboard settings remain, as those concern keys still to be
// pressed.
void build_telnet(dialog_layout* layout, const settings_tree_options& o)
{
    dialog_layout_add_title(layout, "Connection/Telnet", "Options controlling Telnet connections");
    control_group* g = dialog_layout_get_group(layout, "Connection/Telnet", "protocol", "Telnet protocol adjustments");
    if (!o.midsession) {
        add_radio_group(g, "Handling of OLD_ENVIRON ambiguity:", NO_SHORTCUT, 2, "telnet.oldenviron:config-oldenviron",
                        dlg_stdradiobutton_handler, CONFIG_FIELD(RFCEnviron),
                        {{"BSD (commonplace)", 'b', 0}, {"RFC 1408 (unusual)", 'f', 1}});
        // The field records passive mode, so Passive is 1 and Active is 0 although Passive is
        // listed first.
        add_radio_group(g, "Telnet negotiation mode:", 't', 2, "telnet.passive:config-ptelnet",
                        dlg_stdradiobutton_handler, CONFIG_FIELD(PassiveTelnet),
                        {{"Passive", 0, 1}, {"Active", 0, 0}});
    }
    add_config_check(g, "Keyboard sends Telnet special commands", 'k', "telnet.specialkeys:config-telnetkey",
                     CONFIG_FIELD(TelnetKey));
    add_config_check(g, "Return key sends Telnet New Line instead of ^M", 'm', "telnet.newline:config-telnetnl",
                     CONFIG_FIELD(TelnetRet));
}

// A single setting: the user name on the local side, which the Rlogin protocol sends to the server
// when the connection starts.
void build_rlogin(dialog_layout* layout)
{
    dialog_layout_add_title(layout, "Connection/Rlogin", "Options controlling Rlogin connections");
    control_group* g = dialog_layout_get_group(layout, "Connection/Rlogin", "data", "Data to send to the server");
    add_edit_box(g, "Local username:", 'l', 50, "rlogin.localuser:config-rlogin-localuser", dlg_stdeditbox_handler,
                 CONFIG_TEXT(LocalUserName));
}

}  // namespace

// Chooses the panels by session state. Before a session all five are built, whatever the protocol;
// during one, "Connection" remains in its short form, joined by "Connection/Telnet" if the running
// protocol is Telnet.
void build_connection_panels(dialog_layout* layout, const settings_tree_options& o)
{
    build_connection(layout, o);
    if (!o.midsession) {
        build_data(layout, o);
        build_proxy(layout);
    }
    // With midsession set and PROTOCOL_TELNET running, this condition holds and build_telnet gives
    // its reduced form; with another protocol running the panel is absent.
    if (!o.midsession || o.protocol == PROTOCOL_TELNET)
        build_telnet(layout, o);
    if (!o.midsession)
        build_rlogin(layout);
}
