// The readers of the agent's replies on hostile bytes: every key and
// signature they give must lie inside the reply's stated length.
#include <cstdlib>
#include <vector>

#include "network/agent.h"

namespace {

void check_inside(const uint8_t* data, size_t size, wire_bytes field)
{
    if (field.size() == 0)
        return;
    if (field.data() < data || field.data() + field.size() > data + size)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    wire_bytes body = agent_reply_body(data, size);
    check_inside(data, size, body);
    std::vector<agent_identity> keys;
    if (agent_parse_identities(data, size, &keys)) {
        for (const agent_identity& key : keys) {
            check_inside(body.data(), body.size(), key.blob);
            check_inside(body.data(), body.size(), key.comment);
        }
    } else if (!keys.empty()) {
        std::abort();
    }
    wire_bytes signature;
    if (agent_parse_signature(data, size, &signature))
        check_inside(body.data(), body.size(), signature);
    return 0;
}
