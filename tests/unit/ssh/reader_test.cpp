// The SSH-2 packet reader over a scripted socket: where a packet ends, the
// limits on lengths and padding, the MAC, the careful CBC way, compressed
// payloads, and what the packet log shows.
#include "crypto/deflate.h"
#include "crypto/inflate.h"
#include "ssh/packet.h"
#include "ssh/packet_reader.h"
#include "terminal/logging.h"
#include "tests/unit/ssh/ssh_fixture.h"
#include "tests/unit/ssh/memory_log.h"
#include "tests/unit/ssh/server_keys.h"
#include "tests/unit/ssh/wire_builders.h"

namespace {

// Starts each test with an open connection that has already received the server's version line, so
// the next bytes fed are read as packets. Until use_keys is called packets go in the clear;
// afterwards they must pass through sealed.
class ReaderTest : public ScriptedSshTest {
protected:
    void SetUp() override
    {
        ScriptedSshTest::SetUp();
        open();
        feed("SSH-2.0-Foo\r\n");
    }
    server_side_keys server_side;

    void use_keys(const ssh2_cipher_ops* cipher, const mac_ops* mac)
    {
        static const unsigned char key[32] = {9, 8, 7};
        server_side.install(conn(), cipher, mac, key);
    }
    std::string sealed(const std::string& plain) { return server_side.seal(plain); }
    // Gives an empty text when no error was recorded, so a comparison then fails readably instead
    // of indexing an empty list.
    std::string first_error() const { return record().errors.empty() ? "" : record().errors[0]; }
};

TEST_F(ReaderTest, PacketsSplitAnywhereReadTheSame)
{
    // Fed byte by byte first, so a read ends at each possible place, the length field included;
    // then two packets arrive in one read. The sequence number must be 4 at the end: one for each
    // packet and none for the version line.
    std::string two = plain_packet(debug_payload("one")) + plain_packet(debug_payload("two"));
    for (char c : two)
        feed(std::string(1, c));
    feed(plain_packet(debug_payload("three")) + plain_packet(debug_payload("four")));
    EXPECT_EQ(count_lines("Remote debug message: "), 4);
    EXPECT_EQ(record().log.back(), "Remote debug message: four");
    EXPECT_EQ(conn()->reader_st->incoming_sequence, 4u);
}

// In the clear the refusal says what is wrong with the length (after
// decryption a wrong length means a garbled packet).
TEST_F(ReaderTest, LengthLimitsBeforeAnyCipher)
{
    struct row {
        uint32_t length;
        const char* error;  // null: accepted
    };
    // Limit and alignment are told apart here. 0x9001 breaks both rules, and the limit is what
    // gets reported. 0x9000 is allowed by the limit, but 36864 + 4 leaves 4 over when divided by
    // 8. 0x8FFC gives 36860 + 4 = 36864, a whole number of blocks, and is the longest length
    // accepted.
    const row rows[] = {
        {0x9001, "Incoming packet has a length of 36865 bytes, more than the 36864 allowed"},
        {0x9000, "Incoming packet has a length of 36864 bytes, which with its length field is not a whole number "
                 "of 8-byte blocks"},
        {0x8FFC, nullptr},
        {0x13, "Incoming packet has a length of 19 bytes, which with its length field is not a whole number of "
               "8-byte blocks"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.length);
        // A refused packet ends the connection, so each row gets a fresh one, and the record is
        // emptied because first_error looks at the oldest entry.
        record() = ssh_record{};
        s.release();
        fake_sockets_reset();
        open();
        feed("SSH-2.0-Foo\r\n");
        const uint32_t pad = 11;
        // Builds an SSH_MSG_IGNORE holding one string. Of the packet length, 6 bytes go to the
        // padding length, the type and the string's own length field, and 11 to padding: for 0x13
        // = 19 that leaves a string of 2 bytes.
        std::string packet = be32(r.length) + static_cast<char>(pad) + "\x02" + be32(r.length - 6 - pad);
        packet += std::string(r.length + 4 - packet.size(), 'p');
        feed(packet);
        if (!r.error)
            EXPECT_TRUE(record().errors.empty()) << first_error();
        else
            EXPECT_EQ(first_error(), r.error);
    }
}

TEST_F(ReaderTest, PaddingMustLeaveRoomForTheMessage)
{
    struct row {
        std::string packet;
        bool accepted;
    };
    // Each packet is 4 + 12 = 16 bytes, a whole number of blocks, so that only the padding can be
    // at fault. At least 4 bytes of padding are required, and at most the length less 2: with
    // length 12, padding 10 leaves just the type byte, while 11 leaves no room for it.
    const row rows[] = {
        {be32(12) + "\x03" + std::string("\x02", 1) + "abcdefg" + "ppp", false},  // padding 3
        {be32(12) + "\x0b" + std::string(11, 'p'), false},                              // padding = length - 1
        {be32(12) + "\x0c" + std::string(11, 'p'), false},                              // padding = length
        {be32(12) + "\x0a" + std::string("\x02", 1) + std::string(10, 'p'), true},     // just the type byte
    };
    for (const row& r : rows) {
        record() = ssh_record{};
        s.release();
        fake_sockets_reset();
        open();
        feed("SSH-2.0-Foo\r\n" + r.packet);
        if (r.accepted)
            EXPECT_TRUE(record().errors.empty()) << first_error();
        else
            EXPECT_EQ(first_error(), "Invalid padding length on received packet");
    }
}

TEST_F(ReaderTest, DirectWayChecksTheMac)
{
    use_keys(&cipher_aes128_ctr, &mac_hmac_sha1);
    // The intact packet goes first to show that both sides agree on the keys; the later error can
    // then only come from the flipped bit.
    feed(sealed(plain_packet(debug_payload("sealed"), 16)));
    EXPECT_TRUE(logged("Remote debug message: sealed"));
    std::string bad = sealed(plain_packet(debug_payload("tampered"), 16));
    bad.back() ^= 1;
    feed(bad);
    EXPECT_EQ(first_error(), "Incorrect MAC received on packet");
}

TEST_F(ReaderTest, CbcWayFindsTheEndByTheMacAndGivesUpOnGarbage)
{
    use_keys(&cipher_aes128_cbc, &mac_hmac_sha1);
    // Both are sealed in the order they are fed, because the CBC chain and the sequence number
    // under the MAC run on from packet to packet.
    std::string one = sealed(plain_packet(debug_payload("first"), 16));
    std::string two = sealed(plain_packet(debug_payload(std::string(300, 'y')), 16));
    // 100 bytes are six blocks of 16 and 4 bytes more, so the second packet first stops in the
    // middle of a block; the rest then comes singly.
    feed(one + two.substr(0, 100));
    EXPECT_TRUE(logged("Remote debug message: first"));
    for (char c : two.substr(100))
        feed(std::string(1, c));
    EXPECT_TRUE(logged("Remote debug message: " + std::string(300, 'y')));
    EXPECT_TRUE(record().errors.empty()) << first_error();

    // A stream whose MAC never matches is given up after 0x9000 bytes.
    std::string garbage(0x9000 + 20 - 16, '\x33');
    feed(garbage);
    EXPECT_TRUE(record().errors.empty()) << "still one block short";
    feed(std::string(16, '\x33'));
    EXPECT_EQ(first_error(), "No valid incoming packet found");
}

// A compressed payload as our compressor would send it.
std::string deflated(void* compressor, const std::string& payload)
{
    unsigned char* out = nullptr;
    size_t length = 0;
    zlib_compress_packet(compressor, reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), &out,
                         &length);
    std::string bytes(reinterpret_cast<char*>(out), length);
    // The compressor allocates the buffer and the caller frees it, which is done only after the
    // bytes are copied.
    checked_free(out);
    return bytes;
}

TEST_F(ReaderTest, CompressedPayloadsAreBoundedAndCorruptOnesFatal)
{
    struct row {
        std::string payload;
        bool corrupt;
        const char* error;
    };
    // The second payload is a mebibyte of zeros: compressed, it is small enough for the packet
    // length limit, but it unpacks past the payload limit set below. It must fail with the same
    // error as a corrupt stream.
    const row rows[] = {
        {debug_payload("compressed"), false, nullptr},
        {std::string("\x02", 1) + ssh_string(std::string(1 << 20, '\0')), false,
         "Zlib decompression encountered invalid data"},
        {debug_payload("corrupt"), true, "Zlib decompression encountered invalid data"},
    };
    for (const row& r : rows) {
        record() = ssh_record{};
        s.release();
        fake_sockets_reset();
        open();
        feed("SSH-2.0-Foo\r\n");
        // Switches on decompression by hand instead of through a key exchange. Both the method and
        // its context are needed, and the limit belongs to the context, so it is set anew for each
        // connection.
        conn()->sccomp = &compressor_zlib;
        conn()->sc_comp_ctx = compressor_zlib.decompress_create();
        zlib_decompressor_set_limit(conn()->sc_comp_ctx, SSH2_MAX_INFLATED_PAYLOAD);
        void* compressor = zlib_compressor_new();
        std::string body = deflated(compressor, r.payload);
        zlib_compressor_free(compressor);
        if (r.corrupt)
            body = std::string(body.size(), '\xff');
        feed(plain_packet(body));
        if (!r.error) {
            EXPECT_TRUE(logged("Remote debug message: compressed")) << first_error();
            EXPECT_TRUE(record().errors.empty());
        } else {
            EXPECT_EQ(first_error(), r.error);
        }
    }
}

// ---- The packet log ------------------------------------------------------------------


TEST_F(ReaderTest, PacketLogBlanksPasswordsAndChannelData)
{
    session_log* log = memory_packet_log(s.config);
    ssh_backend_ops.attach_log_context(s.instance, log);
    // Set on the open connection's own configuration, as SetUp has already opened it.
    conn()->config.SSHLogOmitData = 1;
    conn()->config.SSHLogOmitPasswords = 1;
    conn()->queueing = 0;

    // Type 0x5e is 94, channel data for channel 7. Its text has 15 characters, the number the log
    // must give in place of the text.
    feed(plain_packet("\x5e" + be32(7) + ssh_string("terminal output")));
    packet_record* p = ssh2_packet_start(50);
    p->data.put_string(std::string_view("user"));
    // What is put in between this call and packet_end_marking is blanked in the log. The user name
    // goes in before it and is therefore not covered.
    packet_mark_password(conn(), p);
    p->data.put_string(std::string_view("hunter2"));
    packet_end_marking(conn(), p);
    ssh2_send_now(conn(), p);

    // Detached before the log is freed, or the connection would be left with a pointer to it.
    ssh_backend_ops.attach_log_context(s.instance, nullptr);
    session_log_free(log);
    session_log_set_file_ops(nullptr);
    // Each secret is checked in two ways: it is absent, and the packet's heading and its filler
    // are present. Absence alone would also pass if nothing had been logged.
    EXPECT_NE(log_file_text.find("Incoming packet #0x0, type 94 / 0x5e (SSH2_MSG_CHANNEL_DATA)"), std::string::npos)
        << log_file_text;
    EXPECT_NE(log_file_text.find("(15 bytes omitted)"), std::string::npos) << log_file_text;
    EXPECT_EQ(log_file_text.find("terminal output"), std::string::npos);
    EXPECT_NE(log_file_text.find("type 50 / 0x32 (SSH2_MSG_USERAUTH_REQUEST)"), std::string::npos);
    EXPECT_EQ(log_file_text.find("hunter2"), std::string::npos);
    EXPECT_NE(log_file_text.find("XX XX XX XX"), std::string::npos) << log_file_text;
}

}  // namespace
