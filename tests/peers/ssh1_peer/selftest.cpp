// The peer's own primitives against fixed vectors and against the client's
// independent ones, and one whole session over a socket pair.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "crypto/crc32.h"
#include "crypto/ssh_algorithms.h"
#include "peer.h"
#include "tests/agent/test_agent_core.h"

namespace {

// Turns the vectors' text into bytes, high digit first: "85E8" becomes 0x85, 0xE8. The loop stops
// at the end of the text or before a digit with no partner.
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
    EXPECT_EQ(peer_crc32(reinterpret_cast<const uint8_t*>(digits), 9), 0x2DFD2D88u);
    // With a zero start value and no final inversion, zero bytes leave the CRC at 0, whatever
    // their number.
    bytes zeros(13);
    EXPECT_EQ(peer_crc32(zeros.data(), zeros.size()), 0u);
    // Fresh random data on each run compares the two implementations beyond the fixed values; 1000
    // bytes go through each in one call.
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
        // The cipher gets a 32-byte session key, while a vector spells out 8 or 24 bytes of it at
        // most, so the tail must be zeroed for a repeatable result.
        uint8_t key[32] = {};
        bytes k = hex(v.key);
        std::copy(k.begin(), k.end(), key);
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
    // Pairs the number that selects the peer's cipher with the client's table of functions for the
    // same cipher.
    const std::pair<int, const ssh1_cipher_ops*> pairs[] = {
        {CIPHER_DES, &ssh1_cipher_des}, {CIPHER_3DES, &ssh1_cipher_3des}, {CIPHER_BLOWFISH, &ssh1_cipher_blowfish}};
    for (auto [number, ops] : pairs) {
        SCOPED_TRACE(cipher_name(number));
        uint8_t key[32];
        peer_random(key, sizeof key);
        auto peer = make_session_cipher(number, key);
        void* client = ops->create();
        ops->set_session_key(client, key);
        // The cipher objects stay the same for all four packets, 112 bytes each way. A side that
        // restarted its chain for each packet would pass at length 8 and fail at 24.
        for (size_t length : {8, 24, 64, 16}) {
            bytes plain(length), data;
            peer_random(plain.data(), plain.size());
            data = plain;
            // Encrypts in place, so plain is kept apart for comparing. After the first comparison
            // data is plaintext again and serves for the way back.
            peer->encrypt(data.data(), data.size());
            ops->decrypt(client, data.data(), data.size());
            EXPECT_EQ(data, plain);
            ops->encrypt(client, data.data(), data.size());
            peer->decrypt(data.data(), data.size());
            EXPECT_EQ(data, plain);
        }
        // Needed once for each create(); nothing else frees the client's state.
        ops->destroy(client);
    }
}

TEST(Ssh1PeerHostile, CrcAttackPatternIsWhatTheClientsDetectorCatches)
{
    crc_attack_detector* detector = crc_attack_detector_new();
    bytes pattern = crc_attack_pattern(40);
    EXPECT_EQ(crc_attack_scan(detector, pattern.data(), pattern.size()), CRC_ATTACK_DETECTED);
    // Same length as the pattern but random, so a repeated 8-byte block is practically impossible
    // and the detector must stay quiet.
    bytes plain(pattern.size());
    peer_random(plain.data(), plain.size());
    EXPECT_EQ(crc_attack_scan(detector, plain.data(), plain.size()), CRC_ATTACK_NONE);
    crc_attack_detector_free(detector);
}

TEST(Ssh1PeerFraming, PadsToEightAndReadsBackThroughCipherAndDeflate)
{
    packet_framing plain;
    EXPECT_EQ(plain.frame(14, {}).size(), 12u);  // length 5: 3 padding bytes
    // A length that is already a multiple of 8 gets a full 8 bytes of padding, never none: 4 + 8 +
    // 8 = 20.
    EXPECT_EQ(plain.frame(14, bytes(3)).size(), 20u);  // length 8: 8 padding bytes

    uint8_t key[32];
    peer_random(key, sizeof key);
    auto send_cipher = make_session_cipher(CIPHER_3DES, key), read_cipher = make_session_cipher(CIPHER_3DES, key);
    packet_zlib send_zlib(6), read_zlib(6);
    packet_framing sender, reader;
    // Only a pointer is handed over, so the cipher has to live as long as the framing uses it.
    // Sender and reader must not share one, since each use moves its chain on.
    sender.cipher = send_cipher.get();
    reader.cipher = read_cipher.get();
    sender.zlib = &send_zlib;
    reader.zlib = &read_zlib;
    bytes stream;
    for (int i = 0; i < 3; i++) {
        bytes f = sender.frame(17, out_fields().str(std::string(100 * i, 'x')).b);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    // No packet boundary lines up with a call to feed(), so the reader has to collect bytes
    // itself, and after the loop all three packets are waiting in it.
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
    // 0 and 4 leave no room for the type byte and the CRC, which need 5. The 16 bytes that follow
    // would complete those two packets, so they cannot fail just for want of data.
    for (uint32_t length : {0u, 4u, 262145u}) {
        packet_framing reader;
        bytes wire = out_fields().u32(length).raw(bytes(16)).b;
        reader.feed(wire.data(), wire.size());
        packet p;
        EXPECT_FALSE(reader.next(&p));
        EXPECT_FALSE(reader.error().empty()) << length;
    }
    packet_framing writer, reader;
    bytes bad = hostile_bytes("badcrc", writer);
    reader.feed(bad.data(), bad.size());
    packet p;
    EXPECT_FALSE(reader.next(&p));
    EXPECT_EQ(reader.error(), "bad CRC on a received packet");
}

// Copies one number out of the key. With n null, OpenSSL allocates a BIGNUM that the caller must
// free, and the returned bignum takes it over. A failed lookup leaves it null.
bignum key_factor(EVP_PKEY* pkey, const char* name)
{
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(pkey, name, &n);
    return bignum(n);
}

// An unencrypted SSH-1 key file of a fresh key, and the key's numbers.
rsa_numbers write_ssh1_key_file(const std::string& path)
{
    EVP_PKEY* pkey = EVP_RSA_gen(1024);
    rsa_numbers key;
    key.n = key_factor(pkey, OSSL_PKEY_PARAM_RSA_N);
    key.e = key_factor(pkey, OSSL_PKEY_PARAM_RSA_E);
    key.d = key_factor(pkey, OSSL_PKEY_PARAM_RSA_D);
    bignum p = key_factor(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1), q = key_factor(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2);
    // The numbers taken above are copies, so they outlive the key object.
    EVP_PKEY_free(pkey);
    bignum iqmp(BN_new());
    BN_CTX* ctx = BN_CTX_new();
    // Computes the inverse of q modulo p. The file stores it before q and p, so swapping the
    // factors here or there would make the three disagree.
    BN_mod_inverse(iqmp.get(), q.get(), p.get(), ctx);
    BN_CTX_free(ctx);
    const char magic[] = "SSH PRIVATE KEY FILE FORMAT 1.1\n";
    out_fields file;
    // sizeof counts the terminating zero, which belongs to the format: 32 characters and the zero
    // make 33 bytes. The zero byte after it says that the private part is not encrypted, and the
    // four zero bytes are reserved.
    file.raw(bytes(magic, magic + sizeof magic)).u8(0).u32(0);
    file.u32(static_cast<uint32_t>(key.bits())).mp(key.n.get()).mp(key.e.get()).str(std::string("agent-key"));
    out_fields secret;
    // The check bytes come as the same pair twice, 7 9 and 7 9; a reader compares the pairs to
    // tell whether the private part was decrypted correctly.
    secret.u8(7).u8(9).u8(7).u8(9).mp(key.d.get()).mp(iqmp.get()).mp(q.get()).mp(p.get());
    // Rounds up to a multiple of 8 with zero bytes, as the private part is made of cipher blocks
    // even when none is used: 332 bytes become (332 + 7) & ~7 = 336.
    secret.b.resize((secret.b.size() + 7) & ~size_t{7});
    file.raw(secret.b);
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when the path is used next.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.b.data()),
                                                 static_cast<std::streamsize>(file.b.size()));
    return key;
}

// Puts the 4-byte length in front and asks the agent by a direct call, without a socket. The reply
// keeps its own length prefix, which callers have to step over.
bytes agent_exchange(const out_fields& body)
{
    out_fields message;
    message.u32(static_cast<uint32_t>(body.b.size())).raw(body.b);
    std::vector<unsigned char> reply = test_agent_answer({message.b.data(), message.b.size()});
    return bytes(reply.begin(), reply.end());
}

// The test agent's SSH-1 side, checked with the peer's independent RSA:
// its key list, and its answer to a challenge the way a server makes one.
TEST(Ssh1PeerAgent, TestAgentListsSsh1KeysAndAnswersTheChallenge)
{
    char path[] = "/tmp/ssh1-agent-key-XXXXXX";
    close(mkstemp(path));
    rsa_numbers key = write_ssh1_key_file(path);
    // The agent's keys are shared by the whole process, so they are dropped before and after; a
    // leftover key would change the count checked below.
    test_agent_clear();
    ASSERT_TRUE(test_agent_add_key(path, nullptr));
    // The file can go once the key is added; the requests below are answered without it.
    unlink(path);

    bytes list = agent_exchange(out_fields().u8(1));
    in_fields in(list);
    // Skips the length prefix. After it come the type, the number of keys, and for each key its
    // bits, exponent, modulus and comment. Here the exponent precedes the modulus, the reverse of
    // the key file.
    in.u32();
    EXPECT_EQ(in.u8(), 2u);
    EXPECT_EQ(in.u32(), 1u);
    EXPECT_EQ(in.u32(), static_cast<uint32_t>(key.bits()));
    EXPECT_EQ(BN_cmp(in.mp().get(), key.e.get()), 0);
    EXPECT_EQ(BN_cmp(in.mp().get(), key.n.get()), 0);
    EXPECT_EQ(in.str(), "agent-key");
    // Nothing may follow the single entry.
    EXPECT_EQ(in.left(), 0u);

    bytes challenge(32), session_id(16);
    peer_random(challenge.data(), challenge.size());
    peer_random(session_id.data(), session_id.size());
    // Only the holder of the private key can recover these 32 bytes. The peer's RSA encrypts and
    // the agent decrypts, so the two implementations check each other.
    bytes encrypted = rsa_public_op(key, pkcs1_type2_pad(key, challenge));
    bignum c(BN_bin2bn(encrypted.data(), static_cast<int>(encrypted.size()), nullptr));
    out_fields request;
    request.u8(3).u32(static_cast<uint32_t>(key.bits())).mp(key.e.get()).mp(key.n.get()).mp(c.get());
    request.raw(session_id).u32(1);
    bytes answer = agent_exchange(request);
    // The answer is the MD5 of challenge and session id, 32 + 16 = 48 bytes, which ties it to one
    // session and does not give the challenge away.
    bytes expected = challenge;
    expected.insert(expected.end(), session_id.begin(), session_id.end());
    expected = peer_md5(expected);
    // 4 bytes of length, 1 of type and 16 of MD5. Fatal, because the lines below index into the
    // answer.
    ASSERT_EQ(answer.size(), 21u);
    EXPECT_EQ(answer[4], 4);
    EXPECT_EQ(bytes(answer.begin() + 5, answer.end()), expected);

    test_agent_set_mode(test_agent_mode::truncated_list);
    list = agent_exchange(out_fields().u8(1));
    in_fields cut(list);
    // Steps over the 4-byte length and the type byte to reach the count.
    cut.raw(5);
    EXPECT_EQ(cut.u32(), 2u);  // counts a key it does not hold
    test_agent_clear();
}

// The client side of a session, from the peer's own primitives: enough to
// see the peer's login and session steps work together.
class mini_client {
public:
    explicit mini_client(int fd) : fd_(fd) {}
    void send(int type, const out_fields& f = {})
    {
        bytes wire = framing.frame(type, f.b);
        ASSERT_EQ(write(fd_, wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
    }
    // Returns the next packet, -1 when the stream ends or a read fails, and -2 when the framing
    // has refused the data. The error is looked at before each read, since a refused stream gives
    // no further packet and the read could block while the peer waits for the client.
    packet recv()
    {
        packet p;
        while (!framing.next(&p)) {
            if (!framing.error().empty())
                return {-2, {}};
            uint8_t chunk[4096];
            ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0)
                return {-1, {}};
            framing.feed(chunk, static_cast<size_t>(n));
        }
        return p;
    }
    std::string line()
    {
        std::string text;
        char c;
        // One byte per read keeps the start of the first packet in the socket, where recv() will
        // find it.
        while (read(fd_, &c, 1) == 1 && c != '\n')
            text.push_back(c);
        return text;
    }
    packet_framing framing;

private:
    int fd_;
};

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One peer connection in a child process over a socket pair, and the
// client side of its login.
class peer_run {
public:
    // Takes the options by value because it fills in the log file and password itself, replacing
    // what the caller had set. peer_crypto_init() has to come before this, so that the child
    // inherits the prepared state through fork().
    explicit peer_run(peer_options o)
    {
        int log_fd = mkstemp(log_path_);
        close(log_fd);
        o.log_file = log_path_;
        o.password = "secret";
        // The server key is the smaller one, so its 96-byte block fits into the 128-byte block of
        // the host key when keys() encrypts twice.
        rsa_numbers host = rsa_generate(1024), server = rsa_generate(768);
        int pair[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
        child_ = fork();
        if (child_ == 0) {
            // A copy of the client's end left open in the child would hide the client's close from
            // it, and the peer would wait forever.
            close(pair[1]);
            peer_connection(pair[0], o, 1, host, server).run();
            _exit(0);
        }
        close(pair[0]);
        fd_ = pair[1];
        client = std::make_unique<mini_client>(fd_);
    }
    ~peer_run()
    {
        // The order matters: the peer ends when it sees the close, so waiting before closing could
        // hang.
        close(fd_);
        waitpid(child_, nullptr, 0);
        unlink(log_path_);
    }

    // Version, keys with Blowfish, and the password after one wrong try.
    void login()
    {
        // From here on the traffic is encrypted, and the first packet read below is the peer's
        // reply to the session key.
        keys();
        mini_client& c = *client;
        EXPECT_EQ(c.recv().type, 14);
        c.send(4, out_fields().str(std::string("tester")));
        EXPECT_EQ(c.recv().type, 15);
        c.send(9, out_fields().str(std::string("wrong")));
        EXPECT_EQ(c.recv().type, 15);
        c.send(32, out_fields().str(std::string("abc")));
        c.send(9, out_fields().str(std::string("secret")));
        EXPECT_EQ(c.recv().type, 14);
    }

    // Version and keys, up to the cipher.
    void keys()
    {
        mini_client& c = *client;
        EXPECT_EQ(c.line(), "SSH-1.5-TvPeer_1.0");
        const char ours[] = "SSH-1.5-mini\n";
        ASSERT_EQ(write(fd_, ours, sizeof ours - 1), static_cast<ssize_t>(sizeof ours - 1));
        packet keys = c.recv();
        ASSERT_EQ(keys.type, 2);
        in_fields in(keys.payload);
        // Kept because it is needed twice: in the session id, and sent back unchanged with the
        // session key.
        bytes cookie = in.raw(8);
        rsa_numbers s, h;
        in.u32();
        s.e = in.mp();
        s.n = in.mp();
        in.u32();
        h.e = in.mp();
        h.n = in.mp();
        in.u32();
        EXPECT_EQ(in.u32() & (1u << CIPHER_BLOWFISH), 1u << CIPHER_BLOWFISH);
        ASSERT_FALSE(in.bad);
        // Host modulus, then server modulus, then cookie. With these key sizes that is 128 + 96 +
        // 8 = 232 bytes of input for the MD5.
        bytes id = bn_bytes(h.n.get()), sn = bn_bytes(s.n.get());
        id.insert(id.end(), sn.begin(), sn.end());
        id.insert(id.end(), cookie.begin(), cookie.end());
        session_id = peer_md5(id);
        bytes key(32);
        peer_random(key.data(), key.size());
        // A copy, because the cipher needs the key as it was before the first 16 bytes are
        // combined with the session id.
        bytes mixed = key;
        for (int i = 0; i < 16; i++)
            mixed[i] ^= session_id[i];
        bytes inner = rsa_public_op(s, pkcs1_type2_pad(s, mixed));  // the shorter key first
        bytes outer = rsa_public_op(h, pkcs1_type2_pad(h, inner));
        // The number's bit count is the whole block's, as the client states it.
        uint32_t bits = static_cast<uint32_t>(outer.size() * 8);
        // outer goes out at its full width, 128 bytes. The u8 calls split 1024 into 4 and 0, high
        // byte first.
        c.send(3, out_fields().u8(CIPHER_BLOWFISH).raw(cookie).u8(bits >> 8).u8(bits).raw(outer).u32(1));
        cipher_ = make_session_cipher(CIPHER_BLOWFISH, key.data());
        // Comes after the send, since the session key packet itself is not encrypted. The object
        // is kept in cipher_ because the framing gets only a pointer.
        c.framing.cipher = cipher_.get();
    }

    // Reads the rest of the session, then the log.
    std::string log()
    {
        // Closing the client's end lets the peer finish, and waiting for it makes the log
        // complete. The connection is gone afterwards, so this must be a test's last use of it.
        close(fd_);
        // Keeps the destructor from closing a descriptor number that may have been given out again
        // by then.
        fd_ = -1;
        waitpid(child_, nullptr, 0);
        child_ = -1;
        return read_file(log_path_);
    }

    std::unique_ptr<mini_client> client;
    // Kept for the RSA login, whose answer is computed over it.
    bytes session_id;

private:
    char log_path_[32] = "/tmp/ssh1-peer-test-XXXXXX";
    pid_t child_ = -1;
    int fd_ = -1;
    std::unique_ptr<session_cipher> cipher_;
};

// Looks for each text on its own, so order and repetition do not count. A failure prints the whole
// log, since the missing line alone says little.
void expect_in_log(const std::string& log, std::initializer_list<const char*> lines)
{
    for (const char* expected : lines)
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
}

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
    peer_options o;
    o.shell = GetParam().shell;
    peer_run run(o);
    // Everything after this is encrypted with Blowfish and the user is logged in, so session
    // requests are accepted.
    run.login();
    mini_client& c = *run.client;
    out_fields pty;
    // 30 rows and 100 columns are what "stty size" must print in the real shell. The byte values
    // after the pixel sizes are modes, closed by 0, and the log repeats them as 1=3 192=9600
    // 193=9600.
    pty.str(std::string("xterm")).u32(30).u32(100).u32(0).u32(0).u8(1).u8(3).u8(192).u32(9600).u8(193).u32(9600).u8(0);
    c.send(10, pty);
    EXPECT_EQ(c.recv().type, 14);
    c.send(37, out_fields().u32(6));
    EXPECT_EQ(c.recv().type, 14);
    packet_zlib zlib(6);
    // From the next packet on both directions are deflated. Setting it one packet earlier would
    // make the client try to inflate the plain reply.
    c.framing.zlib = &zlib;
    c.send(12);
    c.send(16, out_fields().str(std::string(GetParam().input)));
    std::string output;
    packet status;
    // Gathers output until another type arrives; a connection that breaks off gives -1 and fails
    // the check for 20.
    for (status = c.recv(); status.type == 17 || status.type == 18; status = c.recv()) {
        in_fields data(status.payload);
        output += data.str();
    }
    EXPECT_NE(output.find(GetParam().output), std::string::npos) << output;
    ASSERT_EQ(status.type, 20);
    EXPECT_EQ(in_fields(status.payload).u32(), 3u);
    // The peer holds the connection open until its exit status is confirmed, and then it hangs up,
    // which the client sees as -1.
    c.send(33);
    EXPECT_EQ(c.recv().type, -1);
    expect_in_log(run.log(),
                  {"session-key: cipher=blowfish bits=1024", "user: tester", "auth-password: len=5 refused",
                   "recv IGNORE len=3", "auth-password: len=6 accepted",
                   "pty: term=xterm rows=30 cols=100 xpixel=0 ypixel=0 accepted", "pty-modes: 1=3 192=9600 193=9600",
                   "compression-request: level=6 accepted", "exit-status: 3 sent", "exit-confirmation"});
}

// RSA login with a key file's key: a wrong key refused, the right one's
// answer accepted; before it, a TIS challenge with control characters in it
// reaches the client as configured, and a wrong answer is refused.
TEST(Ssh1PeerLogin, TisChallengeThenRsaKey)
{
    ASSERT_TRUE(peer_crypto_init());
    char path[] = "/tmp/ssh1-login-key-XXXXXX";
    close(mkstemp(path));
    // Both keys have 1024 bits, so only the modulus can tell the known key from the unknown one.
    rsa_numbers user = write_ssh1_key_file(path), stranger = rsa_generate(1024);
    peer_options o;
    o.rsa_keys = {path};
    o.tis_challenge = "Code\x1b[2J 42:";
    o.tis_response = "42";
    peer_run run(o);
    run.keys();
    mini_client& c = *run.client;
    EXPECT_EQ(c.recv().type, 14);
    c.send(4, out_fields().str(std::string("tester")));
    EXPECT_EQ(c.recv().type, 15);

    c.send(39);
    packet challenge = c.recv();
    ASSERT_EQ(challenge.type, 40);
    EXPECT_EQ(in_fields(challenge.payload).str(), "Code\x1b[2J 42:");
    // Same length as the right answer "42", so a check of the length alone would let it through.
    c.send(41, out_fields().str(std::string("41")));
    EXPECT_EQ(c.recv().type, 15);

    // The client names its key by the modulus only. 15 means that the peer does not know it and
    // another method or key may follow; 7 brings a challenge.
    c.send(6, out_fields().mp(stranger.n.get()));
    EXPECT_EQ(c.recv().type, 15);
    c.send(6, out_fields().mp(user.n.get()));
    packet rsa = c.recv();
    ASSERT_EQ(rsa.type, 7);
    in_fields in(rsa.payload);
    bignum encrypted = in.mp();
    // bn_bytes pads to the full 128 bytes, because a number with leading zero bytes would
    // otherwise give a shorter block.
    bytes plain = rsa_private_op(user, bn_bytes(encrypted.get(), user.byte_count()));
    // The padding fills the front of the decrypted block, so the challenge is at its end.
    bytes answer(plain.end() - 32, plain.end());  // the low 32 bytes
    answer.insert(answer.end(), run.session_id.begin(), run.session_id.end());
    // The peer knows the challenge and the session id and computes the same MD5, so the challenge
    // itself never goes back over the wire.
    c.send(8, out_fields().raw(peer_md5(answer)));
    EXPECT_EQ(c.recv().type, 14);
    // Removed only after the login, as the peer was given just the path.
    unlink(path);
    expect_in_log(run.log(), {"auth-tis: challenge sent", "auth-tis-response: len=2 wrong", "auth-rsa: bits=1024 unknown key",
                              "auth-rsa: bits=1024 known key", "auth-rsa-response: right", "auth: success"});
}

// Each hostile kind reaches the client in place of the first encrypted
// packet, and the peer waits for the client to give up.
TEST(Ssh1PeerHostile, EachKindArrivesInPlaceOfTheFirstEncryptedPacket)
{
    ASSERT_TRUE(peer_crypto_init());
    // SSH-1 sends the length field in clear, so a bad one is seen before any decryption.
    // 2147483648 is 2^31, which a signed 32-bit number would turn negative. The CRC covers the
    // padding too, so damage there reads as a CRC error, and to this reader the attack pattern is
    // simply another one.
    const std::pair<const char*, const char*> kinds[] = {
        {"len0", "packet length 0 out of range"},         {"len4", "packet length 4 out of range"},
        {"len262145", "packet length 262145 out of range"}, {"len2g", "packet length 2147483648 out of range"},
        {"badcrc", "bad CRC on a received packet"},        {"badpad", "bad CRC on a received packet"},
        {"crcattack", "bad CRC on a received packet"},
    };
    for (auto [kind, error] : kinds) {
        SCOPED_TRACE(kind);
        // A new peer for each kind: the kind is fixed in the options at the start, and a stream is
        // of no use after a refused packet.
        peer_options o;
        o.hostile = kind;
        peer_run run(o);
        // Not login(), which would expect a normal reply at the very place where the hostile
        // packet arrives.
        run.keys();
        EXPECT_EQ(run.client->recv().type, -2);
        EXPECT_EQ(run.client->framing.error(), error);
        // The peer logs the close only because log() hangs up first.
        expect_in_log(run.log(), {"hostile: ", "end: client closed"});
    }
}

int loopback_listener(uint16_t* port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(s, 4);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    *port = ntohs(a.sin_port);
    return s;
}

// The agent and X11 channels the peer opens, each with the four-message
// close; a local forward to a loopback listener (and one refused beyond
// loopback), and a remote forward's connection.
TEST(Ssh1PeerChannels, AgentAndX11ChannelsLocalAndRemoteForwards)
{
    ASSERT_TRUE(peer_crypto_init());
    peer_options o;
    o.open_agent = true;
    o.open_x11 = true;
    peer_run run(o);
    run.login();
    mini_client& c = *run.client;
    uint16_t remote_port = 0, local_port = 0;
    // Opened and closed at once just to learn a free port for the peer to listen on. The second
    // listener stays open, as the peer connects to it.
    close(loopback_listener(&remote_port));
    int destination = loopback_listener(&local_port);

    c.send(30);
    EXPECT_EQ(c.recv().type, 14);
    c.send(34, out_fields().str(std::string("MIT-MAGIC-COOKIE-1")).str(std::string("c0ffee")).u32(0));
    EXPECT_EQ(c.recv().type, 14);
    c.send(28, out_fields().u32(remote_port).str(std::string("127.0.0.1")).u32(7));
    EXPECT_EQ(c.recv().type, 14);
    c.send(12);
    EXPECT_EQ(c.recv().type, 17);  // the greeting

    packet open = c.recv();
    ASSERT_EQ(open.type, 31);
    // Each open carries the number the peer chose for its end, and everything the client sends on
    // that channel must use it.
    uint32_t agent_channel = in_fields(open.payload).u32();
    packet x11_open = c.recv();
    ASSERT_EQ(x11_open.type, 27);
    uint32_t x11_channel = in_fields(x11_open.payload).u32();
    // Confirms with the peer's number first and then the client's own, 8. The peer's data is
    // addressed to 8 from then on.
    c.send(21, out_fields().u32(x11_channel).u32(8));
    packet setup = c.recv();
    ASSERT_EQ(setup.type, 23);
    in_fields x(setup.payload);
    EXPECT_EQ(x.u32(), 8u);
    std::string setup_bytes = x.str();
    // An X11 setup request: B for big-endian, version 11.0, a name of 0x12 = 18 bytes and cookie
    // data of 3. The explicit length is needed because the text contains zero bytes.
    EXPECT_EQ(setup_bytes.substr(0, 12), std::string("B\0\0\x0b\0\0\0\x12\0\x03\0\0", 12));
    // Name and data are each filled up to a multiple of 4: 18 + 2 and 3 + 1, together 24. The hex
    // text "c0ffee" has become three bytes.
    EXPECT_EQ(setup_bytes.substr(12), std::string("MIT-MAGIC-COOKIE-1\0\0\xc0\xff\xee\0", 24));
    // The shortest accepting reply: 1 for success, version 11.0, and no further data.
    c.send(23, out_fields().u32(x11_channel).str(bytes{1, 0, 0, 11, 0, 0, 0, 0}));
    // Four messages close a channel: the peer's close, the client's close, then a confirmation
    // from each side. The number is free only after both halves are done.
    EXPECT_EQ(c.recv().type, 24);
    c.send(24, out_fields().u32(x11_channel));
    EXPECT_EQ(c.recv().type, 25);
    c.send(25, out_fields().u32(x11_channel));

    // Confirmed only now, so the agent's request cannot arrive among the X11 packets and the order
    // of the reads stays fixed.
    c.send(21, out_fields().u32(agent_channel).u32(5));
    packet request = c.recv();
    ASSERT_EQ(request.type, 23);
    in_fields r(request.payload);
    EXPECT_EQ(r.u32(), 5u);
    // Length 1 and type 1, the request for the key list. The reply below has length 5: type 2 and
    // a 4-byte count of zero keys.
    EXPECT_EQ(r.str(), std::string("\0\0\0\1\1", 5));
    c.send(23, out_fields().u32(agent_channel).str(bytes{0, 0, 0, 5, 2, 0, 0, 0, 0}));
    EXPECT_EQ(c.recv().type, 24);
    c.send(24, out_fields().u32(agent_channel));
    EXPECT_EQ(c.recv().type, 25);
    c.send(25, out_fields().u32(agent_channel));

    c.send(29, out_fields().u32(6).str(std::string("10.1.2.3")).u32(80));
    // The address is beyond loopback, so the peer answers 22 and channel 6 never exists.
    EXPECT_EQ(c.recv().type, 22);
    c.send(29, out_fields().u32(7).str(std::string("127.0.0.1")).u32(local_port));
    packet confirmed = c.recv();
    ASSERT_EQ(confirmed.type, 21);
    in_fields cf(confirmed.payload);
    EXPECT_EQ(cf.u32(), 7u);
    // The confirmation repeats the client's number, then adds the peer's; the data sent back below
    // needs the second one.
    uint32_t forward_channel = cf.u32();
    int accepted = accept(destination, nullptr, nullptr);
    ASSERT_EQ(write(accepted, "hello", 5), 5);
    packet data = c.recv();
    ASSERT_EQ(data.type, 23);
    in_fields df(data.payload);
    EXPECT_EQ(df.u32(), 7u);
    EXPECT_EQ(df.str(), "hello");
    c.send(23, out_fields().u32(forward_channel).str(std::string("back")));
    char back[4];
    EXPECT_EQ(read(accepted, back, 4), 4);
    EXPECT_EQ(std::string(back, 4), "back");

    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(remote_port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int caller = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    packet port_open = c.recv();
    ASSERT_EQ(port_open.type, 29);
    in_fields po(port_open.payload);
    uint32_t remote_channel = po.u32();
    EXPECT_EQ(po.str(), "127.0.0.1");
    EXPECT_EQ(po.u32(), 7u);
    // Refuses the channel, so the log must show it as refused and not as opened.
    c.send(22, out_fields().u32(remote_channel));

    c.send(16, out_fields().str(std::string("exit 0\r")));
    // Skips the remaining output and takes the first packet of another type with it, so nothing is
    // left to read before the confirmation.
    while (c.recv().type == 17) {
    }
    c.send(33);
    EXPECT_EQ(c.recv().type, -1);
    for (int fd : {caller, accepted, destination})
        close(fd);
    std::string log = run.log();
    expect_in_log(log, {"agent-request: accepted", "x11-request: proto=MIT-MAGIC-COOKIE-1 data-len=6 screen=0",
                        "agent-channel: reply type=2 keys=0", "x11-channel: reply status=1", "channel 0 got CLOSE",
                        "channel 0 got CLOSE_CONFIRMATION", "channel 0 closed", "channel 1 closed",
                        "port-open: 10.1.2.3:80 refused (not loopback)", "opened as channel 2",
                        "forwarded-connection: port", "channel 3 (port) refused"});
    // Channels 0 and 1 went through the full close, so the log must not list them as left over.
    // Channel 2 was never closed by the test and is not checked.
    for (const char* left : {"channel 0 left", "channel 1 left"})
        EXPECT_EQ(log.find(left), std::string::npos) << log;
}

}  // namespace
