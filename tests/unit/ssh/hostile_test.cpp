// Hostile servers over a scripted socket: server text shown in the terminal
// keeps no control of the session's character set, a terminal that answers
// at once cannot resume the login from inside itself, and a server that
// sends requests and reads no replies stops our reading rather than our
// memory.
#include <cstring>

#include "foundation/config/charsets.h"
#include "foundation/platform.h"
#include "foundation/byte_queue.h"
#include "foundation/timers.h"
#include "ssh/channels.h"
#include "ssh/packet.h"
#include "ssh/userauth.h"
#include "ssh/userauth_state.h"
#include "tests/unit/ssh/server_keys.h"
#include "tests/unit/ssh/ssh_fixture.h"
#include "tests/unit/ssh/wire_builders.h"

namespace {

// ---- The filter of server text ---------------------------------------------------

// Line tables as the session builds them, for the parts the filter reads:
// which bytes are controls, and whether the line is UTF-8.
struct line_tables {
    charset_tables saved = session_charsets;
    line_tables(int32_t codepage, bool c1_printable)
    {
        std::memset(static_cast<void*>(&session_charsets), 0, sizeof session_charsets);
        session_charsets.line_codepage = codepage;
        for (int b = 0; b < 256; b++) {
            bool control = b < 0x20 || b == 0x7F || (!c1_printable && b >= 0x80 && b < 0xA0);
            session_charsets.control_map[b] = control ? static_cast<uint8_t>(b) : 0xFF;
        }
    }
    ~line_tables() { session_charsets = saved; }
};

struct filter_row {
    const char* name;
    int32_t codepage;  // 0 with c1_printable false and no tables: not built
    bool built;
    bool c1_printable;
    std::string in;
    std::string out;
};

TEST(ServerText, KeepsNoControlOfTheLineCharacterSet)
{
    // "Něco" in UTF-8 is C4 9B 63 6F: 9B is CSI in an 8-bit set.
    const std::string neco = "N\xc4\x9b" "co";
    const std::string c0 = "a\x1b[2Jb\x07\x08\x7f\r\n\tc";
    const filter_row rows[] = {
        {"no tables: ISO 8859-1", 0, false, false, neco + "\x9b" "6n\x9d" "0;TITLE\x9c" + c0,
         "N\xc4" "co6n0;TITLE" "a[2Jb\r\n\tc"},
        {"ISO 8859-1", 28591, true, false, neco + "\x90q\x9b" "?1049h", "N\xc4" "coq?1049h"},
        {"Windows-1252: 0x80-0x9F are text", 1252, true, true, neco + "\x80\x9b", neco + "\x80\x9b"},
        {"UTF-8: whole characters stay", CHARSET_UTF8, true, false, neco + " \xe2\x82\xac \xf0\x9f\x98\x80",
         neco + " \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"UTF-8: C1 as two bytes goes", CHARSET_UTF8, true, false, "a\xc2\x9b" "cb\xc2\x9d" "0;T\xc2\x9c", "acb0;T"},
        {"UTF-8: line separators (taken for NEL) go", CHARSET_UTF8, true, false, "a\xe2\x80\xa8" "b\xe2\x80\xa9",
         "ab"},
        {"UTF-8: broken and overlong sequences go byte by byte", CHARSET_UTF8, true, false,
         "a\x9b" "c\xc2" "d\xe0\x82\x9b" "e\xc0\x9b" "f\xed\xa0\x80" "g\xc4", "acdefg"},
        {"UTF-8: C0 goes as in any set", CHARSET_UTF8, true, false, c0, "a[2Jb\r\n\tc"},
    };
    for (const filter_row& r : rows) {
        SCOPED_TRACE(r.name);
        if (!r.built) {
            line_tables none(0, false);
            std::memset(static_cast<void*>(&session_charsets), 0, sizeof session_charsets);
            EXPECT_EQ(ssh_safe_text(r.in), r.out);
            continue;
        }
        line_tables tables(r.codepage, r.c1_printable);
        EXPECT_EQ(ssh_safe_text(r.in), r.out);
    }
}

// ---- A terminal that answers at once ---------------------------------------------

// The front end of the tests, but its terminal answers every piece of
// server text at once through the back end, as a real one answers a query
// in it while the text is still being shown.
void* answering_instance = nullptr;
int32_t answers_sent = 0;

const frontend_operations* answering_frontend()
{
    static frontend_operations ops = [] {
        frontend_operations o = *recording_frontend();
        o.host_output = [](bool, const char* data, int32_t length) {
            record().output.append(data, static_cast<size_t>(length));
            if (answering_instance) {
                answers_sent++;
                ssh_backend_ops.send_data(answering_instance, "\x1b[?6c", 5);
            }
            return 0;
        };
        return o;
    }();
    return &ops;
}

// Past the key exchange without keys: the authentication phase runs over
// packets in the clear.
class LoginPhaseTest : public ScriptedSshTest {
protected:
    void SetUp() override
    {
        ScriptedSshTest::SetUp();
        std::strcpy(s.config.UserName, "alice");
        open();
        feed("SSH-2.0-Foo\r\n");
        conn()->queueing = 0;
        conn()->kex_in_progress = 0;
        conn()->initial_phase_done = 1;
        ssh2_userauth_connection(conn(), nullptr, 0, nullptr);
        feed(plain_packet("\x06" + ssh_string("ssh-userauth")));
        sent();
    }
    void TearDown() override
    {
        answering_instance = nullptr;
        ScriptedSshTest::TearDown();
    }
};

TEST_F(LoginPhaseTest, BannerTheTerminalAnswersDoesNotResumeTheLoginInsideItself)
{
    frontend_install(answering_frontend());
    answering_instance = s.instance;
    answers_sent = 0;
    feed(plain_packet("\x35" + ssh_string("Welcome\r\n") + ssh_string("")));
    feed(plain_packet("\x34"));
    EXPECT_GE(answers_sent, 1);
    EXPECT_NE(record().output.find("Welcome\r\n"), std::string::npos) << record().output;
    EXPECT_TRUE(logged("Access granted")) << all_log();
    EXPECT_TRUE(record().errors.empty()) << record().errors[0];
    // The phase went on to the session channel, once; the answer, held
    // while it ran, was then served (and is no input for that step).
    std::string out = sent();
    EXPECT_NE(out.find("session"), std::string::npos);
    EXPECT_EQ(conn()->userauth_st->held_input.size(), 0u);
    EXPECT_FALSE(s.closed());
}

// ---- A server that reads nothing -------------------------------------------------

int32_t replies_in(const std::string& bytes, char type)
{
    int32_t n = 0;
    for (size_t at = 0; at + 6 <= bytes.size();) {
        uint32_t length = wire_load_u32(reinterpret_cast<const unsigned char*>(bytes.data() + at));
        if (bytes[at + 5] == type)
            n++;
        at += 4 + length;
    }
    return n;
}

// The test's clock: the session loop's timers run when the test says.
uint32_t fake_now = 0;

// Lets time pass and runs the timers then due, as the session loop would
// (a thaw takes up the held bytes from there).
void run_due_timers()
{
    fake_now += 100;
    uint32_t next = 0;
    timer_run_due(fake_now, &next);
}

class FloodTest : public ScriptedSshTest {
protected:
    void SetUp() override
    {
        ScriptedSshTest::SetUp();
        // The clock never goes back: the timer queue keeps the time of the
        // last test's runs, and a timer is never due before it.
        uint32_t real = platform_tick_count();
        if (static_cast<int32_t>(real - fake_now) > 0)
            fake_now = real;
        platform_set_tick_source([] { return fake_now; });
        open();
        feed("SSH-2.0-Foo\r\n");
        conn()->queueing = 0;
        conn()->kex_in_progress = 0;
        ssh2_install_early_connection_handlers(conn());
        ssh2_install_channel_handlers(conn());
        ssh2_install_request_reply_handlers(conn());
        sent();
    }
    void TearDown() override
    {
        ScriptedSshTest::TearDown();
        platform_set_tick_source(nullptr);
    }
    void send_sent_report(int32_t backlog) { conn()->ops->on_sent(conn(), backlog); }
    // The session's channel, its far end numbered 7.
    channel_record* session_channel(uint32_t window = 0)
    {
        channel_record* c = ssh2_channel_new(conn());
        c->remote_id = 7;
        c->kind = CHAN_MAIN_SESSION;
        c->remote_window = window;
        c->remote_max_packet = 0x8000;
        ssh2_channel_add(conn(), c);
        return c;
    }
    // The server's keys from here on: AES-128 in counter mode, HMAC-SHA1.
    server_side_keys server_side;
    void use_keys()
    {
        static const unsigned char key[32] = {4, 5, 6};
        server_side.install(conn(), &cipher_aes128_ctr, &mac_hmac_sha1, key);
    }
    // A channel data message from the server, sealed (in the order of calls).
    std::string sealed_data(const channel_record* c, const std::string& text)
    {
        return server_side.seal(
            plain_packet(std::string(1, char(SSH2_MSG_CHANNEL_DATA)) + be32(c->local_id) + ssh_string(text), 16));
    }
};

// Requests that want a reply, while the socket still holds more than the
// bound to send: reading stops after the reply that passed it, the rest
// waits unread, and once the socket has sent enough every request is
// answered, none lost.
TEST_F(FloodTest, RequestsToAServerThatReadsNothingStopOurReading)
{
    channel_record* c = session_channel();
    const int32_t count = 400;
    std::string flood;
    for (int32_t i = 0; i < count; i++) {
        if (i % 2)
            flood += plain_packet("\x50" + ssh_string("keepalive@example.invalid") + "\x01");
        else
            flood += plain_packet("\x62" + be32(c->local_id) + ssh_string("keepalive@example.invalid") + "\x01");
    }
    server().backlog = SSH_MAX_OUTPUT_BACKLOG + 1;
    feed(flood);
    EXPECT_TRUE(server().frozen) << "reading stops once the replies pass the bound";
    std::string replies = sent();
    EXPECT_EQ(replies_in(replies, '\x52') + replies_in(replies, '\x64'), 1);
    EXPECT_GT(byte_queue_size(&conn()->queued_incoming_data), 0);

    // Still over half the bound: still frozen.
    send_sent_report(SSH_MAX_OUTPUT_BACKLOG / 2 + 1);
    run_due_timers();
    EXPECT_TRUE(server().frozen);
    EXPECT_EQ(sent(), "");
    server().backlog = 0;
    send_sent_report(0);
    EXPECT_FALSE(server().frozen);
    run_due_timers();
    replies += sent();
    EXPECT_EQ(replies_in(replies, '\x52'), count / 2) << "every global request answered once";
    EXPECT_EQ(replies_in(replies, '\x64'), count / 2) << "every channel request answered once";
    EXPECT_EQ(byte_queue_size(&conn()->queued_incoming_data), 0);
    EXPECT_TRUE(record().errors.empty()) << record().errors[0];
}

// While a key exchange is under way replies are held back, not sent: a
// server that asks for more than the bound meanwhile ends the connection
// (reading no more would stall the exchange for good). Channel data, which
// the windows bound, does not count.
TEST_F(FloodTest, RepliesHeldBackDuringAKeyExchangeAreBounded)
{
    conn()->queueing = 1;
    channel_record* c = session_channel(0x1000000);
    std::string data(0x80000, 'd');
    ssh2_channel_buffer(c, data.data(), static_cast<int32_t>(data.size()));
    ssh2_channel_try_send(c);
    EXPECT_TRUE(record().errors.empty()) << "half a megabyte of our own data waits";

    std::string flood;
    for (int32_t i = 0; i < 10000; i++)
        flood += plain_packet("\x50" + ssh_string("keepalive@example.invalid") + "\x01");
    feed(flood);
    ASSERT_EQ(record().errors.size(), 1u);
    EXPECT_EQ(record().errors[0],
              "Server asked for more than 262144 bytes of replies while the key exchange was under way");
    EXPECT_TRUE(s.closed());
    EXPECT_LT(conn()->queue.size(), 10000u);
    EXPECT_EQ(sent(), "") << "nothing goes out before the exchange ends";
}


// Channel data messages wholly in one read are MAC-checked in pairs, the
// second read ahead of its turn: when the first's output stops the reading,
// the second is handed out once reading goes on, though no bytes were left
// to take up and the server sends no more; a wrong MAC on either is found,
// the first's data shown if its own MAC is right.
TEST_F(FloodTest, ChannelDataReadAheadWaitsOutAFreezeAndAWrongMacIsFound)
{
    use_keys();
    channel_record* c = session_channel();
    auto data = [&](const std::string& text) { return sealed_data(c, text); };
    record().on_output = [&] { ssh_freeze_socket(conn(), 1); };
    uint32_t sequence = conn()->reader_st->incoming_sequence;
    std::string both = data(std::string(3000, 'a'));  // sealed in their order
    both += data(std::string(2000, 'b'));
    feed(both);
    EXPECT_TRUE(record().output == std::string(3000, 'a')) << record().output.size();
    ASSERT_TRUE(record().errors.empty()) << record().errors[0];
    EXPECT_TRUE(conn()->frozen);
    EXPECT_EQ(byte_queue_size(&conn()->queued_incoming_data), 0) << "the second was read with the first";
    record().on_output = nullptr;
    ssh_freeze_socket(conn(), 0);
    run_due_timers();
    EXPECT_TRUE(record().output == std::string(3000, 'a') + std::string(2000, 'b')) << record().output.size();
    EXPECT_EQ(conn()->reader_st->incoming_sequence, sequence + 2);
    EXPECT_TRUE(record().errors.empty()) << record().errors[0];

    // Three in a row: a pair, then one checked alone.
    record().output.clear();
    std::string three = data("one");
    three += data("two");
    three += data("three");
    feed(three);
    EXPECT_EQ(record().output, "onetwothree");
    EXPECT_TRUE(record().errors.empty()) << record().errors[0];

    std::string pair = data("shown");
    pair += data("tampered");
    pair.back() ^= 1;
    record().output.clear();
    feed(pair);
    EXPECT_EQ(record().output, "shown");
    ASSERT_EQ(record().errors.size(), 1u);
    EXPECT_EQ(record().errors[0], "Incorrect MAC received on packet");
}

TEST_F(FloodTest, ChannelDataWithAWrongMacIsRefusedBeforeTheOneReadWithIt)
{
    use_keys();
    channel_record* c = session_channel();
    auto data = [&](const std::string& text) { return sealed_data(c, text); };
    std::string pair = data("tampered");
    pair[pair.size() - 1] ^= 1;
    pair += data("never shown");
    feed(pair);
    EXPECT_EQ(record().output, "");
    ASSERT_EQ(record().errors.size(), 1u);
    EXPECT_EQ(record().errors[0], "Incorrect MAC received on packet");
}

}  // namespace
