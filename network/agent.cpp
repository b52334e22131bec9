// Reading the agent's replies: only within the length each states, and
// only up to the exchange's limit.
#include "network/agent.h"

namespace {

// A key blob or comment can be no longer than the message holding it.
constexpr size_t AGENT_MAX_FIELD = AGENT_MAX_MESSAGE;

}  // namespace

size_t agent_reply_total_length(const unsigned char first_four[4])
{
    uint64_t total = uint64_t{4} + wire_load_u32(first_four);
    return total > AGENT_MAX_MESSAGE ? 0 : static_cast<size_t>(total);
}

wire_bytes agent_reply_body(const unsigned char* reply, size_t length)
{
    if (!reply || length < 4)
        return {};
    size_t total = agent_reply_total_length(reply);
    if (total == 0 || total > length)
        return {};
    return {reply + 4, total - 4};
}

bool agent_parse_identities(const unsigned char* reply, size_t length, std::vector<agent_identity>* keys)
{
    keys->clear();
    wire_reader r(agent_reply_body(reply, length));
    if (r.get_u8() != SSH2_AGENT_IDENTITIES_ANSWER)
        return false;
    uint32_t count = r.get_u32();
    // Each key takes at least its two length words.
    if (r.failed() || count > r.remaining() / 8)
        return false;
    for (uint32_t i = 0; i < count; i++) {
        agent_identity key;
        key.blob = r.get_string(AGENT_MAX_FIELD);
        key.comment = r.get_string(AGENT_MAX_FIELD);
        if (r.failed()) {
            keys->clear();
            return false;
        }
        keys->push_back(key);
    }
    return true;
}

bool agent_parse_signature(const unsigned char* reply, size_t length, wire_bytes* signature)
{
    *signature = {};
    wire_reader r(agent_reply_body(reply, length));
    if (r.get_u8() != SSH2_AGENT_SIGN_RESPONSE)
        return false;
    wire_bytes blob = r.get_string(AGENT_MAX_FIELD);
    if (r.failed())
        return false;
    *signature = blob;
    return true;
}
