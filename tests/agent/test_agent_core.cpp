// The test agent's answers. Key lists, signatures and RSA challenge answers
// are built here by hand with the wire writer, from keys the client's own
// key-file readers loaded.
#include "tests/agent/test_agent_core.h"

#include "crypto/hashes.h"
#include "crypto/keyfile.h"
#include "crypto/mpnum_wire.h"
#include "crypto/rsa.h"
#include "foundation/misc.h"
#include "network/agent.h"

namespace {

// The SSH-1 requests of the agent protocol that the test agent answers.
enum : uint8_t {
    // The odd values arrive as the type byte of a request and are told apart in the same switch as
    // the SSH-2 ones; the even values start the matching replies.
    agent1_request_identities = 1,
    agent1_identities_answer = 2,
    agent1_rsa_challenge = 3,
    agent1_rsa_response = 4,
};

// The lists own their keys: vector destruction alone does not release them, so test_agent_clear
// has to. The SSH-1 records are held by value and released in place with rsa_key_clear.
struct agent_state {
    std::vector<user_key_record*> keys;
    std::vector<rsa_key_record> ssh1_keys;
    test_agent_mode mode = test_agent_mode::normal;
    int requests = 0;
};

// One state for the whole process, built on the first call, so that the mode, keys and count set
// through the public functions are what the answers read.
agent_state& agent()
{
    static agent_state state;
    return state;
}

// Puts the big-endian length word before a reply body. A failure body of 1 byte becomes a 5-byte
// message that states 1. Every non-empty reply passes through here, failures too, which is how
// overlong_reply reaches them all.
std::vector<unsigned char> finish(wire_writer& body)
{
    std::vector<unsigned char> message(4 + body.size());
    uint32_t stated = static_cast<uint32_t>(body.size());
    // With its own 4 bytes this length comes to AGENT_MAX_MESSAGE + 1, one byte past the limit.
    // Only the stated number changes; the buffer keeps its real size.
    if (agent().mode == test_agent_mode::overlong_reply)
        stated = static_cast<uint32_t>(AGENT_MAX_MESSAGE - 3);
    wire_store_u32(message.data(), stated);
    std::copy(body.data(), body.data() + body.size(), message.data() + 4);
    return message;
}

std::vector<unsigned char> failure()
{
    wire_writer body;
    body.put_u8(SSH_AGENT_FAILURE);
    return finish(body);
}

std::vector<unsigned char> key_list()
{
    wire_writer body;
    body.put_u8(SSH2_AGENT_IDENTITIES_ANSWER);
    bool truncated = agent().mode == test_agent_mode::truncated_list;
    // In truncated mode two loaded keys are announced as three, so a client that trusts the count
    // runs off the end of the list.
    body.put_u32(static_cast<uint32_t>(agent().keys.size() + (truncated ? 1 : 0)));
    for (user_key_record* key : agent().keys) {
        size_t length = 0;
        unsigned char* blob = key->alg->public_blob(key->data, &length);
        body.put_string(blob, length);
        body.put_string(std::string_view(key->comment ? key->comment : ""));
        // public_blob hands over a buffer that the caller frees, once for each key.
        checked_free(blob);
    }
    if (truncated)
        body.put_u32(1000);  // the missing key's blob length, and nothing after it
    return finish(body);
}

// Expects the reader just behind the type byte, at the key blob and then the data to sign.
// Whatever follows those two strings is not read. A blob that matches no loaded key gets a failure
// reply.
std::vector<unsigned char> signature(wire_reader& r)
{
    wire_bytes blob = r.get_string(AGENT_MAX_MESSAGE);
    wire_bytes data = r.get_string(AGENT_MAX_MESSAGE);
    if (r.failed() || agent().mode == test_agent_mode::refuse_signing)
        return failure();
    for (user_key_record* key : agent().keys) {
        size_t length = 0;
        unsigned char* own = key->alg->public_blob(key->data, &length);
        // The lengths are compared first, since std::equal would otherwise read past the end of a
        // shorter own blob.
        bool same = length == blob.size() && std::equal(blob.begin(), blob.end(), own);
        checked_free(own);
        if (!same)
            continue;
        size_t signature_length = 0;
        unsigned char* sig = key->alg->make_signature(key->data, data.data(), data.size(), &signature_length);
        wire_writer body;
        body.put_u8(SSH2_AGENT_SIGN_RESPONSE);
        body.put_string(sig, signature_length);
        checked_free(sig);
        return finish(body);
    }
    return failure();
}

std::vector<unsigned char> ssh1_key_list()
{
    wire_writer body;
    body.put_u8(agent1_identities_answer);
    bool truncated = agent().mode == test_agent_mode::truncated_list;
    body.put_u32(static_cast<uint32_t>(agent().ssh1_keys.size() + (truncated ? 1 : 0)));
    for (const rsa_key_record& key : agent().ssh1_keys) {
        // The fields of an SSH-1 entry have no common length around them, so the order of bit
        // count, exponent, modulus and comment is all a client can parse by.
        body.put_u32(mpnum_bit_length(key.modulus));
        wire_put_mpnum_ssh1(body, key.exponent);
        wire_put_mpnum_ssh1(body, key.modulus);
        body.put_string(std::string_view(key.comment ? key.comment : ""));
    }
    if (truncated)
        body.put_u32(1024);  // the missing key's bit count, and nothing after it
    return finish(body);
}

// The answer to an RSA challenge: MD5 of the decrypted challenge's low 32
// bytes and the session id.
std::vector<unsigned char> ssh1_challenge_answer(wire_reader& r)
{
    // The stated bit count is read only to move past it; the key is found by modulus and exponent.
    r.get_u32();
    mpnum_owner exponent(wire_get_mpnum_ssh1(r, WIRE_MPNUM_MAX_BITS));
    mpnum_owner modulus(wire_get_mpnum_ssh1(r, WIRE_MPNUM_MAX_BITS));
    mpnum_owner challenge(wire_get_mpnum_ssh1(r, WIRE_MPNUM_MAX_BITS));
    wire_bytes session_id = r.get_bytes(16);
    uint32_t response_type = r.get_u32();
    // The reads above are checked together here, before any value is used: the copy below relies
    // on session_id holding its full 16 bytes. Response type 1 is the only one answered.
    if (r.failed() || response_type != 1 || agent().mode == test_agent_mode::refuse_signing)
        return failure();
    for (const rsa_key_record& key : agent().ssh1_keys) {
        if (mpnum_compare(key.modulus, modulus) != 0 || mpnum_compare(key.exponent, exponent) != 0)
            continue;
        mpnum_owner plain(rsa_private_decrypt(challenge, &key));
        unsigned char input[48];
        // The hashed input is 32 bytes of challenge and then 16 of session id, which fill the 48
        // bytes exactly.
        mpnum_write_be_fixed(input, 32, plain);
        std::copy(session_id.begin(), session_id.end(), input + 32);
        wire_writer body;
        body.put_u8(agent1_rsa_response);
        unsigned char digest[16];
        md5_oneshot(input, sizeof input, digest);
        body.put_bytes(digest, sizeof digest);
        // The buffer holds the decrypted challenge, which should not stay on the stack.
        memory_wipe(input, sizeof input);
        return finish(body);
    }
    return failure();
}

}  // namespace

// Any text not listed, a misspelt mode included, gives normal.
test_agent_mode test_agent_mode_from_text(const std::string& text)
{
    if (text == "truncated")
        return test_agent_mode::truncated_list;
    if (text == "overlong")
        return test_agent_mode::overlong_reply;
    if (text == "nosign")
        return test_agent_mode::refuse_signing;
    if (text == "silent")
        return test_agent_mode::silent_challenge;
    return test_agent_mode::normal;
}

bool test_agent_add_key(const char* path, const char* passphrase)
{
    const char* error = nullptr;
    if (keyfile_detect_kind(path) == KEYFILE_SSH1_RSA) {
        rsa_key_record key = {};
        if (loadrsakey(path, &key, passphrase, &error) != 1) {
            // Releases whatever a failed load had already put into the record.
            rsa_key_clear(&key);
            return false;
        }
        // The list's copy takes over what the record refers to, so the local one must not be
        // cleared after this.
        agent().ssh1_keys.push_back(key);
        return true;
    }
    user_key_record* key = ssh2_keyfile_load(path, passphrase, &error);
    // The marker is a shared object that means a wrong passphrase, not a loaded key. In the list
    // it would be passed to user_key_free by test_agent_clear.
    if (!key || key == &wrong_passphrase_marker)
        return false;
    agent().keys.push_back(key);
    return true;
}

// Resets the mode and the count along with the keys, so a mode must be set after this call, not
// before it.
void test_agent_clear()
{
    for (user_key_record* key : agent().keys)
        user_key_free(key);
    agent().keys.clear();
    for (rsa_key_record& key : agent().ssh1_keys)
        rsa_key_clear(&key);
    agent().ssh1_keys.clear();
    agent().mode = test_agent_mode::normal;
    agent().requests = 0;
}

void test_agent_set_mode(test_agent_mode mode)
{
    agent().mode = mode;
}

int test_agent_requests()
{
    return agent().requests;
}

std::vector<unsigned char> test_agent_answer(wire_bytes request)
{
    // Counted before parsing, so malformed, refused and silently dropped requests are included.
    agent().requests++;
    wire_reader r(request);
    uint32_t length = r.get_u32();
    // The length word must match the rest exactly; short and overlong requests both fail. The
    // bytes 00 00 00 01 01 state 1 with 1 left, and go on to ssh1_key_list.
    if (r.failed() || length != r.remaining())
        return failure();
    switch (r.get_u8()) {
    case SSH2_AGENTC_REQUEST_IDENTITIES:
        return key_list();
    case SSH2_AGENTC_SIGN_REQUEST:
        return signature(r);
    case agent1_request_identities:
        return ssh1_key_list();
    case agent1_rsa_challenge:
        if (agent().mode == test_agent_mode::silent_challenge)
            return {};
        return ssh1_challenge_answer(r);
    default:
        return failure();
    }
}
