// The connection record's life, the ways a connection ends, and the
// services every phase uses: the event log, terminal messages, the socket,
// the throttles, one-off reply handlers and dialog answers.
#include "ssh/ssh1_login.h"
#include "ssh/ssh1_packet.h"
#include "ssh/connection.h"

#include <cstdarg>
#include <cstring>

#include "crypto/dh.h"
#include "crypto/random_pool.h"
#include "foundation/config/charsets.h"
#include "foundation/fatal.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "foundation/timers.h"
#include "network/keepalive.h"
#include "ssh/channels.h"
#include "ssh/kex.h"
#include "ssh/packet.h"
#include "ssh/packet_reader.h"
#include "ssh/port_forwarding.h"
#include "ssh/version.h"
#include "terminal/logging.h"

// ---- Fatal errors ---------------------------------------------------------------

void ssh_fatal(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* text = format_string_va(format, args);
    va_end(args);
    ssh_phase_abort abort{text};
    checked_free(text);
    throw abort;
}

void ssh_stop_phase()
{
    throw ssh_phase_abort{};
}

void ssh_report_fatal(ssh_connection* ssh, const std::string& text)
{
    ssh_close_connection(ssh, 0);
    ssh_event_log(ssh, text);
    frontend_connection_error(text.c_str());
}

// ---- Messages ---------------------------------------------------------------------

void ssh_event_log(ssh_connection*, const std::string& text)
{
    frontend_event_log_add(text.c_str());
}

void ssh_event_log_printf(ssh_connection* ssh, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* text = format_string_va(format, args);
    va_end(args);
    frontend_event_log_add(text);
    checked_free(text);
}

void ssh_session_output(ssh_connection*, const char* bytes, int32_t length)
{
    frontend_host_output(1, bytes, length);
}

void ssh_session_output_text(ssh_connection* ssh, const char* text)
{
    ssh_session_output(ssh, text, static_cast<int32_t>(std::strlen(text)));
}

namespace {

// The session's character tables, once built ('A' is text in every line
// character set; tables not built yet hold zeros).
bool line_tables_built()
{
    return session_charsets.control_map[static_cast<unsigned char>('A')] == 0xFF;
}

// Whether the terminal takes the byte for a control in the session's line
// character set. Without the tables (no session window yet, the tests) the
// line is ISO 8859-1, as the terminal takes it then: C0, DEL and C1 are
// controls.
bool line_byte_is_control(unsigned char c)
{
    if (line_tables_built())
        return session_charsets.control_map[c] != 0xFF;
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// The length of the well-formed UTF-8 sequence at the start of `bytes` when
// it stands for a character the terminal shows as text, else 0: the C1
// controls (U+0080 to U+009F) are two-byte sequences there, and the line
// and paragraph separators the terminal takes for NEL.
size_t utf8_text_character(const unsigned char* bytes, size_t length)
{
    unsigned char lead = bytes[0];
    size_t n = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || n > length)
        return 0;
    uint32_t value = lead & (0x7F >> n);
    for (size_t i = 1; i < n; i++) {
        if ((bytes[i] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (bytes[i] & 0x3F);
    }
    static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[n] || value < 0xA0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) ||
        value == 0x2028 || value == 0x2029)
        return 0;
    return n;
}

}  // namespace

std::string ssh_safe_text(const unsigned char* bytes, size_t length)
{
    const bool utf8 = line_tables_built() && session_charsets.line_codepage == CHARSET_UTF8;
    std::string text;
    text.reserve(length);
    for (size_t i = 0; i < length; i++) {
        unsigned char c = bytes[i];
        if (c == '\r' || c == '\n' || c == '\t') {
            text.push_back(static_cast<char>(c));
        } else if (utf8 && c >= 0x80) {
            // A byte that starts no whole character of text is dropped
            // alone, so that the next one is looked at afresh.
            size_t n = utf8_text_character(bytes + i, length - i);
            if (n) {
                text.append(reinterpret_cast<const char*>(bytes + i), n);
                i += n - 1;
            }
        } else if (!line_byte_is_control(c)) {
            text.push_back(static_cast<char>(c));
        }
    }
    return text;
}

std::string ssh_safe_text(std::string_view text)
{
    return ssh_safe_text(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string ssh_read_message_text(wire_reader& r)
{
    std::string_view text = r.get_text(r.remaining());
    if (text.size() <= SSH_MAX_MESSAGE_TEXT)
        return std::string(text);
    return std::string(text.substr(0, SSH_MAX_MESSAGE_TEXT)) + "... (cut: the server's text has " +
           std::to_string(text.size()) + " bytes)";
}

// Servers end banner lines with a bare line feed, which the terminal would
// take as a move down without a return: each gets its carriage return.
void ssh_untrusted_output(ssh_connection*, const char* bytes, int32_t length)
{
    std::string safe = ssh_safe_text(reinterpret_cast<const unsigned char*>(bytes), static_cast<size_t>(length));
    std::string text;
    text.reserve(safe.size() + safe.size() / 16);
    for (size_t i = 0; i < safe.size(); i++) {
        if (safe[i] == '\n' && (i == 0 || safe[i - 1] != '\r'))
            text.push_back('\r');
        text.push_back(safe[i]);
    }
    frontend_host_output(1, text.data(), static_cast<int32_t>(text.size()));
}

// ---- The socket and the throttles ------------------------------------------------------

int32_t ssh_socket_write(ssh_connection* ssh, const void* bytes, size_t length)
{
    if (ssh->log_context)
        session_log_dump_packet(ssh->log_context, 1, -1, nullptr, bytes, static_cast<int32_t>(length), 0, nullptr,
                                nullptr);
    if (!ssh->socket)
        return 0;
    int32_t backlog = net_socket_write(ssh->socket, bytes, static_cast<int32_t>(length));
    ssh_note_output_backlog(ssh, backlog);
    return backlog;
}

void ssh_throttle_channels(ssh_connection* ssh, int32_t on, int32_t backlog)
{
    if (ssh->throttled_all == on)
        return;
    ssh->throttled_all = on;
    ssh->overall_backlog = backlog;
    ssh_channels_throttle_local_ends(ssh, on != 0);
}

namespace {

void replay_due(void* context, uint32_t)
{
    auto* ssh = static_cast<ssh_connection*>(context);
    ssh_guard(ssh, [&] { ssh_replay_frozen_data(ssh); });
}

// The socket reads while nothing holds it. Bytes that were read while it
// was frozen are taken up from the session loop, not from inside whatever
// thawed it (a packet handler, the terminal's drain), and not only when
// the server sends more, which it may never do.
void apply_freeze(ssh_connection* ssh)
{
    int32_t on = ssh->waiting_frozen || ssh->conn_throttle_count > 0 ? 1 : 0;
    if (on == ssh->frozen)
        return;
    if (ssh->socket)
        net_socket_freeze(ssh->socket, on);
    ssh->frozen = on;
    if (!on && (byte_queue_size(&ssh->queued_incoming_data) > 0 || ssh->packet_ahead))
        timer_schedule(0, replay_due, ssh);
}

}  // namespace

void ssh_freeze_socket(ssh_connection* ssh, int32_t on)
{
    ssh->waiting_frozen = on;
    apply_freeze(ssh);
}

void ssh_adjust_throttle(ssh_connection* ssh, int32_t delta)
{
    ssh->conn_throttle_count += delta;
    ENGINE_ASSERT("ssh_adjust_throttle", ssh->conn_throttle_count >= 0);
    apply_freeze(ssh);
}

void ssh_note_output_backlog(ssh_connection* ssh, int32_t socket_backlog)
{
    if (!ssh->output_backlogged && socket_backlog > SSH_MAX_OUTPUT_BACKLOG) {
        ssh->output_backlogged = 1;
        ssh_adjust_throttle(ssh, 1);
    } else if (ssh->output_backlogged && socket_backlog <= SSH_MAX_OUTPUT_BACKLOG / 2) {
        ssh->output_backlogged = 0;
        ssh_adjust_throttle(ssh, -1);
    }
}

// ---- Ending the connection -----------------------------------------------------------------

int32_t ssh_close_connection(ssh_connection* ssh, int32_t notify)
{
    int32_t result = 0;
    ssh->state = CONN_STATE_CLOSED;
    timer_cancel_context(ssh);
    if (ssh->socket) {
        net_socket_close(ssh->socket);
        ssh->socket = nullptr;
        result = 1;
        if (notify) {
            frontend_connection_closed();
            result = 0;
        }
    }
    ssh_channels_close_local_ends(ssh);
    ssh_free_forwards(ssh);
    return result;
}

int32_t ssh_on_closing(net_owner* owner, const char* error, int32_t, bool)
{
    auto* ssh = static_cast<ssh_connection*>(owner);
    int32_t closed = ssh_close_connection(ssh, 0);
    std::string text = error ? error
                       : ssh->close_expected ? "Server closed network connection"
                                             : "Server unexpectedly closed network connection";
    if (ssh->close_expected && ssh->clean_exit && ssh->exit_code < 0)
        ssh->exit_code = 0;
    if (closed)
        frontend_connection_closed();
    ssh_event_log(ssh, text);
    if (!(ssh->close_expected && ssh->clean_exit))
        frontend_connection_error(text.c_str());
    return 0;
}

void ssh_send_disconnect(ssh_connection* ssh, const char* local_message, const char* wire_message,
                         int32_t reason, int32_t clean)
{
    std::string text = local_message ? std::string("Disconnected: ") + local_message
                       : wire_message ? std::string("Disconnected: ") + wire_message
                                      : std::string("Disconnected");
    if (wire_message && ssh->version == 1 && ssh->socket && ssh->protocol_entry)
        ssh1_send_packet(ssh, SSH1_MSG_DISCONNECT, {ssh1_arg::string(std::string_view(wire_message))});
    if (wire_message && ssh->version == 2 && ssh->socket) {
        packet_record* packet = ssh2_packet_start(SSH2_MSG_DISCONNECT);
        packet->data.put_u32(static_cast<uint32_t>(reason));
        packet->data.put_string(std::string_view(wire_message));
        packet->data.put_string(std::string_view("en"));
        ssh2_send_now(ssh, packet);
    }
    ssh->close_expected = 1;
    ssh->clean_exit = clean;
    ssh_on_closing(ssh, text.c_str(), 0, false);
}

// ---- One-off reply handlers ----------------------------------------------------------------

void ssh_queue_reply_handler(ssh_connection* ssh, int32_t msg1, int32_t msg2,
                             void (*handler)(ssh_connection*, packet_record*, void*), void* context)
{
    auto* record = new reply_handler{msg1, msg2, handler, context, nullptr};
    if (ssh->qtail)
        ssh->qtail->next = record;
    ssh->qtail = record;
    if (!ssh->qhead) {
        ssh->qhead = record;
        for (int32_t msg : {msg1, msg2}) {
            if (msg > 0) {
                ENGINE_ASSERT("ssh_queue_reply_handler", ssh->packet_dispatch[msg] == nullptr);
                ssh->packet_dispatch[msg] = ssh_queueing_handler;
            }
        }
    }
}

void ssh_queueing_handler(ssh_connection* ssh, packet_record* packet)
{
    reply_handler* head = ssh->qhead;
    ENGINE_ASSERT("ssh_queueing_handler", head != nullptr);
    ENGINE_ASSERT("ssh_queueing_handler", packet->type == head->msg1 || packet->type == head->msg2);
    for (int32_t msg : {head->msg1, head->msg2}) {
        if (msg > 0) {
            ENGINE_ASSERT("ssh_queueing_handler", ssh->packet_dispatch[msg] == ssh_queueing_handler);
            ssh->packet_dispatch[msg] = nullptr;
        }
    }
    ssh->qhead = head->next;
    if (ssh->qhead) {
        for (int32_t msg : {ssh->qhead->msg1, ssh->qhead->msg2}) {
            if (msg > 0) {
                ENGINE_ASSERT("ssh_queueing_handler", ssh->packet_dispatch[msg] == nullptr);
                ssh->packet_dispatch[msg] = ssh_queueing_handler;
            }
        }
    } else {
        ssh->qtail = nullptr;
    }
    std::unique_ptr<reply_handler> done(head);
    head->handler(ssh, packet, head->context);
}

void ssh_dialog_answered(void* context, int32_t answer)
{
    auto* ssh = static_cast<ssh_connection*>(context);
    ssh->user_response = answer;
    ssh_guard(ssh, [&] {
        if (ssh->version == 1)
            ssh1_login(ssh, nullptr, -1, nullptr);
        else
            ssh2_transport(ssh, nullptr, KEX_CALL_REQUEST, nullptr);
        ssh_replay_frozen_data(ssh);
    });
}

