// The test program's main thread starts its network layer once, as a session
// thread does, and shuts it down at the end. (Loading and unloading WinSock
// again and again on one thread is nothing a session does, and Wine's
// per-thread WinSock data does not survive it.)
#include <gtest/gtest.h>

#include "network/net.h"

namespace {

class network_environment : public testing::Environment {
public:
    void SetUp() override { net_startup(); }
    void TearDown() override { net_shutdown(); }
};

testing::Environment* const environment = testing::AddGlobalTestEnvironment(new network_environment);

}  // namespace
