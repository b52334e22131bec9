// The SSH-2 packet writer, the dispatch of received messages and the
// back-end operations, over a scripted socket.
#include "crypto/bignum.h"
#include "crypto/mpnum_wire.h"
#include "ssh/dispatch.h"
#include "ssh/packet.h"
#include "tests/unit/ssh/ssh_fixture.h"
#include "tests/unit/ssh/wire_builders.h"

namespace {

// Tests the packet writer, the message dispatch and the back-end operations against a scripted
// socket, with the test playing the server. SetUp brings the connection to the point where packets
// leave at once; after that feed() delivers server bytes and sent() returns what the client has
// written since the last call. Tests also set fields of conn() directly, such as queueing,
// remote_bugs and state, to reach a situation without the whole exchange. Because sent() empties
// its buffer, it is called once before a measurement to drop earlier bytes.
class PacketTest : public ScriptedSshTest {
protected:
    void SetUp() override
    {
        ScriptedSshTest::SetUp();
        open();
        feed("SSH-2.0-Foo\r\n");
        conn()->queueing = 0;  // as if our KEXINIT had been answered
        // Drops what opening the connection wrote, so the first sent() of a test returns that
        // test's packets alone.
        sent();
    }
    // Sets up the client-to-server direction only; packets fed from the server stay plain. Without
    // a MAC argument the outgoing MAC is left as it was. The same 32 bytes serve as cipher key, IV
    // and MAC key, since the tests look at lengths and counts and not at secrecy.
    void use_cipher(const ssh2_cipher_ops* cipher, const mac_ops* mac = nullptr)
    {
        static const unsigned char key[32] = {1, 2, 3};
        conn()->cscipher = cipher;
        conn()->cs_cipher_ctx = cipher->create();
        cipher->set_key(conn()->cs_cipher_ctx, key);
        cipher->set_iv(conn()->cs_cipher_ctx, key);
        if (mac) {
            conn()->csmac = mac;
            conn()->cs_mac_ctx = mac->create();
            mac->set_key(conn()->cs_mac_ctx, key);
        }
    }
    // The padding the writer chose for a packet with this many payload
    // bytes after the type byte.
    size_t padding_for(size_t payload)
    {
        packet_record* p = ssh2_packet_start(SSH2_MSG_IGNORE);
        for (size_t i = 0; i < payload; i++)
            p->data.put_u8(0);
        // Taken before finishing, when the record holds the 5 header bytes, the type byte and the
        // payload. What encrypted_len has beyond that is the padding. The packet is freed without
        // being sent.
        size_t length = p->data.size();
        ssh2_finalise_packet(conn(), p);
        size_t padding = p->encrypted_len - length;
        packet_record_free(p);
        return padding;
    }
};

TEST_F(PacketTest, PaddingFillsWholeBlocks)
{
    // Filling 6 up to 8 would leave 2 bytes, below the minimum of 4 that SSH-2 demands, so another
    // block is added: 16 - 6 = 10.
    EXPECT_EQ(padding_for(0), 10u);  // length 6, no cipher: blocks of 8
    use_cipher(&cipher_aes128_ctr);
    EXPECT_EQ(padding_for(5), 5u);   // length 11
    EXPECT_EQ(padding_for(6), 4u);   // length 12
    // 16 - 13 = 3 is too little, so the packet grows to 32 and the padding to 19; 12 above is the
    // longest that still fits one AES block.
    EXPECT_EQ(padding_for(7), 19u);  // length 13
}

TEST_F(PacketTest, CbcBurstsBeginWithAnIgnoreMessage)
{
    use_cipher(&cipher_aes128_cbc, &mac_hmac_sha1);
    uint32_t before = conn()->v2_outgoing_sequence;
    ssh2_send_now(conn(), ssh2_packet_start(SSH2_MSG_SERVICE_REQUEST));
    // The sequence number counts packets, so 2 means that an ignore message went out ahead of the
    // request.
    EXPECT_EQ(conn()->v2_outgoing_sequence - before, 2u);
    // Each of the two packets is one 16-byte block followed by the 20 bytes of HMAC-SHA1.
    EXPECT_EQ(sent().size(), 2u * (16 + 20));

    // A server marked as unable to take ignore messages gets the request alone, even under CBC.
    conn()->remote_bugs |= BUG_SSH2_IGNORE;
    before = conn()->v2_outgoing_sequence;
    ssh2_send_now(conn(), ssh2_packet_start(SSH2_MSG_SERVICE_REQUEST));
    EXPECT_EQ(conn()->v2_outgoing_sequence - before, 1u);
}

TEST_F(PacketTest, PaddedSendHidesThePasswordLength)
{
    uint32_t before = conn()->v2_outgoing_sequence;
    ssh2_send_padded(conn(), ssh2_packet_start(50));
    EXPECT_EQ(conn()->v2_outgoing_sequence - before, 1u) << "no cipher, no padding message";

    use_cipher(&cipher_aes128_ctr, &mac_hmac_sha1);
    // Drops the packet sent without a cipher, so the size below covers only the padded pair.
    sent();
    before = conn()->v2_outgoing_sequence;
    packet_record* p = ssh2_packet_start(50);
    p->data.put_string(std::string_view("secret"));
    ssh2_send_padded(conn(), p);
    EXPECT_EQ(conn()->v2_outgoing_sequence - before, 2u);
    // The password packet and the ignore message after it come to at least 256 bytes together,
    // plus a 20-byte MAC for each, so a short password does not show in the total.
    EXPECT_GE(sent().size(), 256u + 2 * 20);
}

TEST_F(PacketTest, QueuedPacketsGoOutInOrderAfterTheExchange)
{
    // Queueing stands for a key exchange in progress: ssh2_send_packet() then holds packets back,
    // and none may reach the socket.
    conn()->queueing = 1;
    ssh2_send_packet(conn(), ssh2_packet_start(SSH2_MSG_SERVICE_REQUEST));
    ssh2_send_packet(conn(), ssh2_packet_start(SSH2_MSG_IGNORE));
    EXPECT_EQ(sent(), "");
    // Cleared before the queue is sent, as at the end of an exchange.
    conn()->queueing = 0;
    ssh2_send_queued(conn());
    std::string bytes = sent();
    ASSERT_EQ(bytes.size(), 32u);
    // Four length bytes and one byte for the padding length come before the type, hence index 5.
    // The first packet takes 16 bytes, so the second type is at 16 + 5.
    EXPECT_EQ(bytes[5], SSH2_MSG_SERVICE_REQUEST);
    EXPECT_EQ(bytes[16 + 5], SSH2_MSG_IGNORE);
}

TEST_F(PacketTest, RsaSignaturePaddedForServersWithTheBug)
{
    std::string modulus = std::string(1, '\0') + std::string(128, '\x9c');  // 1024 bits with its sign byte
    std::string key = ssh_string("ssh-rsa") + ssh_string("\x01\x00\x01") + ssh_string(modulus);
    // One byte shorter than the 128-byte modulus, as happens when a signature value begins with a
    // zero byte that was dropped.
    std::string signature = ssh_string("ssh-rsa") + ssh_string(std::string(127, '\x42'));
    auto bytes = [](const std::string& s) {
        return wire_bytes{reinterpret_cast<const unsigned char*>(s.data()), s.size()};
    };
    for (bool bug : {true, false}) {
        conn()->remote_bugs = bug ? uint32_t{BUG_SSH2_RSA_PADDING} : 0u;
        packet_record* p = ssh2_packet_start(50);
        packet_add_rsa_signature(conn(), p, bytes(key), bytes(signature));
        // Passes over the 5 header bytes and the type byte. The signature is a string that itself
        // holds two strings, the algorithm name and the value.
        wire_reader r(p->data.bytes().subspan(6));
        wire_reader inner(r.get_string(1024));
        EXPECT_TRUE(wire_bytes_equal(inner.get_string(64), "ssh-rsa"));
        wire_bytes value = inner.get_string(1024);
        // With the bug flag the value is filled up to the modulus length by a leading zero, 127 +
        // 1 = 128; without it the bytes go out unchanged.
        ASSERT_EQ(value.size(), bug ? 128u : 127u);
        EXPECT_EQ(value[0], bug ? 0u : 0x42u);
        packet_record_free(p);
    }
}

TEST(MpintEncoding, ShortestFormWithASignByte)
{
    struct row {
        std::string value;
        std::string wire;
    };
    // Zero has no bytes at all. 0x80 has its top bit set and needs a zero in front to stay
    // positive, so it takes 2 bytes; 0x7f needs none; the leading zeros of 00 00 01 are dropped.
    // Strings holding a zero byte give their length, as a plain literal would end there.
    const row rows[] = {{"", be32(0)}, {"\x80", be32(2) + std::string("\x00\x80", 2)}, {"\x7f", be32(1) + "\x7f"},
                        {std::string("\x00\x00\x01", 3), be32(1) + "\x01"}};
    for (const row& r : rows) {
        mpnum n = mpnum_from_be_bytes(reinterpret_cast<const unsigned char*>(r.value.data()), r.value.size());
        wire_writer w;
        wire_put_mpnum(w, n);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.data()), w.size()), r.wire);
        wire_reader back(w.bytes());
        mpnum again = wire_get_mpnum(back, 64);
        EXPECT_EQ(mpnum_compare(n, again), 0);
        mpnum_destroy(n);
        mpnum_destroy(again);
    }
    // A single 0x80 without a sign byte reads as a negative number, which the reader refuses with
    // null.
    std::string negative = be32(1) + "\x80";
    wire_reader r(reinterpret_cast<const unsigned char*>(negative.data()), negative.size());
    EXPECT_EQ(wire_get_mpnum(r, 64), nullptr);
}

// ---- Received messages -------------------------------------------------------------

// The packet log names a number by the key exchange and the authentication
// method under way, where each gives it a meaning of its own.
TEST(PacketLogNames, NumbersAreNamedByTheMethodUnderWay)
{
    struct row {
        int32_t kex, auth, type;
        const char* name;
    };
    // Number 31 has three names, one per key-exchange method, and 60 changes with the
    // authentication method; with no method under way both are unknown. Channel messages such as
    // 94 keep their name whatever the methods are.
    const row rows[] = {
        {PACKET_LOG_KEX_NONE, PACKET_LOG_AUTH_NONE, 1, "SSH2_MSG_DISCONNECT"},
        {PACKET_LOG_KEX_NONE, PACKET_LOG_AUTH_NONE, 21, "SSH2_MSG_NEWKEYS"},
        {PACKET_LOG_KEX_DH_GROUP, PACKET_LOG_AUTH_NONE, 31, "SSH2_MSG_KEXDH_REPLY"},
        {PACKET_LOG_KEX_DH_GEX, PACKET_LOG_AUTH_NONE, 30, "SSH2_MSG_KEX_DH_GEX_REQUEST_OLD"},
        {PACKET_LOG_KEX_DH_GEX, PACKET_LOG_AUTH_NONE, 31, "SSH2_MSG_KEX_DH_GEX_GROUP"},
        {PACKET_LOG_KEX_RSA, PACKET_LOG_AUTH_NONE, 31, "SSH2_MSG_KEXRSA_SECRET"},
        {PACKET_LOG_KEX_NONE, PACKET_LOG_AUTH_NONE, 31, "unknown"},
        {PACKET_LOG_KEX_NONE, PACKET_LOG_AUTH_NONE, 52, "SSH2_MSG_USERAUTH_SUCCESS"},
        {PACKET_LOG_KEX_NONE, PACKET_LOG_AUTH_PUBLICKEY, 60, "SSH2_MSG_USERAUTH_PK_OK"},
        {PACKET_LOG_KEX_NONE, PACKET_LOG_AUTH_PASSWORD, 60, "SSH2_MSG_USERAUTH_PASSWD_CHANGEREQ"},
        {PACKET_LOG_KEX_NONE, PACKET_LOG_AUTH_KEYBOARD, 61, "SSH2_MSG_USERAUTH_INFO_RESPONSE"},
        {PACKET_LOG_KEX_NONE, PACKET_LOG_AUTH_GSSAPI, 64, "SSH2_MSG_USERAUTH_GSSAPI_ERROR"},
        {PACKET_LOG_KEX_NONE, PACKET_LOG_AUTH_NONE, 60, "unknown"},
        {PACKET_LOG_KEX_RSA, PACKET_LOG_AUTH_GSSAPI, 94, "SSH2_MSG_CHANNEL_DATA"},
        {PACKET_LOG_KEX_NONE, PACKET_LOG_AUTH_NONE, 82, "SSH2_MSG_REQUEST_FAILURE"},
        {PACKET_LOG_KEX_NONE, PACKET_LOG_AUTH_NONE, 101, "unknown"},
    };
    for (const row& r : rows)
        EXPECT_STREQ(ssh2_message_name(r.kex, r.auth, r.type), r.name) << r.kex << " " << r.auth << " " << r.type;
}

TEST_F(PacketTest, UnknownMessagesAreAnsweredUnimplemented)
{
    feed(plain_packet(debug_payload("one")) + plain_packet(std::string("\x07", 1) + "junk"));
    std::string reply = sent();
    ASSERT_GE(reply.size(), 16u);
    EXPECT_EQ(reply[5], SSH2_MSG_UNIMPLEMENTED);
    // Received packets are numbered from 0 and the version line is not counted: the debug message
    // is 0, the unknown one 1, and the reply must carry that number.
    EXPECT_EQ(reply.substr(6, 4), be32(1)) << "the second packet received";
}

TEST_F(PacketTest, DisconnectNamesItsReason)
{
    struct row {
        uint32_t reason;
        const char* log;
        const char* box;
    };
    // 0 and 16 lie just outside the reasons that have names. The log and the error box word an
    // unknown reason differently, so each row gives both texts.
    const row rows[] = {
        {2, "Received disconnect message (protocol error)", "Server sent disconnect message\ntype 2 (protocol error):\n\"bye\""},
        {0, "Received disconnect message (unknown type 0)", "Server sent disconnect message\ntype 0 (unknown):\n\"bye\""},
        {16, "Received disconnect message (unknown type 16)", "Server sent disconnect message\ntype 16 (unknown):\n\"bye\""},
    };
    for (const row& r : rows) {
        // A disconnect closes the session, so each row clears the record, releases the session,
        // resets the sockets and opens afresh; an old error box would break the count of one.
        record() = ssh_record{};
        s.release();
        fake_sockets_reset();
        open();
        feed("SSH-2.0-Foo\r\n" + plain_packet("\x01" + be32(r.reason) + ssh_string("bye") + ssh_string("en")));
        EXPECT_TRUE(logged(r.log));
        EXPECT_TRUE(logged("Disconnection message text: bye"));
        ASSERT_EQ(record().errors.size(), 1u);
        EXPECT_EQ(record().errors[0], r.box);
        EXPECT_TRUE(s.closed());
    }
}

std::vector<std::string> replies;

// Writes down which registration was served and with which message: the context is the text given
// at registration, and the packet's number is added to it.
void note_reply(ssh_connection*, packet_record* packet, void* context)
{
    replies.push_back(static_cast<const char*>(context) + std::to_string(packet->type));
}

TEST_F(PacketTest, ReplyHandlersAreServedInTheOrderQueued)
{
    replies.clear();
    // One registration covers both numbers, and whichever arrives first uses it up. The cast only
    // fits the text to the context parameter; note_reply() does not write to it.
    ssh_queue_reply_handler(conn(), 81, 82, note_reply, const_cast<char*>("first:"));
    ssh_queue_reply_handler(conn(), 81, 82, note_reply, const_cast<char*>("second:"));
    EXPECT_EQ(conn()->packet_dispatch[81], ssh_queueing_handler);
    // 0x52 is 82 and goes to the first handler, though 81 was named first. The second still waits,
    // so both numbers stay in the dispatch table; 0x51, which is 81, then serves it and clears
    // them.
    feed(plain_packet("\x52"));
    EXPECT_EQ(conn()->packet_dispatch[82], ssh_queueing_handler);
    feed(plain_packet("\x51"));
    EXPECT_EQ(replies, (std::vector<std::string>{"first:82", "second:81"}));
    EXPECT_EQ(conn()->packet_dispatch[81], nullptr);
    EXPECT_EQ(conn()->packet_dispatch[82], nullptr);
}

// ---- Back-end operations ---------------------------------------------------------------

TEST_F(PacketTest, SpecialMenuFollowsTheServerBugs)
{
    const special_menu_entry* menu = ssh_backend_ops.special_menu(s.instance);
    ASSERT_NE(menu, nullptr);
    EXPECT_STREQ(menu[0].label, "IGNORE message");
    EXPECT_STREQ(menu[1].label, "Repeat key exchange");
    EXPECT_EQ(menu[2].code, SPECIAL_MENU_END);
    // Each bug takes away one of the two entries, and an empty menu is reported as null, not as a
    // list holding just the end mark.
    conn()->remote_bugs = BUG_SSH2_IGNORE | BUG_SSH2_REKEY;
    EXPECT_EQ(ssh_backend_ops.special_menu(s.instance), nullptr);
}

TEST_F(PacketTest, ExitStatusResizeAndEndOfFileBeforeTheSession)
{
    EXPECT_EQ(ssh_backend_ops.exit_status(s.instance), -1);
    // At this stage the size is merely stored. In the intermediate state below, a resize also sets
    // size_needed, so that the new size is dealt with later.
    ssh_backend_ops.resize(s.instance, 100, 40);
    EXPECT_EQ(conn()->term_width, 100);
    EXPECT_EQ(conn()->size_needed, 0);
    conn()->state = CONN_STATE_INTERMEDIATE;
    ssh_backend_ops.resize(s.instance, 90, 30);
    EXPECT_EQ(conn()->size_needed, 1);
    conn()->state = CONN_STATE_BEFORE_SIZE;
    // The end of file comes too early to be sent, so it is remembered in eof_needed and the socket
    // stays quiet.
    s.special(SPECIAL_END_OF_FILE);
    EXPECT_EQ(conn()->eof_needed, 1);
    EXPECT_EQ(sent(), "");
    server().hang_up();
    EXPECT_EQ(record().errors, (std::vector<std::string>{"Server unexpectedly closed network connection"}));
    // A connection lost through an error gives the largest 32-bit value, which sets it apart from
    // the -1 that means no status yet.
    EXPECT_EQ(ssh_backend_ops.exit_status(s.instance), 0x7FFFFFFF);
}

TEST_F(ScriptedSshTest, LogHostNamesTheStoredHostAndPort)
{
    struct row {
        const char* log_host;
        const char* host;
        int32_t port;
    };
    // An empty port after the colon falls back to 22. real_host keeps the text as configured,
    // colon included, while saved_host and saved_port hold its parts.
    for (const row& r : {row{"name.example:2222", "name.example", 2222}, row{"name.example:", "name.example", 22}}) {
        SET_TEXT(s.config.LogHost, r.log_host);
        open();
        EXPECT_EQ(conn()->saved_host, r.host);
        EXPECT_EQ(conn()->saved_port, r.port);
        EXPECT_STREQ(s.real_host, r.log_host);
        s.release();
        fake_sockets_reset();
    }
}

}  // namespace
