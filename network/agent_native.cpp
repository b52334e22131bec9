// The agent client of the native build: no agent program exists here, so
// the tests install one of their own in its place.
#include <cstring>

#include "foundation/misc.h"
#include "network/agent.h"
#include "network/agent_test_seam.h"

namespace {

agent_test_handler installed_handler = nullptr;

}  // namespace

void agent_install_test_handler(agent_test_handler handler)
{
    installed_handler = handler;
}

bool agent_running()
{
    return installed_handler != nullptr;
}

int32_t agent_exchange(const unsigned char* request, int32_t length, unsigned char** reply, int32_t* reply_length,
                       agent_callback, void*)
{
    *reply = nullptr;
    *reply_length = 0;
    if (!installed_handler || length < 0 || static_cast<size_t>(length) > AGENT_MAX_MESSAGE)
        return 1;
    std::vector<unsigned char> answer = installed_handler({request, static_cast<size_t>(length)});
    // The same limits as the real exchange: the stated length, the mapping's size.
    if (answer.size() < 4)
        return 1;
    size_t total = agent_reply_total_length(answer.data());
    if (total == 0 || total > answer.size())
        return 1;
    *reply = checked_alloc_array<unsigned char>(total);
    std::memcpy(*reply, answer.data(), total);
    *reply_length = static_cast<int32_t>(total);
    return 1;
}
