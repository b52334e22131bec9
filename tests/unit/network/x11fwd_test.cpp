// X11 forwarding over scripted sockets and fake channels: the test plays the
// remote X client (its data arrives from the channel), the local display (the
// scripted socket) and the SSH engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "crypto/des.h"
#include "foundation/misc.h"
#include "network/x11fwd.h"
#include "tests/unit/foundation/display_variable.h"
#include "tests/unit/network/fake_channel.h"
#include "tests/unit/network/fake_net.h"
#include "tests/unit/test_temp.h"

namespace {

using namespace std::string_literals;

// At 26 bytes this is longer than the 16-byte fake cookie, so swapping one for the other changes
// the length field and padding of the set-up as well as its data.
const std::string real_cookie = "real-cookie-of-the-display";

// 'B' puts the high byte first and any other letter the low byte: 11 becomes 00 0B for 'B' and 0B
// 00 for 'l'. Bits above the sixteenth are dropped by the casts.
std::string u16_in(char order, uint32_t v)
{
    std::string s(2, '\0');
    s[order == 'B' ? 0 : 1] = static_cast<char>(v >> 8);
    s[order == 'B' ? 1 : 0] = static_cast<char>(v);
    return s;
}

// Rounds the length up to a multiple of four and fills with zero bytes: 18 gives (18 + 3) & ~3 =
// 20, 16 stays 16 and an empty string stays empty.
std::string pad4(std::string s)
{
    s.resize((s.size() + 3) & ~size_t{3}, '\0');
    return s;
}

// A client's connection set-up: byte order, protocol 11.0, the
// authorisation's name and data.
std::string x11_setup(char order, const std::string& name, const std::string& data)
{
    std::string s;
    s += order;
    s += '\0';
    // The two length fields hold the sizes before padding, while the strings that follow are
    // padded. The fixed part is 12 bytes, so an 18-byte name and a 16-byte cookie give 12 + 20 +
    // 16 = 48. The s suffix keeps the two closing zero bytes, which a plain literal would lose.
    s += u16_in(order, 11) + u16_in(order, 0) + u16_in(order, static_cast<uint32_t>(name.size())) +
         u16_in(order, static_cast<uint32_t>(data.size())) + "\0\0"s;
    return s + pad4(name) + pad4(data);
}

// Counts in the authority file are high byte first whatever order the X client uses, and the bytes
// are not padded.
std::string xauth_field(const std::string& bytes)
{
    return u16_in('B', static_cast<uint32_t>(bytes.size())) + bytes;
}

// Entries have no separator or overall length, so several are joined by plain concatenation and a
// reader finds the next one by walking the four counted fields.
std::string xauth_entry(uint16_t family, const std::string& address, const std::string& number,
                        const std::string& name, const std::string& data)
{
    return u16_in('B', family) + xauth_field(address) + xauth_field(number) + xauth_field(name) + xauth_field(data);
}

// Four raw bytes of 127.0.0.1. Without the s suffix the string would end after the first byte.
const std::string loopback4 = "\x7f\0\0\1"s;

class X11ForwardingTest : public testing::Test {
protected:
    // Tests share one pattern: set up disp, open connections against it, then look at what reached
    // the fake socket and the fake channel. TearDown frees whatever disp points to, so a test that
    // frees it itself must assign a new display or null.
    session_config* config = blank_config();
    x11_display_info* disp = nullptr;

    void SetUp() override
    {
        // The socket and channel lists outlive a single test, so they are emptied before the fake
        // connector and forwarding services are put in place.
        fake_sockets_reset();
        fake_channels().clear();
        net_install_connector(fake_connect);
        forwarding_services_install(fake_forwarding_services());
    }
    void TearDown() override
    {
        // Connections still open are closed while the display they were opened against exists;
        // freeing disp comes after. Sockets already closed, or without a context, have no
        // connection left to close.
        for (fake_socket* s : fake_sockets())
            if (!s->closed && s->context)
                x11_connection_close(s);
        x11_display_free(disp);
        forwarding_services_install(nullptr);
        net_install_connector(nullptr);
        fake_sockets_reset();
        fake_channels().clear();
    }

    // A TCP display on this machine with a real cookie of its own.
    void set_up_display(int32_t kind, const char* display = "127.0.0.1:5")
    {
        disp = x11_display_setup(display, kind, config);
        ASSERT_NE(disp, nullptr);
        // The entry's address and number match the default display text. A caller passing another
        // display would need a different entry to get the real cookie.
        std::string file = xauth_entry(0, loopback4, "5", "MIT-MAGIC-COOKIE-1", real_cookie);
        x11_authority_scan(disp, wire_bytes(reinterpret_cast<const unsigned char*>(file.data()), file.size()),
                           "this-host");
    }
    std::string fake_cookie() const
    {
        // The length is passed explicitly because the cookie is binary and may contain zero bytes.
        // disp must have been set up first.
        return std::string(reinterpret_cast<const char*>(disp->remoteauthdata),
                           static_cast<size_t>(disp->remoteauthdatalen));
    }
    // The server opened an X11 channel from `peer`.
    fake_socket* connect_client(fake_channel** channel, const char* peer = "10.1.2.3", int32_t peer_port = 4242)
    {
        *channel = server_opened_channel();
        // A null result means success and the socket comes back through the pointer. The downcast
        // holds because SetUp installed fake_connect as the connector.
        net_socket* socket = nullptr;
        EXPECT_EQ(x11_connection_new(&socket, disp, as_record(*channel), peer, peer_port, config), nullptr);
        return static_cast<fake_socket*>(socket);
    }
};

TEST_F(X11ForwardingTest, SetupInEitherByteOrderReachesTheDisplayWithTheRealCookie)
{
    set_up_display(X11_MAGIC_COOKIE);
    // Shows that the authority entry matched; without it the later comparison with the real cookie
    // would have no basis.
    EXPECT_EQ(disp->localauthproto, X11_MAGIC_COOKIE);
    for (char order : {'B', 'l'}) {
        // Single bytes split the set-up at each possible place, including inside the length
        // fields; 1000 delivers set-up and request in one call.
        for (size_t piece : {size_t{1}, size_t{1000}}) {
            SCOPED_TRACE(std::string("order ") + order + ", pieces of " + std::to_string(piece));
            fake_channel* channel;
            fake_socket* display = connect_client(&channel);
            ASSERT_NE(display, nullptr);
            // The port is 6000 plus the display number, here 5.
            EXPECT_EQ(display->port, 6005);
            std::string from_client = x11_setup(order, "MIT-MAGIC-COOKIE-1", fake_cookie()) + "first request";
            for (size_t at = 0; at < from_client.size(); at += piece) {
                std::string part = from_client.substr(at, piece);
                x11_client_data(display, part.data(), static_cast<int32_t>(part.size()));
                // The 13 is the length of "first request". The whole input is 48 + 13 = 61 bytes,
                // so in single bytes the check runs until 47 have been sent. The 48th completes
                // the set-up, and output is then allowed.
                if (at + piece < from_client.size() - 13) {
                    EXPECT_EQ(display->written, "") << "passed on before the set-up was complete";
                }
            }
            // The set-up is rebuilt, not patched in place: the 26-byte cookie pads to 28, giving
            // 73 bytes in total against the client's 61. The byte order stays the client's, and
            // the request behind the set-up arrives unchanged.
            EXPECT_EQ(display->written, x11_setup(order, "MIT-MAGIC-COOKIE-1", real_cookie) + "first request");
            // A refusal would be written here, towards the client.
            EXPECT_EQ(channel->written, "");
            EXPECT_FALSE(channel->closed);
            x11_connection_close(display);
        }
    }
}

TEST_F(X11ForwardingTest, WrongAuthorisationGetsTheX11RefusalAndCloses)
{
    set_up_display(X11_MAGIC_COOKIE);
    std::string wrong = fake_cookie();
    // Flips one bit in the last of the 16 bytes, so the length is right and a comparison that
    // stopped early would accept it.
    wrong[15] ^= 1;
    // The wrong name is tried with 24 bytes of data and with none; both must report the protocol,
    // not the length.
    const struct {
        std::string name;
        std::string data;
        std::string reason;
    } cases[] = {
        {"MIT-MAGIC-COOKIE-1", wrong, "MIT-MAGIC-COOKIE-1 data did not match"},
        {"MIT-MAGIC-COOKIE-1", fake_cookie() + "x", "MIT-MAGIC-COOKIE-1 data was wrong length"},
        {"XDM-AUTHORIZATION-1", std::string(24, 'x'), "wrong authorisation protocol attempted"},
        {"", "", "wrong authorisation protocol attempted"},
    };
    for (const auto& c : cases) {
        for (char order : {'B', 'l'}) {
            SCOPED_TRACE(c.reason + ", order " + order);
            fake_channel* channel;
            fake_socket* display = connect_client(&channel);
            std::string setup = x11_setup(order, c.name, c.data);
            EXPECT_EQ(x11_client_data(display, setup.data(), static_cast<int32_t>(setup.size())), 0);
            std::string reason = "Fennick X11 proxy: " + c.reason;
            // The refusal is a zero byte, the unpadded reason length, the client's own version
            // bytes copied from offset 2, the number of four-byte units, and the padded reason.
            // For "wrong authorisation protocol attempted" the prefix makes 19 + 38 = 57
            // characters, padded to 60, so 15 units in the client's byte order.
            std::string refusal = "\0"s + static_cast<char>(reason.size()) + setup.substr(2, 4) +
                                  u16_in(order, static_cast<uint32_t>(pad4(reason).size() / 4)) + pad4(reason);
            EXPECT_EQ(channel->written, refusal);
            EXPECT_TRUE(channel->closed);
            EXPECT_TRUE(display->closed);
            EXPECT_EQ(display->written, "") << "the display saw the set-up";
        }
    }
}

TEST_F(X11ForwardingTest, DisplayWithoutACookieGetsTheSetupWithoutAuthorisation)
{
    // Calls the set-up directly instead of set_up_display, so no authority entry is scanned and
    // the display has no real cookie.
    disp = x11_display_setup("127.0.0.1:5", X11_MAGIC_COOKIE, config);
    ASSERT_NE(disp, nullptr);
    EXPECT_EQ(disp->localauthproto, X11_NO_AUTH);
    fake_channel* channel;
    fake_socket* display = connect_client(&channel);
    std::string setup = x11_setup('l', "MIT-MAGIC-COOKIE-1", fake_cookie());
    x11_client_data(display, setup.data(), static_cast<int32_t>(setup.size()));
    // The client still has to present the fake cookie. With nothing to put in its place, the
    // display gets just the 12 fixed bytes with both lengths zero.
    EXPECT_EQ(display->written, x11_setup('l', "", ""));
}

// The display's bytes go to the channel, with the channel's throttle and
// the connection's; the display hanging up closes the channel.
TEST_F(X11ForwardingTest, DisplayDataGoesToTheChannelWithFlowControl)
{
    set_up_display(X11_MAGIC_COOKIE);
    fake_channel* channel;
    fake_socket* display = connect_client(&channel);
    EXPECT_FALSE(display->frozen);
    // The fake channel now reports a backlog, so the next data from the display must stop further
    // reading from it.
    channel->buffered = 10;
    display->feed("reply");
    EXPECT_EQ(channel->written, "reply");
    EXPECT_TRUE(display->frozen);
    // Two separate reasons can hold the display frozen: the channel's backlog and the connection's
    // throttle. Clearing the backlog alone leaves it frozen; it thaws once the second reason is
    // lifted too.
    x11_force_throttle(display, true);
    x11_clear_throttle(display);
    EXPECT_TRUE(display->frozen);
    x11_force_throttle(display, false);
    EXPECT_FALSE(display->frozen);
    // The amount still waiting to go to the display is handed on to the channel, which can then
    // decide how much more the client may send.
    display->owner->ops->on_sent(display->owner, 7);
    EXPECT_EQ(channel->drained, std::vector<int32_t>{7});
    display->hang_up();
    EXPECT_TRUE(channel->closed);
    EXPECT_TRUE(display->closed);
}

// ---- Display texts ----------------------------------------------------------------------------

TEST(X11Display, TextsSplitIntoHostNumberAndScreen)
{
    // Text before the first slash is taken as the protocol, so "my/odd/host:2" keeps "odd/host" as
    // its host. An empty host means localhost for a TCP display but stays empty for a socket one.
    // Number 59536 is refused because 6000 + 59536 = 65536, one past the highest port; the
    // twenty-digit number would overflow even 64 bits.
    const struct {
        const char* text;
        bool ok;
        bool unix_domain;
        const char* host;
        int32_t number;
        int32_t screen;
    } cases[] = {
        {":0", true, false, "localhost", 0, 0},
        {":1.2", true, false, "localhost", 1, 2},
        {"xhost:10", true, false, "xhost", 10, 0},
        {"tcp/xhost:3.1", true, false, "xhost", 3, 1},
        {"unix/:0", true, true, "", 0, 0},
        {"local/xhost:4", true, true, "xhost", 4, 0},
        {"my/odd/host:2", true, false, "odd/host", 2, 0},
        {"no-colon", false, false, "", 0, 0},
        {"xhost:59536", false, false, "", 0, 0},
        {"xhost:99999999999999999999", false, false, "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        x11_display_name name;
        ASSERT_EQ(x11_parse_display(c.text, &name), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(name.unix_domain, c.unix_domain);
        EXPECT_EQ(name.host, c.host);
        EXPECT_EQ(name.number, c.number);
        EXPECT_EQ(name.screen, c.screen);
    }
    x11_display_name path;
    // A bare socket path is accepted although it has no colon, unlike "no-colon". It carries no
    // display number, which is marked by -1.
    ASSERT_TRUE(x11_parse_display("/tmp/.X11-unix/X0", &path));
    EXPECT_TRUE(path.unix_domain);
    EXPECT_EQ(path.socket_path, "/tmp/.X11-unix/X0");
    EXPECT_EQ(path.number, -1);
}

TEST_F(X11ForwardingTest, SetupOfTheSessionsDisplayAndItsFakeAuthorisation)
{
    const char* original = std::getenv("DISPLAY");
    // Copied because changing the environment may invalidate the pointer that getenv returned.
    std::string saved = original ? original : "";
    set_display_variable(nullptr);
    disp = x11_display_setup("", X11_MAGIC_COOKIE, config);
    // Restored before the first assertion, so a failure cannot leave the variable unset for later
    // tests. An unset variable is put back as unset, not as empty.
    set_display_variable(original ? saved.c_str() : nullptr);
    ASSERT_NE(disp, nullptr);
    EXPECT_STREQ(disp->display_host, "localhost");
    EXPECT_EQ(disp->display_number, 0);
    EXPECT_EQ(disp->display_port, 6000);
    EXPECT_EQ(disp->screen_number, 0);
    EXPECT_STREQ(disp->remoteauthprotoname, "MIT-MAGIC-COOKIE-1");
    // Two hex digits and the terminator.
    char hex[3];
    std::string expected_hex;
    for (int32_t i = 0; i < disp->remoteauthdatalen; i++) {
        std::snprintf(hex, sizeof hex, "%02x", disp->remoteauthdata[i]);
        expected_hex += hex;
    }
    EXPECT_EQ(disp->remoteauthdatastring, expected_hex);
    // 32 hex digits stand for 16 bytes of fake cookie.
    EXPECT_EQ(expected_hex.size(), 32u);
    x11_display_free(disp);

    disp = x11_display_setup("127.0.0.1:1.2", X11_XDM, config);
    ASSERT_NE(disp, nullptr);
    EXPECT_EQ(disp->display_port, 6001);
    EXPECT_EQ(disp->screen_number, 2);
    EXPECT_STREQ(disp->remoteauthprotoname, "XDM-AUTHORIZATION-1");
    // For XDM the 16 bytes are split: the first eight go into the client's token, byte 8 is zero,
    // and bytes 9 to 15 supply the 56-bit DES key.
    EXPECT_EQ(disp->remoteauthdata[8], 0);
    EXPECT_NE(disp->xdmseen, nullptr);
    x11_display_free(disp);
    // Cleared because the last set-up returns null without assigning disp, and TearDown would
    // otherwise free the old display again.
    disp = nullptr;

    EXPECT_EQ(x11_display_setup("no-colon", X11_MAGIC_COOKIE, config), nullptr);
}

// ---- X authority file ---------------------------------------------------------------------------

TEST_F(X11ForwardingTest, AuthorityFileEntriesMatchTheDisplay)
{
    const std::string mit = "MIT-MAGIC-COOKIE-1";
    const std::string xdm = "XDM-AUTHORIZATION-1";
    // Family 0 entries are compared by address and family 256 entries by the host name given to
    // the scan; the display number must match too. Files with several entries show which one wins.
    // The truncated file cuts its second entry after nine bytes: two of family, six of address,
    // and one of the two bytes counting the number field.
    const struct {
        const char* name;
        const char* display;
        std::string file;
        std::string cookie;  // empty: no real authorisation
    } cases[] = {
        {"address entry", "127.0.0.1:5", xauth_entry(0, loopback4, "5", mit, "A"), "A"},
        {"other display number", "127.0.0.1:5", xauth_entry(0, loopback4, "6", mit, "A"), ""},
        {"other address", "127.0.0.1:5", xauth_entry(0, "\x7f\0\0\2"s, "5", mit, "A"), ""},
        {"Local entry of this host", "127.0.0.1:5", xauth_entry(256, "this-host", "5", mit, "L"), "L"},
        {"Local entry of another host", "127.0.0.1:5", xauth_entry(256, "other-host", "5", mit, "L"), ""},
        {"a local display's Local entry wins over an address entry before it", "127.0.0.1:5",
         xauth_entry(0, loopback4, "5", mit, "A") + xauth_entry(256, "this-host", "5", mit, "L") +
             xauth_entry(0, loopback4, "5", mit, "B"),
         "L"},
        {"a local display's later address entry replaces an earlier one", "127.0.0.1:5",
         xauth_entry(0, loopback4, "5", mit, "A") + xauth_entry(0, loopback4, "5", mit, "B"), "B"},
        {"socket display", "unix/:5", xauth_entry(256, "this-host", "5", mit, "S"), "S"},
        // An XDM entry would have to be passed on without its data, which no
        // display accepts; a cookie for the same display is used instead.
        {"XDM entry", "127.0.0.1:5",
         xauth_entry(0, loopback4, "5", mit, "A") + xauth_entry(0, loopback4, "5", xdm, std::string(16, 'k')), "A"},
        {"over-long cookie", "127.0.0.1:5", xauth_entry(0, loopback4, "5", mit, std::string(65, 'c')), ""},
        {"truncated file keeps what came before", "127.0.0.1:5",
         xauth_entry(0, loopback4, "5", mit, "A") + xauth_entry(0, loopback4, "5", mit, "B").substr(0, 9), "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        disp = x11_display_setup(c.display, X11_MAGIC_COOKIE, config);
        ASSERT_NE(disp, nullptr);
        // Scanning the bytes directly tests the matching rules without a file on disk.
        x11_authority_scan(disp, wire_bytes(reinterpret_cast<const unsigned char*>(c.file.data()), c.file.size()),
                           "this-host");
        if (c.cookie.empty()) {
            EXPECT_EQ(disp->localauthproto, X11_NO_AUTH);
        } else {
            EXPECT_EQ(disp->localauthproto, X11_MAGIC_COOKIE);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(disp->localauthdata),
                                  static_cast<size_t>(disp->localauthdatalen)),
                      c.cookie);
        }
        // Each case gets a fresh display, since a cookie found by one scan would otherwise still
        // be there for the next.
        x11_display_free(disp);
        disp = nullptr;
    }
}

TEST_F(X11ForwardingTest, AuthorityFileIsReadFromTheSetting)
{
    std::string path = (test_temp_dir() / "x11fwd_test.xauth").string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string file = xauth_entry(0, "\x0a\1\2\3"s, "5", "MIT-MAGIC-COOKIE-1", "from-file");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    SET_TEXT(config->X11AuthFile.path, path);
    // There is no scan call here: the set-up itself must open the file named in the configuration.
    disp = x11_display_setup("10.1.2.3:5", X11_MAGIC_COOKIE, config);
    // The file has been read by now, so it and the setting are cleared before the assertions,
    // which could end the test early.
    std::remove(path.c_str());
    std::memset(&config->X11AuthFile, 0, sizeof config->X11AuthFile);
    ASSERT_NE(disp, nullptr);
    ASSERT_EQ(disp->localauthproto, X11_MAGIC_COOKIE);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(disp->localauthdata), 9), "from-file");
}

// ---- XDM-AUTHORIZATION-1 ------------------------------------------------------------------------

class XdmTest : public X11ForwardingTest {
protected:
    static constexpr uint32_t peer = 0x0a010203;  // 10.1.2.3
    static constexpr int32_t peer_port = 4242;
    // A fixed time passed to the checks keeps the edges of the window exact, whatever the real
    // clock says.
    const int64_t now = 1700000000;

    void SetUp() override
    {
        // The base SetUp comes first because it clears the fakes and installs the connector.
        X11ForwardingTest::SetUp();
        set_up_display(X11_XDM);
    }

    // A client's token as its X library makes it from the fake key.
    std::string token(uint32_t address, int32_t port, int64_t time_stamp, unsigned char tail = 0) const
    {
        // Three DES blocks: eight bytes of fake authorisation data, four of address, two of port,
        // four of time, then six that must be zero. The numbers are high byte first. A non-zero
        // tail spoils the last zero byte, to test that the padding is checked.
        unsigned char t[24] = {};
        std::memcpy(t, disp->remoteauthdata, 8);
        t[8] = static_cast<unsigned char>(address >> 24);
        t[9] = static_cast<unsigned char>(address >> 16);
        t[10] = static_cast<unsigned char>(address >> 8);
        t[11] = static_cast<unsigned char>(address);
        t[12] = static_cast<unsigned char>(port >> 8);
        t[13] = static_cast<unsigned char>(port);
        uint32_t ts = static_cast<uint32_t>(time_stamp);
        t[14] = static_cast<unsigned char>(ts >> 24);
        t[15] = static_cast<unsigned char>(ts >> 16);
        t[16] = static_cast<unsigned char>(ts >> 8);
        t[17] = static_cast<unsigned char>(ts);
        t[23] = tail;
        // Joins bytes 9 to 15 into one 56-bit number, which the next loop cuts into eight groups
        // of seven bits, highest first. Each group is shifted left by one to leave the parity bit
        // free. If the bytes begin FF 00, the key begins FE 80.
        uint64_t bits = 0;
        for (int i = 0; i < 7; i++)
            bits = bits << 8 | disp->remoteauthdata[9 + i];
        unsigned char key[8];
        for (int i = 0; i < 8; i++)
            key[i] = static_cast<unsigned char>(((bits >> (49 - 7 * i)) & 0x7F) << 1);
        void* des = des_context_new();
        des_set_key(des, key);
        // The token is encrypted in place as one CBC run from a zero vector, so key and vector
        // must both be set before the call.
        static const unsigned char zero_iv[8] = {};
        des_set_iv(des, zero_iv);
        des_ssh2_cbc_encrypt(des, t, sizeof t);
        des_context_free(des);
        return std::string(reinterpret_cast<const char*>(t), sizeof t);
    }
    const char* check(const std::string& data, uint32_t address = peer, int32_t port = peer_port)
    {
        // Null means accepted; otherwise the reason is returned. Accepted tokens are remembered in
        // disp, so the order of checks within a test matters.
        return x11_auth_check(address, port, disp, "XDM-AUTHORIZATION-1",
                              reinterpret_cast<const unsigned char*>(data.data()), static_cast<int32_t>(data.size()),
                              now);
    }
};

TEST_F(XdmTest, TokensAreCheckedForOriginTimeAndReplay)
{
    // The first use is accepted and the identical second one refused. A time stamp one second
    // later makes a different token, so it passes.
    EXPECT_EQ(check(token(peer, peer_port, now)), nullptr);
    EXPECT_STREQ(check(token(peer, peer_port, now)), "XDM-AUTHORIZATION-1 data replayed");
    EXPECT_EQ(check(token(peer, peer_port, now + 1)), nullptr);
    // The window includes both ends: 1200 seconds either way is accepted, 1201 is not.
    EXPECT_EQ(check(token(peer, peer_port, now - 1200)), nullptr);
    EXPECT_EQ(check(token(peer, peer_port, now + 1200)), nullptr);
    EXPECT_STREQ(check(token(peer, peer_port, now - 1201)), "XDM-AUTHORIZATION-1 time stamp was too far out");
    EXPECT_STREQ(check(token(peer, peer_port, now + 1201)), "XDM-AUTHORIZATION-1 time stamp was too far out");
    // From here on the time is now + 2, which lies in the window and has not been accepted before,
    // so neither time nor replay can be the cause of the refusal.
    EXPECT_STREQ(check(token(peer + 1, peer_port, now + 2)), "XDM-AUTHORIZATION-1 data failed check");
    EXPECT_STREQ(check(token(peer, peer_port + 1, now + 2)), "XDM-AUTHORIZATION-1 data failed check");
    EXPECT_STREQ(check(token(peer, peer_port, now + 2, 1)), "XDM-AUTHORIZATION-1 data failed check");
    EXPECT_STREQ(check(token(peer, peer_port, now + 2).substr(0, 16)), "XDM-AUTHORIZATION-1 data was wrong length");
    // Port -1 stands for an unknown origin, which must be refused even with a well-formed token.
    EXPECT_STREQ(check(token(peer, peer_port, now + 2), 0, -1),
                 "cannot do XDM-AUTHORIZATION-1 without remote address data");
}

// Tokens that fall out of the window are forgotten: the tree keeps only
// what could still be replayed.
TEST_F(XdmTest, ReplayMemoryIsTrimmedToTheWindow)
{
    // The clock advances with the tokens, so each one is current when it is checked. The temporary
    // string lives until the call has returned.
    for (int64_t t = now - 1200; t <= now + 1200; t += 600)
        ASSERT_EQ(x11_auth_check(peer, peer_port, disp, "XDM-AUTHORIZATION-1",
                                 reinterpret_cast<const unsigned char*>(token(peer, peer_port, t).data()), 24, t),
                  nullptr);
    // Five tokens were accepted. At the last check, now + 1200, the window reaches back to now,
    // leaving those for now, now + 600 and now + 1200.
    EXPECT_EQ(count234(disp->xdmseen), 3);
}

TEST_F(XdmTest, AcceptedTokenLetsTheConnectionThrough)
{
    fake_channel* channel;
    fake_socket* display = connect_client(&channel, "10.1.2.3", peer_port);
    // No time can be passed in along this path, so the token carries the current time instead of
    // the fixed one.
    std::string setup = x11_setup('B', "XDM-AUTHORIZATION-1", token(peer, peer_port, std::time(nullptr)));
    x11_client_data(display, setup.data(), static_cast<int32_t>(setup.size()));
    EXPECT_EQ(channel->written, "");
    // The two sides may use different protocols: the client proves itself with XDM, and the
    // display gets the cookie that was found for it.
    EXPECT_EQ(display->written, x11_setup('B', "MIT-MAGIC-COOKIE-1", real_cookie));
}

}  // namespace
