// The SSH instance of the back-end interface: opening and releasing a
// connection, the socket-owner callbacks, and the operations the session
// engine drives a session with (input, resize, special commands and their
// menu, a changed configuration, the exit status).
#include <cstdlib>
#include <cstring>
#include <optional>

#include "crypto/random_pool.h"
#include "foundation/fatal.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "foundation/platform.h"
#include "foundation/timers.h"
#include "network/backend_connection.h"
#include "network/keepalive.h"
#include "network/proxy.h"
#include "crypto/crc32.h"
#include "crypto/deflate.h"
#include "crypto/inflate.h"
#include "ssh/ssh1_connection.h"
#include "ssh/ssh1_login.h"
#include "ssh/ssh1_packet.h"
#include "ssh/ssh1_packet_reader.h"
#include "ssh/connection.h"
#include "ssh/kex.h"
#include "ssh/packet.h"
#include "ssh/packet_reader.h"
#include "ssh/channels.h"
#include "ssh/port_forwarding.h"
#include "ssh/session_startup.h"
#include "ssh/userauth.h"
#include "ssh/userauth_state.h"
#include "network/gss.h"
#include "network/x11fwd.h"
#include "ssh/version.h"

namespace {

// The session engine holds the connection as an opaque void pointer. The cast is valid because
// ssh_open hands out exactly an ssh_connection pointer as the instance.
ssh_connection* from_instance(void* instance)
{
    return static_cast<ssh_connection*>(instance);
}

void ssh_on_log(net_owner*, int32_t kind, net_address* address, int32_t port, const char* error, int32_t)
{
    backend_log_connection(kind, address, port, error);
}

// The return value tells the socket's owner whether the connection goes on: 0 after it has been
// closed here, 1 otherwise. Bytes that CHAN_SOCKET channels gathered during the intake are written
// before the held packets are flushed, because settling their windows can add further adjusts to
// that same flush.
int32_t ssh_on_receive(net_owner* owner, int32_t, const char* bytes, int32_t length)
{
    auto* ssh = static_cast<ssh_connection*>(owner);
    // The window adjusts of one read let their channels' data go in one
    // write, not one each. (A fatal end sends its message at once, behind
    // what was held.)
    ssh_guard(ssh, [&] {
        ssh->holding_bursts = true;
        ssh_data_intake(ssh, reinterpret_cast<const unsigned char*>(bytes), static_cast<size_t>(length));
        if (ssh->local_writes_pending)
            ssh_flush_local_writes(ssh);
        ssh->holding_bursts = false;
        ssh2_flush_deferred(ssh);
    });
    // Repeated outside the guarded body in case that body was left before its own reset. Otherwise
    // the flag would stay set past this read.
    ssh->holding_bursts = false;
    // A packet may have ended the connection during the intake, so the state is looked at only
    // now, once no handler is still using the connection.
    if (ssh->state == CONN_STATE_CLOSED) {
        ssh_close_connection(ssh, 1);
        return 0;
    }
    return 1;
}

// Called as the socket works off its output. Below SSH_MAX_BACKLOG the channels may read from
// their local ends again; at or above it the throttle is left as it is. The new backlog is noted
// in both cases.
void ssh_on_sent(net_owner* owner, int32_t backlog)
{
    auto* ssh = static_cast<ssh_connection*>(owner);
    if (backlog < SSH_MAX_BACKLOG)
        ssh_throttle_channels(ssh, 0, backlog);
    ssh_note_output_backlog(ssh, backlog);
}

const net_owner_ops ssh_owner_ops = {ssh_on_log, ssh_on_closing, ssh_on_receive, ssh_on_sent, nullptr, true};

// "LogHost" names the host (and, after its last colon, the port) that the
// host-key store and the title use in place of the one connected to.
void choose_saved_host(ssh_connection* ssh, const char* host, int32_t* port)
{
    if (ssh->config.LogHost[0]) {
        std::string log_host = ssh->config.LogHost;
        ssh->saved_port = 22;
        size_t colon = log_host.rfind(':');
        if (colon != std::string::npos) {
            std::string after = log_host.substr(colon + 1);
            log_host.resize(colon);
            if (!after.empty())
                ssh->saved_port = std::atoi(after.c_str());
        }
        ssh->saved_host = log_host;
    } else {
        ssh->saved_host = host;
        if (*port < 0)
            *port = 22;
        ssh->saved_port = *port;
    }
    if (*port < 0)
        *port = 22;
}

// The rekey limit in bytes, where 0 stands for no limit; a text that does not parse also gives 0.
// The counters compared with it are matched by a 32-bit value, so a larger limit is capped:
// 5000000000 becomes 4294967295 instead of wrapping to a small number.
uint32_t data_limit(const session_config& config)
{
    std::optional<uint64_t> limit = parse_size_with_suffix(config.RekeyBytes);
    if (!limit)
        return 0;
    return *limit > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(*limit);
}

// The socket's error text outlives the socket: it is copied here.
thread_local std::string open_error;

// Looks the host up, opens the socket and fixes the protocol version where the configuration
// demands one. Returns null on success, else a text that stays valid until the next failed open on
// the same thread. The saved host is chosen first, since that step also replaces a negative port
// before the lookup uses it.
const char* ssh_connect_host(ssh_connection* ssh, const char* host, int32_t port, char** real_host,
                             bool nodelay, bool keepalive)
{
    choose_saved_host(ssh, host, &port);
    const int32_t family = ssh->config.AddressFamily;
    ssh_event_log_printf(ssh, "Looking up host \"%s\"%s", host,
                         family == 1 ? " (IPv4)" : family == 2 ? " (IPv6)" : "");
    net_address* address = lookup_host(host, port, real_host, &ssh->config, family);
    if (const char* error = net_address_error(address)) {
        open_error = error;
        net_address_release(address);
        return open_error.c_str();
    }
    // Copied before *real_host may be replaced by LogHost further down, so that the connection
    // keeps the name it really connected to.
    ssh->full_host_name = *real_host ? *real_host : host;
    ssh->socket = open_connection(address, ssh->full_host_name.c_str(), port, 0, 1, nodelay, keepalive, ssh,
                                  &ssh->config);
    if (const char* error = net_socket_error(ssh->socket)) {
        open_error = error;
        // The failed socket object still has to be closed, and the pointer cleared:
        // ssh_is_connected, ssh_exit_status and ssh_release all take a non-null socket for a live
        // connection.
        net_socket_close(ssh->socket);
        ssh->socket = nullptr;
        frontend_connection_closed();
        return open_error.c_str();
    }
    if (ssh->config.SshProt == 0)
        ssh->version = 1;
    // With version 2 required there is nothing to learn from the server's version line first, so
    // ours goes out at once. For a setting other than 0 and 3 the version is left open here.
    if (ssh->config.SshProt == 3) {
        ssh->version = 2;
        ssh_send_version(ssh, nullptr);
    }
    if (ssh->config.LogHost[0]) {
        // The string from the lookup belongs to the caller's pointer, so it is freed before being
        // replaced. The copy is the whole of LogHost, including a port such as ":2222", unlike
        // saved_host, which has it cut off.
        checked_free(*real_host);
        *real_host = copy_string(ssh->config.LogHost);
    }
    return nullptr;
}

}  // namespace

namespace {

// Builds the connection and starts it. The instance is handed out before the connection attempt,
// and a failed attempt does not delete it, so the caller has it to pass to ssh_release. The
// configuration is copied, and ssh_apply_config later compares the new settings against this copy.
const char* ssh_open(void* frontend_handle, void** instance, const session_config* config, const char* host,
                     int32_t port, char** real_host, bool nodelay, bool keepalive)
{
    auto* ssh = new ssh_connection;
    ssh->ops = &ssh_owner_ops;
    ssh->config = *config;
    ssh->frontend = frontend_handle;
    ssh->term_width = config->TermWidth;
    ssh->term_height = config->TermHeight;
    ssh->max_data_size = data_limit(ssh->config);
    ssh->version_st = std::make_unique<version_state>();
    ssh->reader_st = std::make_unique<ssh2_reader_state>();
    // Created after the state records, because the phases' frames refer to them. ssh_release takes
    // them apart in the opposite order.
    ssh->version_phase = ssh_version_exchange(ssh);
    *instance = ssh;
    ssh_install_forwarding_services();

    if (const char* error = ssh_connect_host(ssh, host, port, real_host, nodelay, keepalive))
        return error;
    entropy_pool_acquire();
    // Set only after the pool has been acquired. An open that failed above leaves the flag alone,
    // so ssh_release gives back the pool only if this connection took it.
    ssh->random_acquired = 1;
    return nullptr;
}

// Destroys the cipher, MAC and compression contexts of both directions, each through the method
// table that made it, then clears the tables and wipes the session key. A null table means that
// algorithm was never set up, and its context is not touched.
void free_algorithm_contexts(ssh_connection* ssh)
{
    if (ssh->cscipher)
        ssh->cscipher->destroy(ssh->cs_cipher_ctx);
    if (ssh->sccipher)
        ssh->sccipher->destroy(ssh->sc_cipher_ctx);
    if (ssh->csmac)
        ssh->csmac->destroy(ssh->cs_mac_ctx);
    if (ssh->scmac)
        ssh->scmac->destroy(ssh->sc_mac_ctx);
    if (ssh->cscomp)
        ssh->cscomp->compress_destroy(ssh->cs_comp_ctx);
    if (ssh->sccomp)
        ssh->sccomp->decompress_destroy(ssh->sc_comp_ctx);
    if (ssh->v1_cipher)
        ssh->v1_cipher->destroy(ssh->v1_cipher_ctx);
    ssh->v1_cipher = nullptr;
    // SSH-1 has no compression method table: its two contexts are freed directly by the zlib
    // functions, each only if it was made.
    if (ssh->version == 1) {
        if (ssh->cs_comp_ctx)
            zlib_compressor_free(ssh->cs_comp_ctx);
        if (ssh->sc_comp_ctx)
            zlib_decompressor_free(ssh->sc_comp_ctx);
        ssh->cs_comp_ctx = ssh->sc_comp_ctx = nullptr;
    }
    if (ssh->crc_detector)
        crc_attack_detector_free(ssh->crc_detector);
    ssh->crc_detector = nullptr;
    memory_wipe(ssh->session_key, sizeof ssh->session_key);
    ssh->cscipher = ssh->sccipher = nullptr;
    ssh->csmac = ssh->scmac = nullptr;
    ssh->cscomp = ssh->sccomp = nullptr;
}

// Takes a connection apart in any state, including one whose open failed. The order matters:
// phases before the records they refer to, the socket before the channels, and the object itself
// after everything that is reached through it.
void ssh_release(void* instance)
{
    ssh_connection* ssh = from_instance(instance);
    // The phases go first: their frames refer to the state records.
    ssh->version_phase = phase();
    ssh->userauth_st.reset();
    if (ssh->transport_st)
        ssh->transport_st->transport = phase();
    if (ssh->reader_st) {
        ssh->reader_st->reader = phase();
        // A packet the reader had finished but nobody had taken yet still belongs to the reader's
        // record.
        packet_record_free(ssh->reader_st->ready);
    }
    ssh->ssh1_connection_phase = phase();
    ssh->ssh1_login_st.reset();
    if (ssh->ssh1_reader_st) {
        ssh->ssh1_reader_st->reader = phase();
        packet_record_free(ssh->ssh1_reader_st->ready);
    }
    free_algorithm_contexts(ssh);
    for (packet_record* packet : ssh->queue)
        packet_record_free(packet);
    ssh->queue.clear();
    ssh_free_remote_forwards(ssh);
    while (reply_handler* head = ssh->qhead) {
        ssh->qhead = head->next;
        delete head;
    }
    // Deferred packets can hold what the user typed, so their bytes are wiped before the memory
    // goes back to the heap.
    if (!ssh->deferred_send.empty())
        memory_wipe(ssh->deferred_send.data(), ssh->deferred_send.size());
    if (ssh->socket)
        ssh_close_connection(ssh, 1);
    // Timers such as the rekey timer carry this connection as their context. Without the cancel
    // one could fire after the delete and use freed memory.
    timer_cancel_context(ssh);
    keepalive_free(ssh->keepalive);
    byte_queue_clear(&ssh->queued_incoming_data);
    byte_queue_clear(&ssh->banner);
    ssh_channels_free(ssh);
    ssh_free_forwards(ssh);
    x11_display_free(ssh->x11_display);
    gss_free_libraries(ssh->gss_libraries);
    // Read now because the object is gone by the time the pool is released.
    bool acquired = ssh->random_acquired != 0;
    memory_wipe(ssh->v2_session_id, sizeof ssh->v2_session_id);
    delete ssh;
    if (acquired)
        entropy_pool_release();
}

// The cipher list is compared as a whole array, so the same ciphers in another order of preference
// count as a change too.
bool cipher_settings_differ(const session_config& a, const session_config& b)
{
    if (a.SSH2DES != b.SSH2DES)
        return true;
    return std::memcmp(a.Cipher, b.Cipher, sizeof a.Cipher) != 0;
}

// Takes over changed settings in a running session and works out whether they call for a new key
// exchange. Everything that needs the old values is compared before ssh->config is overwritten.
// When several reasons apply, the last one found is the one given.
void ssh_apply_config(void* instance, const session_config* config)
{
    ssh_connection* ssh = from_instance(instance);
    keepalive_apply_config(ssh->keepalive, &ssh->config, config);
    if (ssh->port_forwards && ssh->state != CONN_STATE_CLOSED)
        ssh_guard(ssh, [&] { ssh_setup_forwards(ssh, config); });

    const char* reason = nullptr;
    bool mandatory = false;
    if (config->RekeyTime != ssh->config.RekeyTime && config->RekeyTime != 0) {
        // Time left until the next rekey, in milliseconds, counted from the last one. With a new
        // setting of 10 minutes and 4 minutes gone, this is 600000 - 240000 = 360000. With 12
        // minutes gone it is -120000, so the rekey is due at once. The subtraction of ticks yields
        // the negative elapsed time even across a wrap of the tick counter.
        int32_t due = config->RekeyTime * 60000 + static_cast<int32_t>(ssh->last_rekey - platform_tick_count());
        if (due < 0)
            reason = "timeout shortened";
        else
            ssh->next_rekey = timer_schedule(due, ssh_rekey_due, ssh);
    }
    uint32_t old_limit = ssh->max_data_size;
    ssh->max_data_size = data_limit(*config);
    // Lowering the limit matters at once only if one direction has already carried more than the
    // new value; otherwise the running counters meet it later.
    if (ssh->max_data_size != old_limit && ssh->max_data_size != 0 &&
        (ssh->outgoing_data_size > ssh->max_data_size || ssh->incoming_data_size > ssh->max_data_size))
        reason = "data limit lowered";
    if (config->Compression != ssh->config.Compression) {
        reason = "compression setting changed";
        mandatory = true;
    }
    if (cipher_settings_differ(*config, ssh->config)) {
        reason = "cipher settings changed";
        mandatory = true;
    }
    ssh->config = *config;

    // An exchange already under way cannot be restarted. Changed cipher or compression settings
    // are then remembered for afterwards, because that exchange may have been negotiated with the
    // old ones; a shortened timeout or lowered limit is dropped.
    if (reason && ssh->version == 2 && ssh->state != CONN_STATE_CLOSED) {
        if (!ssh->kex_in_progress)
            ssh_guard(ssh, [&] { ssh2_transport_request(ssh, reason); });
        else if (mandatory)
            ssh->deferred_rekey_reason = reason;
    }
}

// How much input is still waiting to leave: the socket's backlog, counted only while everything is
// throttled, plus what the main channel holds for lack of window. A main channel that is closing
// or about to close is left out.
int32_t ssh_queued_bytes(void* instance)
{
    ssh_connection* ssh = from_instance(instance);
    if (!ssh->socket || !ssh->protocol_entry)
        return 0;
    int32_t backlog = ssh->throttled_all ? ssh->overall_backlog : 0;
    if (ssh->version == 2 && ssh->main_channel && !ssh->main_channel->close_state && !ssh->main_channel->pending_close)
        backlog += byte_queue_size(&ssh->main_channel->out_buffer);
    return backlog;
}

// Returns the backlog after sending, not the number of bytes taken. Input that arrives before a
// protocol entry is set, or without a socket, is dropped and answered with 0.
int32_t ssh_send_data(void* instance, const char* bytes, int32_t length)
{
    ssh_connection* ssh = from_instance(instance);
    if (!ssh->socket || !ssh->protocol_entry)
        return 0;
    ssh_guard(ssh, [&] {
        ssh->protocol_entry(ssh, reinterpret_cast<const unsigned char*>(bytes), length, nullptr);
    });
    return ssh_queued_bytes(ssh);
}

// The size is stored in every state, so a session opened later starts with the current one. In the
// intermediate state a message cannot be sent yet, so size_needed is set instead; once the session
// runs, the server is told directly.
void ssh_resize(void* instance, int32_t columns, int32_t rows)
{
    ssh_connection* ssh = from_instance(instance);
    ssh->term_width = columns;
    ssh->term_height = rows;
    if (ssh->state == CONN_STATE_INTERMEDIATE)
        ssh->size_needed = 1;
    else if (ssh->state == CONN_STATE_SESSION && ssh->version == 2)
        ssh_guard(ssh, [&] { ssh2_send_window_change(ssh); });
    else if (ssh->state == CONN_STATE_SESSION && ssh->version == 1)
        ssh_guard(ssh, [&] { ssh1_send_window_size(ssh); });
}

// Sends an empty message that the other side has to discard, unless the server is marked as unable
// to cope with it. It serves both the keepalive ping and the menu entry.
void send_ignore(ssh_connection* ssh)
{
    if (ssh->version == 1 && !(ssh->remote_bugs & BUG_SSH1_IGNORE))
        ssh1_send_packet(ssh, SSH1_MSG_IGNORE, {ssh1_arg::string(std::string_view())});
    if (ssh->version != 2 || (ssh->remote_bugs & BUG_SSH2_IGNORE))
        return;
    packet_record* ignore = ssh2_packet_start(SSH2_MSG_IGNORE);
    ignore->data.put_string(wire_bytes{});
    ssh2_send_now(ssh, ignore);
}

// Indexed by the command code minus SPECIAL_SIGNAL_ABRT, so the order here must match the order of
// the SPECIAL_SIGNAL codes from ABRT to USR2.
const char* const signal_names[] = {"ABRT", "ALRM", "FPE",  "HUP",  "ILL",  "INT", "KILL",
                                    "PIPE", "QUIT", "SEGV", "TERM", "USR1", "USR2"};

// The END in this table closes the "More signals" submenu, not the whole menu; ssh_special_menu
// adds a second END for that.
const special_menu_entry ssh2_session_specials[] = {
    {nullptr, SPECIAL_MENU_SEPARATOR},
    {"Break", SPECIAL_BREAK},
    {"SIGINT (Interrupt)", SPECIAL_SIGNAL_INT},
    {"SIGTERM (Terminate)", SPECIAL_SIGNAL_TERM},
    {"SIGKILL (Kill)", SPECIAL_SIGNAL_KILL},
    {"SIGQUIT (Quit)", SPECIAL_SIGNAL_QUIT},
    {"SIGHUP (Hangup)", SPECIAL_SIGNAL_HUP},
    {"More signals", SPECIAL_MENU_SUBMENU},
    {"SIGABRT", SPECIAL_SIGNAL_ABRT},
    {"SIGALRM", SPECIAL_SIGNAL_ALRM},
    {"SIGFPE", SPECIAL_SIGNAL_FPE},
    {"SIGILL", SPECIAL_SIGNAL_ILL},
    {"SIGPIPE", SPECIAL_SIGNAL_PIPE},
    {"SIGSEGV", SPECIAL_SIGNAL_SEGV},
    {"SIGUSR1", SPECIAL_SIGNAL_USR1},
    {"SIGUSR2", SPECIAL_SIGNAL_USR2},
    {nullptr, SPECIAL_MENU_END},
};

void ssh_special_command(void* instance, int32_t code)
{
    ssh_connection* ssh = from_instance(instance);
    // Before the version exchange there is no packet protocol to send in, and after closing there
    // is no connection. The version checks below rely on this for NOP, PING and BREAK.
    bool running = ssh->state != CONN_STATE_PRE_VERSION && ssh->state != CONN_STATE_CLOSED;
    ssh_guard(ssh, [&] {
        switch (code) {
        case SPECIAL_NOP:
        case SPECIAL_PING:
            if (running)
                send_ignore(ssh);
            break;
        case SPECIAL_BREAK:
            if (running && ssh->version == 2)
                ssh2_send_break(ssh);
            else if (running)
                ssh_event_log(ssh, "Unable to send BREAK signal in SSH-1");
            break;
        case SPECIAL_END_OF_FILE:
            // An end of file asked for outside the session state is only noted in eof_needed,
            // since there is no session channel to send it on.
            if (ssh->state != CONN_STATE_SESSION)
                ssh->eof_needed = 1;
            else if (ssh->version == 2)
                ssh2_send_eof(ssh);
            else
                ssh1_send_eof(ssh);
            break;
        case SPECIAL_REKEY:
            if (ssh->version == 2 && !ssh->kex_in_progress)
                ssh2_transport_request(ssh, "at user request");
            break;
        default:
            // The range check keeps the index into signal_names within bounds. Codes outside it,
            // and signals under SSH-1, are ignored without a message.
            if (code >= SPECIAL_SIGNAL_ABRT && code <= SPECIAL_SIGNAL_USR2 && ssh->version == 2 &&
                ssh->state != CONN_STATE_CLOSED)
                ssh2_send_signal(ssh, signal_names[code - SPECIAL_SIGNAL_ABRT]);
            break;
        }
    });
}

// Builds the menu in the connection's own array, so the result is valid until the next call or the
// release. The signals appear only while the main channel exists, which is why on_channel_close
// asks for a rebuild. Returns null when there is nothing to offer.
const special_menu_entry* ssh_special_menu(void* instance)
{
    ssh_connection* ssh = from_instance(instance);
    int32_t n = 0;
    auto add = [&](const char* label, int32_t code) {
        // Checked before each write. The fullest menu is 2 entries, the 17 of the session table
        // and the closing END, 20 in all, so a longer table needs a larger array.
        ENGINE_ASSERT("ssh_special_menu", n < static_cast<int32_t>(sizeof ssh->specials / sizeof ssh->specials[0]));
        ssh->specials[n++] = {label, code};
    };
    if (ssh->version == 1 && !(ssh->remote_bugs & BUG_SSH1_IGNORE))
        add("IGNORE message", SPECIAL_NOP);
    if (ssh->version == 2) {
        if (!(ssh->remote_bugs & BUG_SSH2_IGNORE))
            add("IGNORE message", SPECIAL_NOP);
        if (!(ssh->remote_bugs & BUG_SSH2_REKEY))
            add("Repeat key exchange", SPECIAL_REKEY);
        if (ssh->main_channel)
            for (const special_menu_entry& entry : ssh2_session_specials)
                add(entry.label, entry.code);
    }
    if (n == 0)
        return nullptr;
    add(nullptr, SPECIAL_MENU_END);
    return ssh->specials;
}

bool ssh_is_connected(void* instance)
{
    return from_instance(instance)->socket != nullptr;
}

// While the socket is open there is no status yet: -1. After that a negative exit_code, meaning
// none that can be passed on, becomes 0x7FFFFFFF, so that the caller does not mistake it for a
// running session.
int32_t ssh_exit_status(void* instance)
{
    ssh_connection* ssh = from_instance(instance);
    if (ssh->socket)
        return -1;
    return ssh->exit_code < 0 ? 0x7FFFFFFF : ssh->exit_code;
}

bool ssh_ready_to_send(void* instance)
{
    return from_instance(instance)->send_ok != 0;
}

bool ssh_line_option(void* instance, int32_t option)
{
    ssh_connection* ssh = from_instance(instance);
    if (option == LINE_OPTION_ECHO)
        return ssh->echoing != 0;
    if (option == LINE_OPTION_EDIT)
        return ssh->editing != 0;
    return false;
}

void ssh_attach_line_discipline(void* instance, line_discipline* ldisc)
{
    from_instance(instance)->ldisc = ldisc;
}

void ssh_attach_log_context(void* instance, session_log* log)
{
    from_instance(instance)->log_context = log;
}

// The terminal reports how much output it still holds. Under SSH-1 this can only lift the throttle
// on the whole connection; under SSH-2 it gives the main channel's window back to the server as
// well.
void ssh_output_drained(void* instance, int32_t buffered)
{
    ssh_connection* ssh = from_instance(instance);
    if (ssh->version == 1 && ssh->v1_stdout_throttling && buffered < SSH_MAX_BACKLOG &&
        ssh->state != CONN_STATE_CLOSED) {
        // The flag is cleared together with the -1, so one throttling is undone exactly once
        // however often the terminal reports.
        ssh->v1_stdout_throttling = 0;
        ssh_adjust_throttle(ssh, -1);
        return;
    }
    channel_record* channel = ssh->main_channel;
    if (ssh->version != 2 || !channel || ssh->state == CONN_STATE_CLOSED)
        return;
    ssh_guard(ssh, [&] {
        int32_t limit = channel->local_max_window;
        ssh2_channel_set_window(channel, buffered < limit ? limit - buffered : 0);
        if (channel->throttling_connection && buffered <= limit) {
            channel->throttling_connection = 0;
            ssh_adjust_throttle(ssh, -1);
        }
    });
}

int32_t ssh_settings_info(void* instance)
{
    return from_instance(instance)->version;
}

}  // namespace

const session_backend_ops ssh_backend_ops = {
    .open = ssh_open,
    .release = ssh_release,
    .apply_config = ssh_apply_config,
    .send_data = ssh_send_data,
    .queued_bytes = ssh_queued_bytes,
    .resize = ssh_resize,
    .special_command = ssh_special_command,
    .special_menu = ssh_special_menu,
    .is_connected = ssh_is_connected,
    .exit_status = ssh_exit_status,
    .ready_to_send = ssh_ready_to_send,
    .line_option = ssh_line_option,
    .attach_line_discipline = ssh_attach_line_discipline,
    .attach_log_context = ssh_attach_log_context,
    .output_drained = ssh_output_drained,
    .settings_info = ssh_settings_info,
    .protocol_name = "ssh",
    .protocol_code = PROTOCOL_SSH,
    .standard_port = 22,
};
