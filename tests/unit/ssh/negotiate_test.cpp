// Key-exchange negotiation: our preference lists, the name lists we offer,
// and what we choose from a server's lists.
#include <gtest/gtest.h>

#include <string>

#include "crypto/deflate.h"
#include "foundation/config/config.h"
#include "ssh/connection.h"
#include "ssh/kex_negotiate.h"
#include "tests/unit/ssh/wire_builders.h"

namespace {

// Checks key-exchange negotiation on byte strings alone, without a connection. In one direction a
// session_config becomes preferences and then a KEXINIT payload, which lists_of() takes apart
// again; in the other, server_kexinit() builds a server's payload and negotiate() returns the
// choice made from it. Where nothing is shared, the code under test throws ssh_phase_abort with
// the message for the user. Most cases start from the standard settings and change one thing.
session_config config_with(std::initializer_list<int32_t> kex, std::initializer_list<int32_t> ciphers,
                           int32_t single_des = 0, int32_t compression = 0)
{
    session_config c{};
    // The copies check no bounds, so a caller may not give more entries than KEX and Cipher hold.
    // Places not given keep the zero from the initialisation above.
    std::copy(kex.begin(), kex.end(), c.KEX);
    std::copy(ciphers.begin(), ciphers.end(), c.Cipher);
    c.SSH2DES = single_des;
    c.Compression = compression;
    return c;
}

// What stands after a warning marker is used only with a warning: here no key exchange, but
// arcfour among the ciphers. DES is listed too, yet it is left out of the offer while SSH2DES is
// 0.
const session_config standard = config_with({KEX_DHGEX, KEX_DHGROUP14, KEX_DHGROUP1, KEX_RSA, KEX_WARN},
                                            {CIPHER_AES, CIPHER_BLOWFISH, CIPHER_3DES, CIPHER_WARN,
                                             CIPHER_ARCFOUR, CIPHER_DES});

// The name lists of a KEXINIT payload, in order.
std::vector<std::string> lists_of(const std::vector<unsigned char>& payload)
{
    wire_reader r(payload.data(), payload.size());
    // Passes over the message type byte and the 16-byte cookie.
    r.skip(17);
    std::vector<std::string> lists;
    // The ten lists are key exchange, host key, then two each, client-to-server first, for
    // ciphers, MACs, compression and languages. The tests index them in this order.
    for (int i = 0; i < 10; i++) {
        wire_bytes b = r.get_string(100000);
        lists.emplace_back(reinterpret_cast<const char*>(b.data()), b.size());
    }
    // After the lists come the flag for a guessed packet, a reserved zero and nothing more;
    // expect_end() catches stray bytes.
    EXPECT_FALSE(r.get_bool());
    EXPECT_EQ(r.get_u32(), 0u);
    EXPECT_TRUE(r.expect_end());
    return lists;
}

std::vector<unsigned char> offer(const session_config& c, bool userauth_done = false)
{
    // The cookie is random in a real exchange; a fixed one does no harm, since lists_of() skips
    // it.
    const unsigned char cookie[16] = {};
    return kex_build_kexinit(kex_build_preferences(c, false), userauth_done, cookie);
}

TEST(Negotiate, OfferFollowsTheSettings)
{
    std::vector<std::string> lists = lists_of(offer(standard));
    // One setting can stand for several wire names: the group-exchange entry and the RSA entry
    // give two each. The markers are not sent.
    EXPECT_EQ(lists[0], "diffie-hellman-group-exchange-sha256,diffie-hellman-group-exchange-sha1,"
                        "diffie-hellman-group14-sha1,diffie-hellman-group1-sha1,rsa2048-sha256,rsa1024-sha1");
    EXPECT_EQ(lists[1], "ssh-rsa,ssh-dss");
    EXPECT_EQ(lists[2], "aes256-ctr,aes256-cbc,rijndael-cbc@lysator.liu.se,aes192-ctr,aes192-cbc,aes128-ctr,"
                        "aes128-cbc,blowfish-ctr,blowfish-cbc,3des-ctr,3des-cbc,arcfour256,arcfour128");
    EXPECT_EQ(lists[3], lists[2]);
    EXPECT_EQ(lists[4], "hmac-sha1,hmac-sha1-96,hmac-md5");
    EXPECT_EQ(lists[8], "");

    std::vector<std::string> with_des = lists_of(offer(config_with({KEX_DHGROUP14}, {CIPHER_DES, CIPHER_AES}, 1)));
    // 24 is the length of the two DES names with their commas, 8 + 16, so this checks that DES
    // leads the list once it is both preferred and enabled.
    EXPECT_EQ(with_des[2].compare(0, 24, "des-cbc,des-cbc@ssh.com,"), 0) << with_des[2];
}

TEST(Negotiate, CompressionListsBeforeAndAfterAuthentication)
{
    struct row {
        int32_t compression;
        bool userauth_done;
        const char* list;
    };
    const row rows[] = {
        {1, false, "zlib,none"},
        {0, false, "none,zlib"},
        {1, true, "zlib,zlib@openssh.com,none"},
        {0, true, "none,zlib,zlib@openssh.com"},
    };
    for (const row& r : rows) {
        session_config c = standard;
        c.Compression = r.compression;
        std::vector<std::string> lists = lists_of(offer(c, r.userauth_done));
        EXPECT_EQ(lists[6], r.list);
        EXPECT_EQ(lists[7], r.list);
    }
}

TEST(Negotiate, WarningMarkers)
{
    kex_preferences last = kex_build_preferences(
        config_with({KEX_DHGROUP14, KEX_DHGROUP1, KEX_DHGEX, KEX_RSA, KEX_WARN}, {CIPHER_AES}), false);
    // Five settings give four entries, because there is no method after the marker to warn about.
    EXPECT_EQ(last.kex.size(), 4u) << "a marker that stands last adds nothing";
    kex_preferences first = kex_build_preferences(
        config_with({KEX_WARN, KEX_DHGROUP14, KEX_DHGROUP1, KEX_DHGEX, KEX_RSA}, {CIPHER_AES}), false);
    ASSERT_EQ(first.kex.size(), 5u);
    // A marker with methods after it is kept as a null entry, so code that walks these lists must
    // expect null pointers.
    EXPECT_EQ(first.kex[0], nullptr);
    kex_preferences no_des = kex_build_preferences(standard, false);
    for (const ssh2_cipher_family* f : no_des.ciphers)
        EXPECT_NE(f, &des_cipher_family);
    EXPECT_EQ(no_des.ciphers.size(), 5u) << "aes, blowfish, 3des, the marker, arcfour";
}

// A server KEXINIT payload with the given lists.
std::vector<unsigned char> server_kexinit(const std::vector<std::string>& lists, bool guess = false)
{
    // 0x14 is 20, the number of KEXINIT, followed by a 16-byte cookie of any content.
    std::string payload = std::string(1, '\x14') + std::string(16, 'c');
    for (const std::string& l : lists)
        payload += ssh_string(l);
    // The two language lists are added here, so callers pass the eight lists before them, as
    // server_lists() returns them.
    payload += ssh_string("") + ssh_string("");
    payload += guess ? '\x01' : '\x00';
    payload += be32(0);
    return std::vector<unsigned char>(payload.begin(), payload.end());
}

std::vector<std::string> server_lists(const std::string& kex, const std::string& hostkey, const std::string& cipher,
                                      const std::string& mac = "hmac-sha1", const std::string& comp = "none")
{
    // Ciphers, MACs and compression are the same in both directions, so one argument fills two
    // places.
    return {kex, hostkey, cipher, cipher, mac, mac, comp, comp};
}

kex_choice negotiate(const session_config& c, const std::vector<std::string>& lists, bool guess = false,
                     bool userauth_done = false)
{
    // Kept in a variable because kex_negotiate() is handed a bare pointer and length, which must
    // stay valid during the call.
    std::vector<unsigned char> payload = server_kexinit(lists, guess);
    return kex_negotiate(kex_build_preferences(c, false), {payload.data(), payload.size()}, userauth_done);
}

TEST(Negotiate, ChoicesWarningsAndTheGuess)
{
    // The server names ssh-dss and arcfour128 first, but our order decides: ssh-rsa and aes128-cbc
    // win. Its first names are group1 and ssh-dss while ours are group-exchange-sha256 and
    // ssh-rsa, so a guess would be wrong.
    kex_choice c = negotiate(standard, server_lists("diffie-hellman-group1-sha1,foo", "ssh-dss,ssh-rsa",
                                                    "arcfour128,aes128-cbc"));
    EXPECT_STREQ(c.kex->wire_name, "diffie-hellman-group1-sha1");
    EXPECT_EQ(c.hostkey->wire_name, std::string("ssh-rsa"));
    EXPECT_STREQ(c.cscipher->wire_name, "aes128-cbc");
    EXPECT_FALSE(c.warn_cscipher);
    EXPECT_FALSE(c.guess_ok);

    // arcfour128 is the single cipher in common and stands after the marker in the standard
    // settings, so both directions carry a warning. The first key exchange and host key names
    // agree with ours, so the guess holds.
    kex_choice weak = negotiate(standard, server_lists("diffie-hellman-group-exchange-sha256", "ssh-rsa", "arcfour128"),
                                true);
    EXPECT_STREQ(weak.cscipher->wire_name, "arcfour128");
    EXPECT_TRUE(weak.warn_cscipher);
    EXPECT_TRUE(weak.warn_sccipher);
    EXPECT_TRUE(weak.guess_ok);
    EXPECT_TRUE(weak.guess_follows);

    // With the marker in front, even the one key exchange on offer needs a warning.
    session_config all_warned = config_with({KEX_WARN, KEX_DHGROUP14}, {CIPHER_AES});
    EXPECT_TRUE(negotiate(all_warned, server_lists("diffie-hellman-group14-sha1", "ssh-rsa", "aes128-ctr")).warn_kex);
}

TEST(Negotiate, DelayedCompressionWaitsForAuthentication)
{
    session_config c = standard;
    c.Compression = 1;
    auto lists = server_lists("diffie-hellman-group14-sha1", "ssh-rsa", "aes128-ctr", "hmac-sha1",
                              "zlib@openssh.com,none");
    kex_choice before = negotiate(c, lists);
    // Before authentication the delayed method is not taken and none is chosen, but
    // delayed_comp_seen records that the server has it. The same lists give zlib once
    // userauth_done is set.
    EXPECT_EQ(before.cscomp, &compressor_none);
    EXPECT_TRUE(before.delayed_comp_seen);
    kex_choice after = negotiate(c, lists, false, true);
    EXPECT_EQ(after.cscomp, &compressor_zlib);
    c.Compression = 0;
    // With compression off, none is preferred and the server offers it, so the delayed method is
    // not noted.
    EXPECT_FALSE(negotiate(c, lists).delayed_comp_seen);
}

TEST(Negotiate, NothingInCommonIsFatal)
{
    struct row {
        std::vector<std::string> lists;
        const char* error;
    };
    // Each row spoils one list and leaves those before it in agreement, so the error must name
    // exactly that step. Where both directions are spoiled alike, the client-to-server one is
    // reported.
    const row rows[] = {
        {server_lists("curve25519-sha256", "ssh-rsa", "aes128-ctr"),
         "Couldn't agree a key exchange algorithm (available: curve25519-sha256)"},
        {server_lists("diffie-hellman-group14-sha1", "ssh-ed25519", "aes128-ctr"),
         "Couldn't agree a host key algorithm (available: ssh-ed25519)"},
        {server_lists("diffie-hellman-group14-sha1", "ssh-rsa", "chacha20-poly1305@openssh.com"),
         "Couldn't agree a client-to-server cipher (available: chacha20-poly1305@openssh.com)"},
        {server_lists("diffie-hellman-group14-sha1", "ssh-rsa", "aes128-ctr", "umac-64@openssh.com"),
         "Couldn't agree a client-to-server MAC algorithm (available: umac-64@openssh.com)"},
        {server_lists("diffie-hellman-group14-sha1", "ssh-rsa", "aes128-ctr", "hmac-sha1", "lz4"),
         "Couldn't agree a client-to-server compression method (available: lz4)"},
    };
    for (const row& r : rows) {
        try {
            negotiate(standard, r.lists);
            // Reached only if negotiate() returns, which would mean that a missing match had been
            // let through.
            ADD_FAILURE() << "no error for " << r.error;
        } catch (const ssh_phase_abort& abort) {
            EXPECT_EQ(abort.text, r.error);
        }
    }
}

TEST(Negotiate, NameListsMatchWholeItemsOnly)
{
    auto list = [](const char* text) {
        return wire_bytes{reinterpret_cast<const unsigned char*>(text), std::strlen(text)};
    };
    EXPECT_TRUE(name_list_contains("zlib", list("none,zlib")));
    // zlib is the beginning of the longer name here, so a comparison by prefix or substring would
    // wrongly find it.
    EXPECT_FALSE(name_list_contains("zlib", list("none,zlib@openssh.com")));
    EXPECT_FALSE(name_list_contains("aes128-ctr", list("aes128-ctrx")));
    // An empty list holds no item at all, not one empty item.
    EXPECT_FALSE(name_list_contains("none", list("")));
    EXPECT_TRUE(name_list_first_is("a", list("a,b")));
    EXPECT_FALSE(name_list_first_is("b", list("a,b")));
}

}  // namespace
