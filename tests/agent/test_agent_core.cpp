// The test agent's answers. Key lists and signatures are built here by
// hand with the wire writer, from keys the client's own key-file reader
// loaded.
#include "tests/agent/test_agent_core.h"

#include "crypto/keyfile.h"
#include "foundation/misc.h"
#include "network/agent.h"

namespace {

struct agent_state {
    std::vector<user_key_record*> keys;
    test_agent_mode mode = test_agent_mode::normal;
    int requests = 0;
};

agent_state& agent()
{
    static agent_state state;
    return state;
}

std::vector<unsigned char> finish(wire_writer& body)
{
    std::vector<unsigned char> message(4 + body.size());
    uint32_t stated = static_cast<uint32_t>(body.size());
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
    body.put_u32(static_cast<uint32_t>(agent().keys.size() + (truncated ? 1 : 0)));
    for (user_key_record* key : agent().keys) {
        size_t length = 0;
        unsigned char* blob = key->alg->public_blob(key->data, &length);
        body.put_string(blob, length);
        body.put_string(std::string_view(key->comment ? key->comment : ""));
        checked_free(blob);
    }
    if (truncated)
        body.put_u32(1000);  // the missing key's blob length, and nothing after it
    return finish(body);
}

std::vector<unsigned char> signature(wire_reader& r)
{
    wire_bytes blob = r.get_string(AGENT_MAX_MESSAGE);
    wire_bytes data = r.get_string(AGENT_MAX_MESSAGE);
    if (r.failed() || agent().mode == test_agent_mode::refuse_signing)
        return failure();
    for (user_key_record* key : agent().keys) {
        size_t length = 0;
        unsigned char* own = key->alg->public_blob(key->data, &length);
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

}  // namespace

test_agent_mode test_agent_mode_from_text(const std::string& text)
{
    if (text == "truncated")
        return test_agent_mode::truncated_list;
    if (text == "overlong")
        return test_agent_mode::overlong_reply;
    if (text == "nosign")
        return test_agent_mode::refuse_signing;
    return test_agent_mode::normal;
}

bool test_agent_add_key(const char* path, const char* passphrase)
{
    const char* error = nullptr;
    user_key_record* key = ssh2_keyfile_load(path, passphrase, &error);
    if (!key || key == &wrong_passphrase_marker)
        return false;
    agent().keys.push_back(key);
    return true;
}

void test_agent_clear()
{
    for (user_key_record* key : agent().keys)
        user_key_free(key);
    agent().keys.clear();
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
    agent().requests++;
    wire_reader r(request);
    uint32_t length = r.get_u32();
    if (r.failed() || length != r.remaining())
        return failure();
    switch (r.get_u8()) {
    case SSH2_AGENTC_REQUEST_IDENTITIES:
        return key_list();
    case SSH2_AGENTC_SIGN_REQUEST:
        return signature(r);
    default:
        return failure();
    }
}
