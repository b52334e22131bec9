/*
 * Drives a line discipline with typed text, single keys, UTF-16 and code page bytes, and checks
 * what comes out: the bytes and commands the back end was sent, the echo for the screen and the
 * line left in the edit buffer. The fixture starts with local echo and local editing forced on,
 * and the pass-through tests force both off before they create the object. Sent and echoed bytes
 * are collected in plain strings, so their order counts as much as their content. A test that
 * frees the line discipline itself must set ld to null, since TearDown frees whatever ld still
 * holds.
 */
#include "terminal/ldisc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/config/charsets.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"

namespace {

// What reached the back end, in order: data as text, special commands as
// "<S:code>".
struct recording_backend {
    std::string sent;
    int32_t echo_wish = 0, edit_wish = 0;
    line_discipline* attached = nullptr;
    // The instance pointer is the fixture's backend member, which make() gives to
    // line_discipline_new.
    static recording_backend* of(void* instance) { return static_cast<recording_backend*>(instance); }
    static int32_t send(void* i, const char* data, int32_t length)
    {
        of(i)->sent.append(data, length);
        return 0;
    }
    static void special(void* i, int32_t code) { of(i)->sent += "<S:" + std::to_string(code) + ">"; }
    // A non-zero which asks about echo and zero asks about editing. Tests set the two wishes to
    // play a host that wants either one.
    static bool option(void* i, int32_t which) { return which ? of(i)->echo_wish : of(i)->edit_wish; }
    static void attach(void* i, line_discipline* ld) { of(i)->attached = ld; }
};
session_backend_ops recording_ops()
{
    // Value-initialised, so a callback that is not set below is a null pointer.
    session_backend_ops ops{};
    ops.send_data = recording_backend::send;
    ops.special_command = recording_backend::special;
    ops.line_option = recording_backend::option;
    ops.attach_line_discipline = recording_backend::attach;
    return ops;
}
const session_backend_ops backend_ops = recording_ops();

struct echo_recorder {
    static inline std::string echoed;
    // The modes start at -1, neither on nor off, so a 0 cannot be read before the first report.
    // SetUp resets only echoed, which is why inputs is compared with an earlier reading and not
    // with a fixed count.
    static inline int32_t last_echo = -1, last_edit = -1, inputs = 0;
    static int32_t host_output(bool, const char* data, int32_t length)
    {
        echoed.append(data, length);
        return 0;
    }
    static void changed(bool echo, bool edit) { last_echo = echo, last_edit = edit; }
    static void input() { ++inputs; }
};

class LdiscTest : public ::testing::Test {
protected:
    // Zeroing the settings leaves TelnetKey and TelnetRet off, so Enter on telnet sends a bare CR
    // unless a test turns one of them on.
    void SetUp() override
    {
        ops.host_output = echo_recorder::host_output;
        ops.echo_edit_changed = echo_recorder::changed;
        ops.input_seen = echo_recorder::input;
        frontend_install(&ops);
        echo_recorder::echoed.clear();
        std::memset(&config, 0, sizeof config);
        config.LocalEcho = FORCE_ON;
        config.LocalEdit = FORCE_ON;
        config.Protocol = PROTOCOL_TELNET;
    }
    void TearDown() override
    {
        // Freed while the backend member is still alive, because freeing calls its attach callback
        // once more with null.
        line_discipline_free(ld);
        frontend_install(nullptr);
    }
    // Pass-through without echo, with the given character set.
    void make_plain(const ldisc_codec* codec)
    {
        config.LocalEdit = FORCE_OFF;
        config.LocalEcho = FORCE_OFF;
        make();
        line_discipline_set_codec(ld, codec);
    }
    // Overwrites ld without freeing the old object, so a loop must free each one before the next
    // call. The object goes on reading the config it is given here: tests change a setting later
    // and the next send follows it.
    line_discipline* make()
    {
        ld = line_discipline_new(&config, nullptr, &backend_ops, &backend, nullptr);
        return ld;
    }
    void type(const std::string& bytes) { line_discipline_send(ld, bytes.data(), static_cast<int32_t>(bytes.size()), 1); }
    // The negative length marks a key press as opposed to text. With telnet keys on and editing
    // off, key(127) becomes "<S:3>" while type("\x7f") passes the byte through.
    void key(char k)
    {
        char s[2] = {k, 0};
        line_discipline_send(ld, s, -2, 1);
    }

    frontend_operations ops{};
    session_config config;
    recording_backend backend;
    line_discipline* ld = nullptr;
};

TEST_F(LdiscTest, AttachesItselfToTheBackEnd)
{
    make();
    EXPECT_EQ(backend.attached, ld);
    line_discipline_free(ld);
    ld = nullptr;
    EXPECT_EQ(backend.attached, nullptr);
}

// Backspace takes b out of the buffer and wipes it on screen with back, space, back. Nothing is
// sent before Enter, so the back end sees "ac" and never the b.
TEST_F(LdiscTest, EditsAndEchoesALine)
{
    make();
    type("ab");
    key(8);
    type("c");
    key(13);
    EXPECT_EQ(backend.sent, "ac\r");
    EXPECT_EQ(echo_recorder::echoed, "ab\b \bc\r\n");
}

// Each row types one string into a fresh object. An erased character costs one "\b \b" per screen
// column, so a control byte shown as "^M" takes two. For ^W, "ab cd" and two spaces lose the
// spaces, then d and c: four erasures, with "ab " left. On a raw connection the CR of "ab\r\n" is
// first stored and shown as ^M, then taken back when the LF completes the line end.
TEST_F(LdiscTest, EditingKeysTable)
{
    struct {
        const char* name;
        int32_t protocol, telnet_key;
        std::string typed;  // '\x01'..: bytes; "K" prefix handled below
        std::string sent, echoed, left;
    } cases[] = {
        {"quote next", PROTOCOL_TELNET, 1, "\x16\x03", "", "^C", "\x03"},
        {"^C without telnet keys", PROTOCOL_TELNET, 0, "ab\x03", "<S:4>", "ab\b \b\b \b^C", "\x03"},
        {"^C with telnet keys", PROTOCOL_TELNET, 1, "ab\x03", "<S:4><S:9>", "ab\b \b\b \b", ""},
        {"^Z and ^\\ with telnet keys", PROTOCOL_TELNET, 1, "\x1a\x1c", "<S:4><S:10><S:4><S:7>", "", ""},
        {"^U erases the line", PROTOCOL_TELNET, 1, "ab\x15", "<S:4>", "ab\b \b\b \b", ""},
        {"^D on an empty line", PROTOCOL_TELNET, 0, "\x04", "<S:12>", "", ""},
        {"^D sends the line as it is", PROTOCOL_TELNET, 0, "abc\x04", "abc", "abc", ""},
        {"^W keeps the first word", PROTOCOL_TELNET, 0, "ab cd  \x17", "", "ab cd  \b \b\b \b\b \b\b \b", "ab "},
        {"^R redraws", PROTOCOL_TELNET, 0, "a\x01\x12", "", "a^A^R\r\na^A", "a\x01"},
        {"control and C1 bytes echo visibly", PROTOCOL_TELNET, 0, "\x7f\x85", "", "^?<85>", "\x7f\x85"},
        {"raw CR LF ends the line once", PROTOCOL_RAW, 0, "ab\r\n", "ab\r\n", "ab^M\b \b\b \b\r\n", ""},
        {"LF alone is a byte on telnet", PROTOCOL_TELNET, 0, "a\n", "", "a^J", "a\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config.Protocol = c.protocol;
        config.TelnetKey = c.telnet_key;
        backend.sent.clear();
        echo_recorder::echoed.clear();
        make();
        type(c.typed);
        EXPECT_EQ(backend.sent, c.sent);
        EXPECT_EQ(echo_recorder::echoed, c.echoed);
        // Built from the length, because a stored line may hold control bytes and is not read as a
        // C string.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(ld->buffer), ld->length), c.left);
        line_discipline_free(ld);
        ld = nullptr;
    }
}

// TelnetRet matters on telnet only: it turns Enter into special command 16 there, while the SSH
// row has it on and still sends a bare CR.
TEST_F(LdiscTest, EnterSendsTheProtocolsLineEnd)
{
    struct {
        int32_t protocol, telnet_ret;
        std::string sent;
    } cases[] = {
        {PROTOCOL_RAW, 0, "x\r\n"},
        {PROTOCOL_TELNET, 1, "x<S:16>"},
        {PROTOCOL_TELNET, 0, "x\r"},
        {PROTOCOL_SSH, 1, "x\r"},
    };
    for (const auto& c : cases) {
        config.Protocol = c.protocol;
        config.TelnetRet = c.telnet_ret;
        backend.sent.clear();
        make();
        type("x");
        // A generated CR counts as Enter.
        line_discipline_send(ld, "\r", 1, 0);
        EXPECT_EQ(backend.sent, c.sent) << c.protocol;
        line_discipline_free(ld);
        ld = nullptr;
    }
}

// One key press shortens the buffer from three bytes to one, since c3 a9 is a single character,
// and wipes one column. Stopping after one byte would leave half a character in the line.
TEST_F(LdiscTest, BackspaceDropsAWholeUtf8Character)
{
    ldisc_codec utf8{65001, nullptr, nullptr, nullptr};
    make();
    line_discipline_set_codec(ld, &utf8);
    type("a\xc3\xa9");
    key(127);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ld->buffer), ld->length), "a");
    EXPECT_EQ(echo_recorder::echoed, "a\xc3\xa9\b \b");
}

// The next send after the mode change first wipes the three echoed letters and sends the waiting
// "abc", then passes "d" on. Echo is still forced on, so the d appears as well.
TEST_F(LdiscTest, LineLeftFromEditingIsSentWhenEditingStops)
{
    make();
    type("abc");
    config.LocalEdit = AUTO;  // neither side asks for editing
    type("d");
    EXPECT_EQ(backend.sent, "abcd");
    EXPECT_EQ(echo_recorder::echoed, "abc\b \b\b \b\b \bd");
}

TEST_F(LdiscTest, PassThroughTelnetKeys)
{
    config.LocalEdit = FORCE_OFF;
    config.LocalEcho = FORCE_OFF;
    config.TelnetKey = 1;
    make();
    key(127);
    type("\x7f");  // a pasted DEL is data
    key(3);
    config.TelnetRet = 1;
    key(13);
    config.TelnetKey = 0;
    key(127);
    EXPECT_EQ(backend.sent, "<S:3>\x7f<S:9><S:16>\x7f");
    EXPECT_EQ(echo_recorder::echoed, "");
}

// A zero-length send makes the object ask the back end for its wishes again and report the modes,
// without counting as input. That is how a changed echo wish takes effect before the next key.
TEST_F(LdiscTest, AutomaticModesFollowTheBackEnd)
{
    config.LocalEcho = AUTO;
    config.LocalEdit = AUTO;
    make();
    line_discipline_send(ld, "", 0, 1);
    EXPECT_EQ(echo_recorder::last_echo, 0);
    EXPECT_EQ(echo_recorder::last_edit, 0);
    int32_t inputs = echo_recorder::inputs;
    backend.echo_wish = 1;
    line_discipline_send(ld, "", 0, 1);
    EXPECT_EQ(echo_recorder::last_echo, 1);
    EXPECT_EQ(echo_recorder::inputs, inputs);  // a zero-length call is no input
    type("q");
    EXPECT_EQ(backend.sent, "q");
    EXPECT_EQ(echo_recorder::echoed, "q");
}

// D83D and DE00 form one pair: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, four bytes in UTF-8. DC00
// has no high half before it and the last D800 has no low half after it, so each becomes U+FFFD,
// ef bf bd.
TEST_F(LdiscTest, Utf16IsEncodedWholeAndLoneSurrogatesReplaced)
{
    ldisc_codec utf8{65001, nullptr, nullptr, nullptr};
    make_plain(&utf8);
    const wchar_t text[] = {L'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0xDC00, L'b', 0xD800};
    line_discipline_send_utf16(ld, text, 8, 0);
    // The literal is split before the b because a hex escape would otherwise take it as another
    // digit.
    EXPECT_EQ(backend.sent, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd" "b\xef\xbf\xbd");
}

// A code page that needs four bytes for some characters.
int32_t wide_encoder(void*, const wchar_t* units, int32_t count, char* out, int32_t size)
{
    std::string bytes;
    for (int32_t i = 0; i < count; ++i)
        bytes += units[i] < 0x80 ? std::string(1, static_cast<char>(units[i])) : std::string("\x81\x30\x81\x30");
    // A null out asks for the size only; a buffer that is too small gives -1 and is left
    // unwritten.
    if (!out)
        return static_cast<int32_t>(bytes.size());
    if (static_cast<int32_t>(bytes.size()) > size)
        return -1;
    std::memcpy(out, bytes.data(), bytes.size());
    return static_cast<int32_t>(bytes.size());
}

// Three units become 4 + 4 + 1 = 9 bytes, more than the 6 that two bytes per unit would allow.
TEST_F(LdiscTest, CodePageTextNeedingMoreThanTwoBytesIsSentWhole)
{
    ldisc_codec gb{54936, wide_encoder, nullptr, nullptr};
    make_plain(&gb);
    const wchar_t text[] = {0x00E9, 0x00E9, L'z'};
    line_discipline_send_utf16(ld, text, 3, 0);
    EXPECT_EQ(backend.sent, "\x81\x30\x81\x30\x81\x30\x81\x30z");
}

TEST_F(LdiscTest, TheSessionsCodePageIsUsedWithoutAnOverride)
{
    const int32_t saved = session_charsets.line_codepage;
    // session_charsets is shared by the whole process, so the old value is put back before the
    // test ends.
    session_charsets.line_codepage = 1252;
    make_plain(nullptr);
    const wchar_t text[] = {L'a', 0x00E9, 0x20AC};
    line_discipline_send_utf16(ld, text, 3, 0);
    session_charsets.line_codepage = saved;
    EXPECT_EQ(backend.sent, "a\xe9\x80");
}

// From code page 28591 the byte e9 is U+00E9 and leaves as c3 a9. With -1 no conversion takes
// place and the same byte leaves unchanged.
TEST_F(LdiscTest, CodePageBytesAreDecodedThenEncoded)
{
    ldisc_codec utf8{65001, nullptr, nullptr, nullptr};
    make_plain(&utf8);
    line_discipline_send_codepage(ld, 28591, "\xe9", 1, 1);  // ISO-8859-1 through the system conversion
    line_discipline_send_codepage(ld, -1, "\xe9", 1, 1);       // already in the session's encoding
    EXPECT_EQ(backend.sent, "\xc3\xa9\xe9");
}

}  // namespace

// The edit buffer may hold a password: when it grows, the block it leaves
// must hold nothing of the line.
TEST_F(LdiscTest, GrowingTheLineWipesTheBlockItLeaves)
{
    // Static so that the lambda below can use them without a capture, which lets it be passed as a
    // plain function. They outlive the test, hence the reset before the watch starts.
    static line_discipline* watched = nullptr;
    static int32_t leaks = 0, releases = 0;
    watched = make();
    leaks = releases = 0;
    checked_alloc_watch_release([](const void* block) {
        // Other blocks are ignored. The comparison relies on buffer and capacity still describing
        // the old block at the moment it is released.
        if (block != watched->buffer)
            return;
        ++releases;
        const auto* bytes = static_cast<const unsigned char*>(block);
        // Counts a block once, at its first byte that is not zero, and checks the full capacity
        // instead of the used length.
        for (int32_t i = 0; i < watched->capacity; ++i)
            if (bytes[i])
                return void(++leaks);
    });
    const std::string secret(700, 's');
    type(secret);
    // Removed before Enter and TearDown, so that only releases made while the line grows are
    // counted.
    checked_alloc_watch_release(nullptr);
    // Without this check the test would also pass if the buffer had never moved.
    EXPECT_GE(releases, 2);
    EXPECT_EQ(leaks, 0);
    key(13);
    EXPECT_EQ(backend.sent, secret + "\r");
}
