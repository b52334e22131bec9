// The state record of the authentication and connection phase, and the
// waits and helpers its steps share. The phase is one coroutine: the
// service request, the user name, the methods in their order with their
// fallbacks, then the session start-up and the main input loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/prompts.h"
#include "foundation/resumable.h"
#include "network/agent.h"
#include "network/gss.h"
#include "ssh/login_common.h"

struct ssh_connection;
struct packet_record;

enum : int32_t {
    AUTH_TYPE_NONE = 0,
    AUTH_TYPE_KEY_SIGNED = 1,
    AUTH_TYPE_FILE_KEY_OFFERED = 2,
    AUTH_TYPE_AGENT_KEY_OFFERED = 3,
    AUTH_TYPE_PASSWORD = 4,
    AUTH_TYPE_GSSAPI = 5,
    AUTH_TYPE_KEYBOARD = 6,
    AUTH_TYPE_KEYBOARD_REFUSED = 7,
};

// Every prompt answer holds at most this many bytes with its terminator.
constexpr int32_t AUTH_ANSWER_SIZE = 100;
constexpr size_t AUTH_USER_NAME_SIZE = 100;

struct auth_phase_state : login_call {
    phase run;

    int32_t auth_kind = AUTH_TYPE_NONE;
    int32_t userauth_service_accepted = 0;
    int32_t reuse_reply = 0;
    // No reply is coming for the last step (an agent that would not sign,
    // a key file that would not load): the next method is chosen at once.
    int32_t choose_next = 0;
    int32_t can_publickey = 0;
    int32_t can_password = 0;
    int32_t can_keyboard = 0;
    int32_t tried_key_file = 0;
    int32_t agent_done = 0;
    int32_t can_gssapi = 0;
    int32_t tried_gssapi = 0;
    int32_t keyboard_refused = 0;
    int32_t authenticated = 0;
    int32_t userauth_success = 0;

    prompt_set* prompts = nullptr;
    int32_t prompt_count = 0;  // of the keyboard-interactive request in hand
    char user_name[AUTH_USER_NAME_SIZE] = {};
    int32_t got_user_name = 0;
    char* password = nullptr;  // wiped before it is freed
    std::string methods;       // the last failure's method list

    std::vector<unsigned char> key_file_blob;  // empty when none could be loaded
    int32_t key_file_encrypted = 0;
    std::string key_file_algorithm;
    std::string key_file_comment;

    unsigned char* agent_reply = nullptr;
    int32_t agent_reply_len = 0;
    std::vector<agent_identity> agent_keys;
    int32_t agent_key_match = -1;  // index of the key that is the key file's
    int32_t agent_key_index = 0;
    int32_t agent_key_count = 0;

    int32_t env_count = 0;
    int32_t env_pending = 0;
    int32_t env_accepted = 0;

    gss_library* gsslib = nullptr;
    gss_context gss_ctx = nullptr;
    gss_name gss_target_name = nullptr;
    int32_t gss_status = 0;

    ~auth_phase_state();
};

// ---- Waits -------------------------------------------------------------------------

// The next packet; calls without one are passed over.
phase auth_wait_packet(auth_phase_state& st);

// ---- Helpers ----------------------------------------------------------------------

// A new USERAUTH_REQUEST with the user name, "ssh-connection" and the method.
packet_record* auth_request_start(auth_phase_state& st, const char* method);
// A prompt set of the phase, replacing any earlier one.
prompt_set* auth_new_prompts(auth_phase_state& st, int32_t for_server, const char* title, int32_t title_wanted);
void auth_free_prompts(auth_phase_state& st);
// Ends the connection after the user refused a prompt.
[[noreturn]] void auth_refused(ssh_connection* ssh);
// The engine's verbose or interactive flag; the verbose flag alone.
bool auth_verbose();
bool auth_verbose_only();
void auth_wipe_password(auth_phase_state& st);

// ---- The methods ---------------------------------------------------------------------

// The public blob of the configured key file, with its reports.
void auth_read_key_file(ssh_connection* ssh, auth_phase_state& st);
// The agent's key list, with its reports.
void auth_query_agent(ssh_connection* ssh, auth_phase_state& st);
void auth_restart_agent_keys(auth_phase_state& st);
bool auth_agent_key_applies(const auth_phase_state& st);
bool auth_key_file_applies(const auth_phase_state& st);
phase auth_try_agent_key(ssh_connection* ssh, auth_phase_state& st);
phase auth_try_key_file(ssh_connection* ssh, auth_phase_state& st);
phase auth_try_gssapi(ssh_connection* ssh, auth_phase_state& st);
phase auth_try_keyboard(ssh_connection* ssh, auth_phase_state& st);
phase auth_try_password(ssh_connection* ssh, auth_phase_state& st);

// The second half of the phase: the session start-up, then the main loop.
phase ssh2_session_startup(ssh_connection* ssh, auth_phase_state& st);
