// The peer's own primitives against fixed vectors and against the client's
// independent ones, and one whole session over a socket pair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "crypto/crc32.h"
#include "crypto/ssh_algorithms.h"
#include "peer.h"

namespace {

// Reads two digits at a time into one byte, so "0123" gives 0x01, 0x23. An empty string gives no
// bytes, an unpaired last digit is dropped, and std::stoul throws when a pair does not start as a
// number.
bytes hex(const char* text)
{
    bytes out;
    for (size_t i = 0; text[i] && text[i + 1]; i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(std::string(text + i, 2), nullptr, 16)));
    return out;
}

TEST(Ssh1PeerCrc, MatchesTheFixedValuesAndTheClientsCrc)
{
    const char digits[] = "123456789";
    // This value belongs to the CRC-32 that starts at zero and is not inverted at the end.
    // Thirteen zero bytes giving 0 below shows the same thing, since the common inverted form
    // would not leave them at 0.
    EXPECT_EQ(peer_crc32(reinterpret_cast<const uint8_t*>(digits), 9), 0x2DFD2D88u);
    bytes zeros(13);
    EXPECT_EQ(peer_crc32(zeros.data(), zeros.size()), 0u);
    bytes data(1000);
    peer_random(data.data(), data.size());
    EXPECT_EQ(peer_crc32(data.data(), data.size()), crc32_of_bytes(data.data(), data.size()));
}

struct cipher_vector {
    int number;
    const char* key;  // the start of the session key; the rest is zero
    const char* plain;
    const char* cipher;
};

// DES: the FIPS example. Triple DES with three equal keys is single DES on
// one block. Blowfish: the all-zero vector with each 4-byte group reversed.
const cipher_vector vectors[] = {
    {CIPHER_DES, "133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {CIPHER_3DES, "133457799BBCDFF1133457799BBCDFF1133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {CIPHER_BLOWFISH, "", "0000000000000000", "4597F94E78DD9861"},
};

TEST(Ssh1PeerCiphers, FirstBlockMatchesTheFixedVectors)
{
    ASSERT_TRUE(peer_crypto_init());
    for (const cipher_vector& v : vectors) {
        SCOPED_TRACE(cipher_name(v.number));
        // Zero-filled because a vector gives only the leading bytes: 16 digits fill 8 bytes for
        // DES and 48 digits fill 24 for triple DES.
        uint8_t key[32] = {};
        bytes k = hex(v.key);
        std::memcpy(key, k.data(), k.size());
        auto cipher = make_session_cipher(v.number, key);
        bytes block = hex(v.plain);
        cipher->encrypt(block.data(), block.size());
        EXPECT_EQ(block, hex(v.cipher));
    }
}

// Each direction keeps its own chain across packets: what the peer sends
// the client's cipher reads, packet after packet, and the other way round.
TEST(Ssh1PeerCiphers, AgreeWithTheClientsCiphersAcrossPackets)
{
    const std::pair<int, const ssh1_cipher_ops*> pairs[] = {
        {CIPHER_DES, &ssh1_cipher_des}, {CIPHER_3DES, &ssh1_cipher_3des}, {CIPHER_BLOWFISH, &ssh1_cipher_blowfish}};
    for (auto [number, ops] : pairs) {
        SCOPED_TRACE(cipher_name(number));
        uint8_t key[32];
        peer_random(key, sizeof key);
        auto peer = make_session_cipher(number, key);
        void* client = ops->create();
        ops->set_session_key(client, key);
        // One-block vectors cannot show chaining. These lengths are all multiples of the 8-byte
        // block, and 24 and 64 bytes span 3 and 8 blocks, so both the chain inside a packet and
        // the one carried to the next packet are tested.
        for (size_t length : {8, 24, 64, 16}) {
            bytes plain(length), data;
            peer_random(plain.data(), plain.size());
            data = plain;
            peer->encrypt(data.data(), data.size());
            ops->decrypt(client, data.data(), data.size());
            EXPECT_EQ(data, plain);
            // data holds the plaintext again at this point, so the same bytes go back the other
            // way, now encrypted by the client and read by the peer.
            ops->encrypt(client, data.data(), data.size());
            peer->decrypt(data.data(), data.size());
            EXPECT_EQ(data, plain);
        }
        // The client's cipher state is a raw pointer that the test owns. The checks above are
        // EXPECTs, which do not return, so this line is reached even after a mismatch.
        ops->destroy(client);
    }
}

TEST(Ssh1PeerHostile, CrcAttackPatternIsWhatTheClientsDetectorCatches)
{
    crc_attack_detector* detector = crc_attack_detector_new();
    bytes pattern = crc_attack_pattern(40);
    EXPECT_EQ(crc_attack_scan(detector, pattern.data(), pattern.size()), CRC_ATTACK_DETECTED);
    // The control case: random bytes of the same size must pass, so the detection above comes from
    // the pattern and not from the length.
    bytes plain(pattern.size());
    peer_random(plain.data(), plain.size());
    EXPECT_EQ(crc_attack_scan(detector, plain.data(), plain.size()), CRC_ATTACK_NONE);
    crc_attack_detector_free(detector);
}

TEST(Ssh1PeerFraming, PadsToEightAndReadsBackThroughCipherAndDeflate)
{
    packet_framing plain;
    // The length field counts type, data and CRC, here 1 + 0 + 4 = 5. Padding is 8 - length % 8,
    // and the 4-byte length field comes on top: 4 + 3 + 5 = 12.
    EXPECT_EQ(plain.frame(14, {}).size(), 12u);  // length 5: 3 padding bytes
    EXPECT_EQ(plain.frame(14, bytes(3)).size(), 20u);  // length 8: 8 padding bytes

    uint8_t key[32];
    peer_random(key, sizeof key);
    // Sender and reader need separate ciphers and zlib streams built from the same values, because
    // each object carries state from packet to packet. The framings get plain pointers to them, so
    // these are declared first and outlive them.
    auto send_cipher = make_session_cipher(CIPHER_3DES, key), read_cipher = make_session_cipher(CIPHER_3DES, key);
    packet_zlib send_zlib(6), read_zlib(6);
    packet_framing sender, reader;
    sender.cipher = send_cipher.get();
    reader.cipher = read_cipher.get();
    sender.zlib = &send_zlib;
    reader.zlib = &read_zlib;
    bytes stream;
    for (int i = 0; i < 3; i++) {
        bytes f = sender.frame(17, out_fields().str(std::string(100 * i, 'x')).b);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    // Forces the reader to hold incomplete packets between calls. The payload strings are 0, 100
    // and 200 characters long, and the packets must come back in the order sent for the chain and
    // the deflate stream to match.
    for (uint8_t byte : stream)  // one byte at a time
        reader.feed(&byte, 1);
    for (int i = 0; i < 3; i++) {
        packet p;
        ASSERT_TRUE(reader.next(&p)) << reader.error();
        EXPECT_EQ(p.type, 17);
        in_fields in(p.payload);
        EXPECT_EQ(in.str(), std::string(100 * i, 'x'));
    }
}

TEST(Ssh1PeerFraming, RefusesBadLengthsAndCrc)
{
    // The smallest valid length is 5, a type and a CRC; 262145 is one more than 256 KiB. For
    // 262145 only 16 bytes follow, so the refusal has to come from the length field alone, without
    // waiting for the rest.
    for (uint32_t length : {0u, 4u, 262145u}) {
        packet_framing reader;
        bytes wire = out_fields().u32(length).raw(bytes(16)).b;
        reader.feed(wire.data(), wire.size());
        packet p;
        EXPECT_FALSE(reader.next(&p));
        // next() also returns false when it merely needs more bytes; the error text is what tells
        // a refusal from that.
        EXPECT_FALSE(reader.error().empty()) << length;
    }
    packet_framing writer, reader;
    bytes bad = hostile_bytes("badcrc", writer);
    reader.feed(bad.data(), bad.size());
    packet p;
    EXPECT_FALSE(reader.next(&p));
    EXPECT_EQ(reader.error(), "bad CRC on a received packet");
}

// The client side of a session, from the peer's own primitives: enough to
// see the peer's login and session steps work together.
class mini_client {
public:
    explicit mini_client(int fd) : fd_(fd) {}
    // Frames with whatever cipher and zlib are set at that moment. The ASSERT returns from this
    // function only, not from the test that called it.
    void send(int type, const out_fields& f = {})
    {
        bytes wire = framing.frame(type, f.b);
        ASSERT_EQ(write(fd_, wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
    }
    // Blocks until one whole packet is there. A read may bring several packets; the surplus stays
    // in framing for the next call. Type -1 stands for end of stream or a read error, and no real
    // packet has it.
    packet recv()
    {
        packet p;
        while (!framing.next(&p)) {
            uint8_t chunk[4096];
            ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0)
                return {-1, {}};
            framing.feed(chunk, static_cast<size_t>(n));
        }
        return p;
    }
    // Reads byte by byte so that nothing after the newline is taken from the socket; those bytes
    // belong to the first packet. The newline is dropped, and an early end of stream returns what
    // came so far.
    std::string line()
    {
        std::string text;
        char c;
        while (read(fd_, &c, 1) == 1 && c != '\n')
            text.push_back(c);
        return text;
    }
    // Public so that a test can switch on the cipher and compression partway through. One object
    // serves both directions, so setting either changes sending and receiving together.
    packet_framing framing;

private:
    int fd_;
};

// A file that cannot be opened gives an empty string, which then fails the log checks.
std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Both inputs end in "exit 3", which is why the test can expect status 3 for either shell.
struct session_case {
    const char* shell;
    const char* input;
    const char* output;  // expected somewhere in the session's output
};

class Ssh1PeerSession : public testing::TestWithParam<session_case> {};

// A real shell under the pty sees the size the client asked for.
INSTANTIATE_TEST_SUITE_P(Shells, Ssh1PeerSession,
                         testing::Values(session_case{"echo", "exit 3\r", "exit 3\r\n"},
                                         session_case{"sh", "stty size; exit 3\r", "30 100"}));

TEST_P(Ssh1PeerSession, PasswordLoginPtyShellAndExitStatus)
{
    ASSERT_TRUE(peer_crypto_init());
    char log_path[] = "/tmp/ssh1-peer-test-XXXXXX";
    int log_fd = mkstemp(log_path);
    ASSERT_GE(log_fd, 0);
    close(log_fd);
    peer_options o;
    o.log_file = log_path;
    o.password = "secret";
    o.shell = GetParam().shell;
    // The sizes matter: the block made with the 768-bit key is 96 bytes and has to fit, with its
    // padding, into the 128 bytes of the 1024-bit key.
    rsa_numbers host = rsa_generate(1024), server = rsa_generate(768);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    pid_t child = fork();
    if (child == 0) {
        // Each process closes the end it does not use. If the child kept this one, it would never
        // see the client hang up, and if the parent kept pair[0], the last recv() would never see
        // the end of stream.
        close(pair[1]);
        peer_connection(pair[0], o, 1, host, server).run();
        // _exit skips the exit handlers and the stdio buffers copied from the test process, so the
        // child prints no test output of its own.
        _exit(0);
    }
    close(pair[0]);
    mini_client c(pair[1]);
    EXPECT_EQ(c.line(), "SSH-1.5-TvPeer_1.0");
    const char ours[] = "SSH-1.5-mini\n";
    ASSERT_EQ(write(pair[1], ours, sizeof ours - 1), static_cast<ssize_t>(sizeof ours - 1));

    packet keys = c.recv();
    ASSERT_EQ(keys.type, 2);
    in_fields in(keys.payload);
    bytes cookie = in.raw(8);
    rsa_numbers s, h;
    // The skipped words are the bit counts of the two keys and the protocol flags; the numbers
    // themselves are enough here. The server key comes before the host key.
    in.u32();
    s.e = in.mp();
    s.n = in.mp();
    in.u32();
    h.e = in.mp();
    h.n = in.mp();
    in.u32();
    EXPECT_EQ(in.u32() & (1u << CIPHER_BLOWFISH), 1u << CIPHER_BLOWFISH);
    ASSERT_FALSE(in.bad);
    // The session id is the MD5 of host modulus, server modulus and cookie, in that order. The
    // peer works it out from its own copies, so another order would give it a different session
    // key.
    bytes id = bn_bytes(h.n.get()), sn = bn_bytes(s.n.get());
    id.insert(id.end(), sn.begin(), sn.end());
    id.insert(id.end(), cookie.begin(), cookie.end());
    bytes session_id = peer_md5(id);
    bytes key(32);
    peer_random(key.data(), key.size());
    bytes mixed = key;
    // Only the first 16 of the 32 key bytes are mixed with the id. The cipher below takes the
    // unmixed key.
    for (int i = 0; i < 16; i++)
        mixed[i] ^= session_id[i];
    bytes inner = rsa_public_op(s, pkcs1_type2_pad(s, mixed));  // the shorter key first
    bytes outer = rsa_public_op(h, pkcs1_type2_pad(h, inner));
    // The number's bit count is the whole block's, as the client states it.
    uint32_t bits = static_cast<uint32_t>(outer.size() * 8);
    // The bit count goes out as two bytes: 128 bytes are 1024 bits, sent as 4 and 0. This packet
    // is still in clear, so the cipher is set only after it.
    c.send(3, out_fields().u8(CIPHER_BLOWFISH).raw(cookie).u8(bits >> 8).u8(bits).raw(outer).u32(1));
    auto cipher = make_session_cipher(CIPHER_BLOWFISH, key.data());
    c.framing.cipher = cipher.get();
    EXPECT_EQ(c.recv().type, 14);

    c.send(4, out_fields().str(std::string("tester")));
    // 15 after the user name means that a login step is still needed, not that the name was
    // refused.
    EXPECT_EQ(c.recv().type, 15);
    c.send(9, out_fields().str(std::string("wrong")));
    EXPECT_EQ(c.recv().type, 15);
    // An ignore message gets no answer, so the next packet received belongs to the password after
    // it.
    c.send(32, out_fields().str(std::string("abc")));
    c.send(9, out_fields().str(std::string("secret")));
    EXPECT_EQ(c.recv().type, 14);

    out_fields pty;
    // After the terminal name, rows, columns and pixel sizes come the modes: 1 with a one-byte
    // value, 192 and 193 with four-byte values, and 0 as the end mark.
    pty.str(std::string("xterm")).u32(30).u32(100).u32(0).u32(0).u8(1).u8(3).u8(192).u32(9600).u8(193).u32(9600).u8(0);
    c.send(10, pty);
    EXPECT_EQ(c.recv().type, 14);
    c.send(37, out_fields().u32(6));
    EXPECT_EQ(c.recv().type, 14);
    packet_zlib zlib(6);
    // Set only after the reply, because the request and its reply still travel uncompressed.
    c.framing.zlib = &zlib;
    c.send(12);
    c.send(16, out_fields().str(std::string(GetParam().input)));
    std::string output;
    packet status;
    // Output can be split over several packets, so it is joined before the search. Any other type
    // ends the loop, including -1, which the ASSERT on 20 then reports.
    for (status = c.recv(); status.type == 17 || status.type == 18; status = c.recv()) {
        in_fields data(status.payload);
        output += data.str();
    }
    EXPECT_NE(output.find(GetParam().output), std::string::npos) << output;
    ASSERT_EQ(status.type, 20);
    EXPECT_EQ(in_fields(status.payload).u32(), 3u);
    c.send(33);
    EXPECT_EQ(c.recv().type, -1);
    close(pair[1]);
    // Waiting first means the child has ended and its log is complete before it is read.
    waitpid(child, nullptr, 0);

    std::string log = read_file(log_path);
    unlink(log_path);
    // The lengths are those of the strings sent above: "wrong" 5, "abc" 3, "secret" 6. Each text
    // only has to occur somewhere; the order is not checked.
    for (const char* expected :
         {"session-key: cipher=blowfish bits=1024", "user: tester", "auth-password: len=5 refused",
          "recv IGNORE len=3", "auth-password: len=6 accepted",
          "pty: term=xterm rows=30 cols=100 xpixel=0 ypixel=0 accepted", "pty-modes: 1=3 192=9600 193=9600",
          "compression-request: level=6 accepted", "exit-status: 3 sent", "exit-confirmation"})
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
}

}  // namespace
