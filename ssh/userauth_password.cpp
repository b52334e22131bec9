// The methods that ask the user: keyboard-interactive, whose prompts the
// server writes, and password, with the server's request for a new one.
#include <cstring>

#include "foundation/misc.h"
#include "ssh/channels.h"
#include "ssh/connection.h"
#include "ssh/packet.h"
#include "ssh/userauth_state.h"

namespace {

// The limit given to get_text for the server's texts: those of an INFO_REQUEST and the message of
// a password change request.
constexpr size_t SSH2_MAX_PROMPT_TEXT = 8192;
// More prompts than any real server asks at once; a request with more is refused.
constexpr uint32_t SSH2_MAX_PROMPTS = 64;

// Sets the mark just before the secret and ends it right after, so the marked range holds the
// secret and nothing else of the packet.
void put_secret(ssh_connection* ssh, packet_record* packet, std::string_view secret)
{
    packet_mark_password(ssh, packet);
    packet->data.put_string(secret);
    packet_end_marking(ssh, packet);
}

// Callers go on to use the values they have just tested, so this must not return: ssh_stop_phase
// ends the running phase after the disconnect.
[[noreturn]] void malformed_info_request(ssh_connection* ssh)
{
    ssh_send_disconnect(ssh, nullptr, "Malformed keyboard-interactive request", SSH2_DISCONNECT_PROTOCOL_ERROR, 0);
    ssh_stop_phase();
}

// The prompts of an INFO_REQUEST as a prompt set; false when there is
// nothing at all to show or ask.
bool build_info_prompts(ssh_connection* ssh, auth_phase_state& st)
{
    wire_reader r = st.in_packet->payload();
    std::string name = ssh_safe_text(r.get_text(SSH2_MAX_PROMPT_TEXT));
    std::string instruction = ssh_safe_text(r.get_text(SSH2_MAX_PROMPT_TEXT));
    // The language tag is not used, but it has to be read to bring the reader to the prompt count.
    r.get_text(SSH2_MAX_PROMPT_TEXT);
    // With 23 bytes left, 23 / 5 allows 4 prompts, so a count of 5 is refused before a prompt set
    // is built.
    uint32_t count = r.get_u32();
    // Each prompt takes at least its length word and its echo flag.
    if (r.failed() || count > r.remaining() / 5 || count > SSH2_MAX_PROMPTS)
        malformed_info_request(ssh);
    prompt_set* set;
    if (!name.empty()) {
        char* title = format_string("SSH server: %s", name.c_str());
        set = auth_new_prompts(st, 1, title, 1);
        checked_free(title);
    } else {
        set = auth_new_prompts(st, 1, "SSH server authentication", 0);
    }
    for (uint32_t i = 0; i < count; i++) {
        std::string text = ssh_safe_text(r.get_text(SSH2_MAX_PROMPT_TEXT));
        int32_t echo = r.get_bool() ? 1 : 0;
        // The count check assumes the shortest possible prompts. One long text can still run past
        // the end of the packet, and is caught here.
        if (r.failed())
            malformed_info_request(ssh);
        prompt_set_add(set, copy_string(text.empty() ? "<server failed to send prompt>: " : text.c_str()), echo,
                       AUTH_ANSWER_SIZE);
    }
    // Kept in the state because send_info_response runs after the wait for the user and must send
    // exactly as many answers as there were prompts.
    st.prompt_count = static_cast<int32_t>(count);
    // One hidden prompt is the server's password question (as PAM asks
    // it): the remembered password may answer it.
    if (count == 1 && !set->items[0]->echo)
        set->purpose = PROMPT_PURPOSE_KEYBOARD_SECRET;
    // The caller then skips the question but still sends a response, with zero answers, because
    // the server waits for one.
    if (count == 0 && name.empty() && instruction.empty())
        return false;
    set->instruction = format_string("Using keyboard-interactive authentication.%s%s",
                                     instruction.empty() ? "" : "\n", instruction.c_str());
    set->instruction_wanted = 1;
    return true;
}

void send_info_response(ssh_connection* ssh, auth_phase_state& st)
{
    packet_record* packet = ssh2_packet_start(SSH2_MSG_USERAUTH_INFO_RESPONSE);
    packet->data.put_u32(static_cast<uint32_t>(st.prompt_count));
    for (int32_t i = 0; i < st.prompt_count; i++)
        put_secret(ssh, packet, st.prompts->items[i]->answer);
    ssh2_send_padded(ssh, packet);
}

// The three entries of a password change until the two new ones agree.
// Returns the new password; a non-empty current entry replaces the one
// in use.
phase ask_new_password(ssh_connection* ssh, auth_phase_state& st, const std::string& server_text,
                       std::string* new_password)
{
    for (;;) {
        prompt_set* set = auth_new_prompts(st, 1, "New SSH password", 1);
        set->instruction = copy_string(server_text.c_str());
        set->instruction_wanted = 1;
        prompt_set_add(set, copy_string("Current password (blank for previously entered password): "), 0,
                       AUTH_ANSWER_SIZE);
        prompt_set_add(set, copy_string("Enter new password: "), 0, AUTH_ANSWER_SIZE);
        prompt_set_add(set, copy_string("Confirm new password: "), 0, AUTH_ANSWER_SIZE);
        if (!co_await login_ask(ssh, st, st.prompts)) {
            auth_free_prompts(st);
            auth_refused(ssh);
        }
        // Done before the new entries are compared: a typed current password is kept even when
        // they differ, and a blank one in the next round then stands for it.
        if (set->items[0]->answer[0]) {
            auth_wipe_password(st);
            st.password = copy_string(set->items[0]->answer);
        }
        if (std::strcmp(set->items[1]->answer, set->items[2]->answer) == 0) {
            // Copied out before the set that holds the answer is freed.
            new_password->assign(set->items[1]->answer);
            auth_free_prompts(st);
            co_return 0;
        }
        ssh_session_output_text(ssh, "Passwords do not match\r\n");
    }
}

// Does nothing unless the reply in hand asks for a change, so it can be awaited after any reply to
// a password. On return in_packet is the first reply of another type, left for the caller to pass
// on.
phase change_password(ssh_connection* ssh, auth_phase_state& st)
{
    bool first = true;
    while (st.in_packet->type == SSH2_MSG_USERAUTH_PASSWD_CHANGEREQ) {
        const char* what = first ? "Server requested password change" : "Server rejected new password";
        first = false;
        ssh_event_log(ssh, what);
        ssh_session_output_text(ssh, what);
        ssh_session_output_text(ssh, "\r\n");
        wire_reader r = st.in_packet->payload();
        std::string server_text = ssh_safe_text(r.get_text(SSH2_MAX_PROMPT_TEXT));
        std::string new_password;
        co_await ask_new_password(ssh, st, server_text, &new_password);
        packet_record* request = auth_request_start(st, "password");
        request->data.put_bool(true);
        put_secret(ssh, request, st.password ? st.password : "");
        put_secret(ssh, request, new_password);
        // put_secret has already copied the bytes into the request, so this copy is wiped before
        // the next wait.
        memory_wipe(new_password.data(), new_password.size());
        ssh2_send_padded(ssh, request);
        ssh_event_log(ssh, "Sent new password");
        co_await auth_wait_packet(st);
    }
    co_return 0;
}

}  // namespace

// Leaves the last reply in in_packet with reuse_reply set, so that the next step judges it instead
// of waiting for another. A prompt the user refuses ends the connection.
phase auth_try_keyboard(ssh_connection* ssh, auth_phase_state& st)
{
    st.auth_kind = AUTH_TYPE_KEYBOARD;
    ssh->packet_log_auth_kind = PACKET_LOG_AUTH_KEYBOARD;
    packet_record* request = auth_request_start(st, "keyboard-interactive");
    request->data.put_string(std::string_view(""));
    request->data.put_string(std::string_view(""));
    ssh2_send_packet(ssh, request);
    ssh_event_log(ssh, "Attempting keyboard-interactive authentication");
    co_await auth_wait_packet(st);
    // Only a server that answers the first request with something else sets keyboard_refused. A
    // failure after a round of prompts leaves it clear, and auth_kind stays AUTH_TYPE_KEYBOARD.
    if (st.in_packet->type != SSH2_MSG_USERAUTH_INFO_REQUEST) {
        st.reuse_reply = 1;
        st.auth_kind = AUTH_TYPE_KEYBOARD_REFUSED;
        st.keyboard_refused = 1;
        co_return 0;
    }
    while (st.in_packet->type == SSH2_MSG_USERAUTH_INFO_REQUEST) {
        if (build_info_prompts(ssh, st) && !co_await login_ask(ssh, st, st.prompts)) {
            auth_free_prompts(st);
            auth_refused(ssh);
        }
        send_info_response(ssh, st);
        auth_free_prompts(st);
        co_await auth_wait_packet(st);
    }
    st.reuse_reply = 1;
    co_return 0;
}

phase auth_try_password(ssh_connection* ssh, auth_phase_state& st)
{
    ssh->packet_log_auth_kind = PACKET_LOG_AUTH_PASSWORD;
    prompt_set* set = auth_new_prompts(st, 1, "SSH password", 1);
    set->purpose = PROMPT_PURPOSE_PASSWORD;
    prompt_set_add(set, format_string("%.90s@%.90s's password: ", st.user_name, ssh->saved_host.c_str()), 0,
                   AUTH_ANSWER_SIZE);
    if (!co_await login_ask(ssh, st, st.prompts)) {
        auth_free_prompts(st);
        auth_refused(ssh);
    }
    // An earlier password is wiped before its pointer is overwritten.
    auth_wipe_password(st);
    st.password = copy_string(set->items[0]->answer);
    auth_free_prompts(st);

    packet_record* request = auth_request_start(st, "password");
    request->data.put_bool(false);
    put_secret(ssh, request, st.password);
    ssh2_send_padded(ssh, request);
    ssh_event_log(ssh, "Sent password");
    st.auth_kind = AUTH_TYPE_PASSWORD;
    co_await auth_wait_packet(st);
    // A password change sends st.password again as the old one, so it is wiped only after this
    // returns.
    co_await change_password(ssh, st);
    st.reuse_reply = 1;
    auth_wipe_password(st);
    co_return 0;
}
