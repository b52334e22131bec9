/*
 * Builds proxy command lines from a template and checks the text or the refusal, without starting
 * a program. Each case fills a blank configuration, makes an unresolved address from its host name
 * and passes both to proxy_command_line. The result is either a line the test frees or null with
 * an error text. A last test checks that a configuration with another proxy method gets no
 * connection from the command code.
 */
#include "network/proxy_command.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/misc.h"
#include "network/proxy.h"
#include "tests/unit/network/fake_net.h"

namespace {

struct Case {
    const char* name;
    const char* command;
    const char* host;
    const char* user;
    const char* password;
    const char* expected;  // null: refused
};

TEST(ProxyCommandLine, SubstitutesSafeNamesAndRefusesUnsafeOnes)
{
    // A value is checked just when the command uses it: the odd host in "nc fixed 1" passes. Any
    // password put in by %pass is refused, an empty one is not, and a backslash before the percent
    // sign leaves "%pass" as plain text.
    const Case cases[] = {
        {"plain", "socat - TCP:%host:%port", "127.0.0.1", "", "", "socat - TCP:127.0.0.1:2222"},
        {"dotted name", "nc %host %port", "host-1.example", "", "", "nc host-1.example 2222"},
        {"shell in host", "nc %host %port", "a&calc", "", "", nullptr},
        {"quote in host", "nc %host %port", "a\" -x \"", "", "", nullptr},
        {"unused odd host", "nc fixed 1", "a b", "", "", "nc fixed 1"},
        {"user", "helper -l %user %host", "127.0.0.1", "dom\\me@x", "", "helper -l dom\\me@x 127.0.0.1"},
        {"user with space", "helper -l %user", "127.0.0.1", "me x", "", nullptr},
        {"password", "helper -p %pass", "127.0.0.1", "", "secret", nullptr},
        {"escaped percent", "helper \\%pass", "127.0.0.1", "", "secret", "helper %pass"},
        {"empty password", "helper -p '%pass'", "127.0.0.1", "", "", "helper -p ''"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session_config* config = blank_config();
        config->ProxyMethod = PROXY_CMD;
        SET_TEXT(config->ProxyTelnetCommand, c.command);
        SET_TEXT(config->ProxyUsername, c.user);
        SET_TEXT(config->ProxyPassword, c.password);
        net_address* address = net_address_unresolved(c.host);
        const char* error = nullptr;
        // The port is 2222 in all cases, which is where the number in the expected lines comes
        // from.
        char* line = proxy_command_line(address, 2222, config, &error);
        if (c.expected) {
            ASSERT_NE(line, nullptr) << error;
            EXPECT_STREQ(line, c.expected);
        } else {
            EXPECT_EQ(line, nullptr);
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(std::string(error).rfind("Proxy error: ", 0), 0u);
            // The error text may be shown or logged, so it must not repeat the password.
            EXPECT_EQ(std::string(error).find("secret"), std::string::npos);
        }
        checked_free(line);
        net_address_release(address);
    }
}

TEST(ProxyCommandLine, OtherProxyMethodsStartNothing)
{
    session_config* config = blank_config();
    config->ProxyMethod = PROXY_TELNET;
    recording_owner owner;
    net_address* address = net_address_unresolved("127.0.0.1");
    // Null means that no socket was made, which leaves the other proxy methods to their own code.
    EXPECT_EQ(proxy_command_connect(address, "127.0.0.1", 23, 0, 1, 1, 0, &owner, config), nullptr);
    net_address_release(address);
}

}  // namespace
