// Test seam of the native build: an agent that lives in the test program.
// With one installed, agent_running is true and agent_exchange hands each
// request to it; an empty answer means no reply.
#pragma once

#include <vector>

#include "foundation/wire.h"

using agent_test_handler = std::vector<unsigned char> (*)(wire_bytes request);
void agent_install_test_handler(agent_test_handler handler);
