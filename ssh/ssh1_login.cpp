/*
 * Takes an SSH-1 connection from the server's public key packet to a user the server has accepted.
 * login_phase is a coroutine that checks the host key, starts encryption, sends the user name and
 * then tries the agent, the key file and typed answers until the server reports SUCCESS.
 * ssh1_login feeds it a packet or user input per call and returns 1 in the one call that completes
 * the login. The steps share one ssh1_login_state: wait_packet leaves the server's last reply
 * there, and the next step decides by it. A step that cannot go on ends the connection instead of
 * returning an error.
 */
#include "ssh/ssh1_login.h"

#include <cstring>
#include <memory>

#include "crypto/crc32.h"
#include "crypto/hashes.h"
#include "crypto/keyfile.h"
#include "crypto/mpnum_wire.h"
#include "crypto/random_pool.h"
#include "crypto/ssh_algorithms.h"
#include "dialogs/alerts.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "network/agent.h"
#include "ssh/connection.h"
#include "ssh/ssh1_packet.h"

namespace {

// ---- Waits -------------------------------------------------------------------------

// The next packet: its type and payload are kept in the state.
phase wait_packet(ssh1_login_state& st)
{
    // Waits at least once, so the packet that answered the previous step is not read again. A
    // resume caused by user input leaves in_packet null and the wait goes on.
    do
        co_await phase_wait_input{};
    while (!st.in_packet);
    st.reply_type = st.in_packet->type;
    wire_bytes payload = st.in_packet->payload_bytes();
    // The payload is copied because the packet is handed in for a single call, while steps read
    // the reply after the wait is over.
    st.reply_payload.assign(payload.begin(), payload.end());
    co_return 0;
}

// Starts a new reader at the front of the stored reply. The next wait_packet replaces that reply,
// so a step has to finish reading before it waits again.
wire_reader reply(const ssh1_login_state& st)
{
    return wire_reader(st.reply_payload.data(), st.reply_payload.size());
}

phase wait_answer(ssh_connection* ssh, ssh1_login_state& st, const char* stray_packet_error)
{
    // A negative value means that the dialog is still open. When the dialog answered at once, the
    // loop is skipped and nothing is awaited.
    while (st.dialog_answer < 0) {
        co_await phase_wait_input{};
        if (st.in_packet)
            ssh_fatal("%s", stray_packet_error);
        // Keys typed meanwhile do not count as the answer; a resume with neither packet nor input
        // brings the dialog's result.
        if (st.in_input)
            continue;
        st.dialog_answer = ssh->user_response;
    }
    co_return 0;
}

prompt_set* new_prompts(ssh1_login_state& st, int32_t for_server, const char* title)
{
    // The state owns at most one prompt set. Making a new one frees the old, so pointers to the
    // earlier set or its answers are dead after this call.
    if (st.prompts)
        prompt_set_free(st.prompts);
    st.prompts = prompt_set_new(nullptr);
    st.prompts->for_server = for_server;
    st.prompts->title = copy_string(title);
    st.prompts->title_wanted = 1;
    return st.prompts;
}

void free_prompts(ssh1_login_state& st)
{
    if (st.prompts)
        prompt_set_free(st.prompts);
    // Cleared so that neither new_prompts nor the state's destructor frees the set a second time.
    st.prompts = nullptr;
}

[[noreturn]] void refused(ssh_connection* ssh)
{
    ssh_send_disconnect(ssh, nullptr, "Unable to authenticate", 0, 1);
    ssh_stop_phase();
}

void output(ssh_connection* ssh, const std::string& text)
{
    ssh_session_output_text(ssh, text.c_str());
}

// ---- Public keys and the session key --------------------------------------------------

void read_public_keys(ssh_connection* ssh, ssh1_login_state& st)
{
    if (st.reply_type != SSH1_SMSG_PUBLIC_KEY)
        ssh_fatal("Public key packet not received");
    ssh_event_log(ssh, "Received public keys");
    wire_reader r = reply(st);
    wire_bytes cookie = r.get_bytes(8);
    if (r.failed())
        ssh_fatal("SSH-1 public key packet stopped before random cookie");
    // The cookie is used twice: hashed into the session id below, and sent back to the server in
    // the session key packet.
    std::memcpy(st.cookie, cookie.data(), 8);
    wire_bytes server_modulus, host_modulus;
    if (!packet_get_ssh1_rsa_key(r, &st.server_key, &server_modulus) ||
        !packet_get_ssh1_rsa_key(r, &st.host_key, &host_modulus))
        ssh_fatal("Failed to read SSH-1 public keys from public key packet");
    st.server_key_modulus.assign(server_modulus.begin(), server_modulus.end());
    st.host_key_modulus.assign(host_modulus.begin(), host_modulus.end());

    char fingerprint[100];
    rsa_ssh1_fingerprint_text(fingerprint, sizeof fingerprint, &st.host_key);
    ssh_event_log(ssh, "Host key fingerprint is:");
    ssh_event_log(ssh, std::string("      ") + std::string(fingerprint).substr(0, 74));

    ssh->v1_remote_protoflags = r.get_u32();
    st.supported_ciphers = r.get_u32();
    st.supported_auths = r.get_u32();
    if (r.failed())
        ssh_fatal("Failed to read SSH-1 public keys from public key packet");
    // With the RSA bit gone, authenticate marks the agent and the key file as already tried, so
    // neither is offered to such a server.
    if (ssh->remote_bugs & BUG_SSH1_NO_RSA)
        st.supported_auths &= ~SSH1_AUTH_RSA_MASK;
    // Sent to the server with the session key; request_x11 later tests the same value to decide
    // whether to add the screen number.
    ssh->v1_local_protoflags = 1;

    // The session id is the MD5 of the host key modulus, the server key modulus and the cookie, in
    // that order. The server computes the same hash, so another order would spoil the session key
    // and each RSA answer.
    md5_state md5;
    md5_begin(&md5);
    md5_feed(&md5, st.host_key_modulus.data(), st.host_key_modulus.size());
    md5_feed(&md5, st.server_key_modulus.data(), st.server_key_modulus.size());
    md5_feed(&md5, st.cookie, 8);
    md5_finish(st.session_id, &md5);
    for (unsigned char& b : ssh->session_key)
        b = static_cast<unsigned char>(entropy_pool_byte());

    // The stated bit count has to fit in the modulus bytes. For 1024 bits, 128 bytes give 1024 and
    // pass, while 127 give 1016 and end the connection. The product is taken in 64 bits so that it
    // cannot overflow.
    for (const rsa_key_record* key : {&st.server_key, &st.host_key})
        if (int64_t{key->bytes} * 8 < int64_t{key->bits})
            ssh_fatal("SSH-1 public keys were badly formatted");
}

phase check_host_key(ssh_connection* ssh, ssh1_login_state& st)
{
    std::string cache_text(rsa_cache_string_size(&st.host_key), '\0');
    rsa_cache_string_write(cache_text.data(), &st.host_key);
    // The string was sized for the writer's needs; this trims it to the text before the
    // terminating zero.
    cache_text.resize(std::strlen(cache_text.c_str()));
    char fingerprint[100];
    rsa_ssh1_fingerprint_text(fingerprint, sizeof fingerprint, &st.host_key);
    // Server data is held back while the user decides, which is why wait_answer treats a packet
    // arriving meanwhile as fatal.
    ssh_freeze_socket(ssh, 1);
    // A negative result means that the answer comes later through ssh_dialog_answered; otherwise
    // it is the answer itself, and 0 means that the user gave up.
    st.dialog_answer = confirm_host_key(ssh->frontend, ssh->saved_host.c_str(), ssh->saved_port, "rsa",
                                        cache_text.c_str(), fingerprint, ssh_dialog_answered, ssh);
    co_await wait_answer(ssh, st, "Unexpected data from server while waiting for user host key response");
    ssh_freeze_socket(ssh, 0);
    if (st.dialog_answer == 0) {
        ssh_send_disconnect(ssh, "User aborted at host key verification", nullptr, 0, 1);
        ssh_stop_phase();
    }
    co_return 0;
}

// The session key, its first half mixed with the session id, encrypted
// with the smaller key first and then the larger (host key first on a tie).
std::vector<unsigned char> encrypt_session_key(ssh_connection* ssh, ssh1_login_state& st)
{
    // The final result is as long as the larger key's modulus, but the buffer also has to take the
    // 32 bytes of the plain session key.
    size_t buffer_len = static_cast<size_t>(std::max(st.server_key.bytes, st.host_key.bytes));
    std::vector<unsigned char> buffer(buffer_len < 32 ? 32 : buffer_len);
    std::memcpy(buffer.data(), ssh->session_key, 32);
    // Only this copy is mixed with the session id; start_encryption gives the unmixed
    // ssh->session_key to the cipher.
    for (int i = 0; i < 16; i++)
        buffer[static_cast<size_t>(i)] ^= st.session_id[i];
    bool server_first = st.server_key.bytes < st.host_key.bytes;
    const rsa_key_record& first = server_first ? st.server_key : st.host_key;
    const rsa_key_record& second = server_first ? st.host_key : st.server_key;
    // The second encryption takes the whole output of the first. With a 96-byte server key and a
    // 128-byte host key, 32 bytes become 96 and then 128. The smaller key goes first because its
    // output, with padding, has to fit into the larger modulus.
    if (!rsa_pad_type2_encrypt(buffer.data(), 32, &first) ||
        !rsa_pad_type2_encrypt(buffer.data(), static_cast<size_t>(first.bytes), &second))
        ssh_fatal("SSH-1 public key encryptions failed due to bad formatting");
    buffer.resize(buffer_len);
    ssh_event_log(ssh, "Encrypted session key");
    return buffer;
}

// ---- The cipher ------------------------------------------------------------------------

struct cipher_choice {
    int32_t number;
    const char* name;
    const ssh1_cipher_ops* ops;
    // Set for an entry listed after CIPHER_WARN; start_encryption asks the user before it uses
    // such a cipher.
    bool warn;
};

// Returns the first cipher in the user's order of preference that the server also offers.
cipher_choice choose_cipher(ssh_connection* ssh, const ssh1_login_state& st)
{
    bool warn = false;
    for (int32_t entry : ssh->config.Cipher) {
        cipher_choice c{0, nullptr, nullptr, warn};
        switch (entry) {
        // A marker in the list, not a cipher: entries after it need the user's consent. With the
        // list 3DES, CIPHER_WARN, DES and a server that offers only DES, the result is DES with
        // warn set.
        case CIPHER_WARN:
            warn = true;
            continue;
        case CIPHER_AES:
            ssh_event_log(ssh, "AES not supported in SSH-1, skipping");
            continue;
        case CIPHER_3DES:
            c = {SSH1_CIPHER_3DES, "3DES", &ssh1_cipher_3des, warn};
            break;
        case CIPHER_BLOWFISH:
            c = {SSH1_CIPHER_BLOWFISH, "Blowfish", &ssh1_cipher_blowfish, warn};
            break;
        case CIPHER_DES:
            c = {SSH1_CIPHER_DES, "single-DES", &ssh1_cipher_des, warn};
            break;
        default:
            continue;
        }
        // The server's offer is a bit mask indexed by cipher number.
        if (st.supported_ciphers & (1u << c.number))
            return c;
    }
    // Reached when no listed cipher is offered. If the server does offer 3DES, the user's list
    // lacks it; if not, the server breaks SSH-1, which requires 3DES.
    if (st.supported_ciphers & (1u << SSH1_CIPHER_3DES))
        ssh_fatal("No supported ciphers found");
    ssh_fatal("Server violates SSH-1 protocol by not supporting 3DES encryption");
}

phase start_encryption(ssh_connection* ssh, ssh1_login_state& st)
{
    cipher_choice c = choose_cipher(ssh, st);
    if (c.warn) {
        ssh_freeze_socket(ssh, 1);
        st.dialog_answer = confirm_weak_algorithm(ssh->frontend, "cipher", c.name, ssh_dialog_answered, ssh);
        co_await wait_answer(ssh, st, "Unexpected data from server while waiting for user response");
        ssh_freeze_socket(ssh, 0);
        if (st.dialog_answer == 0) {
            ssh_send_disconnect(ssh, "User aborted at cipher warning", nullptr, 0, 1);
            ssh_stop_phase();
        }
    }
    ssh_event_log_printf(ssh, "Using %s encryption", c.name);
    st.cipher_type = c.number;

    std::vector<unsigned char> key = encrypt_session_key(ssh, st);
    packet_record* packet = ssh1_packet_start(SSH1_CMSG_SESSION_KEY);
    packet->data.put_u8(static_cast<uint8_t>(c.number));
    packet->data.put_bytes(st.cookie, 8);
    // The encrypted key goes as a number with its length in bits and at full width, so 128 bytes
    // are announced as 1024.
    packet->data.put_u16(static_cast<uint16_t>(key.size() * 8));
    packet->data.put_bytes(key.data(), key.size());
    packet->data.put_u32(ssh->v1_local_protoflags);
    ssh1_send_built_packet(ssh, packet);
    ssh_event_log(ssh, "Trying to enable encryption...");

    // The session key packet itself goes out unencrypted, so the cipher is installed only after it
    // is sent. The server's SUCCESS is then the first packet to be decrypted, and shows that both
    // sides hold the same key.
    ssh->v1_cipher = c.ops;
    ssh->v1_cipher_ctx = c.ops->create();
    c.ops->set_session_key(ssh->v1_cipher_ctx, ssh->session_key);
    ssh_event_log_printf(ssh, "Initialised %s encryption", c.ops->display_name);
    ssh->crc_detector = crc_attack_detector_new();
    ssh_event_log(ssh, "Installing CRC compensation attack detector");

    co_await wait_packet(st);
    if (st.reply_type != SSH1_SMSG_SUCCESS)
        ssh_fatal("Encryption not successfully enabled");
    ssh_event_log(ssh, "Successfully started encryption");
    co_return 0;
}

// ---- The user name -----------------------------------------------------------------------

phase send_user_name(ssh_connection* ssh, ssh1_login_state& st)
{
    // The user is asked only when the configuration yields no name.
    if (!config_remote_user_name(&ssh->config, st.username, sizeof st.username)) {
        prompt_set* p = new_prompts(st, 1, "SSH login name");
        prompt_set_add(p, copy_string("login as: "), 1, SSH1_ANSWER_SIZE);
        if (!co_await login_ask(ssh, st, st.prompts)) {
            ssh_send_disconnect(ssh, "No username provided", nullptr, 0, 1);
            ssh_stop_phase();
        }
        // p is the set held in the state, so the answer is copied out before free_prompts destroys
        // it.
        std::strncpy(st.username, p->items[0]->answer, sizeof st.username - 1);
        free_prompts(st);
    }
    ssh1_send_packet(ssh, SSH1_CMSG_USER, {ssh1_arg::string(std::string_view(st.username))});
    std::string line = std::string("Sent username \"") + st.username + "\"";
    ssh_event_log(ssh, line);
    output(ssh, line + "\r\n");
    // The reply stays in the state for authenticate: SUCCESS means that the server wants no
    // further proof, FAILURE that a method has to be tried.
    co_await wait_packet(st);
    co_return 0;
}

// ---- The key file ---------------------------------------------------------------------------

const char* key_file_name(const ssh_connection* ssh)
{
    return file_path_text(ssh->config.PublicKeyFile);
}

// Reads only the public half, which needs no passphrase, so that try_agent can look for the same
// key in the agent. On any failure publickey_blob stays empty and the login goes on without the
// key file.
void read_key_file(ssh_connection* ssh, ssh1_login_state& st)
{
    const char* file = key_file_name(ssh);
    if (!*file)
        return;
    ssh_event_log_printf(ssh, "Reading private key file \"%.150s\"", file);
    key_file_kind kind = keyfile_detect_kind(file);
    if (kind != KEYFILE_SSH1_RSA) {
        login_key_file_unusable(ssh, file, keyfile_kind_text(kind));
        return;
    }
    unsigned char* blob = nullptr;
    size_t blob_length = 0;
    char* comment = nullptr;
    const char* error = nullptr;
    if (!ssh1_keyfile_public_blob(file, &blob, &blob_length, &comment, &error)) {
        login_key_file_unloadable(ssh, file, error);
        checked_free(comment);
        return;
    }
    st.publickey_blob.assign(blob, blob + blob_length);
    st.publickey_comment = comment ? comment : "";
    checked_free(blob);
    checked_free(comment);
    char* encrypted_comment = nullptr;
    st.publickey_encrypted = ssh1_keyfile_encrypted(file, &encrypted_comment);
    checked_free(encrypted_comment);
}

// ---- The agent's keys ------------------------------------------------------------------------

// One exchange with the agent: the body of its reply within the reply's
// stated length, or empty.
std::vector<unsigned char> agent_ask(const wire_writer& request)
{
    unsigned char* raw = nullptr;
    int32_t raw_length = 0;
    // No callback is passed, so the reply is taken from raw as soon as the call returns.
    agent_exchange(request.data(), static_cast<int32_t>(request.size()), &raw, &raw_length, nullptr, nullptr);
    std::vector<unsigned char> body;
    if (raw) {
        wire_bytes b = agent_reply_body(raw, static_cast<size_t>(raw_length));
        body.assign(b.begin(), b.end());
        // The raw reply is wiped before it is freed, so the heap keeps no copy of it.
        memory_wipe(raw, static_cast<size_t>(raw_length));
        checked_free(raw);
    }
    return body;
}

// One identity from the agent's list. The blob keeps the encoding as received for comparison with
// the key file, while exponent and modulus are held apart for building a challenge request.
struct agent_key {
    uint32_t bits;
    wire_bytes blob;  // from the bit count to the end of the modulus
    std::vector<unsigned char> exponent, modulus;
    std::string comment;
};

// Reads the next key of an identities answer; false when it runs past the
// reply.
bool read_agent_key(wire_reader& r, agent_key* key)
{
    // A copy of the reader remembers where the key began, so that the bytes just parsed can be
    // taken again as one block. For a 1024-bit modulus and the exponent 65537 that is 4 bytes of
    // bit count, 2 + 3 of exponent and 2 + 128 of modulus, 139 in all.
    wire_reader start = r;
    size_t from = r.position();
    key->bits = r.get_u32();
    wire_bytes e = r.get_mpint_ssh1(SSH1_MAX_MPNUM_BITS);
    wire_bytes n = r.get_mpint_ssh1(SSH1_MAX_MPNUM_BITS);
    size_t to = r.position();
    std::string_view comment = r.get_text(AGENT_MAX_MESSAGE);
    if (r.failed())
        return false;
    key->blob = start.get_bytes(to - from);
    key->exponent.assign(e.begin(), e.end());
    key->modulus.assign(n.begin(), n.end());
    key->comment = ssh_safe_text(comment);
    return true;
}

void put_number(wire_writer& w, const std::vector<unsigned char>& value)
{
    mpnum_owner n(mpnum_from_be_bytes(value.data(), value.size()));
    wire_put_mpnum_ssh1(w, n);
}

// The agent's answer to the server's challenge for the key: 16 bytes, or
// empty with the reason logged.
std::vector<unsigned char> agent_response(ssh_connection* ssh, const ssh1_login_state& st, const agent_key& key,
                                          const_mpnum challenge)
{
    wire_writer request(AGENT_MAX_MESSAGE);
    // Holds the place of the length, which is filled in once the request is complete.
    request.put_u32(0);
    request.put_u8(SSH1_AGENTC_RSA_CHALLENGE);
    request.put_u32(key.bits);
    put_number(request, key.exponent);
    put_number(request, key.modulus);
    wire_put_mpnum_ssh1(request, challenge);
    request.put_bytes(st.session_id, 16);
    request.put_u32(1);
    // A request too long for an agent message gives the same empty result as an agent that does
    // not answer.
    if (!request.ok())
        return {};
    // The length does not count its own four bytes: a request of 300 bytes states 296.
    wire_store_u32(request.data(), static_cast<uint32_t>(request.size() - 4));
    std::vector<unsigned char> body = agent_ask(request);
    if (body.empty()) {
        ssh_event_log(ssh, "No reply received from Sorvane");
        return {};
    }
    wire_reader r(body.data(), body.size());
    uint8_t type = r.get_u8();
    wire_bytes response = r.get_bytes(16);
    if (type != SSH1_AGENT_RSA_RESPONSE || r.failed()) {
        ssh_event_log(ssh, "Sorvane failed to answer challenge");
        return {};
    }
    return {response.begin(), response.end()};
}

// Offers one agent key; true when the server accepted it.
phase try_agent_key(ssh_connection* ssh, ssh1_login_state& st, const agent_key& key, int32_t index)
{
    ssh_event_log_printf(ssh, "Trying Sorvane key #%d", index);
    // The modulus alone tells the server which key is offered; it looks for it among the user's
    // authorized keys.
    mpnum_owner modulus(mpnum_from_be_bytes(key.modulus.data(), key.modulus.size()));
    ssh1_send_packet(ssh, SSH1_CMSG_AUTH_RSA, {ssh1_arg::bignum(modulus)});
    co_await wait_packet(st);
    if (st.reply_type != SSH1_SMSG_AUTH_RSA_CHALLENGE) {
        ssh_event_log(ssh, "Key refused");
        co_return 0;
    }
    ssh_event_log(ssh, "Received RSA challenge");
    wire_reader r = reply(st);
    mpnum_owner challenge(packet_get_ssh1_bignum(r));
    if (!challenge.n)
        ssh_fatal("Server's RSA challenge was badly formatted");
    std::vector<unsigned char> response = agent_response(ssh, st, key, challenge);
    if (response.empty()) {
        // The server waits for an answer to its challenge before it takes
        // any other request: one that cannot be right makes it refuse the
        // key, and the next method is tried on that refusal.
        ssh_event_log(ssh, "Answering the challenge with a refusal");
        static const unsigned char no_answer[16] = {};
        ssh1_send_packet(ssh, SSH1_CMSG_AUTH_RSA_RESPONSE, {ssh1_arg::raw({no_answer, sizeof no_answer})});
        co_await wait_packet(st);
        co_return 0;
    }
    ssh_event_log(ssh, "Sending Sorvane's response");
    ssh1_send_packet(ssh, SSH1_CMSG_AUTH_RSA_RESPONSE, {ssh1_arg::raw({response.data(), response.size()})});
    co_await wait_packet(st);
    if (st.reply_type != SSH1_SMSG_SUCCESS) {
        ssh_event_log(ssh, "Sorvane's response not accepted");
        co_return 0;
    }
    ssh_event_log(ssh, "Sorvane's response accepted");
    output(ssh, "Authenticated using RSA key \"" + key.comment + "\" from agent\r\n");
    co_return 1;
}

// The agent's keys in turn (only the key file's own when it holds that);
// 1 when one was accepted.
phase try_agent(ssh_connection* ssh, ssh1_login_state& st)
{
    // Set before anything can fail. authenticate returns to its loop after a failed attempt and
    // would otherwise ask the agent for ever.
    st.tried_agent = 1;
    ssh_event_log(ssh, "Sorvane is running. Requesting keys.");
    wire_writer request(16);
    // The request is its type byte alone, so the stated length is 1.
    request.put_u32(1);
    request.put_u8(SSH1_AGENTC_REQUEST_RSA_IDENTITIES);
    std::vector<unsigned char> list = agent_ask(request);
    wire_reader r(list.data(), list.size());
    if (list.size() < 1 || r.get_u8() != SSH1_AGENT_RSA_IDENTITIES_ANSWER) {
        ssh_event_log(ssh, "Failed to get reply from Sorvane");
        co_return 0;
    }
    // The count comes from the agent and is not relied on. Above 0x7FFFFFFF it turns negative and
    // the loop does not run; when it is merely too large, the loop stops at the first key that
    // runs past the reply.
    int32_t count = static_cast<int32_t>(r.get_u32());
    ssh_event_log_printf(ssh, "Sorvane has %d SSH-1 keys", count);
    bool matched = false;
    for (int32_t i = 0; i < count && r.ok(); i++) {
        agent_key key;
        if (!read_agent_key(r, &key)) {
            ssh_event_log(ssh, "Sorvane key list packet was truncated");
            break;
        }
        if (!st.publickey_blob.empty()) {
            // The sizes are compared first because memcmp reads the same number of bytes from both
            // blobs.
            if (key.blob.size() != st.publickey_blob.size() ||
                std::memcmp(key.blob.data(), st.publickey_blob.data(), key.blob.size()) != 0)
                continue;
            ssh_event_log_printf(ssh, "Sorvane key #%d matches configured key file", i);
            // The agent holds the configured key, so the file is not tried afterwards, even if the
            // server refuses the key here.
            st.tried_publickey = 1;
            matched = true;
        }
        if (co_await try_agent_key(ssh, st, key, i))
            co_return 1;
    }
    if (!st.publickey_blob.empty() && !matched)
        ssh_event_log(ssh, "Configured key file not in Sorvane");
    // If no key was offered, the state still holds the earlier FAILURE, and authenticate moves on
    // to the next method.
    co_return 0;
}

// ---- The key file ------------------------------------------------------------------------------

// Loads the key, asking for its passphrase as often as it is wrong; false
// when it cannot be loaded.
phase load_key_file(ssh_connection* ssh, ssh1_login_state& st, rsa_key_record* key)
{
    const char* file = key_file_name(ssh);
    for (;;) {
        std::string passphrase;
        if (st.publickey_encrypted) {
            prompt_set* p = new_prompts(st, 0, "SSH key passphrase");
            char* prompt = format_string("Passphrase for key \"%.100s\": ", st.publickey_comment.c_str());
            prompt_set_add(p, prompt, 0, SSH1_ANSWER_SIZE);
            // No answer to the passphrase prompt ends the connection; it does not fall back to
            // another method.
            if (!co_await login_ask(ssh, st, st.prompts))
                refused(ssh);
            passphrase = p->items[0]->answer;
            free_prompts(st);
        } else {
            output(ssh, "No passphrase required.\r\n");
        }
        const char* error = nullptr;
        // Returns 1 for a loaded key and -1 for a wrong passphrase; other results are reported
        // with the error text.
        int result = loadrsakey(file, key, passphrase.empty() ? nullptr : passphrase.c_str(), &error);
        // Wiped before the result is examined, so that each way out below is covered.
        memory_wipe(passphrase.data(), passphrase.size());
        if (result == 1)
            co_return 1;
        if (result == -1) {
            output(ssh, "Wrong passphrase.\r\n");
            // Asking again makes sense only if there was a prompt; for a file not marked as
            // encrypted the loop would repeat the same failure without end.
            if (st.publickey_encrypted)
                continue;
            co_return 0;
        }
        output(ssh, std::string("Couldn't load private key from ") + file + " (" + (error ? error : "") + ").\r\n");
        co_return 0;
    }
}

// Clears the private key whichever way try_key_file ends, including when its coroutine is
// destroyed during a wait.
struct key_holder {
    rsa_key_record key{};
    ~key_holder() { rsa_key_clear(&key); }
};

// The server's answer to a step of the key file method: true for `wanted`,
// false with `refused` shown for a FAILURE; anything else ends the
// connection with `bizarre`.
bool key_step_answered(ssh_connection* ssh, const ssh1_login_state& st, int32_t wanted, const char* refused,
                       const char* bizarre)
{
    if (st.reply_type == SSH1_SMSG_FAILURE) {
        output(ssh, refused);
        return false;
    }
    if (st.reply_type != wanted)
        ssh_fatal("%s", bizarre);
    return true;
}

phase try_key_file(ssh_connection* ssh, ssh1_login_state& st)
{
    output(ssh, "Trying public key authentication.\r\n");
    ssh_event_log_printf(ssh, "Trying public key \"%s\"", key_file_name(ssh));
    // Set before loading, so that a file that cannot be loaded is not tried again in the next
    // round of authenticate.
    st.tried_publickey = 1;
    key_holder holder;
    if (!co_await load_key_file(ssh, st, &holder.key))
        co_return 0;
    ssh1_send_packet(ssh, SSH1_CMSG_AUTH_RSA, {ssh1_arg::bignum(holder.key.modulus)});
    co_await wait_packet(st);
    if (!key_step_answered(ssh, st, SSH1_SMSG_AUTH_RSA_CHALLENGE, "Server refused our public key.\r\n",
                           "Bizarre response to offer of public key"))
        co_return 0;
    wire_reader r = reply(st);
    mpnum_owner challenge(packet_get_ssh1_bignum(r));
    if (!challenge.n)
        ssh_fatal("Server's RSA challenge was badly formatted");
    mpnum_owner response(rsa_private_decrypt(challenge, &holder.key));
    unsigned char buffer[32];
    // The decrypted challenge is written as exactly 32 bytes, leading zeros included: a value of
    // 31 significant bytes gets a zero in front. The server hashes all 32, so a shorter form would
    // give another digest.
    mpnum_write_be_fixed(buffer, 32, response);
    unsigned char digest[16];
    md5_state md5;
    md5_begin(&md5);
    md5_feed(&md5, buffer, 32);
    // Adding the session id ties the answer to this connection; the same challenge in another
    // session gives another digest.
    md5_feed(&md5, st.session_id, 16);
    md5_finish(digest, &md5);
    memory_wipe(buffer, sizeof buffer);
    ssh1_send_packet(ssh, SSH1_CMSG_AUTH_RSA_RESPONSE, {ssh1_arg::raw({digest, 16})});
    co_await wait_packet(st);
    if (!key_step_answered(ssh, st, SSH1_SMSG_SUCCESS, "Failed to authenticate with our public key.\r\n",
                           "Bizarre response to RSA authentication response"))
        co_return 0;
    co_return 1;
}

// ---- Challenge-response and the password ------------------------------------------------------

struct challenge_method {
    // TIS and CryptoCard differ only in packet types and wording, so request_challenge serves both
    // from one such record.
    int32_t request, challenge, response;
    const char* requested;
    const char* declined;
    const char* refused_text;
    const char* malformed;
    const char* received;
    const char* title;
    // Takes two strings: a line break and the challenge, or two empty strings.
    const char* instruction;
};

// The initialisers are matched by position, so the texts have to stay in the order of the fields.
const challenge_method tis_method = {
    SSH1_CMSG_AUTH_TIS, SSH1_SMSG_AUTH_TIS_CHALLENGE, SSH1_CMSG_AUTH_TIS_RESPONSE, "Requested TIS authentication",
    "TIS authentication declined", "TIS authentication refused.\r\n", "TIS challenge packet was badly formed",
    "Received TIS challenge", "SSH TIS authentication", "Using TIS authentication.%s%s",
};

const challenge_method ccard_method = {
    SSH1_CMSG_AUTH_CCARD,
    SSH1_SMSG_AUTH_CCARD_CHALLENGE,
    SSH1_CMSG_AUTH_CCARD_RESPONSE,
    "Requested CryptoCard authentication",
    "CryptoCard authentication declined",
    "CryptoCard authentication refused.\r\n",
    "CryptoCard challenge packet was badly formed",
    "Received CryptoCard challenge",
    "SSH CryptoCard authentication",
    "Using CryptoCard authentication.%s%s",
};

// Asks the server for a challenge; true with the prompt set ready, false
// (the method marked refused) when the server declined.
phase request_challenge(ssh_connection* ssh, ssh1_login_state& st, const challenge_method& m, int32_t* refused_flag)
{
    ssh_event_log(ssh, m.requested);
    ssh1_send_packet(ssh, m.request);
    co_await wait_packet(st);
    // Any reply but the challenge counts as declined, and the flag keeps the method from being
    // requested again. The reply stays in the state, where authenticate judges it.
    if (st.reply_type != m.challenge) {
        ssh_event_log(ssh, m.declined);
        output(ssh, m.refused_text);
        *refused_flag = 1;
        co_return 0;
    }
    wire_reader r = reply(st);
    std::string_view raw = r.get_text(SSH1_MAX_MESSAGE_TEXT);
    if (r.failed())
        ssh_fatal("%s", m.malformed);
    ssh_event_log(ssh, m.received);
    // The challenge is the server's text: shown without control characters
    // other than CR, LF and TAB.
    std::string challenge = ssh_safe_text(raw);
    // A challenge of one line, such as 1234, is shown in the instruction and the prompt reads
    // "Response: ". With a line break in it, the whole text becomes the prompt and the instruction
    // carries no challenge.
    bool multi_line = challenge.find('\n') != std::string::npos;
    prompt_set* p = new_prompts(st, 1, m.title);
    std::string suffix = multi_line ? std::string() : challenge;
    p->instruction = format_string(m.instruction, suffix.empty() ? "" : "\n", suffix.c_str());
    p->instruction_wanted = 1;
    prompt_set_add(p, copy_string(multi_line ? challenge.c_str() : "Response: "), 0, SSH1_ANSWER_SIZE);
    // Tells try_challenge_or_password that a challenge is pending and which packet type carries
    // the answer.
    st.response_type = m.response;
    co_return 1;
}

// Hides the password's length among packets of neighbouring lengths, of which one is real and the
// others are SSH1_MSG_IGNORE. For 10 characters the range is 0 to 15, so sixteen strings are sent
// and the eleventh is the password.
void camouflage_password(ssh_connection* ssh, const std::string& password)
{
    size_t bottom = 0, top = 0;
    ssh1_camouflage_range(password.size(), &bottom, &top);
    for (size_t i = bottom; i <= top; i++) {
        if (i == password.size()) {
            ssh1_defer_packet(ssh, SSH1_CMSG_AUTH_PASSWORD,
                              {ssh1_arg::password(), ssh1_arg::string(std::string_view(password)),
                               ssh1_arg::end_mark()});
            continue;
        }
        std::vector<unsigned char> noise(i);
        for (unsigned char& b : noise) {
            // Zero bytes are drawn again, since a password taken from a C string contains none
            // either.
            int v;
            do
                v = entropy_pool_byte();
            while (v == 0);
            b = static_cast<unsigned char>(v);
        }
        ssh1_defer_packet(ssh, SSH1_MSG_IGNORE, {ssh1_arg::string(wire_bytes(noise.data(), noise.size()))});
    }
    ssh_event_log(ssh, "Sending password with camouflage packets");
    // The packets were only queued until now and leave together, so no pause between them points
    // out the real one.
    ssh2_flush_deferred(ssh);
}

// A password shorter than 64 bytes goes padded to 64 after a NUL. The
// padded copy stays on the stack, so that no heap block the string grew out
// of is left holding the password.
void send_padded_password(ssh_connection* ssh, const std::string& password)
{
    constexpr size_t PADDED_SIZE = 64;
    // At this length there is no room for the terminating zero, so the password goes as it is.
    if (password.size() >= PADDED_SIZE) {
        ssh1_send_packet(ssh, SSH1_CMSG_AUTH_PASSWORD,
                         {ssh1_arg::password(), ssh1_arg::string(std::string_view(password)), ssh1_arg::end_mark()});
        return;
    }
    unsigned char block[PADDED_SIZE];
    std::memcpy(block, password.data(), password.size());
    // The server reads the password as a C string and stops at this zero. For 10 characters, bytes
    // 0 to 9 are the password, byte 10 is the zero and bytes 11 to 63 are random.
    block[password.size()] = 0;
    for (size_t i = password.size() + 1; i < PADDED_SIZE; i++)
        block[i] = static_cast<unsigned char>(entropy_pool_byte());
    ssh1_send_packet(ssh, SSH1_CMSG_AUTH_PASSWORD,
                     {ssh1_arg::password(), ssh1_arg::string(wire_bytes(block, PADDED_SIZE)), ssh1_arg::end_mark()});
    memory_wipe(block, sizeof block);
}

// Chooses how far the length can be hidden. A server marked for plain passwords gets the exact
// string, one that cannot take IGNORE packets gets the padded form, and the rest get the
// camouflage.
void send_password(ssh_connection* ssh, const std::string& password)
{
    if (ssh->remote_bugs & BUG_SSH1_PLAIN_PASSWORD) {
        ssh_event_log(ssh, "Sending unpadded password");
        packet_record* packet = ssh1_packet_start(SSH1_CMSG_AUTH_PASSWORD);
        // The mark starts before the length word, so that the password's length is covered along
        // with its bytes.
        packet_mark_password(ssh, packet);
        packet->data.put_u32(static_cast<uint32_t>(password.size()));
        packet->data.put_bytes(password.data(), password.size());
        packet_end_marking(ssh, packet);
        ssh1_send_built_packet(ssh, packet);
    } else if (ssh->remote_bugs & BUG_SSH1_IGNORE) {
        ssh_event_log(ssh, "Sending length-padded password");
        send_padded_password(ssh, password);
    } else {
        camouflage_password(ssh, password);
    }
}

// One round of TIS, CryptoCard or the password; the reply is in the state.
phase try_challenge_or_password(ssh_connection* ssh, ssh1_login_state& st)
{
    // The password is the default; request_challenge overwrites this when the server sends a
    // challenge.
    st.response_type = SSH1_CMSG_AUTH_PASSWORD;
    bool tis = ssh->config.AuthTIS && (st.supported_auths & SSH1_AUTH_TIS_MASK) && !st.tis_refused;
    // A declined request ends the round. The flag is then set, so the next round skips TIS and
    // comes to CryptoCard or the password.
    if (tis && !co_await request_challenge(ssh, st, tis_method, &st.tis_refused))
        co_return 0;
    // The last condition keeps a pending TIS challenge from being followed by a second request
    // before it is answered.
    bool ccard = ssh->config.AuthTIS && (st.supported_auths & SSH1_AUTH_CCARD_MASK) && !st.ccard_refused &&
                 st.response_type == SSH1_CMSG_AUTH_PASSWORD;
    if (ccard && !co_await request_challenge(ssh, st, ccard_method, &st.ccard_refused))
        co_return 0;
    if (st.response_type == SSH1_CMSG_AUTH_PASSWORD) {
        // Neither challenge method is left and the server does not take passwords, so nothing
        // remains to be tried.
        if (!(st.supported_auths & SSH1_AUTH_PASSWORD_MASK))
            ssh_fatal("No supported authentication methods available");
        prompt_set* p = new_prompts(st, 1, "SSH password");
        p->purpose = PROMPT_PURPOSE_PASSWORD;
        prompt_set_add(p, format_string("%.90s@%.90s's password: ", st.username, ssh->saved_host.c_str()), 0,
                       SSH1_ANSWER_SIZE);
    }
    if (!co_await login_ask(ssh, st, st.prompts))
        refused(ssh);
    std::string answer = st.prompts->items[0]->answer;
    if (st.response_type == SSH1_CMSG_AUTH_PASSWORD) {
        send_password(ssh, answer);
    } else {
        ssh1_send_packet(ssh, st.response_type,
                         {ssh1_arg::password(), ssh1_arg::string(std::string_view(answer)), ssh1_arg::end_mark()});
    }
    // The local copy is wiped as soon as it is sent, and the prompt set with the typed answer is
    // freed below, before the wait.
    memory_wipe(answer.data(), answer.size());
    ssh_event_log(ssh, "Sent password");
    free_prompts(st);
    co_await wait_packet(st);
    // A refused answer only ends this round. authenticate calls again, and the user gets another
    // prompt for as long as the server permits.
    if (st.reply_type == SSH1_SMSG_FAILURE) {
        output(ssh, "Access denied\r\n");
        ssh_event_log(ssh, "Authentication refused");
    } else if (st.reply_type != SSH1_SMSG_SUCCESS) {
        ssh_fatal("Strange packet received, type %d", st.reply_type);
    }
    co_return 0;
}

// ---- The phase -------------------------------------------------------------------------------

phase authenticate(ssh_connection* ssh, ssh1_login_state& st)
{
    bool rsa = (st.supported_auths & SSH1_AUTH_RSA_MASK) != 0;
    // Without RSA on the server both methods count as tried, so the loop below goes straight to
    // challenges and the password.
    st.tried_publickey = st.tried_agent = rsa ? 0 : 1;
    st.tis_refused = st.ccard_refused = 0;
    read_key_file(ssh, st);
    // Only the server's SUCCESS logs the user in; each method leaves the
    // server's last answer here, and a FAILURE asks for the next method.
    while (st.reply_type != SSH1_SMSG_SUCCESS) {
        if (st.reply_type != SSH1_SMSG_FAILURE)
            ssh_fatal("Strange packet received, type %d", st.reply_type);
        // Each RSA method sets its own tried flag and so gets one turn, the agent first because it
        // needs no passphrase. After a failed turn the loop condition looks at the server's latest
        // reply.
        if (ssh->config.TryAgent && agent_running() && !st.tried_agent) {
            if (co_await try_agent(ssh, st))
                break;
            continue;
        }
        if (!st.publickey_blob.empty() && !st.tried_publickey) {
            if (co_await try_key_file(ssh, st))
                break;
            continue;
        }
        co_await try_challenge_or_password(ssh, st);
    }
    ssh_event_log(ssh, "Authentication successful");
    co_return 1;
}

// The order matters: the host key is confirmed before the session key is sent, and encryption is
// on before the user name and any answer go out.
phase login_phase(ssh_connection* ssh)
{
    ssh1_login_state& st = *ssh->ssh1_login_st;
    co_await wait_packet(st);
    read_public_keys(ssh, st);
    co_await check_host_key(ssh, st);
    co_await start_encryption(ssh, st);
    co_await send_user_name(ssh, st);
    co_return co_await authenticate(ssh, st);
}

}  // namespace

ssh1_login_state::~ssh1_login_state()
{
    // A prompt set is left over when the connection ends while a question is still open.
    if (prompts)
        prompt_set_free(prompts);
    rsa_key_clear(&server_key);
    rsa_key_clear(&host_key);
}

// Gives the range of lengths among which a password of n bytes is hidden; n lies inside it. From
// 16 on it is the block of eight around n, so 20 gives 16 to 23 and 31 gives 24 to 31. Below 16 it
// is 0 to 15, so that very short passwords do not stand out.
void ssh1_camouflage_range(size_t n, size_t* bottom, size_t* top)
{
    if (n >= 16) {
        *bottom = n & ~size_t{7};
        *top = n | 7;
    } else {
        *bottom = 0;
        *top = 15;
    }
}

int32_t ssh1_login(ssh_connection* ssh, const unsigned char* text, int32_t length, packet_record* packet)
{
    if (ssh->state == CONN_STATE_CLOSED)
        return 0;
    if (!ssh->ssh1_login_st) {
        // The state has to be in place before the phase runs, since login_phase takes its
        // reference from ssh->ssh1_login_st.
        ssh->ssh1_login_st = std::make_unique<ssh1_login_state>();
        ssh->ssh1_login_st->run = login_phase(ssh);
        // The phase has to stand at a wait before serve below can deliver the packet of this same
        // call.
        ssh->ssh1_login_st->run.resume();  // to its first wait
    }
    ssh1_login_state& st = *ssh->ssh1_login_st;
    // A finished phase is not resumed again, and later calls return 0, so success is reported
    // once.
    if (st.run.done())
        return 0;
    st.serve(st.run, text, length, packet);
    return st.run.done() && st.run.result() == 1 ? 1 : 0;
}
