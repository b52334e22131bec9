/*
 * Runs an SSH-1 session from the end of the login on. A coroutine asks for agent forwarding, X11,
 * a pseudo-terminal and compression in turn, waiting for the answer to each before the next, with
 * the port forwards set up in between, and then starts the shell or command. ssh1_connection hands
 * it one packet at a time through ssh->ssh1_connection_packet and sends user input itself, without
 * the coroutine. Session output, the exit status and channel messages go to handlers in
 * ssh->packet_dispatch, which tie the server's channel numbers to local sockets through channel
 * records.
 */
#include "ssh/ssh1_connection.h"

#include <string>

#include "crypto/deflate.h"
#include "crypto/inflate.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "network/agent.h"
#include "network/portfwd.h"
#include "network/x11fwd.h"
#include "ssh/channels.h"
#include "ssh/connection.h"
#include "ssh/port_forwarding.h"
#include "ssh/session_startup.h"
#include "ssh/ssh1_packet.h"
#include "ssh/ssh1_packet_reader.h"
#include "ssh/terminal_modes.h"
#include "terminal/ldisc.h"

namespace {

// ---- Handlers --------------------------------------------------------------------------

void on_output_data(ssh_connection* ssh, packet_record* packet)
{
    wire_reader r = packet->payload();
    wire_bytes data = r.get_string(SSH1_MAX_PACKET_LENGTH);
    if (r.failed())
        ssh_fatal("Incoming terminal data packet was badly formed");
    int32_t backlog = frontend_host_output(packet->type == SSH1_SMSG_STDERR_DATA ? 1 : 0,
                                           reinterpret_cast<const char*>(data.data()),
                                           static_cast<int32_t>(data.size()));
    // The flag lets one throttle request stand while the backlog stays high; without it each
    // further output packet would ask again.
    if (backlog > SSH_MAX_BACKLOG && !ssh->v1_stdout_throttling) {
        ssh->v1_stdout_throttling = 1;
        ssh_adjust_throttle(ssh, 1);
    }
}

void on_exit_status(ssh_connection* ssh, packet_record* packet)
{
    wire_reader r = packet->payload();
    uint32_t status = r.get_u32();
    if (r.failed())
        ssh_fatal("Incoming exit status packet was badly formed");
    // The unsigned word is kept as a signed number, so 0xFFFFFFFF is stored and logged as -1.
    ssh->exit_code = static_cast<int32_t>(status);
    ssh_event_log_printf(ssh, "Server sent command exit status %d", ssh->exit_code);
    // The confirmation has to go out first, because the disconnect below ends the connection.
    ssh1_send_packet(ssh, SSH1_CMSG_EXIT_CONFIRMATION);
    // Ends the connection here, so that text a middle box appends after the
    // session is not read as a packet.
    ssh_send_disconnect(ssh, nullptr, nullptr, 0, 1);
}

// ---- Channels ------------------------------------------------------------------------------

void refuse_open(ssh_connection* ssh, uint32_t remote)
{
    // Only the server's own channel number is needed, so callers can refuse before a channel
    // record exists or after they have deleted it.
    ssh1_send_packet(ssh, SSH1_MSG_CHANNEL_OPEN_FAILURE, {ssh1_arg::uint32(remote)});
}

// Finishes a channel the server opened. The record is added before the confirmation tells the
// server our local number, so that data sent to that number finds it. A caller with a local socket
// stores it in the record before this call.
void confirm_open(ssh_connection* ssh, channel_record* channel, uint32_t remote, int32_t kind)
{
    channel->remote_id = remote;
    channel->kind = kind;
    ssh2_channel_add(ssh, channel);
    ssh1_send_packet(ssh, SSH1_MSG_CHANNEL_OPEN_CONFIRMATION,
                     {ssh1_arg::uint32(remote), ssh1_arg::uint32(channel->local_id)});
}

void on_agent_open(ssh_connection* ssh, packet_record* packet)
{
    wire_reader r = packet->payload();
    uint32_t remote = r.get_u32();
    // request_agent_forwarding stores the server's reply in this flag, so an agent channel is
    // served only once forwarding has been granted.
    if (!ssh->agent_forwarding_on) {
        refuse_open(ssh, remote);
        return;
    }
    // An agent channel gets no socket; on_channel_data passes its bytes to ssh_gather_agent_data.
    confirm_open(ssh, ssh2_channel_new(ssh), remote, CHAN_AGENT);
}

// The server's X client connects to the local display through the X11
// proxy. We announce no host-in-open flag, so the open names no originator.
void on_x11_open(ssh_connection* ssh, packet_record* packet)
{
    wire_reader r = packet->payload();
    uint32_t remote = r.get_u32();
    ssh_event_log(ssh, "Received X11 connect request");
    if (!ssh->x11_forwarding_on || !ssh->x11_display || r.failed()) {
        refuse_open(ssh, remote);
        ssh_event_log(ssh, "Rejected X11 connect request");
        return;
    }
    channel_record* channel = ssh2_channel_new(ssh);
    net_socket* socket = nullptr;
    if (const char* error = x11_connection_new(&socket, ssh->x11_display, channel, nullptr, -1, &ssh->config)) {
        ssh_event_log_printf(ssh, "Opening X11 forward connection failed: %s", error);
        // confirm_open has not added the record yet, so a plain delete is enough and
        // ssh_channel_remove is not called.
        delete channel;
        refuse_open(ssh, remote);
        return;
    }
    ssh_event_log(ssh, "Opening X11 forward connection succeeded");
    channel->socket = socket;
    confirm_open(ssh, channel, remote, CHAN_X11);
    ssh_event_log(ssh, "Opened X11 forward channel");
}

// The server connects a remote forward: only destinations we asked for
// are served.
void on_port_open(ssh_connection* ssh, packet_record* packet)
{
    wire_reader r = packet->payload();
    uint32_t remote = r.get_u32();
    // The name is cut to 255 bytes and cleaned first, since the same text is used for the lookup
    // and for the event log.
    std::string host = ssh_safe_text(r.get_text(SSH1_MAX_MESSAGE_TEXT).substr(0, 255));
    uint32_t port = r.get_u32();
    // A packet that ended early gives no forward and so takes the same refusal as an unknown
    // destination.
    remote_forward* rf = r.ok() ? ssh_find_remote_forward_to(ssh, host.c_str(), port) : nullptr;
    if (!rf) {
        ssh_event_log_printf(ssh, "Rejected remote port open request for %s:%d", host.c_str(),
                             static_cast<int32_t>(port));
        refuse_open(ssh, remote);
        return;
    }
    ssh_event_log_printf(ssh, "Received remote port open request for %s:%d", host.c_str(), static_cast<int32_t>(port));
    channel_record* channel = ssh2_channel_new(ssh);
    net_socket* socket = nullptr;
    // The connection goes to the destination held in our own forward record. Its address family
    // comes from the configured entry, or is 0 when the forward has none.
    const char* error = fwd_open_outgoing(&socket, rf->dest_host, static_cast<int32_t>(rf->dest_port), channel,
                                          &ssh->config, rf->configured ? rf->configured->address_family : 0);
    if (error) {
        ssh_event_log_printf(ssh, "Port open failed: %s", error);
        delete channel;
        refuse_open(ssh, remote);
        return;
    }
    channel->socket = socket;
    confirm_open(ssh, channel, remote, CHAN_SOCKET);
    ssh_event_log(ssh, "Forwarded port opened successfully");
}

// Throttles the whole connection while a local sink lags behind; released
// when the sink drains.
void note_channel_backlog(ssh_connection* ssh, channel_record* channel, int32_t backlog)
{
    // The flag belongs to the channel, so each channel asks for the throttle once until its flag
    // is cleared, however many data packets follow.
    if (backlog > SSH_MAX_BACKLOG && !channel->throttling_connection) {
        channel->throttling_connection = 1;
        ssh_adjust_throttle(ssh, 1);
    }
}

void on_channel_data(ssh_connection* ssh, packet_record* packet)
{
    wire_reader r = packet->payload();
    channel_record* channel = ssh_channel_find(ssh, r.get_u32());
    wire_bytes data = r.get_string(SSH1_MAX_PACKET_LENGTH);
    if (!channel || r.failed())
        return;
    // close_local_connection clears the socket, so data that still arrives for a closed X11 or
    // port channel matches no branch and is dropped.
    if (channel->kind == CHAN_AGENT) {
        ssh_gather_agent_data(channel, data);
    } else if (channel->kind == CHAN_X11 && channel->socket) {
        int32_t backlog = x11_client_data(static_cast<net_socket*>(channel->socket), data.data(),
                                          static_cast<int32_t>(data.size()));
        note_channel_backlog(ssh, channel, backlog);
    } else if (channel->kind == CHAN_SOCKET && channel->socket) {
        int32_t backlog = fwd_write(static_cast<net_socket*>(channel->socket), data.data(),
                                    static_cast<int32_t>(data.size()));
        note_channel_backlog(ssh, channel, backlog);
    }
}

// The server's answer to a connection accepted on one of our local
// forwards.
void on_open_confirmation(ssh_connection* ssh, packet_record* packet)
{
    wire_reader r = packet->payload();
    channel_record* channel = ssh_channel_find(ssh, r.get_u32());
    uint32_t remote = r.get_u32();
    // Only a channel still waiting for its answer takes a confirmation. A second one is ignored,
    // so remote_id cannot change under a running channel.
    if (!channel || r.failed() || !channel->half_open)
        return;
    channel->remote_id = remote;
    channel->half_open = 0;
    if (channel->kind == CHAN_SOCKET_UNCONFIRMED) {
        channel->kind = CHAN_SOCKET;
        channel->throttling_connection = 0;
        if (channel->socket)
            fwd_channel_confirmed(static_cast<net_socket*>(channel->socket));
    }
    // A state other than zero means that a close was noted while the open was unanswered. The
    // message needs the server's channel number, which is known only now.
    if (channel->close_state)
        ssh1_send_packet(ssh, SSH1_MSG_CHANNEL_CLOSE, {ssh1_arg::uint32(remote)});
}

// Undoes a local forward the server would not open: the accepted socket is closed and the record
// removed. The kind check leaves confirmed channels and those the server opened untouched.
void on_open_failure(ssh_connection* ssh, packet_record* packet)
{
    wire_reader r = packet->payload();
    channel_record* channel = ssh_channel_find(ssh, r.get_u32());
    if (!channel || r.failed() || channel->kind != CHAN_SOCKET_UNCONFIRMED)
        return;
    ssh_event_log(ssh, "Forwarded connection refused by server");
    if (channel->socket)
        fwd_close(static_cast<net_socket*>(channel->socket));
    channel->socket = nullptr;
    ssh_channel_remove(ssh, channel);
}

// The first close message of either side ends the local connection.
void close_local_connection(ssh_connection* ssh, channel_record* channel)
{
    auto* socket = static_cast<net_socket*>(channel->socket);
    // Cleared before the close, so that the record never points at a closed socket and a second
    // call returns at once.
    channel->socket = nullptr;
    if (!socket)
        return;
    if (channel->kind == CHAN_X11) {
        ssh_event_log(ssh, "Forwarded X11 connection terminated");
        x11_connection_close(socket);
    } else if (channel->kind == CHAN_SOCKET) {
        ssh_event_log(ssh, "Forwarded port closed");
        fwd_close(socket);
    }
}

// The close handshake: CLOSE and CLOSE_CONFIRMATION each way, one bit each;
// every message received is answered with the same one unless we sent it
// already, and the channel goes when all four bits are set.
void on_channel_close(ssh_connection* ssh, packet_record* packet)
{
    wire_reader r = packet->payload();
    uint32_t local = r.get_u32();
    channel_record* channel = r.ok() ? ssh_channel_find(ssh, local) : nullptr;
    bool confirmation = packet->type == SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION;
    if (!channel || channel->half_open)
        ssh_fatal("Received CHANNEL_CLOSE%s for %s channel %d\n", confirmation ? "_CONFIRMATION" : "",
                  channel ? "half-open" : "nonexistent", static_cast<int32_t>(local));
    // The bit for a message we sent, and two places higher the bit for the same message received.
    // When the server closes first, its CLOSE finds state 0, ends the local connection, sets the
    // received bit, and is answered, which sets the sent bit. Its CLOSE_CONFIRMATION then does the
    // same with the other pair, all four are set and the record goes.
    int32_t bit = confirmation ? SSH1_CLOSE_CONFIRMATION_SENT : SSH1_CLOSE_SENT;
    if (!channel->close_state)
        close_local_connection(ssh, channel);
    channel->close_state |= bit << 2;
    if (!(channel->close_state & bit)) {
        ssh1_send_packet(ssh, packet->type, {ssh1_arg::uint32(channel->remote_id)});
        channel->close_state |= bit;
    }
    if (channel->close_state == SSH1_CLOSE_DONE)
        ssh_channel_remove(ssh, channel);
}

// SSH1_MSG_PORT_OPEN is left out here; connection_phase adds its handler after the port forwards
// are set up.
void install_handlers(ssh_connection* ssh)
{
    ssh->packet_dispatch[SSH1_SMSG_STDOUT_DATA] = on_output_data;
    ssh->packet_dispatch[SSH1_SMSG_STDERR_DATA] = on_output_data;
    ssh->packet_dispatch[SSH1_SMSG_EXIT_STATUS] = on_exit_status;
    ssh->packet_dispatch[SSH1_MSG_CHANNEL_OPEN_CONFIRMATION] = on_open_confirmation;
    ssh->packet_dispatch[SSH1_MSG_CHANNEL_OPEN_FAILURE] = on_open_failure;
    ssh->packet_dispatch[SSH1_MSG_CHANNEL_DATA] = on_channel_data;
    ssh->packet_dispatch[SSH1_MSG_CHANNEL_CLOSE] = on_channel_close;
    ssh->packet_dispatch[SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION] = on_channel_close;
    ssh->packet_dispatch[SSH1_SMSG_X11_OPEN] = on_x11_open;
    ssh->packet_dispatch[SSH1_SMSG_AGENT_OPEN] = on_agent_open;
}

// ---- The phase -----------------------------------------------------------------------------

// The reply to a request: SUCCESS 1, FAILURE 0, anything else ends the
// connection.
phase wait_reply(ssh_connection* ssh, int32_t* answer)
{
    // Waits at least once even if a packet is present. The answer to the previous request is still
    // in ssh1_connection_packet when the next request is made in the same resume, and a plain
    // while loop would take it as the answer to this one too.
    do
        co_await phase_wait_input{};
    while (!ssh->ssh1_connection_packet);
    int32_t type = ssh->ssh1_connection_packet->type;
    if (type != SSH1_SMSG_SUCCESS && type != SSH1_SMSG_FAILURE)
        ssh_fatal("Protocol confusion");
    *answer = type == SSH1_SMSG_SUCCESS;
    co_return 0;
}

// The reply to a forwarding request, kept in `on` and logged.
phase wait_forwarding_reply(ssh_connection* ssh, int32_t* on, const char* what)
{
    co_await wait_reply(ssh, on);
    ssh_event_log_printf(ssh, "%s forwarding %s", what, *on ? "enabled" : "refused");
    co_return 0;
}

phase request_agent_forwarding(ssh_connection* ssh)
{
    // Without a running local agent there would be nothing to serve the channels, so the server is
    // not asked.
    if (!ssh->config.AgentFwd || !agent_running())
        co_return 0;
    ssh_event_log(ssh, "Requesting agent forwarding");
    ssh1_send_packet(ssh, SSH1_CMSG_AGENT_REQUEST_FORWARDING);
    co_await wait_forwarding_reply(ssh, &ssh->agent_forwarding_on, "Agent");
    co_return 0;
}

phase request_x11(ssh_connection* ssh)
{
    ssh_x11_display display{};
    if (!ssh_x11_display_for(ssh, &display))
        co_return 0;
    ssh_event_log(ssh, "Requesting X11 forwarding");
    packet_record* packet = ssh1_packet_start(SSH1_CMSG_X11_REQUEST_FORWARDING);
    packet->data.put_string(std::string_view(display.auth_protocol));
    // The marks enclose the authentication data alone; the protocol name before it and the screen
    // number after it stay outside.
    packet_mark_password(ssh, packet);
    packet->data.put_string(std::string_view(display.auth_data_hex));
    packet_end_marking(ssh, packet);
    // read_public_keys sets our protocol flags to 1 and announces them in the session key packet.
    // 1 & 1 is not zero, so the screen number is appended, as a server told of the flag expects.
    if (ssh->v1_local_protoflags & SSH1_PROTOFLAG_SCREEN_NUMBER)
        packet->data.put_u32(static_cast<uint32_t>(display.screen));
    ssh1_send_built_packet(ssh, packet);
    co_await wait_forwarding_reply(ssh, &ssh->x11_forwarding_on, "X11");
    co_return 0;
}

phase request_pty(ssh_connection* ssh)
{
    if (ssh->config.NoPTY) {
        // With no remote terminal to echo or edit the line, both are done locally. The same
        // applies below when the server refuses the terminal, which does not end the session.
        ssh->echoing = ssh->editing = 1;
        co_return 0;
    }
    ssh_read_terminal_speeds(ssh);
    packet_record* packet = ssh1_packet_start(SSH1_CMSG_REQUEST_PTY);
    packet->data.put_string(std::string_view(ssh->config.TerminalType));
    packet->data.put_u32(static_cast<uint32_t>(ssh->term_height));
    packet->data.put_u32(static_cast<uint32_t>(ssh->term_width));
    // The size goes as rows, then columns, then two pixel sizes, which are left at 0.
    packet->data.put_u32(0);
    packet->data.put_u32(0);
    ssh_walk_terminal_modes(ssh, ssh->config.TerminalModes, ssh1_encode_terminal_mode, &packet->data);
    // After the encoded modes, 192 introduces the input speed and 193 the output speed, each as a
    // 32-bit word, and a 0 byte ends the list.
    packet->data.put_u8(192);
    packet->data.put_u32(static_cast<uint32_t>(ssh->input_speed));
    packet->data.put_u8(193);
    packet->data.put_u32(static_cast<uint32_t>(ssh->output_speed));
    packet->data.put_u8(0);
    ssh1_send_built_packet(ssh, packet);
    // ssh1_connection still drops user input in this state, as it sends input only in
    // CONN_STATE_SESSION.
    ssh->state = CONN_STATE_INTERMEDIATE;
    int32_t accepted = 0;
    co_await wait_reply(ssh, &accepted);
    if (accepted) {
        ssh_event_log_printf(ssh, "Allocated pty (ospeed %dbps, ispeed %dbps)", ssh->output_speed,
                             ssh->input_speed);
    } else {
        ssh_session_output_text(ssh, "Server refused to allocate pty\r\n");
        ssh->echoing = ssh->editing = 1;
    }
    co_return 0;
}

phase request_compression(ssh_connection* ssh)
{
    if (!ssh->config.Compression)
        co_return 0;
    ssh1_send_packet(ssh, SSH1_CMSG_REQUEST_COMPRESSION, {ssh1_arg::uint32(SSH1_COMPRESSION_LEVEL)});
    int32_t accepted = 0;
    co_await wait_reply(ssh, &accepted);
    if (!accepted) {
        ssh_session_output_text(ssh, "Server refused to compress\r\n");
        co_return 0;
    }
    ssh_event_log(ssh, "Started compression");
    // Built only after SUCCESS, which itself came uncompressed. The flag v1_compressing is set
    // last, when both directions have their context, and the next packet is the first one
    // affected.
    ssh->cs_comp_ctx = zlib_compressor_new();
    ssh_event_log(ssh, "Initialised zlib (RFC1950) compression");
    ssh->sc_comp_ctx = zlib_decompressor_new();
    // A small packet can inflate to a very large one, so the output of one packet is capped.
    zlib_decompressor_set_limit(ssh->sc_comp_ctx, SSH1_MAX_INFLATED_PACKET);
    ssh_event_log(ssh, "Initialised zlib (RFC1950) decompression");
    ssh->v1_compressing = 1;
    co_return 0;
}

void start_command(ssh_connection* ssh)
{
    // RemoteCommandText wins whenever it is set, even if it is empty; an empty command asks for
    // the login shell.
    const char* command = ssh->config.RemoteCommandText ? ssh->config.RemoteCommandText : ssh->config.RemoteCommand;
    if (*command)
        ssh1_send_packet(ssh, SSH1_CMSG_EXEC_CMD, {ssh1_arg::string(std::string_view(command))});
    else
        ssh1_send_packet(ssh, SSH1_CMSG_EXEC_SHELL);
    ssh_event_log(ssh, "Started session");
    ssh->state = CONN_STATE_SESSION;
    // A resize or end of input noted before the session began is sent now, after the request for
    // the shell or command. Both functions clear their own flag.
    if (ssh->size_needed)
        ssh1_send_window_size(ssh);
    if (ssh->eof_needed)
        ssh1_send_eof(ssh);
    if (ssh->ldisc)
        line_discipline_send(ssh->ldisc, nullptr, 0, 0);
    ssh->send_ok = 1;
}

// SUCCESS and FAILURE do not say which request they answer, so each awaited step has to get its
// reply before the next request goes out. The phase never finishes by itself; the last loop keeps
// it waiting for stray packets.
phase connection_phase(ssh_connection* ssh)
{
    co_await request_agent_forwarding(ssh);
    co_await request_x11(ssh);
    ssh_setup_forwards(ssh, &ssh->config);
    // SSH-1 takes requests for remote forwards only before the shell or command starts, so the
    // stage for them ends here.
    ssh->v1_remote_forwards_closed = true;
    ssh->packet_dispatch[SSH1_MSG_PORT_OPEN] = on_port_open;
    co_await request_pty(ssh);
    co_await request_compression(ssh);
    start_command(ssh);
    for (;;) {
        co_await phase_wait_input{};
        packet_record* packet = ssh->ssh1_connection_packet;
        // A late SUCCESS or FAILURE is ignored; another type that reaches the phase instead of a
        // handler is fatal.
        if (packet && packet->type != SSH1_SMSG_SUCCESS && packet->type != SSH1_SMSG_FAILURE)
            ssh_fatal("Strange packet received: type %d", packet->type);
    }
}

}  // namespace

// The first call only starts the phase. After that a call with a packet resumes it, and a call
// without one carries user input, which goes straight to the server.
void ssh1_connection(ssh_connection* ssh, const unsigned char* text, int32_t length, packet_record* packet)
{
    if (ssh->state == CONN_STATE_CLOSED)
        return;
    if (!ssh->ssh1_connection_phase.valid()) {
        // The packet that ended the login starts the phase; it is no reply
        // to anything the phase asks.
        install_handlers(ssh);
        ssh->ssh1_connection_phase = connection_phase(ssh);
        ssh->ssh1_connection_phase.resume();
        return;
    }
    if (ssh->ssh1_connection_phase.done())
        return;
    if (!packet) {
        // User input: only once the session has started.
        if (ssh->state != CONN_STATE_SESSION || !text || length <= 0)
            return;
        // For 1200 bytes the pieces are 512, 512 and 176.
        for (int32_t at = 0; at < length; at += SSH1_STDIN_PIECE) {
            int32_t piece = length - at < SSH1_STDIN_PIECE ? length - at : SSH1_STDIN_PIECE;
            ssh1_send_packet(ssh, SSH1_CMSG_STDIN_DATA,
                             {ssh1_arg::session_data(), ssh1_arg::string(wire_bytes(text + at, static_cast<size_t>(piece))),
                              ssh1_arg::end_mark()});
        }
        return;
    }
    ssh->ssh1_connection_packet = packet;
    // Clears the pointer on every way out of the call, an exception included, so that no later
    // wait sees a packet that was lent for this call only.
    struct end_of_call {
        ssh_connection* ssh;
        ~end_of_call() { ssh->ssh1_connection_packet = nullptr; }
    } end{ssh};
    ssh->ssh1_connection_phase.resume();
}

void ssh1_send_window_size(ssh_connection* ssh)
{
    // Cleared even when there is no terminal and nothing is sent, so the request does not stay
    // pending.
    ssh->size_needed = 0;
    if (ssh->config.NoPTY)
        return;
    ssh1_send_packet(ssh, SSH1_CMSG_WINDOW_SIZE,
                     {ssh1_arg::uint32(static_cast<uint32_t>(ssh->term_height)),
                      ssh1_arg::uint32(static_cast<uint32_t>(ssh->term_width)), ssh1_arg::uint32(0),
                      ssh1_arg::uint32(0)});
}

// Ends the session's standard input only; output and forwarded channels carry on until the server
// sends the exit status.
void ssh1_send_eof(ssh_connection* ssh)
{
    ssh->eof_needed = 0;
    ssh1_send_packet(ssh, SSH1_CMSG_EOF);
    ssh_event_log(ssh, "Sent EOF message");
}
