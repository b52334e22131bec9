// The channel layer over a scripted socket: numbers, the window arithmetic
// with its probes, the agent channel's bound on a message, and the parsers
// of terminal modes, exit signals and agent replies.
#include <cstring>

#include "foundation/tree234.h"
#include "network/agent.h"
#include "ssh/channels.h"
#include "ssh/packet.h"
#include "ssh/terminal_modes.h"
#include "tests/unit/ssh/ssh_fixture.h"
#include "tests/unit/ssh/wire_builders.h"

namespace {

// The payloads of the unencrypted packets in the bytes the engine wrote.
std::vector<std::string> payloads(const std::string& bytes)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at + 5 <= bytes.size()) {
        uint32_t length = wire_load_u32(reinterpret_cast<const unsigned char*>(bytes.data() + at));
        size_t padding = static_cast<unsigned char>(bytes[at + 4]);
        out.push_back(bytes.substr(at + 5, length - 1 - padding));
        at += 4 + length;
    }
    return out;
}

class ChannelTest : public ScriptedSshTest {
protected:
    void SetUp() override
    {
        ScriptedSshTest::SetUp();
        open();
        feed("SSH-2.0-Foo\r\n");
        conn()->queueing = 0;
        ssh2_install_early_connection_handlers(conn());
        ssh2_install_channel_handlers(conn());
        ssh2_install_request_reply_handlers(conn());
        sent();
    }
    channel_record* channel(int32_t kind = CHAN_MAIN_SESSION)
    {
        channel_record* c = ssh2_channel_new(conn());
        c->remote_id = 7;
        c->kind = kind;
        c->remote_window = 0x10000;
        c->remote_max_packet = 0x8000;
        ssh2_channel_add(conn(), c);
        return c;
    }
    void server_data(const channel_record* c, const std::string& data)
    {
        feed(plain_packet(std::string(1, char(SSH2_MSG_CHANNEL_DATA)) + be32(c->local_id) + ssh_string(data)));
    }
};

TEST_F(ChannelTest, NumbersFillTheLowestGap)
{
    EXPECT_EQ(ssh_lowest_unused_channel_id(conn()), 256u);
    channel_record* a = channel();
    channel_record* b = channel();
    channel_record* c = channel();
    EXPECT_EQ(c->local_id, 258u);
    remove234(conn()->channels, b);
    EXPECT_EQ(ssh_lowest_unused_channel_id(conn()), 257u);
    insert234(conn()->channels, b);
    c->local_id = 259;
    EXPECT_EQ(ssh_lowest_unused_channel_id(conn()), 258u);
    EXPECT_EQ(a->local_id, 256u);
}

TEST_F(ChannelTest, OverrunWindowGrowsAndIsProbed)
{
    channel_record* c = channel();
    server_data(c, std::string(0x5000, 'a'));
    std::vector<std::string> out = payloads(sent());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], std::string(1, char(SSH2_MSG_CHANNEL_REQUEST)) + be32(7) + ssh_string(SSH2_WINDOW_PROBE_REQUEST) +
                          std::string(1, '\1'));
    EXPECT_EQ(out[1], std::string(1, char(SSH2_MSG_CHANNEL_WINDOW_ADJUST)) + be32(7) + be32(0x9000))
        << "the overrun is made good and the window doubled";
    EXPECT_EQ(c->local_window, 0x8000);
    EXPECT_EQ(c->local_max_window, 0x8000);

    // The probe's answer, either way, tells what the server's window became.
    feed(plain_packet(std::string(1, char(SSH2_MSG_CHANNEL_FAILURE)) + be32(c->local_id)));
    EXPECT_EQ(c->remote_local_window, -0x1000 + 0x9000);
    EXPECT_EQ(c->winadj_first, nullptr);
    EXPECT_FALSE(s.closed());
}

TEST_F(ChannelTest, SmallDataSendsNoAdjustAndBuggyServersStayAtTheMinimum)
{
    channel_record* c = channel();
    server_data(c, "keystroke echo");
    EXPECT_TRUE(sent().empty()) << "no adjust until the window at least doubles";

    conn()->remote_bugs |= BUG_SSH2_MAX_PACKET;
    server_data(c, std::string(0x4000, 'b'));
    std::vector<std::string> out = payloads(sent());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].substr(0, 5), std::string(1, char(SSH2_MSG_CHANNEL_WINDOW_ADJUST)) + be32(7));
    EXPECT_EQ(c->local_window, 0x4000);
    EXPECT_EQ(c->throttle_state, WINDOW_FIXED);
}

TEST_F(ChannelTest, OutgoingDataKeepsToTheWindowAndBlocks)
{
    channel_record* c = channel();
    c->remote_window = 1000;
    c->remote_max_packet = 300;
    std::string data(2000, 'x');
    ssh2_channel_buffer(c, data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(ssh2_channel_try_send(c), 1000);
    std::vector<std::string> out = payloads(sent());
    std::vector<size_t> sizes;
    for (const std::string& p : out)
        sizes.push_back(p.size() - 9);
    EXPECT_EQ(sizes, (std::vector<size_t>{300, 212, 300, 188}))
        << "at most the packet size, never across a 512-byte block, and no more than the window";
    feed(plain_packet(std::string(1, char(SSH2_MSG_CHANNEL_WINDOW_ADJUST)) + be32(c->local_id) + be32(5000)));
    EXPECT_EQ(byte_queue_size(&c->out_buffer), 0);
}

TEST_F(ChannelTest, AgentMessageOverTheLimitIsRefusedAndTheChannelClosed)
{
    channel_record* c = channel(CHAN_AGENT);
    server_data(c, be32(0x2001) + "abc");
    std::vector<std::string> out = payloads(sent());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], std::string(1, char(SSH2_MSG_CHANNEL_DATA)) + be32(7) + ssh_string(be32(1) + "\x05"));
    EXPECT_EQ(out[1], std::string(1, char(SSH2_MSG_CHANNEL_CLOSE)) + be32(7));
    EXPECT_EQ(c->agent_message, nullptr) << "nothing the server stated was allocated";
    server_data(c, "more");
    EXPECT_TRUE(payloads(sent()).empty());
}

TEST_F(ChannelTest, MessagesForUnknownChannelsEndTheConnection)
{
    feed(plain_packet(std::string(1, char(SSH2_MSG_CHANNEL_DATA)) + be32(999) + ssh_string("x")));
    EXPECT_TRUE(s.closed());
    EXPECT_TRUE(logged("Disconnected: Received SSH2_MSG_CHANNEL_DATA for nonexistent channel 999")) << all_log();
}

// ---- Parsers ----------------------------------------------------------------------------

TEST(TerminalModes, ValuesOfCharacterAndBooleanModes)
{
    struct row {
        const char* text;
        uint32_t value;
    };
    for (const row& r : {row{"", 255}, row{"^?", 127}, row{"^H", 8}, row{"^<27>", 27}, row{"\xE4", 228},
                         row{"^c", 3}, row{"x", 'x'}})
        EXPECT_EQ(terminal_mode_char_value(r.text), r.value) << r.text;
    for (const row& r : {row{"yes", 1}, row{"ON", 1}, row{"+", 1}, row{"off", 0}, row{"False", 0}, row{"-", 0},
                         row{"0", 0}, row{"12", 1}, row{"maybe", 0}})
        EXPECT_EQ(terminal_mode_bool_value(r.text), r.value) << r.text;
}

TEST(TerminalModes, WalkerEncodesKnownModesAndSkipsTheRest)
{
    const char modes[] = "ERASE\tV^H\0BOGUS\tV1\0ECHO\tVyes\0INTR\tA\0";
    wire_writer out;
    ssh_walk_terminal_modes(nullptr, modes, ssh2_encode_terminal_mode, &out);
    std::string bytes(reinterpret_cast<const char*>(out.data()), out.size());
    EXPECT_EQ(bytes, std::string("\x03", 1) + be32(8) + std::string("\x35", 1) + be32(1))
        << "INTR asks the terminal, which has no value for it";
}

TEST(ExitSignal, EachEncodingAndNeither)
{
    auto parse = [](const std::string& rest) {
        return ssh2_parse_exit_signal(reinterpret_cast<const unsigned char*>(rest.data()), rest.size());
    };
    exit_signal_info number = parse(be32(9) + std::string(1, '\0') + ssh_string("") + ssh_string(""));
    EXPECT_TRUE(number.parsed);
    EXPECT_EQ(number.exit_code, 137);
    const std::string term = ssh_string("TERM") + std::string(1, '\1') + ssh_string("bye") + ssh_string("en");
    exit_signal_info name = parse(term);
    EXPECT_EQ(name.exit_code, 143);
    EXPECT_TRUE(name.core_dumped);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name.message), name.message_length), "bye");
    EXPECT_EQ(parse(ssh_string("USR1") + std::string(1, '\0') + ssh_string("") + ssh_string("")).exit_code, 128);
    exit_signal_info neither = parse(be32(3) + "ab");
    EXPECT_FALSE(neither.parsed);
    EXPECT_EQ(neither.exit_code, 128);
}

TEST(AgentReplies, ReadOnlyWithinTheirStatedLength)
{
    auto bytes = [](const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); };
    std::string two_keys = std::string(1, '\x0c') + be32(2) + ssh_string("blob1") + ssh_string("one") +
                           ssh_string("blob2") + ssh_string("two");
    std::vector<agent_identity> keys;
    std::vector<unsigned char> reply = bytes(be32(static_cast<uint32_t>(two_keys.size())) + two_keys);
    ASSERT_TRUE(agent_parse_identities(reply.data(), reply.size(), &keys));
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(std::string(keys[1].comment.begin(), keys[1].comment.end()), "two");

    std::string short_list = std::string(1, '\x0c') + be32(3) + ssh_string("blob1") + ssh_string("one");
    reply = bytes(be32(static_cast<uint32_t>(short_list.size())) + short_list);
    EXPECT_FALSE(agent_parse_identities(reply.data(), reply.size(), &keys));
    EXPECT_TRUE(keys.empty());

    reply = bytes(be32(static_cast<uint32_t>(two_keys.size() + 10)) + two_keys);
    EXPECT_FALSE(agent_parse_identities(reply.data(), reply.size(), &keys)) << "states more than it holds";

    unsigned char over[4];
    wire_store_u32(over, 8189);
    EXPECT_EQ(agent_reply_total_length(over), 0u);
    wire_store_u32(over, 8188);
    EXPECT_EQ(agent_reply_total_length(over), 8192u);

    wire_bytes signature;
    std::string signed_reply = std::string(1, '\x0e') + ssh_string("sig");
    reply = bytes(be32(static_cast<uint32_t>(signed_reply.size())) + signed_reply);
    ASSERT_TRUE(agent_parse_signature(reply.data(), reply.size(), &signature));
    EXPECT_EQ(signature.size(), 3u);
    reply = bytes(be32(1) + "\x05");
    EXPECT_FALSE(agent_parse_signature(reply.data(), reply.size(), &signature));
}

}  // namespace
