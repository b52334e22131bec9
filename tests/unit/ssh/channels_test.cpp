// The channel layer over a scripted socket: numbers, the window arithmetic
// with its probes, the agent channel's bound on a message, and the parsers
// of terminal modes, exit signals and agent replies.
#include <cstring>

#include "foundation/tree234.h"
#include "network/agent.h"
#include "ssh/channels.h"
#include "ssh/packet.h"
#include "ssh/terminal_modes.h"
#include "tests/unit/ssh/memory_log.h"
#include "tests/unit/ssh/ssh_fixture.h"
#include "tests/unit/ssh/wire_builders.h"

namespace {

// The payloads of the unencrypted packets in the bytes the engine wrote.
std::vector<std::string> payloads(const std::string& bytes)
{
    // A packet is a 4-byte length, a padding length, the payload and the padding, and the length
    // does not count itself. A 9-byte payload with 10 bytes of padding has length 20: the payload
    // is 20 - 1 - 10 = 9 bytes and the next packet starts 24 bytes on. This holds only while no
    // MAC follows the packets.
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

// Brings a connection just far enough to carry channel messages, without a key exchange or login,
// and gives tests a ready channel and a way to send it data as the server.
class ChannelTest : public ScriptedSshTest {
protected:
    void SetUp() override
    {
        ScriptedSshTest::SetUp();
        open();
        feed("SSH-2.0-Foo\r\n");
        // The state a finished key exchange would leave is set by hand: messages are no longer
        // held back, and the channel handlers are in place.
        conn()->queueing = 0;
        ssh2_install_early_connection_handlers(conn());
        ssh2_install_channel_handlers(conn());
        ssh2_install_request_reply_handlers(conn());
        // Drops what the opening wrote, so that a test sees just the bytes it caused itself.
        sent();
    }
    channel_record* channel(int32_t kind = CHAN_MAIN_SESSION)
    {
        channel_record* c = ssh2_channel_new(conn());
        // The server's number differs from ours, so a message sent with the wrong one of the two
        // would show. Tests expect 7 in what we send and use local_id in what the server sends.
        c->remote_id = 7;
        c->kind = kind;
        c->remote_window = 0x10000;
        c->remote_max_packet = 0x8000;
        // Incoming messages are matched to a channel through this tree, so a record left out would
        // count as nonexistent.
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
    // Taking out 257 leaves a gap between 256 and 258, which must be filled before 259 is handed
    // out.
    remove234(conn()->channels, b);
    EXPECT_EQ(ssh_lowest_unused_channel_id(conn()), 257u);
    insert234(conn()->channels, b);
    // The number is changed while the record is in the tree. That is possible because 259 keeps it
    // last, so the sorted order still holds, and the gap is now at 258.
    c->local_id = 259;
    EXPECT_EQ(ssh_lowest_unused_channel_id(conn()), 258u);
    EXPECT_EQ(a->local_id, 256u);
}

TEST_F(ChannelTest, OverrunWindowGrowsAndIsProbed)
{
    channel_record* c = channel();
    int32_t writes = server().writes;
    // The window starts at 0x4000, so 0x5000 bytes leave it at -0x1000. Doubling the maximum to
    // 0x8000 then takes an adjust of 0x8000 + 0x1000 = 0x9000.
    server_data(c, std::string(0x5000, 'a'));
    EXPECT_EQ(server().writes - writes, 1) << "the probe and the adjust in one write";
    std::vector<std::string> out = payloads(sent());
    ASSERT_EQ(out.size(), 2u);
    // The final byte asks for a reply. Without it the server could ignore a request it does not
    // know, and the probe would never be answered.
    EXPECT_EQ(out[0], std::string(1, char(SSH2_MSG_CHANNEL_REQUEST)) + be32(7) + ssh_string(SSH2_WINDOW_PROBE_REQUEST) +
                          std::string(1, '\1'));
    EXPECT_EQ(out[1], std::string(1, char(SSH2_MSG_CHANNEL_WINDOW_ADJUST)) + be32(7) + be32(0x9000))
        << "the overrun is made good and the window doubled";
    EXPECT_EQ(c->local_window, 0x8000);
    EXPECT_EQ(c->local_max_window, 0x8000);

    // The probe's answer, either way, tells what the server's window became.
    feed(plain_packet(std::string(1, char(SSH2_MSG_CHANNEL_FAILURE)) + be32(c->local_id)));
    // Our own count of the window moves when the adjust is sent, but this one follows what the
    // server is known to have seen, so it waits for the reply and then reaches 0x8000.
    EXPECT_EQ(c->remote_local_window, -0x1000 + 0x9000);
    // The answered probe has left the list of those outstanding.
    EXPECT_EQ(c->winadj_first, nullptr);
    EXPECT_FALSE(s.closed());
}

TEST_F(ChannelTest, SmallDataSendsNoAdjustAndBuggyServersStayAtTheMinimum)
{
    channel_record* c = channel();
    server_data(c, "keystroke echo");
    EXPECT_TRUE(sent().empty()) << "no adjust until the window at least doubles";

    // From here on the server counts as one that ignores the maximum packet size, so the window
    // must neither grow nor be probed.
    conn()->remote_bugs |= BUG_SSH2_MAX_PACKET;
    server_data(c, std::string(0x4000, 'b'));
    std::vector<std::string> out = payloads(sent());
    ASSERT_EQ(out.size(), 1u);
    // Only the type and the channel are compared; the amount also makes good the 14 bytes of the
    // first message.
    EXPECT_EQ(out[0].substr(0, 5), std::string(1, char(SSH2_MSG_CHANNEL_WINDOW_ADJUST)) + be32(7));
    EXPECT_EQ(c->local_window, 0x4000);
    EXPECT_EQ(c->throttle_state, WINDOW_FIXED);
}

// The data of the CHANNEL_DATA messages among the payloads, in order.
std::vector<std::string> channel_data(const std::vector<std::string>& out)
{
    std::vector<std::string> data;
    // The data starts after nine bytes: the type, the channel number and the length of the string,
    // 1 + 4 + 4.
    for (const std::string& p : out)
        if (!p.empty() && p[0] == char(SSH2_MSG_CHANNEL_DATA))
            data.push_back(p.substr(9));
    return data;
}

// The bytes follow from position and seed alone, so a failure repeats exactly. With seed 0 they
// start 0, 16, 32, 49.
std::string patterned(size_t length, unsigned seed)
{
    std::string data(length, '\0');
    for (size_t i = 0; i < length; i++)
        data[i] = static_cast<char>((i * 131 + seed) >> 3);
    return data;
}

// Each message as full as the server's window and maximum packet allow (and
// no fuller than every server takes), whether the bytes came through the
// queue or straight from the writer; what the window holds back goes once
// it opens, every byte once and in order.
TEST_F(ChannelTest, DataMessagesFillTheWindowAndPacketAndKeepTheOrder)
{
    struct data_case {
        uint32_t window, max_packet;
        size_t length;
        std::vector<size_t> sizes;  // the messages before the window opens
    };
    // In the first case a window of 1000 takes three full messages of 300 and one of 100, and the
    // other 1000 bytes wait. The second is bound by the packet size, the third by our own limit
    // although the server would take more, and the fourth may send nothing at all.
    const data_case cases[] = {
        {1000, 300, 2000, {300, 300, 300, 100}},
        {0x10000, 0x8000, 40000, {0x8000, 40000 - 0x8000}},
        {0x100000, 0x100000, 70000, {SSH2_SEND_MAX_DATA, SSH2_SEND_MAX_DATA, 70000 - 2 * SSH2_SEND_MAX_DATA}},
        {0, 0x8000, 700, {}},
    };
    for (const data_case& k : cases) {
        for (bool queued : {true, false}) {
            SCOPED_TRACE(testing::Message() << "window " << k.window << ", packet " << k.max_packet << ", "
                                            << k.length << (queued ? " bytes queued" : " bytes written"));
            channel_record* c = channel();
            c->remote_window = k.window;
            c->remote_max_packet = k.max_packet;
            std::string data = patterned(k.length, k.window);
            int32_t left;
            // Queued bytes need a separate call to send them, while a write tries at once; both
            // must cut the data into the same messages and report the bytes still held.
            if (queued) {
                ssh2_channel_buffer(c, data.data(), static_cast<int32_t>(data.size()));
                left = ssh2_channel_try_send(c);
            } else {
                left = ssh_channel_write(c, data.data(), static_cast<int32_t>(data.size()));
            }
            std::vector<std::string> before = channel_data(payloads(sent()));
            std::vector<size_t> sizes;
            std::string arrived;
            for (const std::string& d : before) {
                sizes.push_back(d.size());
                arrived += d;
            }
            EXPECT_EQ(sizes, k.sizes);
            EXPECT_EQ(static_cast<size_t>(left), k.length - arrived.size());
            // The window is charged with the data bytes alone, not with headers or padding.
            EXPECT_EQ(c->remote_window, k.window - arrived.size());

            feed(plain_packet(std::string(1, char(SSH2_MSG_CHANNEL_WINDOW_ADJUST)) + be32(c->local_id) +
                              be32(0x200000)));
            // The adjust is larger than any of the lengths, so the whole rest must go now, still
            // cut to the packet limit.
            for (const std::string& d : channel_data(payloads(sent()))) {
                EXPECT_LE(d.size(), std::min(k.max_packet, SSH2_SEND_MAX_DATA));
                arrived += d;
            }
            EXPECT_EQ(byte_queue_size(&c->out_buffer), 0);
            EXPECT_TRUE(arrived == data) << "every byte once and in order";
            // The record leaves the tree before it is deleted; otherwise the connection would keep
            // a pointer to freed memory, and the next round could not reuse its number.
            remove234(conn()->channels, c);
            byte_queue_clear(&c->out_buffer);
            delete c;
        }
    }
}

// Sealed data messages as the server reads them: each decrypted, its MAC
// checked against its sequence number, its data taken out.
std::string data_of_sealed_messages(const std::string& wire, const unsigned char* key, uint32_t sequence)
{
    // The reader has its own cipher and MAC contexts, set up from the same key as the sender's, so
    // it shares no state with the code under test.
    void* cipher = cipher_aes128_ctr.create();
    cipher_aes128_ctr.set_key(cipher, key);
    cipher_aes128_ctr.set_iv(cipher, key);
    void* mac = mac_hmac_sha1.create();
    mac_hmac_sha1.set_key(mac, key);
    std::string data;
    std::string bytes = wire;
    auto* p = reinterpret_cast<unsigned char*>(bytes.data());
    size_t at = 0;
    while (at + 16 <= bytes.size()) {
        // The length is encrypted too, so the first block has to be opened before the size of the
        // packet is known. In counter mode the later call simply carries on from there.
        cipher_aes128_ctr.decrypt(cipher, p + at, 16);
        size_t length = 4 + wire_load_u32(p + at);
        // A wrong length would send the reads past the buffer, so the loop ends here instead of
        // going on.
        if (length % 16 != 0 || at + length + mac_hmac_sha1.len > bytes.size()) {
            ADD_FAILURE() << "a packet of " << length << " bytes at " << at;
            break;
        }
        cipher_aes128_ctr.decrypt(cipher, p + at + 16, length - 16);
        // The MAC covers the plain packet, so it can be checked only after the whole packet is
        // decrypted. The number rises with each packet, and a skipped or repeated one fails here.
        EXPECT_TRUE(mac_hmac_sha1.check_packet(mac, p + at, length, sequence++)) << "the MAC of the packet at " << at;
        EXPECT_EQ(p[at + 5], SSH2_MSG_CHANNEL_DATA);
        uint32_t size = wire_load_u32(p + at + 10);
        EXPECT_GE(p[at + 4], 4) << "padding";
        // The 14 bytes are the length, the padding length, the type, the channel and the data
        // length: 4 + 1 + 1 + 4 + 4. One byte of data with 17 of padding gives 14 + 1 + 17 = 32,
        // two cipher blocks.
        EXPECT_EQ(size_t{14} + size + p[at + 4], length);
        data.append(bytes, at + 14, size);
        at += length + mac_hmac_sha1.len;
    }
    // Nothing may be left over behind the last packet.
    EXPECT_EQ(at, bytes.size());
    cipher_aes128_ctr.destroy(cipher);
    mac_hmac_sha1.destroy(mac);
    return data;
}

// Data messages are made straight in the buffer of packets to be sent, or in
// a packet record of their own where the packet log shows them (a session
// log of another type shows none); either way, under a cipher and a MAC,
// the server reads every byte once and in order.
TEST_F(ChannelTest, DataMessagesMadeInPlaceOrLoggedAreSealedAlike)
{
    // One array serves as cipher key, starting counter and MAC key; 32 bytes are enough for the 16
    // of AES-128 and the 20 of HMAC-SHA1.
    static const unsigned char key[32] = {9, 8, 7};
    conn()->cscipher = &cipher_aes128_ctr;
    conn()->cs_cipher_ctx = cipher_aes128_ctr.create();
    cipher_aes128_ctr.set_key(conn()->cs_cipher_ctx, key);
    cipher_aes128_ctr.set_iv(conn()->cs_cipher_ctx, key);
    conn()->csmac = &mac_hmac_sha1;
    conn()->cs_mac_ctx = mac_hmac_sha1.create();
    mac_hmac_sha1.set_key(conn()->cs_mac_ctx, key);
    // -1 stands for no log at all; the other two attach a log, and just the packet log must see
    // the messages.
    for (int32_t log_type : {-1, int32_t{LOGTYPE_ASCII}, int32_t{LOGTYPE_PACKETS}}) {
        bool logged = log_type == LOGTYPE_PACKETS;
        SCOPED_TRACE(logged ? "logged" : log_type < 0 ? "made in place" : "made in place, with a log of output");
        session_log* log = log_type < 0 ? nullptr : memory_packet_log(s.config);
        if (log)
            log->config.LogType = log_type;
        ssh_backend_ops.attach_log_context(s.instance, log);
        EXPECT_EQ(ssh2_data_in_place(conn()), !logged);
        // One message, two, three (made in place, two are MACed at once and
        // the third alone) and four.
        for (size_t length : {size_t{1}, size_t{0x10000}, size_t{0x18000}, size_t{100000}}) {
            SCOPED_TRACE(length);
            // Sealed from the start of the cipher's stream, as the reader reads them.
            cipher_aes128_ctr.set_iv(conn()->cs_cipher_ctx, key);
            // Resetting the counter does not reset the sequence number, which runs on over the
            // lengths, so the reader must be told where this round begins.
            uint32_t sequence = conn()->v2_outgoing_sequence;
            channel_record* c = channel();
            c->remote_window = 0x100000;
            std::string data = patterned(length, logged ? 5 : 6);
            EXPECT_EQ(ssh_channel_write(c, data.data(), static_cast<int32_t>(data.size())), 0);
            EXPECT_EQ(c->remote_window, 0x100000u - data.size());
            EXPECT_GE(conn()->deferred_send.capacity(), data.size()) << "the buffer is kept for the next burst";
            EXPECT_TRUE(data_of_sealed_messages(sent(), key, sequence) == data);
            // This is the length divided by 0x8000 and rounded up: 1 byte makes one message, and
            // 100000 bytes make (100000 + 32767) / 32768 = 4.
            EXPECT_EQ(conn()->v2_outgoing_sequence - sequence, (length + 0x7FFF) / 0x8000);
            // The write must not return with messages in the buffer that still lack their cipher
            // and MAC.
            EXPECT_FALSE(conn()->data_unsealed);
        }
        // The log is detached before it is freed, so the connection never holds a pointer to a
        // dead log.
        ssh_backend_ops.attach_log_context(s.instance, nullptr);
        if (log) {
            session_log_free(log);
            session_log_set_file_ops(nullptr);
            EXPECT_EQ(log_file_text.find("(SSH2_MSG_CHANNEL_DATA)") != std::string::npos, logged);
        }
    }
}

// The window adjusts of one read let the waiting data go in one write; a
// message sent at once meanwhile (here the answer to a request) goes out
// behind the data before it, in its order.
TEST_F(ChannelTest, AdjustsOfOneReadLetTheDataGoInOneWrite)
{
    channel_record* c = channel();
    // With no window the whole write is queued, and the return value is the backlog of 5000.
    c->remote_window = 0;
    std::string data = patterned(5000, 3);
    EXPECT_EQ(ssh_channel_write(c, data.data(), 5000), 5000);
    std::string adjust = plain_packet(std::string(1, char(SSH2_MSG_CHANNEL_WINDOW_ADJUST)) + be32(c->local_id) +
                                      be32(1000));
    int32_t writes = server().writes;
    // Three adjusts arriving together release 1000 bytes each: three messages, but a single write.
    feed(adjust + adjust + adjust);
    EXPECT_EQ(server().writes - writes, 1);
    std::vector<std::string> out = payloads(sent());
    EXPECT_EQ(channel_data(out).size(), 3u);

    std::string request = plain_packet(std::string(1, char(SSH2_MSG_CHANNEL_REQUEST)) + be32(c->local_id) +
                                       ssh_string("keepalive@example.org") + std::string(1, '\1'));
    // The request is unknown here and wants a reply, so a failure is due between the two adjusts.
    // The data released by the first adjust must stand before it, that of the second behind it.
    feed(adjust + request + adjust);
    std::vector<std::string> more = payloads(sent());
    ASSERT_EQ(more.size(), 3u);
    EXPECT_EQ(more[1], std::string(1, char(SSH2_MSG_CHANNEL_FAILURE)) + be32(7));
    out.insert(out.end(), more.begin(), more.end());
    std::string arrived;
    for (const std::string& d : channel_data(out))
        arrived += d;
    EXPECT_TRUE(arrived == data) << "every byte once and in order";
    EXPECT_EQ(byte_queue_size(&c->out_buffer), 0);
}

// A write while bytes wait for the window goes behind them, never before.
TEST_F(ChannelTest, WritesBehindQueuedBytesWaitTheirTurn)
{
    channel_record* c = channel();
    c->remote_window = 100;
    std::string first = patterned(300, 1), second = patterned(50, 2);
    // 100 of the 300 bytes fit the window and 200 wait. The second write adds its 50 to them,
    // which makes 250.
    EXPECT_EQ(ssh_channel_write(c, first.data(), 300), 200);
    EXPECT_EQ(ssh_channel_write(c, second.data(), 50), 250);
    std::vector<std::string> out = channel_data(payloads(sent()));
    ASSERT_EQ(out.size(), 1u);
    feed(plain_packet(std::string(1, char(SSH2_MSG_CHANNEL_WINDOW_ADJUST)) + be32(c->local_id) + be32(1000)));
    std::vector<std::string> after = channel_data(payloads(sent()));
    ASSERT_EQ(after.size(), 1u) << "the rest in one message";
    EXPECT_TRUE(out[0] + after[0] == first + second);
    // The new 1000 and the original 100 are charged with the 350 bytes sent, which leaves 750.
    EXPECT_EQ(c->remote_window, 1000u + 100 - 350);
}

TEST_F(ChannelTest, AgentMessageOverTheLimitIsRefusedAndTheChannelClosed)
{
    channel_record* c = channel(CHAN_AGENT);
    // The message states 8193 bytes and brings three. It must be refused on the stated length
    // alone, without waiting for the rest.
    server_data(c, be32(0x2001) + "abc");
    std::vector<std::string> out = payloads(sent());
    ASSERT_EQ(out.size(), 2u);
    // The answer is an agent message of one byte, the failure code, and it has to go out before
    // the close.
    EXPECT_EQ(out[0], std::string(1, char(SSH2_MSG_CHANNEL_DATA)) + be32(7) + ssh_string(be32(1) + "\x05"));
    EXPECT_EQ(out[1], std::string(1, char(SSH2_MSG_CHANNEL_CLOSE)) + be32(7));
    EXPECT_EQ(c->agent_message, nullptr) << "nothing the server stated was allocated";
    // Data may still be under way when we close, so it is dropped without an answer.
    server_data(c, "more");
    EXPECT_TRUE(payloads(sent()).empty());
}

TEST_F(ChannelTest, MessagesForUnknownChannelsEndTheConnection)
{
    // No channel was added in this test, so 999 cannot match, and the connection ends instead of
    // skipping the message.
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
    // An empty text means no character and gives 255. A caret keeps the low five bits of the
    // letter, so ^c and ^H give 3 and 8 in either case, and digits in angle brackets are a decimal
    // code. The byte 0xE4 must come out as 228, not as a negative char.
    for (const row& r : {row{"", 255}, row{"^?", 127}, row{"^H", 8}, row{"^<27>", 27}, row{"\xE4", 228},
                         row{"^c", 3}, row{"x", 'x'}})
        EXPECT_EQ(terminal_mode_char_value(r.text), r.value) << r.text;
    // Words match in any case, a number is true when it is not zero, and a word that is not known
    // counts as false.
    for (const row& r : {row{"yes", 1}, row{"ON", 1}, row{"+", 1}, row{"off", 0}, row{"False", 0}, row{"-", 0},
                         row{"0", 0}, row{"12", 1}, row{"maybe", 0}})
        EXPECT_EQ(terminal_mode_bool_value(r.text), r.value) << r.text;
}

TEST(TerminalModes, WalkerEncodesKnownModesAndSkipsTheRest)
{
    // Each entry is a name, a tab, a letter and a value, closed by a NUL; the literal's own NUL
    // makes the empty name that ends the list. V gives the value itself, A leaves it to the
    // terminal.
    const char modes[] = "ERASE\tV^H\0BOGUS\tV1\0ECHO\tVyes\0INTR\tA\0";
    wire_writer out;
    ssh_walk_terminal_modes(nullptr, modes, ssh2_encode_terminal_mode, &out);
    std::string bytes(reinterpret_cast<const char*>(out.data()), out.size());
    // What remains is ERASE, opcode 3, with 8 for ^H, and ECHO, opcode 53, with 1 for yes.
    EXPECT_EQ(bytes, std::string("\x03", 1) + be32(8) + std::string("\x35", 1) + be32(1))
        << "INTR asks the terminal, which has no value for it";
}

TEST(ExitSignal, EachEncodingAndNeither)
{
    auto parse = [](const std::string& rest) {
        return ssh2_parse_exit_signal(reinterpret_cast<const unsigned char*>(rest.data()), rest.size());
    };
    // Taken as a string length, the 9 would swallow all nine bytes behind it and leave none for
    // the other fields, so only the reading as a signal number fits. The exit code is 128 + 9 =
    // 137.
    exit_signal_info number = parse(be32(9) + std::string(1, '\0') + ssh_string("") + ssh_string(""));
    EXPECT_TRUE(number.parsed);
    EXPECT_EQ(number.exit_code, 137);
    const std::string term = ssh_string("TERM") + std::string(1, '\1') + ssh_string("bye") + ssh_string("en");
    exit_signal_info name = parse(term);
    // TERM is signal 15, hence 128 + 15 = 143.
    EXPECT_EQ(name.exit_code, 143);
    EXPECT_TRUE(name.core_dumped);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name.message), name.message_length), "bye");
    // A name without a known number gives the bare 128, yet the message itself still counts as
    // well formed unless its fields do not fit.
    EXPECT_EQ(parse(ssh_string("USR1") + std::string(1, '\0') + ssh_string("") + ssh_string("")).exit_code, 128);
    // The string states three bytes and two are there, so neither encoding fits.
    exit_signal_info neither = parse(be32(3) + "ab");
    EXPECT_FALSE(neither.parsed);
    EXPECT_EQ(neither.exit_code, 128);
}

TEST(AgentReplies, ReadOnlyWithinTheirStatedLength)
{
    auto bytes = [](const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); };
    // The list holds a type byte, the number of keys, then a blob and a comment for each key. The
    // reply puts the length of all that in front.
    std::string two_keys = std::string(1, '\x0c') + be32(2) + ssh_string("blob1") + ssh_string("one") +
                           ssh_string("blob2") + ssh_string("two");
    std::vector<agent_identity> keys;
    std::vector<unsigned char> reply = bytes(be32(static_cast<uint32_t>(two_keys.size())) + two_keys);
    ASSERT_TRUE(agent_parse_identities(reply.data(), reply.size(), &keys));
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(std::string(keys[1].comment.begin(), keys[1].comment.end()), "two");

    std::string short_list = std::string(1, '\x0c') + be32(3) + ssh_string("blob1") + ssh_string("one");
    reply = bytes(be32(static_cast<uint32_t>(short_list.size())) + short_list);
    // The count promises three keys and the bytes end after one. The parser must refuse and also
    // empty the list, which still held two keys from the call before.
    EXPECT_FALSE(agent_parse_identities(reply.data(), reply.size(), &keys));
    EXPECT_TRUE(keys.empty());

    reply = bytes(be32(static_cast<uint32_t>(two_keys.size() + 10)) + two_keys);
    EXPECT_FALSE(agent_parse_identities(reply.data(), reply.size(), &keys)) << "states more than it holds";

    unsigned char over[4];
    // The total includes the 4 length bytes: 8189 + 4 = 8193 is over the limit and gives 0, while
    // 8188 + 4 = 8192 just fits.
    wire_store_u32(over, 8189);
    EXPECT_EQ(agent_reply_total_length(over), 0u);
    wire_store_u32(over, 8188);
    EXPECT_EQ(agent_reply_total_length(over), 8192u);

    wire_bytes signature;
    std::string signed_reply = std::string(1, '\x0e') + ssh_string("sig");
    reply = bytes(be32(static_cast<uint32_t>(signed_reply.size())) + signed_reply);
    ASSERT_TRUE(agent_parse_signature(reply.data(), reply.size(), &signature));
    EXPECT_EQ(signature.size(), 3u);
    // This reply is well formed, but it is the agent's failure code and carries no signature.
    reply = bytes(be32(1) + "\x05");
    EXPECT_FALSE(agent_parse_signature(reply.data(), reply.size(), &signature));
}

}  // namespace
