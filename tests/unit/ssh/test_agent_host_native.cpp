/*
 * Serves agent requests inside the test process: starting loads the keys and mode into the agent
 * core, then installs its answer function as the handler.
 */
#include "network/agent_test_seam.h"
#include "tests/agent/test_agent_core.h"
#include "tests/unit/ssh/test_agent_host.h"

bool test_agent_host_start(const std::string& mode, const test_agent_keys& keys)
{
    test_agent_clear();
    for (const auto& [path, passphrase] : keys)
        if (!test_agent_add_key(path.c_str(), passphrase.empty() ? nullptr : passphrase.c_str()))
            return false;
    test_agent_set_mode(test_agent_mode_from_text(mode));
    agent_install_test_handler(test_agent_answer);
    return true;
}

void test_agent_host_stop()
{
    // Unhook the handler first, so that no request reaches an agent whose keys are gone.
    agent_install_test_handler(nullptr);
    test_agent_clear();
}

std::string test_host_path(const std::string& path)
{
    return path;
}
