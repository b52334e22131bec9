// User authentication: the "ssh-userauth" service, the user name, the
// methods in their fixed order with their fallbacks and reports, and the
// server's banner. Once the user is in, the same phase runs the session
// start-up and then the main loop.
#include "ssh/userauth.h"

#include <cstring>

#include "foundation/config/cmdline.h"
#include "foundation/fatal.h"
#include "foundation/misc.h"
#include "ssh/channels.h"
#include "ssh/connection.h"
#include "ssh/dispatch.h"
#include "ssh/kex.h"
#include "ssh/packet.h"
#include "ssh/userauth_state.h"

namespace {

// The banner is gathered until it passes this size; later messages are dropped.
constexpr int32_t SSH2_MAX_BANNER = 0x20000;
constexpr size_t SSH2_MAX_METHOD_LIST = 4096;

// The size is tested before the text is added, so the last accepted message can carry the queue
// past the limit. A message that does not parse is dropped silently, and the language tag after
// the text is not read.
void on_userauth_banner(ssh_connection* ssh, packet_record* packet)
{
    if (!ssh->config.SshBanner || byte_queue_size(&ssh->banner) > SSH2_MAX_BANNER)
        return;
    wire_reader r = packet->payload();
    wire_bytes text = r.get_string(SSH2_PACKET_BUILD_MAX);
    if (r.ok())
        byte_queue_add(&ssh->banner, text.data(), static_cast<int32_t>(text.size()));
}

void show_banner(ssh_connection* ssh)
{
    int32_t size = byte_queue_size(&ssh->banner);
    if (size == 0)
        return;
    // The text comes from the server, hence the output call for untrusted data.
    if (auth_verbose()) {
        std::string text(static_cast<size_t>(size), '\0');
        byte_queue_peek(&ssh->banner, text.data(), size);
        ssh_untrusted_output(ssh, text.data(), size);
    }
    // Emptied even when nothing was displayed, so that the next reply does not bring up the same
    // banner again.
    byte_queue_clear(&ssh->banner);
}

// ---- The service ------------------------------------------------------------------------

void send_service_request(ssh_connection* ssh, const char* service)
{
    packet_record* packet = ssh2_packet_start(SSH2_MSG_SERVICE_REQUEST);
    packet->data.put_string(std::string_view(service));
    ssh2_send_packet(ssh, packet);
}

// Asks for user authentication first, unless the configuration turns it off. If that is skipped or
// not accepted, it asks for the connection service directly, and a server that grants this lets
// the user in without authenticating.
phase request_service(ssh_connection* ssh, auth_phase_state& st)
{
    if (!ssh->config.SshNoAuth) {
        send_service_request(ssh, "ssh-userauth");
        co_await auth_wait_packet(st);
        if (st.in_packet->type == SSH2_MSG_SERVICE_ACCEPT)
            st.userauth_service_accepted = 1;
    }
    if (!st.userauth_service_accepted) {
        send_service_request(ssh, "ssh-connection");
        co_await auth_wait_packet(st);
        if (st.in_packet->type != SSH2_MSG_SERVICE_ACCEPT)
            ssh_fatal("Server refused service request");
        // Makes the caller skip the method loop. userauth_success is not set on this path, so the
        // later notice about delayed compression is not sent.
        st.authenticated = 1;
    }
    co_return 0;
}

// ---- The user name ------------------------------------------------------------------------

phase obtain_user_name(ssh_connection* ssh, auth_phase_state& st)
{
    // A name obtained once is kept for later rounds unless the user may change it.
    if (st.got_user_name && !ssh->config.ChangeUsername)
        co_return 0;
    char name[AUTH_USER_NAME_SIZE];
    if (config_remote_user_name(&ssh->config, name, sizeof name) && name[0]) {
        // Copies the full buffer, so st.user_name must have room for AUTH_USER_NAME_SIZE bytes.
        std::memcpy(st.user_name, name, sizeof name);
        if (auth_verbose()) {
            char* line = format_string("Using username \"%s\".\r\n", st.user_name);
            ssh_session_output_text(ssh, line);
            checked_free(line);
        }
    } else {
        prompt_set* set = auth_new_prompts(st, 1, "SSH login name", 1);
        prompt_set_add(set, copy_string("login as: "), 1, AUTH_ANSWER_SIZE);
        if (!co_await login_ask(ssh, st, st.prompts)) {
            // The prompts are released first because ssh_stop_phase does not come back.
            auth_free_prompts(st);
            ssh_send_disconnect(ssh, "No username provided", nullptr, 0, 1);
            ssh_stop_phase();
        }
        std::strncpy(st.user_name, set->items[0]->answer, sizeof st.user_name - 1);
        // strncpy leaves no terminator when the answer fills the buffer. A longer answer is cut
        // off to fit.
        st.user_name[sizeof st.user_name - 1] = '\0';
        auth_free_prompts(st);
    }
    st.got_user_name = 1;
    co_return 0;
}

// Opens a round for the current name. The "none" method is normally refused, and that refusal
// brings the list of methods the server accepts. The flags for keys and keyboard are reset so that
// these are tried afresh under this name.
void send_none_request(ssh_connection* ssh, auth_phase_state& st)
{
    ssh->packet_log_auth_kind = PACKET_LOG_AUTH_NONE;
    ssh2_send_packet(ssh, auth_request_start(st, "none"));
    st.auth_kind = AUTH_TYPE_NONE;
    st.reuse_reply = 0;
    st.authenticated = 0;
    st.tried_key_file = 0;
    st.keyboard_refused = 0;
    st.agent_done = 0;
    auth_restart_agent_keys(st);
}

// ---- Failures -------------------------------------------------------------------------------

void report_failure(ssh_connection* ssh, int32_t kind)
{
    struct report {
        const char* terminal;
        const char* log;
    };
    // A null text keeps that output silent. The two are separate because some refusals go to the
    // event log alone.
    report r{nullptr, nullptr};
    switch (kind) {
    case AUTH_TYPE_FILE_KEY_OFFERED:
        r = {"Server refused our key\r\n", "Server refused our key"};
        break;
    case AUTH_TYPE_AGENT_KEY_OFFERED:
        r = {nullptr, "Server refused our key"};
        break;
    case AUTH_TYPE_KEY_SIGNED:
        r = {"Server refused public-key signature despite accepting key!\r\n",
             "Server refused public-key signature despite accepting key!"};
        break;
    case AUTH_TYPE_KEYBOARD_REFUSED:
        r = {nullptr, "Server refused keyboard-interactive authentication"};
        break;
    case AUTH_TYPE_KEYBOARD:
        r = {"Access denied\r\n", "Keyboard-interactive authentication failed"};
        break;
    case AUTH_TYPE_PASSWORD:
        r = {"Access denied\r\n", "Password authentication failed"};
        break;
    // Covers the refused "none" request among others, which is expected and not worth a message.
    default:
        break;
    }
    if (r.terminal)
        ssh_session_output_text(ssh, r.terminal);
    if (r.log)
        ssh_event_log(ssh, r.log);
}

// Compares whole elements of the comma-separated list, so "password" is not found inside a longer
// name. In "publickey,password" the comma at 9 ends the first element, and the second runs from 10
// to 18. An empty list is treated as one empty element.
bool method_listed(std::string_view list, std::string_view method)
{
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        size_t end = comma == std::string_view::npos ? list.size() : comma;
        if (list.substr(start, end - start) == method)
            return true;
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return false;
}

// Recomputed from the latest failure message, so a method the server stops listing is no longer
// chosen.
void note_allowed_methods(ssh_connection* ssh, auth_phase_state& st)
{
    st.can_publickey = method_listed(st.methods, "publickey");
    st.can_password = method_listed(st.methods, "password");
    st.can_keyboard = ssh->config.AuthKI && method_listed(st.methods, "keyboard-interactive");
    bool gssapi_listed = ssh->config.AuthGSSAPI && method_listed(st.methods, "gssapi-with-mic");
    // The libraries are loaded on the first failure that lists the method, then kept in the
    // connection for later ones.
    if (gssapi_listed && !ssh->gss_libraries)
        ssh->gss_libraries = gss_load_libraries(&ssh->config);
    // At least one library is required, which is what lets preferred_library read the list without
    // a null check.
    st.can_gssapi = gssapi_listed && ssh->gss_libraries && ssh->gss_libraries->count > 0;
}

// Reads a USERAUTH_FAILURE. Returns true when a password failure sends
// the phase back to the user name.
bool take_failure(ssh_connection* ssh, auth_phase_state& st)
{
    wire_reader r = st.in_packet->payload();
    std::string_view list = r.get_text(SSH2_MAX_METHOD_LIST);
    bool partial = r.get_bool();
    st.methods = ssh_safe_text(list);
    // Partial success means the last method worked but another is needed. No refusal is reported,
    // and the user name is kept even when it may be changed.
    if (partial) {
        ssh_session_output_text(ssh, "Further authentication required\r\n");
        ssh_event_log(ssh, "Further authentication required");
    } else {
        report_failure(ssh, st.auth_kind);
        // Returning here leaves the allowed methods as they were; the reply to the next "none"
        // request refreshes them.
        if (st.auth_kind == AUTH_TYPE_PASSWORD && ssh->config.ChangeUsername) {
            st.authenticated = 0;
            return true;
        }
    }
    note_allowed_methods(ssh, st);
    return false;
}

[[noreturn]] void no_methods_left(ssh_connection* ssh, auth_phase_state& st)
{
    char* text = format_string("No supported authentication methods available (server sent: %.*s)",
                               static_cast<int>(st.methods.size()), st.methods.c_str());
    ssh_send_disconnect(ssh, text, "No supported authentication methods available",
                        SSH2_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE, 0);
    // Must come before ssh_stop_phase, which leaves the phase and so makes the noreturn promise
    // hold.
    checked_free(text);
    ssh_stop_phase();
}

// ---- The method loop -------------------------------------------------------------------------

// The first method that applies, in the fixed order.
phase choose_method(ssh_connection* ssh, auth_phase_state& st)
{
    ssh->packet_log_auth_kind = PACKET_LOG_AUTH_NONE;
    // Agent keys go before the key file, and interactive methods follow the automatic ones.
    // Password has no tried flag here, so it is offered again for as long as the server lists it.
    if (auth_agent_key_applies(st))
        co_await auth_try_agent_key(ssh, st);
    else if (auth_key_file_applies(st))
        co_await auth_try_key_file(ssh, st);
    else if (st.can_gssapi && !st.tried_gssapi)
        co_await auth_try_gssapi(ssh, st);
    else if (st.can_keyboard && !st.keyboard_refused)
        co_await auth_try_keyboard(ssh, st);
    else if (st.can_password)
        co_await auth_try_password(ssh, st);
    else
        no_methods_left(ssh, st);
    co_return 0;
}

// One round: the reply in hand, then the next method. Returns 1 once the
// user is in, 2 when the user name is to be asked again.
phase method_round(ssh_connection* ssh, auth_phase_state& st)
{
    // Set by a method that gave up before sending a request. No reply is due then, and waiting for
    // one could stall the phase.
    if (st.choose_next) {
        st.choose_next = 0;
        co_await choose_method(ssh, st);
        co_return 0;
    }
    // With reuse_reply set, the method has left a packet in in_packet that still needs handling,
    // and waiting would replace it.
    if (!st.reuse_reply)
        co_await auth_wait_packet(st);
    // Shown before the reply is acted on, so the banner appears ahead of any refusal text or
    // password prompt.
    show_banner(ssh);
    packet_record* packet = st.in_packet;
    if (packet->type == SSH2_MSG_USERAUTH_SUCCESS) {
        ssh_event_log(ssh, "Access granted");
        st.userauth_success = 1;
        st.authenticated = 1;
        co_return 1;
    }
    bool failure = packet->type == SSH2_MSG_USERAUTH_FAILURE;
    // An abandoned GSSAPI exchange can leave one of its own messages in hand. That packet is not
    // an error: take_failure is skipped and the next method is chosen from the flags already
    // known.
    if (!failure && st.auth_kind != AUTH_TYPE_GSSAPI)
        ssh_fatal("Strange packet received during authentication: type %d", packet->type);
    // Cleared before the next method runs, since that method may set it again.
    st.reuse_reply = 0;
    if (failure && take_failure(ssh, st))
        co_return 2;
    co_await choose_method(ssh, st);
    co_return 0;
}

// Ends the authentication stage: the banner handler is removed and the key and agent data are
// dropped. The agent reply is wiped before it is freed.
void authenticated(ssh_connection* ssh, auth_phase_state& st)
{
    ssh->packet_dispatch[SSH2_MSG_USERAUTH_BANNER] = nullptr;
    byte_queue_clear(&ssh->banner);
    st.key_file_blob.clear();
    st.key_file_comment.clear();
    st.agent_keys.clear();
    if (st.agent_reply) {
        memory_wipe(st.agent_reply, static_cast<size_t>(st.agent_reply_len));
        checked_free(st.agent_reply);
        st.agent_reply = nullptr;
    }
    // Delayed compression may start once the server has confirmed the login. The transport layer
    // is told just when a success message was received, not when the connection service was
    // granted directly.
    if (st.userauth_success)
        ssh2_transport(ssh, "enabling delayed compression", KEX_CALL_USERAUTH_DONE, nullptr);
}

phase userauth_phase(ssh_connection* ssh)
{
    auth_phase_state& st = *ssh->userauth_st;
    co_await request_service(ssh, st);
    byte_queue_clear(&ssh->banner);
    // Installed before the first authentication request, so that banners are queued by the
    // dispatcher and do not turn up as replies in method_round.
    ssh->packet_dispatch[SSH2_MSG_USERAUTH_BANNER] = on_userauth_banner;
    // Key file and agent are left alone when the server has already let the user in.
    if (!st.authenticated) {
        auth_read_key_file(ssh, st);
        auth_query_agent(ssh, st);
    }
    while (!st.authenticated) {
        co_await obtain_user_name(ssh, st);
        send_none_request(ssh, st);
        for (;;) {
            int32_t outcome = co_await method_round(ssh, st);
            // Outcome 1 ends both loops because method_round has set authenticated. Outcome 2 ends
            // the inner one alone, so the outer loop obtains the name again. With 0 the next round
            // starts.
            if (outcome == 1 || outcome == 2)
                break;
        }
    }
    authenticated(ssh, st);
    co_await ssh2_session_startup(ssh, st);
    co_return 0;
}

}  // namespace

// Releases what is left when the phase ends early, for example while suspended at a prompt. The
// password is wiped up to its terminator, the binary agent reply by its stored length.
auth_phase_state::~auth_phase_state()
{
    if (prompts)
        prompt_set_free(prompts);
    if (password) {
        memory_wipe(password, std::strlen(password));
        checked_free(password);
    }
    if (agent_reply) {
        memory_wipe(agent_reply, static_cast<size_t>(agent_reply_len));
        checked_free(agent_reply);
    }
}

void ssh2_userauth_connection(ssh_connection* ssh, const unsigned char* text, int32_t length, packet_record* packet)
{
    if (ssh->state == CONN_STATE_CLOSED)
        return;
    if (!ssh->userauth_st) {
        // The state must be in place before the coroutine is created, because userauth_phase
        // reaches it through the connection.
        ssh->userauth_st = std::make_unique<auth_phase_state>();
        ssh->userauth_st->run = userauth_phase(ssh);
    }
    auth_phase_state& st = *ssh->userauth_st;
    // A finished coroutine must not be resumed, so later input and packets are ignored here.
    if (st.run.done())
        return;
    st.serve(st.run, text, length, packet);
}
