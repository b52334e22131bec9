// The SSH connection record and the operations every part of the engine
// shares: ending the connection, the event log and terminal messages, the
// throttles, the per-message dispatch with its one-off reply handlers, and
// the entry guard that turns a fatal protocol error into the end of the
// connection.
//
// Everything here runs on the session thread that owns the session; nothing
// is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/ssh_algorithms.h"
#include "foundation/byte_queue.h"
#include "foundation/config/config.h"
#include "foundation/resumable.h"
#include "foundation/backend.h"
#include "foundation/wire.h"
#include "network/net.h"
#include "ssh/ssh.h"
#include "ssh/ssh2_messages.h"

struct keepalive_timer;
struct packet_record;
struct kex_phase_state;
struct version_state;
struct ssh2_reader_state;
struct ssh1_reader_state;
struct ssh1_login_state;
struct crc_attack_detector;
struct line_discipline;
struct session_log;
struct auth_phase_state;
struct channel_record;
struct counted_tree;
struct gss_library_list;
struct x11_display_info;

enum : int32_t {
    CONN_STATE_PRE_VERSION = 0,
    CONN_STATE_BEFORE_SIZE = 1,
    CONN_STATE_INTERMEDIATE = 2,
    CONN_STATE_SESSION = 3,
    CONN_STATE_CLOSED = 4,
};

// Known faults of servers that the engine works around (remote_bugs).
enum : uint32_t {
    BUG_SSH1_IGNORE = 0x1,
    BUG_SSH2_HMAC = 0x2,
    BUG_SSH1_PLAIN_PASSWORD = 0x4,
    BUG_SSH1_NO_RSA = 0x8,
    BUG_SSH2_RSA_PADDING = 0x10,
    BUG_SSH2_DERIVE_KEY = 0x20,
    BUG_SSH2_REKEY = 0x40,
    BUG_SSH2_PK_SESSION_ID = 0x80,
    BUG_SSH2_MAX_PACKET = 0x100,
    BUG_SSH2_IGNORE = 0x200,
};

enum : int32_t {
    SSH2_DISCONNECT_PROTOCOL_ERROR = 2,
    SSH2_DISCONNECT_KEY_EXCHANGE_FAILED = 3,
    SSH2_DISCONNECT_BY_APPLICATION = 11,
    SSH2_DISCONNECT_AUTH_CANCELLED_BY_USER = 13,
    SSH2_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE = 14,
};

// Socket backlog above which every forwarded channel is frozen.
constexpr int32_t SSH_MAX_BACKLOG = 0x8000;
// The socket's backlog above which we stop reading from the server, so that
// a server that sends requests and reads no replies cannot make us keep
// them without end; reading goes on once it has fallen to half. The same
// bound holds the replies (everything but channel data, which the windows
// bound) held back while a key exchange is under way: a server that asks
// for more meanwhile ends the connection, since reading no more would
// stall the exchange for good.
constexpr int32_t SSH_MAX_OUTPUT_BACKLOG = 0x40000;

struct ssh_connection;

// A handler of one message number; the packet is freed after it returns.
using packet_handler = void (*)(ssh_connection* ssh, packet_record* packet);

struct reply_handler {
    int32_t msg1;
    int32_t msg2;
    void (*handler)(ssh_connection* ssh, packet_record* packet, void* context);
    void* context;
    reply_handler* next;
};

// The bytes the intake is working through; the version exchange and the
// packet reader take theirs from here.
struct ssh_input {
    const unsigned char* data = nullptr;
    size_t length = 0;
};

struct ssh_connection : net_owner {
    std::string our_version_text;     // without CR LF, for the exchange hash
    std::string server_version_text;  // likewise

    net_socket* socket = nullptr;
    line_discipline* ldisc = nullptr;
    session_log* log_context = nullptr;
    void* frontend = nullptr;

    uint32_t remote_bugs = 0;

    // Algorithms in use in each direction; none before the first NEWKEYS.
    const ssh2_cipher_ops* cscipher = nullptr;
    const ssh2_cipher_ops* sccipher = nullptr;
    void* cs_cipher_ctx = nullptr;
    void* sc_cipher_ctx = nullptr;
    const mac_ops* csmac = nullptr;
    const mac_ops* scmac = nullptr;
    void* cs_mac_ctx = nullptr;
    void* sc_mac_ctx = nullptr;
    const compressor_ops* cscomp = nullptr;
    const compressor_ops* sccomp = nullptr;
    void* cs_comp_ctx = nullptr;
    void* sc_comp_ctx = nullptr;
    const kex_method_info* kex = nullptr;
    const pubkey_ops* hostkey = nullptr;

    unsigned char v2_session_id[32] = {};
    int32_t v2_session_id_len = 0;

    std::string saved_host;  // for the host-key store
    int32_t saved_port = 22;
    std::string full_host_name;

    int32_t send_ok = 0;
    int32_t echoing = 0;
    int32_t editing = 0;
    int32_t term_width = 80;
    int32_t term_height = 24;

    int32_t exit_code = -1;
    int32_t close_expected = 0;
    int32_t clean_exit = 0;
    int32_t state = CONN_STATE_PRE_VERSION;
    int32_t size_needed = 0;
    int32_t eof_needed = 0;
    int32_t version = 0;  // 0 not yet known, 1 or 2

    // Outgoing SSH-2 packets held back while our KEXINIT is outstanding, and
    // finished packets collected to be written in one piece.
    std::vector<packet_record*> queue;
    size_t queued_reply_bytes = 0;  // what the held packets but channel data take
    int32_t queueing = 0;
    std::vector<unsigned char> deferred_send;
    uint32_t deferred_data_size = 0;
    // A channel data message made in the deferred buffer and not yet sealed,
    // where the MAC can take two packets at once: the next is sealed with
    // it, or it alone before anything else is sealed or written.
    bool data_unsealed = false;
    size_t unsealed_start = 0;
    size_t unsealed_length = 0;
    size_t unsealed_padding = 0;
    // Set while received bytes are taken in: what the channels defer then
    // (the data a window adjust lets go, our own adjusts) goes out in one
    // write at the intake's end (ssh2_end_burst).
    bool holding_bursts = false;

    int32_t packet_log_kex_kind = 0;
    int32_t packet_log_auth_kind = 0;

    // Set while a forwarded channel holds data for its local socket, gathered
    // from the messages of one intake (ssh_flush_local_writes).
    bool local_writes_pending = false;

    int32_t conn_throttle_count = 0;
    int32_t overall_backlog = 0;
    int32_t throttled_all = 0;

    uint32_t v2_outgoing_sequence = 0;

    std::unique_ptr<version_state> version_st;
    std::unique_ptr<ssh2_reader_state> reader_st;
    std::unique_ptr<kex_phase_state> transport_st;
    std::unique_ptr<auth_phase_state> userauth_st;

    // SSH-1: the session key, the cipher from the SESSION_KEY packet on, the
    // CRC compensation attack detector, compression (deflate out, inflate in,
    // in cs_comp_ctx and sc_comp_ctx), the protocol flags, the phases.
    unsigned char session_key[32] = {};
    const ssh1_cipher_ops* v1_cipher = nullptr;
    void* v1_cipher_ctx = nullptr;
    crc_attack_detector* crc_detector = nullptr;
    int32_t v1_compressing = 0;
    uint32_t v1_remote_protoflags = 0;
    uint32_t v1_local_protoflags = 0;
    int32_t v1_stdout_throttling = 0;
    std::unique_ptr<ssh1_reader_state> ssh1_reader_st;
    std::unique_ptr<ssh1_login_state> ssh1_login_st;
    phase ssh1_connection_phase;
    packet_record* ssh1_connection_packet = nullptr;  // the packet of the call being served

    // The intake's two stages: the identification line, then packets.
    phase version_phase;
    ssh_input input;

    int32_t initial_phase_done = 0;
    void (*protocol_entry)(ssh_connection* ssh, const unsigned char* text, int32_t length,
                           packet_record* packet) = nullptr;
    packet_record* (*packet_reader)(ssh_connection* ssh) = nullptr;

    session_config config{};

    int32_t user_response = 0;
    // Reading from the socket stops while a phase waits for the user's
    // answer (waiting_frozen) and while conn_throttle_count is not 0: for
    // every channel whose local end is full, and while the socket's backlog
    // is over its bound (output_backlogged). Bytes read meanwhile wait in
    // queued_incoming_data and are taken up once reading goes on.
    int32_t frozen = 0;
    int32_t waiting_frozen = 0;
    int32_t output_backlogged = 0;
    byte_queue queued_incoming_data;
    // The packet reader holds a packet read ahead of its turn (with the one
    // before, to check their MACs in step), to be handed out though no
    // bytes are left.
    bool packet_ahead = false;

    packet_handler packet_dispatch[256] = {};
    reply_handler* qhead = nullptr;
    reply_handler* qtail = nullptr;

    keepalive_timer* keepalive = nullptr;

    // Bytes counted toward the data limit since the last key exchange.
    uint32_t incoming_data_size = 0;
    uint32_t outgoing_data_size = 0;
    uint32_t max_data_size = 0;
    int32_t kex_in_progress = 0;
    uint32_t next_rekey = 0;
    uint32_t last_rekey = 0;
    const char* deferred_rekey_reason = nullptr;

    special_menu_entry specials[20] = {};
    int32_t random_acquired = 0;

    // User authentication: the server's banner gathered for the terminal,
    // and the GSS-API providers, loaded on first need.
    byte_queue banner;
    gss_library_list* gss_libraries = nullptr;

    // The connection layer: every channel by local number, the session's
    // main channel (none without a shell, or once it closed).
    counted_tree* channels = nullptr;
    channel_record* main_channel = nullptr;
    int32_t main_channel_is_direct_tcpip = 0;
    // Port forwarding: the configured entries in force (none until the
    // start-up sets them up) and the remote forwardings asked of the
    // server; the display X11 connections go to (none without X11).
    counted_tree* port_forwards = nullptr;
    counted_tree* remote_forwards = nullptr;
    // SSH-1 takes remote forwarding requests only before the pty and the
    // shell: set once the connection phase has sent its own.
    bool v1_remote_forwards_closed = false;
    x11_display_info* x11_display = nullptr;
    int32_t x11_forwarding_on = 0;
    int32_t agent_forwarding_on = 0;
    int32_t output_speed = 38400;
    int32_t input_speed = 38400;
    // The start-up's own requests are answered; CHANNEL_SUCCESS and
    // CHANNEL_FAILURE now answer window probes.
    int32_t startup_finished = 0;
};

// ---- Fatal errors --------------------------------------------------------

// Thrown anywhere inside the engine to end the running phase. With a text it
// is a fatal protocol error: the entry guard closes the connection, logs the
// text and shows it. Without one the connection has already been ended
// (a refused host key, an abandoned warning) and only the phase stops.
struct ssh_phase_abort {
    std::string text;
};

[[noreturn]]
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void ssh_fatal(const char* format, ...);
[[noreturn]] void ssh_stop_phase();

// Ends the connection for a fatal error: close, log, error box.
void ssh_report_fatal(ssh_connection* ssh, const std::string& text);

// Runs one entry into the engine (received bytes, a timer, a dialog answer,
// a user command), turning an abort into the end of the connection.
// Writes to their local sockets what forwarded channels gathered; every entry
// into the engine ends with it, and a message other than channel data comes
// only after it.
void ssh_flush_local_writes(ssh_connection* ssh);

template <class Body>
void ssh_guard(ssh_connection* ssh, Body&& body)
{
    try {
        body();
        if (ssh->local_writes_pending)
            ssh_flush_local_writes(ssh);
    } catch (const ssh_phase_abort& abort) {
        if (!abort.text.empty() && ssh->state != CONN_STATE_CLOSED)
            ssh_report_fatal(ssh, abort.text);
    }
}

// ---- Connection operations -------------------------------------------------

// 1 when it closed a socket and did not tell the front end, else 0.
int32_t ssh_close_connection(ssh_connection* ssh, int32_t notify);
// The socket owner's on_closing: the end of the connection, reported and,
// unless it was expected and clean, shown.
int32_t ssh_on_closing(net_owner* owner, const char* error, int32_t code, bool calling_back);
void ssh_send_disconnect(ssh_connection* ssh, const char* local_message, const char* wire_message,
                         int32_t reason, int32_t clean);

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void ssh_event_log_printf(ssh_connection* ssh, const char* format, ...);
void ssh_event_log(ssh_connection* ssh, const std::string& text);

// Engine messages into the session's terminal stream, and server-supplied
// text that is not terminal output.
void ssh_session_output(ssh_connection* ssh, const char* bytes, int32_t length);
void ssh_session_output_text(ssh_connection* ssh, const char* text);
// Server-supplied text is shown without the control characters of the
// session's line character set (other than CR, LF and TAB): C0 and DEL, and
// the C1 controls, which are bytes 0x80 to 0x9F in ISO 8859 and two-byte
// sequences in UTF-8, where bytes that start no whole character go too. So
// it can neither drive the terminal nor make it answer.
void ssh_untrusted_output(ssh_connection* ssh, const char* bytes, int32_t length);
std::string ssh_safe_text(const unsigned char* bytes, size_t length);
std::string ssh_safe_text(std::string_view text);

// The text of a DISCONNECT or DEBUG message, read whatever its length: one
// longer than SSH_MAX_MESSAGE_TEXT bytes is cut there and says that it was.
constexpr size_t SSH_MAX_MESSAGE_TEXT = 8192;
std::string ssh_read_message_text(wire_reader& r);

// Every write to the socket goes through here (and into the raw-data log).
int32_t ssh_socket_write(ssh_connection* ssh, const void* bytes, size_t length);

void ssh_throttle_channels(ssh_connection* ssh, int32_t on, int32_t backlog);
void ssh_adjust_throttle(ssh_connection* ssh, int32_t delta);
// Stops (1) or resumes (0) reading while a phase waits for the user.
void ssh_freeze_socket(ssh_connection* ssh, int32_t on);
// What the socket still has to send, after a write and whenever it sent
// some: reading stops above SSH_MAX_OUTPUT_BACKLOG and resumes at half.
void ssh_note_output_backlog(ssh_connection* ssh, int32_t socket_backlog);

void ssh_queue_reply_handler(ssh_connection* ssh, int32_t msg1, int32_t msg2,
                             void (*handler)(ssh_connection*, packet_record*, void*), void* context);
void ssh_queueing_handler(ssh_connection* ssh, packet_record* packet);

// The callback handed to the security alerts: stores the answer, resumes the
// waiting phase and replays the input held while it waited.
void ssh_dialog_answered(void* context, int32_t answer);

// The input intake (ssh/version.cpp).
void ssh_data_intake(ssh_connection* ssh, const unsigned char* bytes, size_t length);
void ssh_replay_frozen_data(ssh_connection* ssh);
void ssh_send_version(ssh_connection* ssh, const char* remote_version);
