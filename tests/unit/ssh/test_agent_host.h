// The test agent as the engine tests use it: natively an agent inside the
// test program, under Wine the stand-in agent program of tests/agent.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Key files as (path, passphrase or "").
using test_agent_keys = std::vector<std::pair<std::string, std::string>>;

// Starts an agent with the mode ("normal", "truncated", "overlong",
// "nosign", "silent") and the keys; false when it could not be started.
bool test_agent_host_start(const std::string& mode, const test_agent_keys& keys);
void test_agent_host_stop();

// A path of the Linux file system as the program under test names it.
std::string test_host_path(const std::string& path);
