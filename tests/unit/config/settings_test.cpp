/*
 * Checks how a session_config passes to and from its stored key, and how the text lists inside it
 * are encoded and decoded. The tests either save a filled struct or plant raw values under a
 * session name, close the key, then load that name and compare fields or the whole struct byte for
 * byte. The list functions are also called directly with short buffers to show where they stop.
 * Loading also updates the recent list, which has its own test, and the last test calls the user
 * name, launch and destination helpers on a struct alone.
 */
#include "foundation/config/settings.h"

#include <gtest/gtest.h>

#include <cstring>

#include "config_fixture.h"
#include "foundation/misc.h"
#include "foundation/config/secret_protect.h"

namespace {

class Settings : public memory_registry_test {
protected:
    // Returns a freshly loaded struct owned by the caller. A null name asks for the defaults.
    std::unique_ptr<session_config> load(const char* name)
    {
        auto config = new_config();
        // Zeroing covers padding and the unused tails of text fields too. The memcmp comparisons
        // below would otherwise depend on whatever bytes new_config left there.
        std::memset(config.get(), 0, sizeof *config);
        session_config_load(name, config.get());
        return config;
    }
    // Reads a stored value without session_config_load, so a test sees the form on the store's
    // side, such as a protected password. A value that can't be read gives "<missing>", which
    // keeps it apart from one stored as empty text.
    std::string raw_text(const char* session, const char* value)
    {
        registry_key key = store_session_open_read(session);
        char buffer[4096];
        const char* text = store_read_text(key, value, buffer, sizeof buffer);
        // The text is copied into a string because the buffer it is read into ends with this call.
        std::string result = text ? text : "<missing>";
        store_session_close_read(key);
        return result;
    }
};

// Copies the first n elements into a vector so that EXPECT_EQ compares them one by one. There is
// no length check: n must not exceed the array's size.
std::vector<int32_t> values(const int32_t* array, int n)
{
    return std::vector<int32_t>(array, array + n);
}

TEST_F(Settings, NoKeyGivesTheDocumentedDefaults)
{
    // Both calls return references that hold the program's defaults. Setting them to something
    // other than SSH and 22, which other tests here expect, shows that the load reads them and has
    // no fixed values of its own.
    config_default_protocol() = PROTOCOL_TELNET;
    config_default_port() = 23;
    auto c = load("never saved");
    EXPECT_EQ(c->Protocol, PROTOCOL_TELNET);
    EXPECT_EQ(c->PortNumber, 23);
    EXPECT_EQ(c->CloseOnExit, AUTO);
    EXPECT_EQ(c->ProxyDNS, AUTO);
    EXPECT_EQ(c->ProxyMethod, PROXY_NONE);
    EXPECT_STREQ(c->TerminalType, "xterm");
    EXPECT_EQ(c->TermWidth, 80);
    EXPECT_EQ(c->TermHeight, 24);
    EXPECT_STREQ(c->Font.name, "Courier New");
    EXPECT_EQ(c->Font.height, 10);
    EXPECT_STREQ(c->LogFileName.path, "Tolvane.log");
    EXPECT_STREQ(c->SerialLine, "COM1");
    EXPECT_STREQ(c->ProxyTelnetCommand, "connect %host %port\\n");
    // CIPHER_WARN is an element of the list like the ciphers, so its position is part of the order
    // being compared.
    EXPECT_EQ(values(c->Cipher, 6), (std::vector<int32_t>{CIPHER_AES, CIPHER_BLOWFISH, CIPHER_3DES, CIPHER_WARN,
                                                           CIPHER_ARCFOUR, CIPHER_DES}));
    EXPECT_EQ(values(c->KEX, 5),
              (std::vector<int32_t>{KEX_DHGEX, KEX_DHGROUP14, KEX_DHGROUP1, KEX_RSA, KEX_WARN}));
    for (int32_t bug : {c->BugIgnore1, c->BugPlainPW1, c->BugRSA1, c->BugHMAC2, c->BugDeriveKey2, c->BugRSAPad2,
                        c->BugPKSessID2, c->BugRekey2, c->BugMaxPkt2, c->BugIgnore2})
        EXPECT_EQ(bug, AUTO);
    EXPECT_EQ(c->RemoteQTitleAction, 1);
    EXPECT_EQ(c->Colour[5][1], 255);
    // The table is indexed by character code, and the number stored there is the character's
    // class: 0 for the space, 2 for letters and the underscore, 1 for code 0xF7.
    EXPECT_EQ(c->Wordness[' '], 0);
    EXPECT_EQ(c->Wordness['a'], 2);
    EXPECT_EQ(c->Wordness['_'], 2);
    EXPECT_EQ(c->Wordness[0xF7], 1);
    std::string modes = list_entries(c->TerminalModes, sizeof c->TerminalModes);
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix.
    EXPECT_EQ(modes.rfind("INTR=A|QUIT=A|", 0), 0u);
    EXPECT_NE(modes.find("|PARODD=A"), std::string::npos);

    auto d = new_config();
    std::memset(d.get(), 0, sizeof *d);
    // A struct filled by session_config_defaults alone must equal the loaded one in every byte.
    // The load also records the session name, so that is copied in before comparing.
    session_config_defaults(d.get());
    std::strcpy(d->SessionName, "never saved");
    EXPECT_EQ(std::memcmp(c.get(), d.get(), sizeof *c), 0);
}

// Every kind of field with a value other than its default comes back equal.
TEST_F(Settings, SavedSessionReadsBackEqual)
{
    auto c = every_kind_of_field();
    ASSERT_EQ(session_config_save("round trip", c.get()), nullptr);

    auto back = load("round trip");
    // A loaded session is the one it was loaded as, whatever name it was
    // saved with; the defaults are no session of their own.
    EXPECT_STREQ(back->SessionName, "round trip");
    EXPECT_STREQ(load(nullptr)->SessionName, "");
    // The struct that was saved does not yet carry the name it was saved under, while the loaded
    // one does. Without this copy the comparison would fail on that field alone.
    std::strcpy(c->SessionName, "round trip");
    EXPECT_EQ(std::memcmp(c.get(), back.get(), sizeof *c), 0);
    EXPECT_STREQ(back->Password, "session pw,=\\");
    // The comma and the equals sign also separate entries and values in the stored list, so this
    // entry survives only if saving escapes them and loading undoes it.
    EXPECT_EQ(list_entries(back->Environment, sizeof back->Environment), "LANG=C.UTF-8|X=a,b=c\\d");
}

TEST_F(Settings, SecretsAreStoredOnlyProtected)
{
    auto c = new_config();
    session_config_defaults(c.get());
    std::strcpy(c->Password, "hunter2");
    std::strcpy(c->ProxyPassword, "proxy-pw");
    ASSERT_EQ(session_config_save("s", c.get()), nullptr);
    // The session password is stored as encpw. Each stored text is searched for both passwords, so
    // neither can turn up under the other's name.
    for (const char* name : {"encpw", "ProxyPassword"}) {
        std::string stored = raw_text("s", name);
        EXPECT_TRUE(secret_is_protected(stored.c_str())) << name;
        EXPECT_EQ(stored.find("hunter2"), std::string::npos);
        EXPECT_EQ(stored.find("proxy-pw"), std::string::npos);
    }
    std::strcpy(c->Password, "");
    ASSERT_EQ(session_config_save("s", c.get()), nullptr);
    // Saving an empty password replaces the protected one from the first save with empty text. The
    // value stays in place, since a missing one would read as "<missing>".
    EXPECT_EQ(raw_text("s", "encpw"), "");
}

// Neither planted text is in the protected form. The session password is then dropped, while the
// proxy password is taken as it stands.
TEST_F(Settings, OlderPasswordFormIsNoPasswordButOlderProxyPasswordIsKept)
{
    registry_key key = plant("old");
    plant_text(key, "encpw", "\x91\x92\x93");
    plant_text(key, "ProxyPassword", "clear");
    store_session_close_write(key);
    auto c = load("old");
    EXPECT_STREQ(c->Password, "");
    EXPECT_STREQ(c->ProxyPassword, "clear");
}

TEST_F(Settings, OlderAndSpecialValues)
{
    // Each row plants raw values under an open key and then checks the loaded struct. The members
    // are plain function pointers, so the lambdas can't capture anything and get the fixture as a
    // parameter.
    struct row {
        const char* name;
        void (*plant)(Settings*, registry_key);
        void (*check)(const session_config&);
    };
    const row cases[] = {
        {"telnet without port keeps the default port",
         [](Settings* t, registry_key k) { t->plant_text(k, "Protocol", "telnet"); },
         [](const session_config& c) {
             EXPECT_EQ(c.Protocol, PROTOCOL_TELNET);
             // With no PortNumber stored the default port 22 stays, although telnet's own port is
             // 23. A stored port out of range is another case: it gives the protocol's port, as a
             // later test shows.
             EXPECT_EQ(c.PortNumber, 22);
         }},
        {"protocol default ignores a stored port",
         [](Settings* t, registry_key k) {
             t->plant_text(k, "Protocol", "default");
             // 99 is a valid port, so the protocol text is the only reason for it to be ignored.
             t->plant_int(k, "PortNumber", 99);
         },
         [](const session_config& c) {
             EXPECT_EQ(c.Protocol, PROTOCOL_SSH);
             EXPECT_EQ(c.PortNumber, 22);
         }},
        {"ping minutes and seconds",
         [](Settings* t, registry_key k) {
             // The two values add up to seconds: 2 * 60 + 30 = 150.
             t->plant_int(k, "PingInterval", 2);
             t->plant_int(k, "PingIntervalSecs", 30);
         },
         [](const session_config& c) { EXPECT_EQ(c.PingInterval, 150); }},
        {"ProxyType 2 without SOCKS version", [](Settings* t, registry_key k) { t->plant_int(k, "ProxyType", 2); },
         [](const session_config& c) { EXPECT_EQ(c.ProxyMethod, PROXY_SOCKS5); }},
        {"ProxyType 2 with SOCKS 4",
         [](Settings* t, registry_key k) {
             // Type 2 alone means SOCKS 5, as in the row above. The version value is what turns it
             // into SOCKS 4.
             t->plant_int(k, "ProxyType", 2);
             t->plant_int(k, "ProxySOCKSVersion", 4);
         },
         [](const session_config& c) { EXPECT_EQ(c.ProxyMethod, PROXY_SOCKS4); }},
        {"ProxyType 1 is HTTP", [](Settings* t, registry_key k) { t->plant_int(k, "ProxyType", 1); },
         [](const session_config& c) { EXPECT_EQ(c.ProxyMethod, PROXY_HTTP); }},
        {"BugDHGEx2 moves group exchange last", [](Settings* t, registry_key k) { t->plant_int(k, "BugDHGEx2", 2); },
         [](const session_config& c) {
             // Only KEX_DHGEX moves, from first place to last, even behind KEX_WARN. The other
             // four keep their default order.
             EXPECT_EQ(values(c.KEX, 5),
                       (std::vector<int32_t>{KEX_DHGROUP14, KEX_DHGROUP1, KEX_RSA, KEX_WARN, KEX_DHGEX}));
         }},
        {"NoRemoteQTitle 0", [](Settings* t, registry_key k) { t->plant_int(k, "NoRemoteQTitle", 0); },
         [](const session_config& c) { EXPECT_EQ(c.RemoteQTitleAction, 2); }},
        {"BuggyMAC forces the HMAC workaround", [](Settings* t, registry_key k) { t->plant_int(k, "BuggyMAC", 1); },
         [](const session_config& c) { EXPECT_EQ(c.BugHMAC2, FORCE_ON); }},
        {"font without height is the default font",
         [](Settings* t, registry_key k) {
             // A font is taken as a whole or not at all: with FontHeight missing, the stored name
             // is dropped too.
             t->plant_text(k, "Font", "Fixedsys");
             t->plant_int(k, "FontIsBold", 0);
             t->plant_int(k, "FontCharSet", 0);
         },
         [](const session_config& c) { EXPECT_STREQ(c.Font.name, "Courier New"); }},
        {"short wordness row ends in zeros", [](Settings* t, registry_key k) { t->plant_text(k, "Wordness32", "5,6"); },
         [](const session_config& c) {
             // The number in the value's name is the index where its row starts, so "5,6" fills 32
             // and 33. The entries after the text runs out become 0.
             EXPECT_EQ(c.Wordness[32], 5);
             EXPECT_EQ(c.Wordness[33], 6);
             EXPECT_EQ(c.Wordness[34], 0);
         }},
        {"a colour number outside 0-255 gives the default colour",
         [](Settings* t, registry_key k) {
             // One bad number rejects the whole colour: the 5 is in range, yet the result is 187,
             // 0, 0 and not a mix. Colour9 shows that 255 itself is still accepted.
             t->plant_text(k, "Colour8", "300,-1,5");
             t->plant_text(k, "Colour9", "1,2,255");
         },
         [](const session_config& c) {
             EXPECT_EQ(c.Colour[8][0], 187);
             EXPECT_EQ(c.Colour[8][1], 0);
             EXPECT_EQ(c.Colour[8][2], 0);
             EXPECT_EQ(c.Colour[9][0], 1);
             EXPECT_EQ(c.Colour[9][2], 255);
         }},
        {"environment escapes", [](Settings* t, registry_key k) { t->plant_text(k, "Environment", "A=1,B\\=2=3,"); },
         [](const session_config& c) {
             EXPECT_EQ(list_entries(c.Environment, sizeof c.Environment), "A=1|B=2=3");
             // In memory a tab parts name from value. The first entry takes four bytes, "A", tab,
             // "1" and zero, so the second starts at offset 4. Its escaped equals sign stays in
             // the name and the plain one becomes the tab. The joined form above can't show this,
             // because it prints the tab as an equals sign.
             EXPECT_EQ(std::string(c.Environment + 4), "B=2\t3");
         }},
    };
    for (const row& r : cases) {
        SCOPED_TRACE(r.name);
        // All rows share one session name, so values planted by the row before must go first. On
        // the first pass there is nothing to delete.
        store_session_delete("case");
        registry_key key = plant("case");
        r.plant(this, key);
        store_session_close_write(key);
        auto c = load("case");
        r.check(*c);
    }
}

TEST_F(Settings, PingIsSavedAsMinutesAndSeconds)
{
    auto c = new_config();
    session_config_defaults(c.get());
    c->PingInterval = 150;
    ASSERT_EQ(session_config_save("p", c.get()), nullptr);
    registry_key key = store_session_open_read("p");
    // 150 seconds split into 150 / 60 = 2 minutes and a rest of 30. The fallback of -1 makes a
    // missing value fail the check.
    EXPECT_EQ(store_read_int(key, "PingInterval", -1), 2);
    EXPECT_EQ(store_read_int(key, "PingIntervalSecs", -1), 30);
    store_session_close_read(key);
}

// Values that are mistyped, the wrong size, too long or out of the field's
// range take their defaults.
TEST_F(Settings, BadValuesTakeTheirDefaults)
{
    registry_key key = plant("bad");
    plant_int(key, "TermWidth", 0);
    plant_int(key, "TermHeight", 100000);
    plant_int(key, "ScrollbackLines", -1);
    plant_int(key, "SerialDataBits", 12);
    // A valid protocol is planted so that the bad port has a known replacement, 22 for SSH.
    plant_text(key, "Protocol", "ssh");
    plant_int(key, "PortNumber", 70000);
    plant_int(key, "LogType", 9);
    // 7 would be a possible number, but it is stored as text where an integer is expected, so the
    // type alone rules it out.
    plant_text(key, "BellOverloadN", "7");
    unsigned char two[2] = {1, 0};
    // Written through the registry directly to choose the length: a DWORD has four bytes and this
    // one gets two.
    registry().set(key, "WindowBorder", REGISTRY_TYPE_DWORD, two, 2);
    plant_text(key, "TerminalType", std::string(40, 'x').c_str());
    plant_text(key, "Colour5", "10,20");
    store_session_close_write(key);
    auto c = new_config();
    std::memset(c.get(), 0, sizeof *c);
    // A colour with fewer than three numbers leaves the struct's own colour alone and does not
    // bring in the default. The colour is therefore preset, and load() can't be used because it
    // would zero it.
    c->Colour[5][0] = 1;
    c->Colour[5][1] = 2;
    c->Colour[5][2] = 3;
    session_config_load("bad", c.get());
    EXPECT_EQ(c->TermWidth, 80);
    EXPECT_EQ(c->TermHeight, 24);
    EXPECT_EQ(c->ScrollbackLines, 200);
    EXPECT_EQ(c->SerialDataBits, 8);
    EXPECT_EQ(c->PortNumber, 22);
    EXPECT_EQ(c->LogType, 0);
    EXPECT_EQ(c->BellOverloadN, 5);
    EXPECT_EQ(c->WindowBorder, 1);
    EXPECT_STREQ(c->TerminalType, "xterm");
    EXPECT_EQ(c->Colour[5][0], 1);
    EXPECT_EQ(c->Colour[5][2], 3);
}

// Values the drawing code and the connection rely on: a font height outside
// its bounds gives the default font, a huge border is held at its bound, and
// a port outside 1-65535 gives the protocol's own port.
TEST_F(Settings, DrawingAndPortValuesAreHeldInTheirBounds)
{
    struct port_case {
        const char* protocol;
        int32_t stored;
        int32_t expected;
    };
    // Each pass overwrites both values under the same key, so no delete is needed between rows.
    // 65535 is the highest port allowed and must come back unchanged.
    for (const port_case& row : {port_case{"telnet", 0, 23}, port_case{"telnet", 70000, 23},
                                 port_case{"rlogin", -5, 513}, port_case{"ssh", 0, 22},
                                 port_case{"raw", 65535, 65535}, port_case{"telnet", 2323, 2323}}) {
        SCOPED_TRACE(std::string(row.protocol) + " " + std::to_string(row.stored));
        registry_key key = plant("port");
        plant_text(key, "Protocol", row.protocol);
        plant_int(key, "PortNumber", row.stored);
        store_session_close_write(key);
        EXPECT_EQ(load("port")->PortNumber, row.expected);
    }

    // All the other font values are valid, so the height decides. Even a height of 1 is too small,
    // and the name falls back together with the height.
    for (int32_t height : {1, 0, -12, 100000}) {
        SCOPED_TRACE(height);
        registry_key key = plant("font");
        plant_text(key, "Font", "Lucida Console");
        plant_int(key, "FontIsBold", 0);
        plant_int(key, "FontCharSet", 0);
        plant_int(key, "FontHeight", height);
        store_session_close_write(key);
        auto c = load("font");
        EXPECT_STREQ(c->Font.name, "Courier New");
        EXPECT_EQ(c->Font.height, 10);
    }

    registry_key key = plant("border");
    // Too large a border is cut to the maximum, unlike too large a terminal height, which goes
    // back to its default.
    plant_int(key, "WindowBorder", INT32_MAX);
    store_session_close_write(key);
    auto c = load("border");
    EXPECT_EQ(c->WindowBorder, CONFIG_WINDOW_BORDER_MAX);
}

TEST_F(Settings, PreferenceListsKeepEveryValueOnce)
{
    // Decoding text against the first size entries of table must give expected, which holds each
    // value of the table exactly once.
    struct row {
        const char* text;
        const preference_entry* table;
        int size;
        std::vector<int32_t> expected;
    };
    // Names in the text come first, in their order. In "des,,bogus,des" the empty item, the
    // unknown name and the second des are skipped, and the rest follow in default order. A missing
    // value need not go to the end: in the third row KEX_RSA is placed before KEX_WARN, while
    // KEX_DHGEX and KEX_DHGROUP14 come after it.
    const row cases[] = {
        {"blowfish,aes", cipher_preferences, 6,
         {CIPHER_BLOWFISH, CIPHER_AES, CIPHER_3DES, CIPHER_WARN, CIPHER_ARCFOUR, CIPHER_DES}},
        {"des,,bogus,des", cipher_preferences, 6,
         {CIPHER_DES, CIPHER_AES, CIPHER_BLOWFISH, CIPHER_3DES, CIPHER_WARN, CIPHER_ARCFOUR}},
        {"dh-group1-sha1,WARN", kex_preferences, 5, {KEX_DHGROUP1, KEX_RSA, KEX_WARN, KEX_DHGEX, KEX_DHGROUP14}},
        {"rsa", kex_preferences, 5, {KEX_RSA, KEX_DHGEX, KEX_DHGROUP14, KEX_DHGROUP1, KEX_WARN}},
        {"AES,custom", gsslib_preferences, 3, {GSSLIB_CUSTOM, GSSLIB_GSSAPI32, GSSLIB_SSPI}},
    };
    for (const row& r : cases) {
        // Eight slots are enough for the largest table here, which has six entries.
        int32_t out[8];
        preference_list_decode(r.text, r.table, r.size, out);
        EXPECT_EQ(values(out, r.size), r.expected) << r.text;
    }
}

TEST_F(Settings, EscapedListsEncodeAndStayInsideTheirField)
{
    char text[64];
    // The tab becomes an equals sign, the zero after an entry becomes a comma, and a comma inside
    // a value gets a backslash. Encoding has to stop at the empty entry that ends the list,
    // because the literal is shorter than the 32 bytes given as its size.
    escaped_list_encode("TERM\tvt100\0A\tb,c\0", 32, text, sizeof text);
    EXPECT_STREQ(text, "TERM=vt100,A=b\\,c,");
    escaped_list_encode("", 32, text, sizeof text);
    EXPECT_STREQ(text, "");

    char list[12];
    // The fill makes sure that any zero found later was written by the decoder.
    std::memset(list, 'x', sizeof list);
    escaped_list_decode("AB=1,CD=2,EF=3,", list, sizeof list);
    // Two whole entries fit with the final empty entry; the third does not.
    EXPECT_EQ(list_entries(list, sizeof list), "AB=1|CD=2");
    // Each entry takes five bytes, such as "AB", tab, "1" and zero. Two of them fill 0 to 9, the
    // closing zero goes to 10, and a third would need 15 bytes of the 12.
    EXPECT_EQ(list[10], '\0');

    // An empty entry is the end mark of the list in memory, so nothing after the double comma is
    // kept.
    escaped_list_decode("a=1,,b=2", list, sizeof list);
    EXPECT_EQ(list_entries(list, sizeof list), "a=1");
}

TEST_F(Settings, LoadingALaunchableSessionPutsItFirstInTheRecentList)
{
    auto c = new_config();
    session_config_defaults(c.get());
    std::strcpy(c->HostName, "h");
    ASSERT_EQ(session_config_save("first", c.get()), nullptr);
    ASSERT_EQ(session_config_save("second", c.get()), nullptr);
    // Without a host name this session can't be launched, so loading it must leave the recent list
    // as it was.
    c->HostName[0] = '\0';
    ASSERT_EQ(session_config_save("empty", c.get()), nullptr);
    load("first");
    load("second");
    load("empty");
    char* list = store_recent_list();
    EXPECT_STREQ(list, "second");
    // The list is a run of zero-ended strings closed by an empty one. "second" and its zero take 7
    // bytes, "first" and its zero 6 more, so the closing zero is at 13.
    EXPECT_STREQ(list + 7, "first");
    EXPECT_EQ(list[13], '\0');
    checked_free(list);
}

}  // namespace

namespace {

TEST(ConfigAccessors, RemoteUserNameAndDestination)
{
    auto c = new_config();
    session_config_defaults(c.get());
    char buffer[8];
    // With no stored name and the environment option off there is no user name: the result is
    // false and the buffer holds an empty string.
    EXPECT_FALSE(config_remote_user_name(c.get(), buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "");
    std::strcpy(c->UserName, "a-rather-long-name");
    EXPECT_TRUE(config_remote_user_name(c.get(), buffer, sizeof buffer));
    // A name too long for the buffer is cut to seven characters and a zero, and still counts as
    // found.
    EXPECT_STREQ(buffer, "a-rathe");
    c->UserName[0] = '\0';
    c->UserNameFromEnvironment = 1;
    // The source is asked once the stored name is empty and UserNameFromEnvironment is set. Its
    // result is cut to the buffer in the same way.
    config_install_user_name_source([] { return copy_string("logged-on"); });
    EXPECT_TRUE(config_remote_user_name(c.get(), buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "logged-");
    // The source is not part of the config, so it has to be taken out again here.
    config_install_user_name_source(nullptr);

    std::strcpy(c->HostName, "");
    std::strcpy(c->SerialLine, "COM2");
    // The serial line is filled in, but the protocol is still the default one, which needs a host
    // name. Switching to serial makes the same struct launchable.
    EXPECT_FALSE(config_is_launchable(c.get()));
    c->Protocol = PROTOCOL_SERIAL;
    EXPECT_TRUE(config_is_launchable(c.get()));
    EXPECT_STREQ(config_destination(c.get()), "COM2");
}

}  // namespace
