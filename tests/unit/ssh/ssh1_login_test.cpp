// The SSH-1 login and connection phase against a scripted server: the
// session key under both server keys, the cipher choice, the methods in
// order with the password camouflage, TIS and CryptoCard challenges, and
// the session up to its exit status.
#include <cstring>

#include "crypto/keyfile.h"
#include "crypto/rsa.h"

#include "ssh/channels.h"
#include "ssh/ssh1_login.h"
#include "ssh/ssh1_packet.h"
#include "tests/unit/ssh/ssh1_server.h"
#include "tests/unit/ssh/ssh_fixture.h"

namespace {

// Bits of the mask a server sends to name its ciphers: 3 for Triple DES and 6 for Blowfish, as the
// rows of CipherChoice show. Offered both, the engine under test takes Blowfish.
constexpr uint32_t CIPHERS_3DES_BLOWFISH = (1u << 3) | (1u << 6);

// Plays the server by hand. feed() gives the engine the server's bytes, client() takes what the
// engine has sent since the last call and decodes it, and record() keeps the prompts, alerts,
// errors and log lines. Answers to prompts and alerts are queued before the packet that raises
// them, because the engine asks while feed() runs. Settings in s.config go in after SetUp and
// before start() opens the connection.
class Ssh1LoginTest : public ScriptedSshTest {
protected:
    // Holds the server's cipher state, so it has to see the client's packets in the order they
    // were sent. SetUp resets it because the table tests run several connections through one test
    // object.
    ssh1_test_server server_side;

    void SetUp() override
    {
        ScriptedSshTest::SetUp();
        server_side.reset();
        s.config.SshProt = 1;
        SET_TEXT(s.config.UserName, "alice");
    }
    // Each connection under a host name of its own, so that no host key is
    // stored for it yet (under Wine the store outlives the run).
    void start()
    {
        // Counts on through the whole process, also across the TearDown and SetUp rounds inside
        // one test, so a name isn't used twice in a run. The password prompt test relies on the
        // "ssh1-login-" prefix.
        static int32_t count = 0;
        SET_TEXT(s.config.LogHost, fresh_host(("ssh1-login-" + std::to_string(count++)).c_str()));
        open();
        feed("SSH-1.5-Test\n");
        // Drops the client's version line; left in place, it would be decoded as a packet by the
        // first client() call.
        sent();
    }
    // Empties the engine's output as well as decoding it. A step whose packets don't matter must
    // still call this, or they turn up in the next step's count.
    std::vector<ssh1_client_packet> client() { return server_side.take(sent()); }
    // Empty when no error box was shown, so comparing with "" also checks that there was none.
    std::string first_error() const { return record().errors.empty() ? "" : record().errors[0]; }

    // Public keys, the session key and encryption, up to the user name's
    // packet from the client.
    void log_in_until_user(uint32_t ciphers, uint32_t auths, const ssh1_cipher_ops* expected)
    {
        // A failed ASSERT in this helper leaves only the helper; the calling test carries on with
        // its next line.
        start();
        feed(server_side.public_key_packet(ciphers, auths));
        std::vector<ssh1_client_packet> key = client();
        ASSERT_EQ(key.size(), 1u) << first_error() << all_log();
        ASSERT_EQ(key[0].type, SSH1_CMSG_SESSION_KEY);
        // Opens the client's packet with the server's private keys and compares the result with
        // the 32 bytes the engine holds. A mistake in the double encryption shows here and not
        // later as unreadable packets.
        std::string session_key = server_side.open_session_key(key[0].payload);
        ASSERT_EQ(session_key, std::string(reinterpret_cast<char*>(conn()->session_key), 32));
        // Must come before the SUCCESS below, which is already the first encrypted packet. The
        // server is keyed with the cipher the test expects, so if the engine had chosen another
        // one, neither side could read the other.
        server_side.start_cipher(expected, session_key);
        feed(server_side.packet(SSH1_SMSG_SUCCESS, ""));
        std::vector<ssh1_client_packet> user = client();
        ASSERT_EQ(user.size(), 1u) << first_error();
        EXPECT_EQ(user[0].type, SSH1_CMSG_USER);
        EXPECT_EQ(user[0].payload, ssh_string("alice"));
    }
    // Triple DES and the password, accepted: the connection phase starts.
    void log_in_with_password()
    {
        record().prompt_answers = {"pw"};
        // The same bit in two different masks: among the ciphers bit 3 is Triple DES, among the
        // methods it is the password.
        log_in_until_user(1u << 3, 1u << 3, &ssh1_cipher_3des);
        // FAILURE in answer to the user name means that the user has to authenticate; it is no
        // refusal yet. The password prompt follows from it.
        feed(server_side.packet(SSH1_SMSG_FAILURE, ""));
        // Removes the password packets, so that the caller's first client() starts with the first
        // request of the connection phase.
        client();
        feed(server_side.packet(SSH1_SMSG_SUCCESS, ""));
    }
};

TEST_F(Ssh1LoginTest, PasswordLoginWithCamouflageThenTheSessionToItsExitStatus)
{
    // The lengths matter: 5 and 10 bytes give the places of the real password in the two bursts
    // below.
    record().prompt_answers = {"wrong", "0123456789"};
    s.config.TermHeight = 30;
    s.config.TermWidth = 100;
    SET_TEXT(s.config.TerminalType, "xterm");
    // Entries of name, tab and value, each ended by a NUL; the literal's own NUL closes the list.
    // V0 sets ECHO to 0, and A leaves ERASE to the engine, which sends 0x7f in the pty request
    // below.
    static const char modes[] = "ECHO\tV0\0ERASE\tA\0";
    std::memcpy(s.config.TerminalModes, modes, sizeof modes);
    log_in_until_user(CIPHERS_3DES_BLOWFISH, 1u << 3, &ssh1_cipher_blowfish);
    EXPECT_TRUE(logged("AES not supported in SSH-1, skipping"));
    EXPECT_TRUE(logged("Using Blowfish encryption"));

    // A 5-byte password among 16 packets with strings of 0 to 15 bytes; the
    // server refuses it and the password is asked again.
    feed(server_side.packet(SSH1_SMSG_FAILURE, ""));
    std::vector<ssh1_client_packet> burst = client();
    ASSERT_EQ(burst.size(), 16u);
    // Packet i holds a length word and i bytes, so the burst has the same sizes whatever the
    // password is, and the password takes the place of the IGNORE packet of its own length.
    for (size_t i = 0; i < burst.size(); i++) {
        EXPECT_EQ(burst[i].payload.size(), 4 + i);
        EXPECT_EQ(burst[i].type, i == 5 ? SSH1_CMSG_AUTH_PASSWORD : SSH1_MSG_IGNORE) << i;
    }
    EXPECT_EQ(burst[5].payload, ssh_string("wrong"));
    // The host name carries a counter, so only both ends of the prompt are compared. The second
    // part has 13 characters, and the 17 of the prefix, tested first, keep the subtraction from
    // going below zero.
    EXPECT_NE(std::find_if(record().prompts.begin(), record().prompts.end(),
                           [](const std::string& p) {
                               return p.rfind("alice@ssh1-login-", 0) == 0 &&
                                      p.find("'s password: ") == p.size() - 13;
                           }),
              record().prompts.end())
        << testing::PrintToString(record().prompts);
    feed(server_side.packet(SSH1_SMSG_FAILURE, ""));
    EXPECT_NE(record().output.find("Access denied\r\n"), std::string::npos);
    burst = client();
    ASSERT_EQ(burst.size(), 16u);
    EXPECT_EQ(burst[10].payload, ssh_string("0123456789"));

    // Accepted: the pty request (rows first, byte-sized modes, speeds).
    feed(server_side.packet(SSH1_SMSG_SUCCESS, ""));
    EXPECT_TRUE(logged("Authentication successful"));
    std::vector<ssh1_client_packet> pty = client();
    ASSERT_EQ(pty.size(), 1u);
    EXPECT_EQ(pty[0].type, SSH1_CMSG_REQUEST_PTY);
    // Terminal name, 30 rows, 100 columns, no pixel sizes, then the modes: opcode 0x35 (ECHO) with
    // 0, 0x03 (ERASE) with 0x7f, both speeds as full words, and a zero to end the list. The
    // explicit length 4 keeps the NUL inside the literal from cutting it short.
    std::string expected = ssh_string("xterm") + be32(30) + be32(100) + be32(0) + be32(0) +
                           std::string("\x35\x00\x03\x7f", 4) + "\xc0" + be32(38400) + "\xc1" + be32(38400) +
                           std::string(1, '\0');
    EXPECT_EQ(pty[0].payload, expected);

    feed(server_side.packet(SSH1_SMSG_SUCCESS, ""));
    EXPECT_TRUE(logged("Allocated pty (ospeed 38400bps, ispeed 38400bps)"));
    std::vector<ssh1_client_packet> shell = client();
    ASSERT_EQ(shell.size(), 1u);
    EXPECT_EQ(shell[0].type, SSH1_CMSG_EXEC_SHELL);
    EXPECT_EQ(conn()->state, CONN_STATE_SESSION);

    feed(server_side.packet(SSH1_SMSG_STDOUT_DATA, ssh_string("hello from the shell")));
    EXPECT_NE(record().output.find("hello from the shell"), std::string::npos);
    // Input is split at 512 bytes: 1300 gives 512, 512 and 276, each after a 4-byte length word.
    std::string paste(1300, 'p');
    ssh_backend_ops.send_data(s.instance, paste.data(), static_cast<int32_t>(paste.size()));
    std::vector<ssh1_client_packet> input = client();
    ASSERT_EQ(input.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(input[i].type, SSH1_CMSG_STDIN_DATA);
        EXPECT_EQ(input[i].payload.size(), 4 + (i < 2 ? 512u : 276u));
    }

    feed(server_side.packet(SSH1_SMSG_EXIT_STATUS, be32(3)));
    std::vector<ssh1_client_packet> bye = client();
    ASSERT_EQ(bye.size(), 1u);
    EXPECT_EQ(bye[0].type, SSH1_CMSG_EXIT_CONFIRMATION);
    EXPECT_TRUE(s.closed());
    EXPECT_EQ(ssh_backend_ops.exit_status(s.instance), 3);
    EXPECT_TRUE(record().errors.empty()) << first_error();
}

// A server with the IGNORE bug gets the password alone: a short one after
// a NUL and padding to 64 bytes, a longer one as it is.
TEST_F(Ssh1LoginTest, LengthPaddedPasswordForAServerWithTheIgnoreBug)
{
    s.config.BugIgnore1 = FORCE_ON;
    // Longer than the 64 bytes a short password is padded to, so the second attempt takes the
    // unpadded path.
    const std::string long_password(70, 'x');
    record().prompt_answers = {"secret", long_password};
    log_in_until_user(CIPHERS_3DES_BLOWFISH, 1u << 3, &ssh1_cipher_blowfish);
    feed(server_side.packet(SSH1_SMSG_FAILURE, ""));
    std::vector<ssh1_client_packet> sent_password = client();
    ASSERT_EQ(sent_password.size(), 1u) << all_log();
    EXPECT_EQ(sent_password[0].type, SSH1_CMSG_AUTH_PASSWORD);
    ASSERT_EQ(sent_password[0].payload.size(), 4u + 64);
    // The first 11 bytes are the length word, the 6 letters and the NUL. The remaining 57 bytes
    // are padding, whose content isn't checked.
    EXPECT_EQ(sent_password[0].payload.substr(0, 11), be32(64) + "secret" + std::string(1, '\0'));
    feed(server_side.packet(SSH1_SMSG_FAILURE, ""));
    sent_password = client();
    ASSERT_EQ(sent_password.size(), 1u);
    EXPECT_EQ(sent_password[0].payload, ssh_string(long_password));
}

// A short EXIT_STATUS carries no status: it must not read as 0, success.
TEST_F(Ssh1LoginTest, ATruncatedExitStatusEndsTheSessionWithoutAStatus)
{
    // Without a pty the shell is the first request, so there is nothing to answer before the exit
    // status.
    s.config.NoPTY = 1;
    log_in_with_password();
    ASSERT_EQ(client().at(0).type, SSH1_CMSG_EXEC_SHELL) << all_log();
    feed(server_side.packet(SSH1_SMSG_EXIT_STATUS, std::string(2, '\0')));
    EXPECT_TRUE(s.closed());
    EXPECT_EQ(first_error(), "Incoming exit status packet was badly formed");
    EXPECT_NE(ssh_backend_ops.exit_status(s.instance), 0);
}

// Each row is one connection with the offered mask, the answer to a possible warning, and the log
// line or error it must lead to. Single DES is taken only when it is offered alone, and then after
// a warning; with Triple DES beside it no warning appears.
TEST_F(Ssh1LoginTest, CipherChoice)
{
    struct {
        uint32_t ciphers;
        int32_t answer;  // to a weak-cipher warning
        const char* log;
        const char* error;
    } cases[] = {
        {1u << 6, ALERT_YES, "Using Blowfish encryption", nullptr},
        {(1u << 2) | (1u << 3), ALERT_YES, "Using 3DES encryption", nullptr},
        {1u << 2, ALERT_YES, "Using single-DES encryption", nullptr},
        {1u << 2, ALERT_CANCEL, "Disconnected: User aborted at cipher warning", nullptr},
        {0, ALERT_YES, nullptr, "Server violates SSH-1 protocol by not supporting 3DES encryption"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ciphers);
        // Ends the connection of the previous row, or in the first round the unused one from the
        // framework's own SetUp, so that no log, alert or error carries over.
        TearDown();
        SetUp();
        // Warn below single DES: the default order puts the marker after it.
        record().answers = {ALERT_YES, c.answer};
        // The first queued answer accepts the unknown host key, a question each fresh host name
        // brings; the second is used only if the cipher warning appears.
        start();
        feed(server_side.public_key_packet(c.ciphers, 1u << 3));
        if (c.log) {
            EXPECT_TRUE(logged(c.log)) << all_log();
        }
        int weak = 0;
        for (const alert_seen& a : record().alerts)
            weak += a.kind == ALERT_WEAK_ALGORITHM;
        EXPECT_EQ(weak, c.ciphers == (1u << 2) ? 1 : 0);
        EXPECT_EQ(first_error(), c.error ? c.error : "");
        if (c.answer == ALERT_CANCEL) {
            EXPECT_TRUE(s.closed());
        }
    }
}

TEST_F(Ssh1LoginTest, MalformedPublicKeyPacketsEndTheSession)
{
    // Well-formed server and host keys, so that a row fails for its own defect alone: the third
    // row lacks just the words after the keys, and the fourth breaks off inside the host key.
    std::string keys = ssh1_public_key(ssh1_key_768) + ssh1_public_key(ssh1_key_1024);
    struct {
        int type;
        std::string payload;
        const char* error;
    } cases[] = {
        {SSH1_SMSG_SUCCESS, "", "Public key packet not received"},
        {SSH1_SMSG_PUBLIC_KEY, "short", "SSH-1 public key packet stopped before random cookie"},
        {SSH1_SMSG_PUBLIC_KEY, "COOKIE!!" + keys, "Failed to read SSH-1 public keys from public key packet"},
        {SSH1_SMSG_PUBLIC_KEY, "COOKIE!!" + ssh1_public_key(ssh1_key_768) + be32(1),
         "Failed to read SSH-1 public keys from public key packet"},
        // A key that states more bits than its modulus has bytes for.
        {SSH1_SMSG_PUBLIC_KEY,
         "COOKIE!!" + be32(2048) + ssh1_mp("\x25", 6) + ssh1_mp(from_hex(ssh1_key_768.modulus_hex), 768) +
             ssh1_public_key(ssh1_key_1024) + be32(0) + be32(8) + be32(8),
         "SSH-1 public keys were badly formatted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        TearDown();
        SetUp();
        start();
        // Built without server_side, since no session key exists yet and packets still travel in
        // the clear.
        feed(ssh1_packet(c.type, c.payload));
        EXPECT_TRUE(s.closed());
        EXPECT_EQ(first_error(), c.error);
    }
}

TEST_F(Ssh1LoginTest, RefusedHostKeyEndsWithoutAnErrorBox)
{
    record().answers = {ALERT_CANCEL};
    start();
    feed(server_side.public_key_packet(CIPHERS_3DES_BLOWFISH, 1u << 3));
    ASSERT_EQ(record().alerts.size(), 1u);
    EXPECT_EQ(record().alerts[0].kind, ALERT_HOST_KEY_ABSENT);
    EXPECT_TRUE(s.closed());
    EXPECT_TRUE(record().errors.empty());
    EXPECT_TRUE(logged("Disconnected: User aborted at host key verification"));
}

// In the TIS row ESC and BEL vanish while the printable rest of the sequence stays, and the text
// goes into the instruction with a prompt of the engine's own. In the CryptoCard row the backspace
// vanishes, the line break stays, and the text itself is the prompt.
TEST_F(Ssh1LoginTest, ChallengesReachThePromptWithoutControlCharacters)
{
    struct {
        uint32_t auth_bit;
        int challenge_type;
        int response_type;
        std::string challenge;
        const char* instruction;
        const char* prompt;
    } cases[] = {
        {1u << 5, SSH1_SMSG_AUTH_TIS_CHALLENGE, SSH1_CMSG_AUTH_TIS_RESPONSE, "code \x1b]0;owned\x07 42",
         "instruction:Using TIS authentication.\ncode ]0;owned 42", "Response: "},
        {1u << 16, SSH1_SMSG_AUTH_CCARD_CHALLENGE, SSH1_CMSG_AUTH_CCARD_RESPONSE, "line one\nline\x08 two: ",
         "instruction:Using CryptoCard authentication.", "line one\nline two: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt);
        TearDown();
        SetUp();
        s.config.AuthTIS = 1;
        record().prompt_answers = {"4242"};
        // The password is offered too, yet a single request follows and no burst of 16: the
        // challenge method is tried first.
        log_in_until_user(1u << 3, c.auth_bit | (1u << 3), &ssh1_cipher_3des);
        feed(server_side.packet(SSH1_SMSG_FAILURE, ""));
        std::vector<ssh1_client_packet> request = client();
        ASSERT_EQ(request.size(), 1u);
        feed(server_side.packet(c.challenge_type, ssh_string(c.challenge)));
        EXPECT_NE(std::find(record().prompts.begin(), record().prompts.end(), c.instruction), record().prompts.end())
            << testing::PrintToString(record().prompts);
        EXPECT_NE(std::find(record().prompts.begin(), record().prompts.end(), c.prompt), record().prompts.end());
        std::vector<ssh1_client_packet> response = client();
        ASSERT_EQ(response.size(), 1u);
        EXPECT_EQ(response[0].type, c.response_type);
        EXPECT_EQ(response[0].payload, ssh_string("4242"));
        feed(server_side.packet(SSH1_SMSG_SUCCESS, ""));
        EXPECT_TRUE(logged("Authentication successful"));
    }
}

// The configured key file: refused once with a wrong passphrase, then its
// answer to the server's challenge is the MD5 of the challenge's 32 bytes
// and the session id.
TEST_F(Ssh1LoginTest, KeyFileAnswersTheChallenge)
{
    s.config.PublicKeyFile = file_path_from_text(TV_SSH1_KEY_FILE);
    // Keeps keys of an agent running on the test machine from being offered before the file's.
    s.config.TryAgent = 0;
    record().prompt_answers = {"not it", "one pass"};
    log_in_until_user(1u << 3, (1u << 2) | (1u << 3), &ssh1_cipher_3des);
    feed(server_side.packet(SSH1_SMSG_FAILURE, ""));
    // The passphrase is checked locally, so the wrong one costs no attempt at the server: both
    // prompts have passed before the single offer below.
    EXPECT_NE(record().output.find("Wrong passphrase.\r\n"), std::string::npos) << record().output;
    std::vector<ssh1_client_packet> offer = client();
    ASSERT_EQ(offer.size(), 1u) << first_error();
    EXPECT_EQ(offer[0].type, SSH1_CMSG_AUTH_RSA);

    rsa_key_record key{};
    const char* error = nullptr;
    ASSERT_EQ(loadrsakey(TV_SSH1_KEY_FILE, &key, "one pass", &error), 1);
    std::string modulus(static_cast<size_t>(key.bytes), '\0');
    mpnum_write_be_fixed(reinterpret_cast<unsigned char*>(modulus.data()), modulus.size(), key.modulus);
    EXPECT_EQ(offer[0].payload, ssh1_mp(modulus, key.bits));
    std::string secret(32, '\0');
    for (size_t i = 0; i < secret.size(); i++)
        secret[i] = static_cast<char>(0x40 + i);
    // The SSH-1 size counts the two-byte bit count in front of the number, which isn't part of its
    // bytes.
    std::string exponent(static_cast<size_t>(mpnum_ssh1_size(key.exponent)) - 2, '\0');
    mpnum_write_be_fixed(reinterpret_cast<unsigned char*>(exponent.data()), exponent.size(), key.exponent);
    // Encrypted with the public half, so only a client that has really unlocked the private key
    // can recover the 32 bytes.
    std::string challenge = ssh1_modexp(secret, exponent, modulus);
    rsa_key_clear(&key);
    feed(server_side.packet(SSH1_SMSG_AUTH_RSA_CHALLENGE, ssh1_mp(challenge, static_cast<int>(challenge.size() * 8))));

    std::vector<ssh1_client_packet> response = client();
    ASSERT_EQ(response.size(), 1u) << first_error();
    EXPECT_EQ(response[0].type, SSH1_CMSG_AUTH_RSA_RESPONSE);
    // The order counts: the secret comes first, then the session id, which ties the answer to this
    // connection.
    std::string digest_input = secret + server_side.session_id();
    unsigned char digest[16];
    md5_oneshot(digest_input.data(), digest_input.size(), digest);
    EXPECT_EQ(response[0].payload, std::string(reinterpret_cast<char*>(digest), 16));
    feed(server_side.packet(SSH1_SMSG_SUCCESS, ""));
    EXPECT_TRUE(logged("Authentication successful"));
}

// Refused pty and compression, then a server-opened agent channel through
// both orders of the four-message close, and a close for a channel that
// does not exist.
TEST_F(Ssh1LoginTest, RefusalsAndTheChannelCloseHandshake)
{
    s.config.Compression = 1;
    log_in_with_password();
    ASSERT_EQ(client().at(0).type, SSH1_CMSG_REQUEST_PTY);
    feed(server_side.packet(SSH1_SMSG_FAILURE, ""));
    EXPECT_NE(record().output.find("Server refused to allocate pty\r\n"), std::string::npos);
    EXPECT_FALSE(logged("Allocated pty"));
    // With no terminal on the server's side, echo and line editing fall to the client.
    EXPECT_EQ(conn()->echoing, 1);
    EXPECT_EQ(conn()->editing, 1);
    std::vector<ssh1_client_packet> compress = client();
    ASSERT_EQ(compress.size(), 1u);
    EXPECT_EQ(compress[0].type, SSH1_CMSG_REQUEST_COMPRESSION);
    EXPECT_EQ(compress[0].payload, be32(6));
    feed(server_side.packet(SSH1_SMSG_FAILURE, ""));
    EXPECT_NE(record().output.find("Server refused to compress\r\n"), std::string::npos);
    EXPECT_EQ(conn()->v1_compressing, 0);
    ASSERT_EQ(client().at(0).type, SSH1_CMSG_EXEC_SHELL);

    // Set directly on the connection, because this dialogue never asks for forwarding and the open
    // below depends on it.
    conn()->agent_forwarding_on = 1;
    // Both rounds expect channel number 256, so the second also shows that the first close has
    // released it.
    for (bool ours_first : {true, false}) {
        SCOPED_TRACE(ours_first);
        feed(server_side.packet(SSH1_SMSG_AGENT_OPEN, be32(7)));
        std::vector<ssh1_client_packet> confirm = client();
        ASSERT_EQ(confirm.size(), 1u);
        EXPECT_EQ(confirm[0].type, SSH1_MSG_CHANNEL_OPEN_CONFIRMATION);
        // The server's number 7 comes first, as the address, then the engine's own 256, by which
        // the server names the channel from here on.
        EXPECT_EQ(confirm[0].payload, be32(7) + be32(256));
        channel_record* channel = ssh_channel_find(conn(), 256);
        ASSERT_NE(channel, nullptr);
        if (ours_first) {
            // Our CLOSE, the server's CLOSE_CONFIRMATION, then its CLOSE.
            ssh_channel_close(channel);
            EXPECT_EQ(client().at(0).type, SSH1_MSG_CHANNEL_CLOSE);
            feed(server_side.packet(SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION, be32(256)));
            EXPECT_EQ(client().at(0).type, SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION);
            feed(server_side.packet(SSH1_MSG_CHANNEL_CLOSE, be32(256)));
            // The engine has already sent both of its messages, so the server's late CLOSE only
            // frees the channel and gets no reply.
            EXPECT_TRUE(client().empty());
        } else {
            // Here the engine answers the server's CLOSE with its own, and confirms only once its
            // own has been confirmed.
            feed(server_side.packet(SSH1_MSG_CHANNEL_CLOSE, be32(256)));
            EXPECT_EQ(client().at(0).type, SSH1_MSG_CHANNEL_CLOSE);
            feed(server_side.packet(SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION, be32(256)));
            EXPECT_EQ(client().at(0).type, SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION);
        }
        EXPECT_EQ(ssh_channel_find(conn(), 256), nullptr);
    }
    feed(server_side.packet(SSH1_MSG_CHANNEL_CLOSE, be32(300)));
    EXPECT_EQ(first_error(), "Received CHANNEL_CLOSE for nonexistent channel 300\n");
}

}  // namespace
