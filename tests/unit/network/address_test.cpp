/*
 * Exercises the network layer's error texts, loopback test, address records and name lookups
 * against the real resolver functions. net_resolve hands back an address record even on failure,
 * so the tests ask net_address_error first and read the rest only when it is null. The canonical
 * name it fills in belongs to the caller and goes to checked_free, while the record is given back
 * through net_address_release.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/misc.h"
#include "network/net.h"

namespace {

class NetAddress : public testing::Test {};

TEST(NetErrorText, KnownCodesCarryThePrefixAndOthersDoNot)
{
    // The numbers are Winsock error codes. A code without a text gets the general message, which
    // carries no "Network error: " prefix.
    EXPECT_STREQ(net_error_text(10061), "Network error: Connection refused");
    EXPECT_STREQ(net_error_text(10054), "Network error: Connection reset by peer");
    EXPECT_STREQ(net_error_text(10101), "Network error: Graceful shutdown in progress");
    EXPECT_STREQ(net_error_text(10059), "Unknown network error");
    EXPECT_STREQ(net_error_text(0), "Unknown network error");
}

TEST(NetHostIsLocal, OnlyExactLoopbackNamesAndLiterals)
{
    struct {
        const char* host;
        bool local;
    } cases[] = {
        {"localhost", true},     {"::1", true},           {"127.0.0.1", true},    {"127.1.2.3", true},
        {"127.255.255.255", true}, {"127.evil.com", false}, {"127.0.0.1.evil", false}, {"127.0.0.256", false},
        {"localhost6", false},   {"LOCALHOST.", false},   {"128.0.0.1", false},   {"", false},
        {"127.", false},         {"127.0.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(net_host_is_local(c.host), c.local) << c.host;
}

TEST_F(NetAddress, DottedLiteralNeedsNoLookup)
{
    char* canonical = nullptr;
    net_address* a = net_resolve("10.0.0.1", &canonical, ADDRTYPE_UNSPEC);
    ASSERT_EQ(net_address_error(a), nullptr);
    EXPECT_STREQ(canonical, "10.0.0.1");
    EXPECT_EQ(net_address_kind(a), ADDRTYPE_INET4);
    unsigned char raw[4];
    net_address_copy_raw(a, raw);
    // The raw bytes are in network order, 10 first. Both strings are built with an explicit length
    // because the address has zero bytes in the middle.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), 4), std::string("\x0a\x00\x00\x01", 4));
    char text[64];
    net_address_text(a, text, sizeof text);
    EXPECT_STREQ(text, "10.0.0.1");
    EXPECT_FALSE(net_address_is_local(a));
    checked_free(canonical);
    net_address_release(a);
}

TEST_F(NetAddress, LoopbackAddressesAreLocal)
{
    for (const char* host : {"127.0.0.1", "::1"}) {
        char* canonical = nullptr;
        net_address* a = net_resolve(host, &canonical, ADDRTYPE_UNSPEC);
        ASSERT_EQ(net_address_error(a), nullptr) << host;
        EXPECT_TRUE(net_address_is_local(a)) << host;
        checked_free(canonical);
        net_address_release(a);
    }
    // ::2 differs from ::1 in its last part alone, which shows that the whole IPv6 address is
    // compared.
    char* canonical = nullptr;
    net_address* other = net_resolve("::2", &canonical, ADDRTYPE_UNSPEC);
    ASSERT_EQ(net_address_error(other), nullptr);
    EXPECT_EQ(net_address_kind(other), ADDRTYPE_INET6);
    EXPECT_FALSE(net_address_is_local(other));
    checked_free(canonical);
    net_address_release(other);
}

TEST_F(NetAddress, UnresolvedRecordKeepsTheNameCutTo511)
{
    std::string long_name(600, 'h');
    net_address* a = net_address_unresolved(long_name.c_str());
    EXPECT_EQ(net_address_kind(a), ADDRTYPE_NAME);
    EXPECT_FALSE(net_address_is_local(a));
    char text[1024];
    net_address_text(a, text, sizeof text);
    EXPECT_EQ(std::string(text), long_name.substr(0, 511));
    // A buffer of 4 holds three characters and the terminating zero, so a short buffer cuts the
    // text and still ends it.
    net_address_text(a, text, 4);
    EXPECT_STREQ(text, "hhh");
    // Takes one more reference and drops it at once; the release on the next line then balances
    // the creation.
    net_address_release(net_address_add_ref(a));
    net_address_release(a);

    // An unsupported kind of address still yields a record. It carries the error text and has to
    // be released like any other.
    net_address* u = net_address_unix("/tmp/x");
    EXPECT_STREQ(net_address_error(u), "unix sockets not supported on this platform");
    net_address_release(u);
}

}  // namespace

namespace {

TEST_F(NetAddress, ServiceNamesAndTheLocalHostName)
{
    // Port 0 means that the service name is unknown.
    EXPECT_EQ(net_service_port("telnet"), 23);
    EXPECT_EQ(net_service_port("no-such-service-here"), 0);
    char* name = net_local_host_name();
    ASSERT_NE(name, nullptr);
    EXPECT_GT(std::string(name).size(), 0u);
    checked_free(name);
}

TEST_F(NetAddress, MissingHostGivesItsTextAndAnEmptyCanonicalName)
{
    char* canonical = nullptr;
    // The .invalid domain is reserved and never resolves. The canonical name is then an empty
    // string, not null, and is freed as usual.
    net_address* a = net_resolve("no-such-host.invalid", &canonical, ADDRTYPE_UNSPEC);
    EXPECT_STREQ(net_address_error(a), "Host does not exist");
    EXPECT_STREQ(canonical, "");
    checked_free(canonical);
    net_address_release(a);
}

}  // namespace
