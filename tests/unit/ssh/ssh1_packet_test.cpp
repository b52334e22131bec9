// The SSH-1 packet layer over a scripted socket: the wire form the builder
// makes, the reader's resumption, its refusal of hostile lengths, CRCs and
// attack patterns, compression both ways, and what the packet log shows.
#include <cstring>

#include "crypto/deflate.h"
#include "crypto/inflate.h"
#include "crypto/ssh_algorithms.h"
#include "ssh/channels.h"
#include "ssh/packet.h"
#include "ssh/ssh1_packet.h"
#include "ssh/ssh1_packet_reader.h"
#include "terminal/logging.h"
#include "tests/unit/crypto/crc_attack_pattern.h"
#include "tests/unit/ssh/memory_log.h"
#include "tests/unit/ssh/ssh1_wire.h"
#include "tests/unit/ssh/ssh_fixture.h"

namespace {

class Ssh1PacketTest : public ScriptedSshTest {
protected:
    void SetUp() override
    {
        ScriptedSshTest::SetUp();
        s.config.SshProt = 1;
        open();
        feed("SSH-1.5-Foo\n");
    }
    std::string first_error() const { return record().errors.empty() ? "" : record().errors[0]; }
    // The wire bytes of a packet the engine built.
    std::string finished(packet_record* packet)
    {
        size_t length = ssh1_finalise_packet(conn(), packet);
        std::string wire(reinterpret_cast<const char*>(packet->data.data()), length);
        packet_record_free(packet);
        return wire;
    }
};

TEST_F(Ssh1PacketTest, AnswersWithItsOwnSsh1Line)
{
    std::string line = sent();
    EXPECT_EQ(line.rfind("SSH-1.5-Kevra_Local:", 0), 0u) << line;
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\r'), std::string::npos);
    EXPECT_TRUE(logged("Using SSH protocol version 1"));
}

// As in SSH-2, a message text over the limit is cut and says so.
TEST_F(Ssh1PacketTest, LongDebugAndDisconnectTextsAreCutAndSaySo)
{
    const std::string cut_note = "... (cut: the server's text has 9000 bytes)";
    const std::string kept(8192, 'x');
    feed(ssh1_debug(std::string(9000, 'x')));
    EXPECT_EQ(line_with("Remote debug message: "), "Remote debug message: " + kept + cut_note);
    feed(ssh1_packet(1, ssh_string(std::string(9000, 'x'))));
    ASSERT_EQ(record().errors.size(), 1u);
    EXPECT_EQ(record().errors[0], "Server sent disconnect message:\n\"" + kept + cut_note + "\"");
}

TEST_F(Ssh1PacketTest, PacketsSplitAnywhereReadTheSame)
{
    std::string two = ssh1_debug("one") + ssh1_debug("two");
    for (char c : two)
        feed(std::string(1, c));
    feed(ssh1_debug("three") + ssh1_debug("four"));
    EXPECT_EQ(count_lines("Remote debug message: "), 4);
    EXPECT_EQ(record().log.back(), "Remote debug message: four");
    EXPECT_FALSE(s.closed());
}

TEST_F(Ssh1PacketTest, HostileLengthsEndTheSessionBeforeAnythingIsRead)
{
    struct {
        uint32_t length;
        const char* message;
    } cases[] = {
        {0, "leaves no room for its type and CRC"},
        {4, "leaves no room for its type and CRC"},
        {262145, "Extremely large packet length"},
        {0x80000000u, "Extremely large packet length"},
        {0xFFFFFFFFu, "Extremely large packet length"},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        feed(be32(c.length) + std::string(16, 'x'));
        EXPECT_TRUE(s.closed()) << c.length;
        EXPECT_NE(first_error().find(c.message), std::string::npos) << c.length << ": " << first_error();
    }
}

TEST_F(Ssh1PacketTest, SmallestAndLargestLengthsAreRead)
{
    // Length 5: type and CRC only, three padding bytes.
    feed(ssh1_packet(32, ""));
    std::string big(262144 - 5 - 4, 'b');
    feed(ssh1_packet(36, ssh_string(big.substr(0, 8)) + big.substr(8)));
    EXPECT_FALSE(s.closed()) << first_error();
    EXPECT_EQ(count_lines("Remote debug message: bbbbbbbb"), 1);
}

TEST_F(Ssh1PacketTest, BadCrcAndBadPaddingEndTheSession)
{
    std::string packet = ssh1_debug("hello");
    packet[packet.size() - 1] ^= 1;
    feed(packet);
    EXPECT_TRUE(s.closed());
    EXPECT_EQ(first_error(), "Incorrect CRC received on packet");

    // Seven padding bytes where the length implies three: the frame shifts
    // and its CRC fails.
    TearDown();
    SetUp();
    feed(ssh1_packet(32, "", 7) + ssh1_debug("after"));
    EXPECT_TRUE(s.closed());
    EXPECT_EQ(first_error(), "Incorrect CRC received on packet");
    EXPECT_FALSE(logged("Remote debug message: after"));
}

TEST_F(Ssh1PacketTest, CrcCompensationPatternIsRefusedBeforeDecryption)
{
    static const unsigned char key[32] = {1, 2, 3};
    conn()->v1_cipher = &ssh1_cipher_3des;
    conn()->v1_cipher_ctx = ssh1_cipher_3des.create();
    ssh1_cipher_3des.set_session_key(conn()->v1_cipher_ctx, key);
    conn()->crc_detector = crc_attack_detector_new();

    const size_t blocks = 64;
    std::vector<size_t> positions = crc_attack_pattern::attack_positions(blocks);
    ASSERT_GE(positions.size(), 2u);
    crc_attack_pattern::bytes buf = crc_attack_pattern::distinct_blocks(blocks, 0x5eed);
    for (size_t p : positions)
        std::memcpy(&buf[p * 8], "repeated", 8);
    // A length word of 504 gives 8 padding bytes: 512 bytes, the 64 blocks.
    feed(be32(504) + std::string(buf.begin(), buf.end()));
    EXPECT_TRUE(s.closed());
    EXPECT_EQ(first_error(), "Network attack (CRC compensation) detected!");
}

TEST_F(Ssh1PacketTest, WireFormOfBuiltPackets)
{
    // No payload: L = 5, three padding bytes, 12 bytes in all.
    std::string empty = finished(ssh1_build_packet(conn(), SSH1_SMSG_SUCCESS, {}));
    ASSERT_EQ(empty.size(), 12u);
    EXPECT_EQ(empty.substr(0, 4), be32(5));
    EXPECT_EQ(empty[7], '\x0e');
    // Three payload bytes: L = 8, eight padding bytes, 20 bytes in all, and
    // the CRC over padding, type and payload.
    std::string three = finished(ssh1_build_packet(
        conn(), SSH1_CMSG_STDIN_DATA, {ssh1_arg::octet(0x1FF), ssh1_arg::raw(wire_bytes((const unsigned char*)"ab", 2))}));
    ASSERT_EQ(three.size(), 20u);
    EXPECT_EQ(three.substr(0, 4), be32(8));
    EXPECT_EQ(three.substr(12, 4), std::string("\x10\xff" "ab", 4));
    EXPECT_EQ(three.substr(16), be32(crc32_of_bytes(three.data() + 4, 12)));

    std::string fields = finished(ssh1_build_packet(
        conn(), SSH1_CMSG_USER, {ssh1_arg::uint32(0x01020304), ssh1_arg::string(std::string_view("me"))}));
    // L = 15: one padding byte.
    EXPECT_EQ(fields.substr(4 + 1 + 1, 10), be32(0x01020304) + ssh_string("me"));
}

TEST_F(Ssh1PacketTest, CompressedPacketsRoundTrip)
{
    conn()->v1_compressing = 1;
    conn()->cs_comp_ctx = zlib_compressor_new();
    conn()->sc_comp_ctx = zlib_decompressor_new();
    // The engine's own output fed back as the server's: compressed by the
    // writer and inflated by the reader, twice over one stream each way.
    std::string wire;
    for (const char* text : {"compressed", "compressed again"}) {
        packet_record* packet = ssh1_build_packet(conn(), SSH1_MSG_DEBUG, {ssh1_arg::string(std::string_view(text))});
        wire += finished(packet);
    }
    feed(wire);
    EXPECT_FALSE(s.closed()) << first_error();
    EXPECT_TRUE(logged("Remote debug message: compressed"));
    EXPECT_TRUE(logged("Remote debug message: compressed again"));

    feed(ssh1_packet(0x12, "not deflate at all"));
    EXPECT_EQ(first_error(), "Zlib decompression encountered invalid data");
}

TEST_F(Ssh1PacketTest, PacketLogBlanksPasswordsAndSessionData)
{
    for (int32_t omit : {1, 0}) {
        session_log* log = memory_packet_log(s.config);
        ssh_backend_ops.attach_log_context(s.instance, log);
        conn()->config.SSHLogOmitPasswords = omit;
        conn()->config.SSHLogOmitData = omit;
        finished(ssh1_build_packet(conn(), SSH1_CMSG_AUTH_PASSWORD,
                                   {ssh1_arg::password(), ssh1_arg::string(std::string_view("hunter2")),
                                    ssh1_arg::end_mark()}));
        // The agent's answer on a forwarded agent channel is session data too.
        channel_record* agent = ssh2_channel_new(conn());
        static const char answer[] = "\0\0\0\x0d\x0e" "agent answer";
        auto* reply = checked_alloc_array<unsigned char>(sizeof answer - 1);
        std::memcpy(reply, answer, sizeof answer - 1);
        ssh_send_agent_reply(agent, reply, static_cast<int32_t>(sizeof answer - 1));
        delete agent;
        feed(ssh1_packet(SSH1_SMSG_STDOUT_DATA, ssh_string("secret output")));
        ssh_backend_ops.attach_log_context(s.instance, nullptr);
        session_log_free(log);
        session_log_set_file_ops(nullptr);
        EXPECT_NE(log_file_text.find("(SSH1_CMSG_AUTH_PASSWORD)"), std::string::npos) << log_file_text;
        EXPECT_NE(log_file_text.find("(SSH1_SMSG_STDOUT_DATA)"), std::string::npos) << log_file_text;
        EXPECT_EQ(log_file_text.find("hunter2") != std::string::npos, omit == 0) << log_file_text;
        EXPECT_EQ(log_file_text.find("secret outpu") != std::string::npos, omit == 0) << log_file_text;
        EXPECT_NE(log_file_text.find("(SSH1_MSG_CHANNEL_DATA)"), std::string::npos) << log_file_text;
        EXPECT_EQ(log_file_text.find("answer") != std::string::npos, omit == 0) << log_file_text;
        // Output before the login ends the connection: a new one for the next round.
        TearDown();
        SetUp();
    }
}

}  // namespace
