// The session start-up: the main channel (a session, a direct-tcpip
// channel for "-nc", or none), X11 and agent forwarding, the pseudo-
// terminal with the configured modes, the environment, the shell or
// command; then the main loop, where user input becomes channel data.
#include "ssh/session_startup.h"

#include <cstdlib>
#include <cstring>

#include "foundation/fatal.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "foundation/tree234.h"
#include "network/agent.h"
#include "network/x11fwd.h"
#include "ssh/channels.h"
#include "ssh/connection.h"
#include "ssh/packet.h"
#include "ssh/port_forwarding.h"
#include "ssh/terminal_modes.h"
#include "ssh/userauth_state.h"
#include "terminal/ldisc.h"

namespace {

// Size handed to the writer that request_pty fills with encoded terminal modes. The two speed
// entries and the end byte it appends account for 11 bytes (5 + 5 + 1) on top of the configured
// modes.
constexpr size_t SSH2_MAX_MODES = 1024;

// Both channel types share the fields up to the maximum packet size; a direct-tcpip open then adds
// the destination host and port and the originator's address and port, in that order.
void send_main_channel_open(ssh_connection* ssh, channel_record* channel)
{
    packet_record* packet = ssh2_packet_start(SSH2_MSG_CHANNEL_OPEN);
    bool direct = ssh->config.NcHost[0] != '\0';
    packet->data.put_string(std::string_view(direct ? "direct-tcpip" : "session"));
    // The server quotes this number back in its answer, and open_main_channel compares it there.
    packet->data.put_u32(channel->local_id);
    packet->data.put_u32(static_cast<uint32_t>(channel->local_window));
    packet->data.put_u32(SSH2_OUR_MAX_PACKET);
    if (direct) {
        ssh_event_log_printf(ssh, "Opening direct-tcpip channel to %s:%d in place of session", ssh->config.NcHost,
                             ssh->config.NcPort);
        packet->data.put_string(std::string_view(ssh->config.NcHost));
        packet->data.put_u32(static_cast<uint32_t>(ssh->config.NcPort));
        // The protocol wants an originator address and port, but no accepted local connection
        // stands behind this channel, so zeros fill both places.
        packet->data.put_string(std::string_view("0.0.0.0"));
        packet->data.put_u32(0);
    }
    ssh2_send_packet(ssh, packet);
}

// Registers the channel as half open, sends the open and suspends until the answer is in
// st.in_packet. Any answer but a confirmation is fatal. The connection's main_channel is set at
// the end, so a non-null main_channel means the server has confirmed it and remote_id can be used.
phase open_main_channel(ssh_connection* ssh, auth_phase_state& st)
{
    bool direct = ssh->config.NcHost[0] != '\0';
    channel_record* channel = ssh2_channel_new(ssh);
    channel->half_open = 1;
    ssh2_channel_add(ssh, channel);
    send_main_channel_open(ssh, channel);
    co_await auth_wait_packet(st);
    if (st.in_packet->type != SSH2_MSG_CHANNEL_OPEN_CONFIRMATION)
        ssh_fatal("%s", direct ? "Server refused to open a direct-tcpip channel" : "Server refused to open a session");
    wire_reader r = st.in_packet->payload();
    // The recipient is our own number and the sender is the server's. The four fields are read in
    // wire order first, and the single failed() test below then covers a packet too short for
    // them.
    uint32_t recipient = r.get_u32();
    uint32_t sender = r.get_u32();
    uint32_t window = r.get_u32();
    uint32_t max_packet = r.get_u32();
    if (r.failed() || recipient != channel->local_id)
        ssh_fatal("Server's channel confirmation cited wrong channel");
    // With a maximum of 0 no data could ever be sent on the channel, so the connection is given up
    // here with a protocol error.
    if (max_packet == 0) {
        ssh_send_disconnect(ssh, nullptr, "Received a maximum packet size of 0 for a channel",
                            SSH2_DISCONNECT_PROTOCOL_ERROR, 0);
        ssh_stop_phase();
    }
    // Later messages on this channel must carry the server's number, not ours; ssh2_send_eof is
    // one example.
    channel->remote_id = sender;
    channel->half_open = 0;
    channel->kind = CHAN_MAIN_SESSION;
    channel->remote_window = window;
    channel->remote_max_packet = max_packet;
    ssh->main_channel = channel;
    ssh->main_channel_is_direct_tcpip = direct ? 1 : 0;
    frontend_specials_menu_rebuild();
    ssh_event_log(ssh, direct ? "Opened direct-tcpip channel" : "Opened channel for session");
    co_return 0;
}

// The reply to one of the start-up's own channel requests: 1 success,
// 0 failure; anything else is fatal with the text (and the type).
phase channel_reply(auth_phase_state& st, const char* unexpected, int32_t* succeeded)
{
    // Success and failure messages name the channel but not the request they answer, so replies
    // are matched by order alone. Callers therefore wait for each reply before making another
    // request, except for the environment, which sends a batch and then collects exactly as many
    // replies.
    co_await auth_wait_packet(st);
    int32_t type = st.in_packet->type;
    if (type != SSH2_MSG_CHANNEL_SUCCESS && type != SSH2_MSG_CHANNEL_FAILURE)
        ssh_fatal(unexpected, type);
    *succeeded = type == SSH2_MSG_CHANNEL_SUCCESS;
    co_return 0;
}

// Does nothing when ssh_x11_display_for offers no display. A refusal is merely logged and the
// start-up goes on; x11_forwarding_on is set after the server agrees.
phase request_x11(ssh_connection* ssh, auth_phase_state& st)
{
    ssh_x11_display display{};
    if (!ssh_x11_display_for(ssh, &display))
        co_return 0;
    ssh_event_log(ssh, "Requesting X11 forwarding");
    packet_record* packet = ssh2_channel_request_start(ssh->main_channel, "x11-req", true);
    // False means the forwarding is not limited to a single X11 connection.
    packet->data.put_bool(false);
    packet->data.put_string(std::string_view(display.auth_protocol));
    // The authentication data is a credential, so it is written between the two marking calls.
    // Keep new fields that are not secret outside them.
    packet_mark_password(ssh, packet);
    packet->data.put_string(std::string_view(display.auth_data_hex));
    packet_end_marking(ssh, packet);
    packet->data.put_u32(static_cast<uint32_t>(display.screen));
    ssh2_send_packet(ssh, packet);
    int32_t ok = 0;
    co_await channel_reply(st, "Unexpected response to X11 forwarding request: packet type %d", &ok);
    if (ok) {
        ssh_event_log(ssh, "X11 forwarding enabled");
        ssh->x11_forwarding_on = 1;
    } else {
        ssh_event_log(ssh, "X11 forwarding refused");
    }
    co_return 0;
}

// Sends no request unless forwarding is configured and an agent is running at this moment. As with
// X11, a refusal does not stop the start-up.
phase request_agent_forwarding(ssh_connection* ssh, auth_phase_state& st)
{
    if (!ssh->config.AgentFwd || !agent_running())
        co_return 0;
    ssh_event_log(ssh, "Requesting OpenSSH-style agent forwarding");
    ssh2_send_packet(ssh, ssh2_channel_request_start(ssh->main_channel, SSH2_AGENT_FORWARD_REQUEST, true));
    int32_t ok = 0;
    co_await channel_reply(st, "Unexpected response to agent forwarding request: packet type %d", &ok);
    if (ok) {
        ssh_event_log(ssh, "Agent forwarding enabled");
        ssh->agent_forwarding_on = 1;
    } else {
        ssh_event_log(ssh, "Agent forwarding refused");
    }
    co_return 0;
}

}  // namespace

// Reads "output,input". "9600,19200" gives 9600 and 19200; "9600" alone leaves the input speed at
// 38400; "x,1200" leaves the output speed at 38400 and sets the input speed to 1200.
void ssh_read_terminal_speeds(ssh_connection* ssh)
{
    ssh->output_speed = 38400;
    ssh->input_speed = 38400;
    const char* text = ssh->config.TerminalSpeed;
    char* end = nullptr;
    long output = std::strtol(text, &end, 10);
    // When no digits were read, strtol leaves end at the start of the text. That case, zero,
    // negative numbers and values beyond int32_t keep the default.
    if (end != text && output > 0 && output <= INT32_MAX)
        ssh->output_speed = static_cast<int32_t>(output);
    const char* comma = std::strchr(text, ',');
    if (comma) {
        long input = std::strtol(comma + 1, &end, 10);
        if (end != comma + 1 && input > 0 && input <= INT32_MAX)
            ssh->input_speed = static_cast<int32_t>(input);
    }
}

namespace {

// A refused pty is not fatal: the session continues without one, with echo and line editing done
// locally.
phase request_pty(ssh_connection* ssh, auth_phase_state& st)
{
    // Has to come before the modes are built, since the speeds are part of them.
    ssh_read_terminal_speeds(ssh);
    wire_writer modes(SSH2_MAX_MODES);
    ssh_walk_terminal_modes(ssh, ssh->config.TerminalModes, ssh2_encode_terminal_mode, &modes);
    // Each mode is an opcode byte and a 32-bit value, and opcode 0 ends the list. An input speed
    // of 38400 becomes 128, 0, 0, 150, 0. Further modes must go in before the final 0.
    modes.put_u8(128);
    modes.put_u32(static_cast<uint32_t>(ssh->input_speed));
    modes.put_u8(129);
    modes.put_u32(static_cast<uint32_t>(ssh->output_speed));
    modes.put_u8(0);
    packet_record* packet = ssh2_channel_request_start(ssh->main_channel, "pty-req", true);
    packet->data.put_string(std::string_view(ssh->config.TerminalType));
    packet->data.put_u32(static_cast<uint32_t>(ssh->term_width));
    packet->data.put_u32(static_cast<uint32_t>(ssh->term_height));
    // Width and height in pixels; zero tells the server to go by the character columns and rows
    // above.
    packet->data.put_u32(0);
    packet->data.put_u32(0);
    packet->data.put_string(modes.bytes());
    ssh2_send_packet(ssh, packet);
    // The state moves on once the request carrying the terminal size is sent, without waiting for
    // the reply.
    ssh->state = CONN_STATE_INTERMEDIATE;
    int32_t ok = 0;
    co_await channel_reply(st, "Unexpected response to pty request: packet type %d", &ok);
    if (ok) {
        ssh_event_log_printf(ssh, "Allocated pty (ospeed %dbps, ispeed %dbps)", ssh->output_speed, ssh->input_speed);
    } else {
        ssh_session_output_text(ssh, "Server refused to allocate pty\r\n");
        // No remote terminal will echo or edit the typed text, so both fall to our side.
        ssh->echoing = 1;
        ssh->editing = 1;
    }
    co_return 0;
}

// The setting is a run of NUL-terminated entries closed by an empty one, each "name<tab>value".
// For "LANG<tab>C" the tab is at offset 4, giving the name "LANG" and the value "C"; an entry
// without a tab is sent as a name with an empty value.
void send_environment(ssh_connection* ssh, auth_phase_state& st)
{
    st.env_count = 0;
    for (const char* entry = ssh->config.Environment; *entry; entry += std::strlen(entry) + 1) {
        const char* tab = std::strchr(entry, '\t');
        std::string_view name = tab ? std::string_view(entry, static_cast<size_t>(tab - entry)) : entry;
        std::string_view value = tab ? std::string_view(tab + 1) : std::string_view();
        packet_record* packet = ssh2_channel_request_start(ssh->main_channel, "env", true);
        packet->data.put_string(name);
        packet->data.put_string(value);
        ssh2_send_packet(ssh, packet);
        st.env_count++;
    }
}

// All requests go out before the first reply is read, which saves a round trip per variable.
// Refusals are reported in the log and to the user but do not end the session.
phase request_environment(ssh_connection* ssh, auth_phase_state& st)
{
    if (!ssh->config.Environment[0])
        co_return 0;
    send_environment(ssh, st);
    ssh_event_log_printf(ssh, "Sent %d environment variables", st.env_count);
    st.env_accepted = 0;
    // Every request asked for a reply, so exactly env_count replies must be taken here. One left
    // over would be mistaken by start_command for the answer to its own request.
    for (st.env_pending = st.env_count; st.env_pending > 0; st.env_pending--) {
        int32_t ok = 0;
        co_await channel_reply(st, "Unexpected response to environment request: packet type %d", &ok);
        st.env_accepted += ok;
    }
    // At least one variable was sent, so zero accepted means that all were refused. With 3 sent
    // and 2 accepted, the middle branch logs 1 refused.
    if (st.env_accepted == st.env_count) {
        ssh_event_log(ssh, "All environment variables successfully set");
    } else if (st.env_accepted > 0) {
        ssh_event_log_printf(ssh, "%d environment variables refused", st.env_count - st.env_accepted);
        ssh_session_output_text(ssh, "Server refused to set all environment variables\r\n");
    } else {
        ssh_event_log(ssh, "All environment variables refused");
        ssh_session_output_text(ssh, "Server refused to set environment variables\r\n");
    }
    co_return 0;
}

// Must follow the pty and environment requests, which shape the process started here. Unlike
// those, a refusal is fatal, as the session would have nothing to run.
phase start_command(ssh_connection* ssh, auth_phase_state& st)
{
    // A non-null RemoteCommandText takes precedence even when it is empty, and an empty command
    // asks for the login shell.
    const char* command = ssh->config.RemoteCommandText ? ssh->config.RemoteCommandText : ssh->config.RemoteCommand;
    packet_record* packet;
    if (command[0]) {
        packet = ssh2_channel_request_start(ssh->main_channel, "exec", true);
        packet->data.put_string(std::string_view(command));
    } else {
        packet = ssh2_channel_request_start(ssh->main_channel, "shell", true);
    }
    ssh2_send_packet(ssh, packet);
    int32_t ok = 0;
    co_await channel_reply(st, "Unexpected response to shell/command request: packet type %d", &ok);
    if (!ok)
        ssh_fatal("Server refused to start a shell/command");
    ssh_event_log(ssh, "Started a shell/command");
    co_return 0;
}

// Carries out what was put off during the start-up, a size change or an end of file, and opens the
// main channel to user input.
void enter_session(ssh_connection* ssh)
{
    ssh->state = CONN_STATE_SESSION;
    if (ssh->size_needed) {
        ssh->size_needed = 0;
        ssh2_send_window_change(ssh);
    }
    if (ssh->eof_needed) {
        ssh->eof_needed = 0;
        ssh2_send_eof(ssh);
    }
    // Left until now because the start-up reads the replies to its own requests through
    // channel_reply.
    ssh2_install_request_reply_handlers(ssh);
    if (ssh->ldisc)
        line_discipline_send(ssh->ldisc, nullptr, 0, 0);
    // The main loop discards user input while send_ok is 0; without a main channel it stays unset
    // here.
    if (ssh->main_channel)
        ssh->send_ok = 1;
}

void flush_every_channel(ssh_connection* ssh)
{
    for (int i = 0; ssh->channels && i < count234(ssh->channels); i++)
        ssh2_channel_flush(ssh, static_cast<channel_record*>(item234(ssh->channels, i)));
}

}  // namespace

// Asks for no reply, so it cannot disturb the order in which other replies are matched. A
// direct-tcpip channel or a session without a pty has no terminal to resize, and nothing is sent.
void ssh2_send_window_change(ssh_connection* ssh)
{
    if (!ssh->main_channel || ssh->main_channel_is_direct_tcpip || ssh->config.NoPTY)
        return;
    packet_record* packet = ssh2_channel_request_start(ssh->main_channel, "window-change", false);
    packet->data.put_u32(static_cast<uint32_t>(ssh->term_width));
    packet->data.put_u32(static_cast<uint32_t>(ssh->term_height));
    packet->data.put_u32(0);
    packet->data.put_u32(0);
    ssh2_send_packet(ssh, packet);
}

// End of file closes our direction alone; the channel stays open and the server may go on sending.
void ssh2_send_eof(ssh_connection* ssh)
{
    if (ssh->main_channel) {
        packet_record* packet = ssh2_packet_start(SSH2_MSG_CHANNEL_EOF);
        packet->data.put_u32(ssh->main_channel->remote_id);
        ssh2_send_packet(ssh, packet);
        ssh->send_ok = 0;
    }
    ssh_event_log(ssh, "Sent EOF message");
}

void ssh2_send_break(ssh_connection* ssh)
{
    if (!ssh->main_channel)
        return;
    packet_record* packet = ssh2_channel_request_start(ssh->main_channel, "break", false);
    // The break length in milliseconds; 0 leaves the duration to the server's default.
    packet->data.put_u32(0);
    ssh2_send_packet(ssh, packet);
}

// The name goes on the wire without its "SIG" prefix: pass "INT", which is logged as SIGINT.
void ssh2_send_signal(ssh_connection* ssh, const char* name)
{
    if (!ssh->main_channel)
        return;
    packet_record* packet = ssh2_channel_request_start(ssh->main_channel, "signal", false);
    packet->data.put_string(std::string_view(name));
    ssh2_send_packet(ssh, packet);
    ssh_event_log_printf(ssh, "Sent signal SIG%s", name);
}

// Runs the requests one after another, each awaited before the next, and then stays in the input
// loop, which has no exit of its own. With SshNoShell there is no main channel and the forwardings
// are all that is set up.
phase ssh2_session_startup(ssh_connection* ssh, auth_phase_state& st)
{
    ssh2_install_early_connection_handlers(ssh);
    if (!ssh->config.SshNoShell)
        co_await open_main_channel(ssh, st);
    // Comes after open_main_channel, which waits for the server's answer to the open itself.
    ssh2_install_channel_handlers(ssh);
    // False both without a main channel and with a direct-tcpip one, which carries raw data and
    // takes none of the session requests.
    bool session = ssh->main_channel && !ssh->main_channel_is_direct_tcpip;
    if (session)
        co_await request_x11(ssh, st);
    // Not tied to a session, so forwardings also work with no shell or with a direct-tcpip main
    // channel.
    ssh_setup_forwards(ssh, &ssh->config);
    if (session)
        co_await request_agent_forwarding(ssh, st);
    if (session && !ssh->config.NoPTY) {
        co_await request_pty(ssh, st);
    } else {
        ssh->echoing = 1;
        ssh->editing = 1;
    }
    if (session) {
        co_await request_environment(ssh, st);
        co_await start_command(ssh, st);
    }
    enter_session(ssh);

    for (;;) {
        co_await phase_wait_input{};
        // By now the start-up expects no packet of its own, so one that still reaches this loop is
        // fatal.
        if (st.in_packet)
            ssh_fatal("Strange packet received: type %d", st.in_packet->type);
        // Input that arrives with no main channel, or while sending is off, is dropped rather than
        // queued.
        if (!st.in_input || !ssh->main_channel || !ssh->send_ok || !st.in_data)
            continue;
        // Input is first queued on the channel, and the flush then sends what it can; the sweep
        // also gives the other channels a chance to send.
        ssh2_channel_buffer(ssh->main_channel, st.in_data, st.in_length);
        flush_every_channel(ssh);
    }
}

// Leaves out untouched when it returns false. The strings handed out are pointers into the
// connection's x11_display, so they must not be used after that is freed.
bool ssh_x11_display_for(ssh_connection* ssh, ssh_x11_display* out)
{
    if (!ssh->config.X11Forward)
        return false;
    // Set up on first use and then reused, so later callers get the same authentication data that
    // was offered to the server. A failed setup leaves the pointer null and is tried again on the
    // next call.
    if (!ssh->x11_display)
        ssh->x11_display = x11_display_setup(ssh->config.X11Display, ssh->config.X11AuthType, &ssh->config);
    x11_display_info* display = ssh->x11_display;
    if (!display)
        return false;
    *out = {display->screen_number, display->remoteauthprotoname, display->remoteauthdatastring};
    return true;
}
