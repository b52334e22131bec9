// Public-key authentication: the agent's keys first (only the key file's
// own key when the agent holds it), then the configured key file, each
// offered before it is signed for.
#include <cstring>

#include "crypto/keyfile.h"
#include "foundation/misc.h"
#include "ssh/channels.h"
#include "ssh/connection.h"
#include "ssh/packet.h"
#include "ssh/userauth_state.h"

namespace {

constexpr size_t SSH2_MAX_ALGORITHM_NAME = 64;

// Called twice for a key that is accepted: with false it only asks whether the key would do, with
// true it builds the request to which the signature must still be added.
packet_record* publickey_request(auth_phase_state& st, bool signed_request, std::string_view algorithm,
                                 wire_bytes blob)
{
    packet_record* packet = auth_request_start(st, "publickey");
    packet->data.put_bool(signed_request);
    packet->data.put_string(algorithm);
    packet->data.put_string(blob);
    return packet;
}

// What a signature covers: the session identifier as a string (without
// its length for servers with that bug), then the request from its
// message-type byte on.
std::vector<unsigned char> signed_data(ssh_connection* ssh, const packet_record* request)
{
    // Must run before the signature is added to the request, as everything in the packet at that
    // time is signed. A 32-byte session identifier and a request record of 105 bytes give 4 + 32 +
    // 100 = 136 bytes, or 132 for a server with the bug.
    wire_writer data(SSH2_PACKET_BUILD_MAX);
    if (ssh->remote_bugs & BUG_SSH2_PK_SESSION_ID)
        data.put_bytes(ssh->v2_session_id, static_cast<size_t>(ssh->v2_session_id_len));
    else
        data.put_string(ssh->v2_session_id, static_cast<size_t>(ssh->v2_session_id_len));
    // The first five bytes are the packet length and the padding length, which are not part of the
    // signed data.
    data.put_bytes(request->data.bytes().subspan(5));
    return {data.data(), data.data() + data.size()};
}

// A public key blob opens with its algorithm name as a string. The view refers to the blob's own
// bytes, so the blob must outlive it.
std::string_view blob_algorithm(wire_bytes blob)
{
    wire_reader r(blob);
    return r.get_text(SSH2_MAX_ALGORITHM_NAME);
}

void write_authenticating(ssh_connection* ssh, const std::string& comment, const char* tail)
{
    std::string line = "Authenticating with public key \"" + comment + "\"" + tail;
    ssh_session_output_text(ssh, line.c_str());
}

// The agent's signature of the data with the key, or empty.
std::vector<unsigned char> agent_sign(wire_bytes key_blob, const std::vector<unsigned char>& data)
{
    wire_writer request(AGENT_MAX_MESSAGE + 1);
    // Holds the place of the length, which is filled in once the size is known.
    request.put_u32(0);
    request.put_u8(SSH2_AGENTC_SIGN_REQUEST);
    request.put_string(key_blob);
    request.put_string(data.data(), data.size());
    request.put_u32(0);
    std::vector<unsigned char> signature;
    // A request too long for the agent is not sent. The empty result makes the caller go on to the
    // next key or method.
    if (!request.ok() || request.size() > AGENT_MAX_MESSAGE)
        return signature;
    // The length does not count its own four bytes: a message of 300 bytes in all carries 296.
    wire_store_u32(request.data(), static_cast<uint32_t>(request.size() - 4));
    unsigned char* reply = nullptr;
    int32_t reply_length = 0;
    agent_exchange(request.data(), static_cast<int32_t>(request.size()), &reply, &reply_length, nullptr, nullptr);
    wire_bytes blob;
    // The parsed signature is a view into the reply, so it is copied before the reply is wiped and
    // freed.
    if (reply && agent_parse_signature(reply, static_cast<size_t>(reply_length), &blob))
        signature.assign(blob.begin(), blob.end());
    if (reply) {
        memory_wipe(reply, static_cast<size_t>(reply_length));
        checked_free(reply);
    }
    return signature;
}

// Callers move on before they know the fate of a signed request, so a later refusal finds the next
// key ready. After the key that matches the key file, both the agent and the file count as tried,
// since the file would only offer the same key again. Otherwise index 2 of 3 keys becomes 3 and
// ends the agent's turn. A match of -1 equals no index.
void next_agent_key(auth_phase_state& st)
{
    if (st.agent_key_index == st.agent_key_match) {
        st.agent_done = 1;
        st.tried_key_file = 1;
        return;
    }
    st.agent_key_index++;
    if (st.agent_key_index >= st.agent_key_count)
        st.agent_done = 1;
}

// The key file's private key, asking for its passphrase as often as it is
// wrong; null when it cannot be loaded.
phase load_key_file(ssh_connection* ssh, auth_phase_state& st, user_key_record** out)
{
    const char* path = file_path_text(ssh->config.PublicKeyFile);
    for (;;) {
        const char* passphrase = nullptr;
        if (st.key_file_encrypted) {
            prompt_set* set = auth_new_prompts(st, 0, "SSH key passphrase", 1);
            prompt_set_add(set, format_string("Passphrase for key \"%.100s\": ", st.key_file_comment.c_str()), 0,
                           AUTH_ANSWER_SIZE);
            if (!co_await login_ask(ssh, st, st.prompts)) {
                auth_free_prompts(st);
                auth_refused(ssh);
            }
            passphrase = set->items[0]->answer;
        }
        const char* error = nullptr;
        user_key_record* key = ssh2_keyfile_load(path, passphrase, &error);
        // The passphrase points into the prompt set, so the set is freed only after the load.
        auth_free_prompts(st);
        // The marker's address stands for a wrong passphrase; it is not a key to use or free. For
        // a file that is not encrypted it counts as a failure, because no passphrase would be
        // asked for and the loop would repeat the same load forever.
        if (key == &wrong_passphrase_marker && st.key_file_encrypted) {
            ssh_session_output_text(ssh, "Wrong passphrase\r\n");
            continue;
        }
        if (!key || key == &wrong_passphrase_marker) {
            std::string line = std::string("Unable to load private key (") + (error ? error : "unknown error") + ")\r\n";
            ssh_session_output_text(ssh, line.c_str());
            *out = nullptr;
            co_return 0;
        }
        *out = key;
        co_return 1;
    }
}

}  // namespace

void auth_read_key_file(ssh_connection* ssh, auth_phase_state& st)
{
    // Cleared first, so each early return leaves it empty. That makes auth_key_file_applies false
    // and lets auth_query_agent keep all of the agent's keys.
    st.key_file_blob.clear();
    if (file_path_is_empty(ssh->config.PublicKeyFile))
        return;
    const char* path = file_path_text(ssh->config.PublicKeyFile);
    ssh_event_log_printf(ssh, "Reading private key file \"%.150s\"", path);
    key_file_kind kind = keyfile_detect_kind(path);
    if (kind != KEYFILE_SSH2_NATIVE) {
        login_key_file_unusable(ssh, path, keyfile_kind_text(kind));
        return;
    }
    const char* algorithm = nullptr;
    size_t length = 0;
    char* comment = nullptr;
    const char* error = nullptr;
    unsigned char* blob = ssh2_keyfile_public_blob(path, &algorithm, &length, &comment, &error);
    if (!blob) {
        login_key_file_unloadable(ssh, path, error);
        return;
    }
    st.key_file_blob.assign(blob, blob + length);
    st.key_file_algorithm = algorithm;
    st.key_file_comment = comment ? comment : "";
    checked_free(blob);
    checked_free(comment);
    st.key_file_encrypted = ssh2_keyfile_encrypted(path, nullptr);
}

// Must follow auth_read_key_file, whose blob decides which keys count. Without a blob all the
// agent's keys are kept. With one that the agent holds, agent_key_match names the only key to try.
// With one it does not hold, the count goes back to 0 and the agent is passed over.
void auth_query_agent(ssh_connection* ssh, auth_phase_state& st)
{
    st.agent_key_count = 0;
    st.agent_key_match = -1;
    st.agent_keys.clear();
    if (!ssh->config.TryAgent || !agent_running())
        return;
    ssh_event_log(ssh, "Sorvane is running. Requesting keys.");
    // A length word of 1, then the one byte it counts, the message type.
    static const unsigned char request[5] = {0, 0, 0, 1, SSH2_AGENTC_REQUEST_IDENTITIES};
    agent_exchange(request, sizeof request, &st.agent_reply, &st.agent_reply_len, nullptr, nullptr);
    if (!st.agent_reply ||
        !agent_parse_identities(st.agent_reply, static_cast<size_t>(st.agent_reply_len), &st.agent_keys)) {
        ssh_event_log(ssh, "Failed to get reply from Sorvane");
        return;
    }
    st.agent_key_count = static_cast<int32_t>(st.agent_keys.size());
    ssh_event_log_printf(ssh, "Sorvane has %d SSH-2 keys", st.agent_key_count);
    if (st.key_file_blob.empty())
        return;
    for (size_t i = 0; i < st.agent_keys.size(); i++) {
        wire_bytes blob = st.agent_keys[i].blob;
        if (blob.size() == st.key_file_blob.size() &&
            std::memcmp(blob.data(), st.key_file_blob.data(), blob.size()) == 0) {
            ssh_event_log_printf(ssh, "Sorvane key #%d matches configured key file", static_cast<int32_t>(i));
            st.agent_key_match = static_cast<int32_t>(i);
            return;
        }
    }
    ssh_event_log(ssh, "Configured key file not in Sorvane");
    st.agent_key_count = 0;
}

void auth_restart_agent_keys(auth_phase_state& st)
{
    // Starting at the match makes next_agent_key stop after that one key. Without a match the keys
    // are tried from the first.
    st.agent_key_index = st.agent_key_match >= 0 ? st.agent_key_match : 0;
}

bool auth_agent_key_applies(const auth_phase_state& st)
{
    return st.can_publickey && !st.agent_done && st.agent_key_count > 0;
}

bool auth_key_file_applies(const auth_phase_state& st)
{
    return st.can_publickey && !st.key_file_blob.empty() && !st.tried_key_file;
}

// Ends in one of three ways: reuse_reply set, with the answer to the offer still in hand;
// choose_next set, when the agent gave no signature; or neither, with a signed request whose reply
// the next step has to wait for.
phase auth_try_agent_key(ssh_connection* ssh, auth_phase_state& st)
{
    ssh->packet_log_auth_kind = PACKET_LOG_AUTH_PUBLICKEY;
    ssh_event_log_printf(ssh, "Trying Sorvane key #%d", st.agent_key_index);
    const agent_identity key = st.agent_keys[static_cast<size_t>(st.agent_key_index)];
    std::string_view algorithm = blob_algorithm(key.blob);
    ssh2_send_packet(ssh, publickey_request(st, false, algorithm, key.blob));
    st.auth_kind = AUTH_TYPE_AGENT_KEY_OFFERED;
    co_await auth_wait_packet(st);
    if (st.in_packet->type != SSH2_MSG_USERAUTH_PK_OK) {
        st.reuse_reply = 1;
        next_agent_key(st);
        co_return 0;
    }
    if (auth_verbose_only())
        write_authenticating(ssh, ssh_safe_text(key.comment.data(), key.comment.size()), " from agent\r\n");
    packet_record* request = publickey_request(st, true, algorithm, key.blob);
    std::vector<unsigned char> signature = agent_sign(key.blob, signed_data(ssh, request));
    if (signature.empty()) {
        // Nothing is sent, so no reply will come: the next key or method.
        ssh_event_log(ssh, "Sorvane failed to answer challenge");
        packet_record_free(request);
        st.choose_next = 1;
        next_agent_key(st);
        co_return 0;
    }
    ssh_event_log(ssh, "Sending Sorvane's response");
    packet_add_rsa_signature(ssh, request, key.blob, {signature.data(), signature.size()});
    ssh2_send_packet(ssh, request);
    st.auth_kind = AUTH_TYPE_KEY_SIGNED;
    next_agent_key(st);
    co_return 0;
}

phase auth_try_key_file(ssh_connection* ssh, auth_phase_state& st)
{
    ssh->packet_log_auth_kind = PACKET_LOG_AUTH_PUBLICKEY;
    // Set before the offer, so the file is not tried again whatever comes of it.
    st.tried_key_file = 1;
    wire_bytes blob{st.key_file_blob.data(), st.key_file_blob.size()};
    ssh2_send_packet(ssh, publickey_request(st, false, st.key_file_algorithm, blob));
    ssh_event_log(ssh, "Offered public key");
    co_await auth_wait_packet(st);
    if (st.in_packet->type != SSH2_MSG_USERAUTH_PK_OK) {
        st.reuse_reply = 1;
        st.auth_kind = AUTH_TYPE_FILE_KEY_OFFERED;
        co_return 0;
    }
    ssh_event_log(ssh, "Offer of public key accepted");
    if (auth_verbose_only())
        write_authenticating(ssh, ssh_safe_text(st.key_file_comment), "\r\n");

    // Loaded only after the server has accepted the public half, so the user is not asked for the
    // passphrase of a key that would be refused.
    user_key_record* key = nullptr;
    co_await load_key_file(ssh, st, &key);
    if (!key) {
        // The server waits for a signature that will not come: the next method.
        st.choose_next = 1;
        st.auth_kind = AUTH_TYPE_FILE_KEY_OFFERED;
        co_return 0;
    }
    size_t public_length = 0;
    // The signed request takes its algorithm and blob from the loaded key itself, not from the
    // public part read earlier.
    unsigned char* public_blob = key->alg->public_blob(key->data, &public_length);
    wire_bytes key_blob{public_blob, public_length};
    packet_record* request = publickey_request(st, true, key->alg->wire_name, key_blob);
    std::vector<unsigned char> data = signed_data(ssh, request);
    size_t signature_length = 0;
    unsigned char* signature = key->alg->make_signature(key->data, data.data(), data.size(), &signature_length);
    packet_add_rsa_signature(ssh, request, key_blob, {signature, signature_length});
    ssh2_send_packet(ssh, request);
    ssh_event_log(ssh, "Sent public key signature");
    st.auth_kind = AUTH_TYPE_KEY_SIGNED;
    checked_free(signature);
    checked_free(public_blob);
    // The private key is released as soon as its one signature has been sent.
    user_key_free(key);
    co_return 0;
}
