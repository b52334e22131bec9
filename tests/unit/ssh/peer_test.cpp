// The engine against real peers on 127.0.0.1 (started by
// tests/peers/ssh_peers.sh): our own test peer for what no packaged server
// speaks and for hostile servers, OpenSSH's sshd and dropbear.
#include <cstdlib>
#include <sstream>

#include "tests/unit/ssh/ssh_fixture.h"

namespace {

int32_t peer_port(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : 0;
}

#define REQUIRE_PEER(variable, name)                                                                \
    const int32_t variable = peer_port(name);                                                       \
    if (!variable)                                                                                  \
    GTEST_SKIP() << name << " is not set: run through tests/peers/ssh_peers.sh"

// Sets the test peer's next scenario.
void scenario(const std::string& line)
{
    ASSERT_EQ(test_tcp_request(peer_port("TV_SSHPEER_CONTROL_PORT"), line + "\n"), "ok");
}

const char* const client_cipher = "Initialised ";

class PeerTest : public SshTest {};

TEST_F(PeerTest, FirstExchangeAndRekey)
{
    REQUIRE_PEER(port, "TV_SSHPEER_PORT");
    scenario("");
    ssh_session& s = session();
    ASSERT_EQ(s.open(port), nullptr);
    ASSERT_TRUE(wait_for_lines("Initialised ", 4)) << all_log();
    s.special(SPECIAL_REKEY);
    ASSERT_TRUE(wait_for_lines("Initialised ", 8)) << all_log();
    EXPECT_TRUE(record().errors.empty()) << all_log();
    std::cout << all_log();
}

}  // namespace
namespace {
TEST_F(PeerTest, SshdQuick)
{
    REQUIRE_PEER(port, "TV_SSHD_PORT");
    ssh_session& s = session();
    ASSERT_EQ(s.open(port), nullptr);
    ASSERT_TRUE(wait_for_lines("Initialised ", 4)) << all_log();
    s.special(SPECIAL_REKEY);
    ASSERT_TRUE(wait_for_lines("Initialised ", 8)) << all_log();
    EXPECT_TRUE(record().errors.empty()) << all_log();
    std::cout << all_log();
}
TEST_F(PeerTest, SshdRekeyLimitQuick)
{
    REQUIRE_PEER(port, "TV_SSHD_REKEY_PORT");
    ssh_session& s = session();
    ASSERT_EQ(s.open(port), nullptr);
    ASSERT_TRUE(wait_for_lines("Initialised ", 4)) << all_log();
    for (int i = 0; i < 50; i++) s.special(SPECIAL_NOP);
    test_loop_run_until([] { return false; }, 3000);
    std::cout << all_log();
}
}
