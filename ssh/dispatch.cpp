/*
 * Routes SSH-2 input, either a received packet or a call without one, to the code that must act on
 * it. A packet is first counted toward the data limit, then tried as one of four general messages,
 * then looked up in the connection's packet_dispatch table; an empty slot leaves it to a phase
 * chosen by message number. ssh2_install_dispatch must fill that table first, since otherwise
 * unknown types would reach the phases instead of being answered as unimplemented.
 */
#include "ssh/dispatch.h"

#include <string>

#include "foundation/fatal.h"
#include "ssh/channels.h"
#include "ssh/connection.h"
#include "ssh/kex.h"
#include "ssh/packet.h"
#include "ssh/userauth.h"

namespace {

void on_disconnect(ssh_connection* ssh, packet_record* packet)
{
    wire_reader r = packet->payload();
    uint32_t reason = r.get_u32();
    std::string text = ssh_read_message_text(r);
    const char* name = ssh2_disconnect_reason_name(reason);
    if (name)
        ssh_event_log_printf(ssh, "Received disconnect message (%s)", name);
    else
        ssh_event_log_printf(ssh, "Received disconnect message (unknown type %d)", static_cast<int32_t>(reason));
    ssh_event_log(ssh, "Disconnection message text: " + text);
    // Throws, so nothing after the call runs; ssh_guard catches the abort and closes the
    // connection.
    ssh_fatal("Server sent disconnect message\ntype %d (%s):\n\"%s\"", static_cast<int32_t>(reason),
              name ? name : "unknown", text.c_str());
}

void on_debug(ssh_connection* ssh, packet_record* packet)
{
    wire_reader r = packet->payload();
    // Read only to step over the flag ahead of the text; the message is logged whichever way it is
    // set.
    r.get_bool();
    ssh_event_log(ssh, "Remote debug message: " + ssh_read_message_text(r));
}

void on_unimplemented(ssh_connection* ssh, packet_record* packet)
{
    uint32_t sequence = packet->payload().get_u32();
    ssh_event_log_printf(ssh, "Server replied UNIMPLEMENTED to our packet #%u", sequence);
    // A key exchange cannot go on once the server refuses one of its steps;
    // waiting would only hang.
    if (ssh->kex_in_progress)
        ssh_fatal("Server refused our key exchange packet #%u as unimplemented", sequence);
}

void count_received(ssh_connection* ssh, const packet_record* packet)
{
    ssh->incoming_data_size += packet->encrypted_len;
    // A limit of 0 turns the check off, and a running exchange is not asked for again. The limit
    // itself is still allowed: with 1000, a count of 1000 passes and 1001 asks for new keys.
    if (!ssh->kex_in_progress && ssh->max_data_size != 0 && ssh->max_data_size < ssh->incoming_data_size)
        ssh2_transport_request(ssh, "too much data received");
}

// Hands the input to the transport phase; its first finished exchange
// starts the authentication and connection phase.
void enter_transport(ssh_connection* ssh, const unsigned char* text, int32_t length, packet_record* packet)
{
    int32_t passed_up = ssh2_transport(ssh, reinterpret_cast<const char*>(text), length, packet);
    // Later key exchanges also come through here, so the flag keeps the upper phase from being
    // started twice.
    if (passed_up && !ssh->initial_phase_done && ssh->state != CONN_STATE_CLOSED) {
        ssh->initial_phase_done = 1;
        ssh2_userauth_connection(ssh, nullptr, 0, nullptr);
    }
}

// A type not listed here makes ssh2_protocol_entry flush the gathered data first.
bool keeps_local_writes_gathered(int32_t type)
{
    return type == SSH2_MSG_CHANNEL_DATA || type == SSH2_MSG_CHANNEL_WINDOW_ADJUST ||
           type == SSH2_MSG_CHANNEL_SUCCESS || type == SSH2_MSG_CHANNEL_FAILURE;
}

}  // namespace

const char* ssh2_disconnect_reason_name(uint32_t reason)
{
    static const char* const names[] = {
        "host not allowed to connect", "protocol error",         "key exchange failed",
        "host authentication failed",  "MAC error",              "compression error",
        "service not available",       "protocol version not supported", "host key not verifiable",
        "connection lost",             "by application",         "too many connections",
        "auth cancelled by user",      "no more auth methods available", "illegal user name",
    };
    // Reasons count from 1, so 11 gives names[10], "by application"; 0 and 16 give null, which
    // callers must handle.
    return reason >= 1 && reason <= 15 ? names[reason - 1] : nullptr;
}

void ssh2_reply_unimplemented(ssh_connection* ssh, packet_record* packet)
{
    packet_record* reply = ssh2_packet_start(SSH2_MSG_UNIMPLEMENTED);
    reply->data.put_u32(packet->sequence);
    ssh2_send_now(ssh, reply);
}

void ssh2_install_dispatch(ssh_connection* ssh)
{
    for (packet_handler& entry : ssh->packet_dispatch)
        entry = ssh2_reply_unimplemented;
    // Messages the phases expect themselves.
    for (int type : {5, 6, 20, 21, 30, 31, 32, 33, 50, 51, 52, 53, 60, 61, 80, 81, 82})
        ssh->packet_dispatch[type] = nullptr;
    // These slots must be null, not the refusing handler, because ssh_queue_reply_handler asserts
    // that a slot is empty before claiming it.
    for (int type = 90; type <= 100; type++)
        ssh->packet_dispatch[type] = nullptr;
}

void ssh2_protocol_entry(ssh_connection* ssh, const unsigned char* text, int32_t length, packet_record* packet)
{
    if (ssh->state == CONN_STATE_CLOSED)
        return;
    if (packet) {
        // What forwarded channels gathered from the messages before this one
        // reaches their sockets before anything else a message may do; the
        // answers to our window probes and the server's window adjusts touch
        // no local socket's data, so an intake's data stays one write across
        // them.
        if (ssh->local_writes_pending && !keeps_local_writes_gathered(packet->type))
            ssh_flush_local_writes(ssh);
        count_received(ssh, packet);
        // Counting may have called into the transport phase, so the state is looked at again
        // before the packet is handled.
        if (ssh->state == CONN_STATE_CLOSED)
            return;
        switch (packet->type) {
        case SSH2_MSG_DISCONNECT:
            on_disconnect(ssh, packet);
            return;
        case SSH2_MSG_IGNORE:
            return;
        case SSH2_MSG_UNIMPLEMENTED:
            on_unimplemented(ssh, packet);
            return;
        case SSH2_MSG_DEBUG:
            on_debug(ssh, packet);
            return;
        }
        // The mask keeps the index inside the table's 256 entries.
        if (packet_handler handler = ssh->packet_dispatch[packet->type & 0xFF]) {
            handler(ssh, packet);
            return;
        }
    }
    // Once the first exchange is done, types 20 to 49 still go to transport, so a later KEXINIT
    // (20) starts there, while an unclaimed 94 goes up.
    if (ssh->initial_phase_done && (!packet || packet->type < 20 || packet->type >= 50)) {
        ssh2_userauth_connection(ssh, text, length, packet);
        return;
    }
    enter_transport(ssh, text, length, packet);
}
