// The identification-line exchange and the intake, over a scripted socket.
#include "ssh/packet_reader.h"
#include "ssh/version.h"
#include "tests/unit/ssh/ssh_fixture.h"
#include "tests/unit/ssh/wire_builders.h"

namespace {

class VersionTest : public ScriptedSshTest {};

// One server line against one setting. A row with an error has version 0, which is not compared.
struct protocol_row {
    const char* server_line;
    int32_t ssh_prot;
    int32_t version;    // chosen, when no error
    const char* error;  // the refusal, or null
    const char* our_line;  // the start of our line for SSH-1
};

// Servers announcing 1.5, 1.99 and 2.0 against each "SshProt" (0 SSH-1
// only, 1 SSH-1 preferred, 2 SSH-2 preferred, 3 SSH-2 only).
TEST_F(VersionTest, ProtocolVersionAgainstTheSetting)
{
    const char* need1 = "SSH protocol version 1 required by user but not provided by server";
    const char* need2 = "SSH protocol version 2 required by user but not provided by server";
    const protocol_row rows[] = {
        {"SSH-1.5-Foo\r\n", 0, 1, nullptr, "SSH-1.5-"},  {"SSH-1.5-Foo\r\n", 1, 1, nullptr, "SSH-1.5-"},
        {"SSH-1.5-Foo\r\n", 2, 1, nullptr, "SSH-1.5-"},  {"SSH-1.5-Foo\r\n", 3, 0, need2, nullptr},
        {"SSH-1.99-Foo\r\n", 0, 1, nullptr, "SSH-1.5-"}, {"SSH-1.99-Foo\r\n", 1, 1, nullptr, "SSH-1.5-"},
        {"SSH-1.99-Foo\r\n", 2, 2, nullptr, nullptr},    {"SSH-1.99-Foo\r\n", 3, 2, nullptr, nullptr},
        {"SSH-2.0-Foo\r\n", 0, 0, need1, nullptr},       {"SSH-2.0-Foo\r\n", 1, 2, nullptr, nullptr},
        {"SSH-2.0-Foo\r\n", 2, 2, nullptr, nullptr},     {"SSH-2.0-Foo\r\n", 3, 2, nullptr, nullptr},
        // An older SSH-1 server gets its own version back.
        {"SSH-1.3-Foo\n", 1, 1, nullptr, "SSH-1.3-"},
    };
    for (const protocol_row& row : rows) {
        SCOPED_TRACE(std::string(row.server_line) + " SshProt " + std::to_string(row.ssh_prot));
        record() = ssh_record{};
        s.config.SshProt = row.ssh_prot;
        open();
        // Drop what opening wrote, so that the sent() further down returns only our reply to the
        // server's line.
        sent();
        // Two preamble lines, one ending in CR LF and one in a bare LF, must be skipped before the
        // version line is found.
        feed(std::string("a banner line\r\nanother\n") + row.server_line);
        if (row.error) {
            ASSERT_EQ(record().errors.size(), 1u);
            EXPECT_EQ(record().errors[0], row.error);
            EXPECT_TRUE(s.closed());
        } else {
            EXPECT_TRUE(record().errors.empty());
            EXPECT_EQ(conn()->version, row.version);
            EXPECT_TRUE(logged("Using SSH protocol version " + std::to_string(row.version)));
        }
        if (row.version == 2 && !row.error) {
            std::string line(row.server_line);
            // The stored text is the server's line without its line end: "SSH-1.99-Foo\r\n" is
            // kept as "SSH-1.99-Foo".
            EXPECT_EQ(conn()->server_version_text, line.substr(0, line.find('\r')));
        }
        if (row.our_line) {
            std::string ours = sent();
            // rfind with position 0 can match only at the start, so this is a prefix test. The two
            // checks after it require an SSH-1 line to end in LF without CR.
            EXPECT_EQ(ours.rfind(row.our_line, 0), 0u) << ours;
            EXPECT_EQ(ours.substr(ours.size() - 1), "\n");
            EXPECT_EQ(ours.find('\r'), std::string::npos);
        }
        // open() overwrites the instance pointer without releasing the old connection, so a row
        // must release its own before the next one opens, and does so while its fake socket still
        // exists.
        s.release();
        fake_sockets_reset();
    }
}

TEST_F(VersionTest, OurLineGoesFirstOnlyForSsh2Only)
{
    s.config.SshProt = 3;
    open();
    std::string line = sent();
    EXPECT_EQ(line.compare(0, 21, "SSH-2.0-Kevra_Local:_"), 0) << line;
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    // The search starts at index 8, just past "SSH-2.0-", whose own dashes have to stay.
    EXPECT_EQ(line.find_first_of("- ", 8), std::string::npos) << "dashes and blanks after the version are replaced";
    EXPECT_EQ(conn()->our_version_text, line.substr(0, line.size() - 2));
    s.release();
    fake_sockets_reset();

    s.config.SshProt = 2;
    open();
    // With SshProt 2 the server may still turn out to speak SSH-1, so nothing is written until its
    // line has arrived.
    EXPECT_EQ(sent(), "");
    feed("SSH-2.0-Foo\r\n");
    EXPECT_EQ(sent().compare(0, 8, "SSH-2.0-"), 0);
}

TEST_F(VersionTest, LongLinesAndEndlessPreambleAreRefused)
{
    struct row {
        std::string input;
        const char* error;
    };
    // The line limit counts CR LF: 8 + 245 + 2 = 255 bytes pass, 8 + 246 + 2 = 256 do not. The
    // preamble limit concerns where the version line starts: after 65535 line feeds its first byte
    // is number 65536 and is still accepted, although the rest lies beyond.
    const row rows[] = {
        {"SSH-2.0-" + std::string(245, 'x') + "\r\n", nullptr},  // 255 bytes with CR LF
        {"SSH-2.0-" + std::string(246, 'x') + "\r\n", "Server's version line is longer than 255 bytes"},
        {std::string(65536, 'x') + "\nSSH-2.0-Foo\r\n", "Server sent no version line in its first 65536 bytes"},
        {std::string(65535, '\n') + "SSH-2.0-Foo\r\n", nullptr},
    };
    for (const row& r : rows) {
        record() = ssh_record{};
        open();
        feed(r.input);
        if (r.error) {
            ASSERT_EQ(record().errors.size(), 1u);
            EXPECT_EQ(record().errors[0], r.error);
        } else {
            // The streamed errors[0] is evaluated only when the check fails, which is when an
            // error exists; on an empty list it would be out of bounds.
            EXPECT_TRUE(record().errors.empty()) << record().errors[0];
            EXPECT_EQ(conn()->version, 2);
        }
        s.release();
        fake_sockets_reset();
    }
}

TEST_F(VersionTest, BytesAfterTheLineReachThePacketReaderAtOnce)
{
    open();
    // One feed carries the version line, a whole packet and 7 bytes of the next: its length word
    // (4), padding count (1) and the first two payload bytes. The second message must wait for the
    // rest.
    feed("SSH-2.0-Foo\r\n" + plain_packet(debug_payload("first")) + plain_packet(debug_payload("second")).substr(0, 7));
    EXPECT_TRUE(logged("Remote debug message: first"));
    EXPECT_FALSE(logged("Remote debug message: second"));
    feed(plain_packet(debug_payload("second")).substr(7));
    EXPECT_TRUE(logged("Remote debug message: second"));
}

TEST_F(VersionTest, BytesHeldWhileFrozenAreReplayedFirst)
{
    open();
    feed("SSH-2.0-Foo\r\n");
    // While frozen, the connection has to keep arriving bytes without acting on them.
    ssh_freeze_socket(conn(), 1);
    feed(plain_packet(debug_payload("older")));
    EXPECT_FALSE(logged("Remote debug message: older"));
    ssh_freeze_socket(conn(), 0);
    feed(plain_packet(debug_payload("newer")));
    ASSERT_EQ(count_lines("Remote debug message: "), 2);
    // line_with returns the first match, so together with the count of 2 this proves that the held
    // packet was handled before the new one.
    EXPECT_EQ(line_with("Remote debug message: "), "Remote debug message: older");
}

// A protocol version that is not digits.digits is refused at once, quoted,
// whatever "SshProt" says; it is never taken for SSH-1 (as a number it
// would read 0), and nothing of it is sent back.
TEST_F(VersionTest, ProtocolVersionThatIsNoNumberIsRefusedAtOnce)
{
    struct row {
        const char* line;
        const char* version;
    };
    // The "\x9b" literal is split before the c because a hex escape would otherwise take the c as
    // a further digit. The expected version lacks that control byte.
    const row rows[] = {
        {"SSH-garbage-Server", "garbage"}, {"SSH--Server", ""},   {"SSH-2-Server", "2"},
        {"SSH-1.5x-Server", "1.5x"},       {"SSH-.5-Server", ".5"}, {"SSH-1.-Server", "1."},
        {"SSH-1.5.1-Server", "1.5.1"},     {"SSH-\x9b" "c-Server", "c"},
    };
    // Both settings accept either protocol, so the refusal cannot come from a mismatch with the
    // setting.
    for (int32_t ssh_prot : {1, 2}) {
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(r.line) + " SshProt " + std::to_string(ssh_prot));
            record() = ssh_record{};
            s.config.SshProt = ssh_prot;
            open();
            sent();
            // The 64 zero bytes arrive in the same feed as the refused line; they must not be read
            // as a packet and raise a second error.
            feed(std::string(r.line) + "\r\n" + std::string(64, '\0'));
            ASSERT_EQ(record().errors.size(), 1u);
            std::string quoted_line = r.line;
            if (quoted_line.find('\x9b') != std::string::npos)
                quoted_line = "SSH-c-Server";  // the control goes, as from any server text shown
            EXPECT_EQ(record().errors[0], std::string("Server's protocol version \"") + r.version +
                                              "\" is not of the form digits.digits (version line \"" + quoted_line +
                                              "\")");
            EXPECT_TRUE(s.closed());
            EXPECT_EQ(sent(), "") << "no version line of ours";
            EXPECT_FALSE(logged("Using SSH protocol version"));
            s.release();
            fake_sockets_reset();
        }
    }
}

// Without a '-' after the protocol version the line still ends at its line
// feed, and the packet after it reaches the packet reader.
TEST_F(VersionTest, LineWithoutSoftwareVersionEndsAtItsLineFeed)
{
    open();
    // The packet follows in the same feed, so a reader that went on looking for a dash would run
    // into its bytes.
    feed("SSH-2.0\r\n" + plain_packet(debug_payload("after the line")));
    EXPECT_TRUE(record().errors.empty()) << record().errors[0];
    EXPECT_EQ(conn()->server_version_text, "SSH-2.0");
    EXPECT_TRUE(logged("Remote debug message: after the line")) << all_log();
}

// The text after "SSH-2.0-" and the exact set of bug bits it must give.
struct bug_row {
    const char* software;
    uint32_t bugs;
};

TEST_F(VersionTest, AutomaticBugsFromTheSoftwareVersion)
{
    // Near neighbours mark the boundaries: 2.0.13 has the HMAC bug alone, 2.0.10 adds key
    // derivation, and the same 2.0.10 with VShell in its text has neither.
    const bug_row rows[] = {
        {"OpenSSH_2.5.2p2", BUG_SSH2_REKEY | BUG_SSH2_RSA_PADDING},
        {"OpenSSH_2.2.0", BUG_SSH2_PK_SESSION_ID | BUG_SSH2_REKEY},
        {"2.0.13 x y", BUG_SSH2_HMAC},
        {"2.0.10 x y", BUG_SSH2_HMAC | BUG_SSH2_DERIVE_KEY},
        {"2.0.10 x VShell", 0},
        {"1.2.20", BUG_SSH1_IGNORE},
        {"Cisco-1.25", BUG_SSH1_IGNORE | BUG_SSH1_PLAIN_PASSWORD | BUG_SSH1_NO_RSA},
        {"1.36_sshlib GlobalSCAPE", BUG_SSH2_MAX_PACKET},
        {"OpenSSH_9.2p1 Debian-2+deb12u10", 0},
    };
    open();
    for (const bug_row& row : rows) {
        // One connection serves the whole table and the bits are compared for equality, so a call
        // must replace the previous result, not add to it: the last row expects 0 right after a
        // row with a bit set.
        ssh_detect_server_bugs(conn(), std::string("SSH-2.0-") + row.software);
        EXPECT_EQ(conn()->remote_bugs, row.bugs) << row.software;
    }
}

TEST_F(VersionTest, EveryBugForcedOnIsLoggedInOrder)
{
    // The settings are forced before open(), which passes the configuration to the engine.
    for (int32_t session_config::*setting :
         {&session_config::BugIgnore1, &session_config::BugPlainPW1, &session_config::BugRSA1,
          &session_config::BugHMAC2, &session_config::BugDeriveKey2, &session_config::BugRSAPad2,
          &session_config::BugPKSessID2, &session_config::BugRekey2, &session_config::BugMaxPkt2,
          &session_config::BugIgnore2})
        s.config.*setting = FORCE_ON;
    open();
    ssh_detect_server_bugs(conn(), "SSH-2.0-OpenSSH_9.2");
    // Ten forced settings give ten bits, 0x3FF, for a server whose version text alone would set
    // none.
    EXPECT_EQ(conn()->remote_bugs, 0x3FFu);
    EXPECT_EQ(count_lines("We believe remote version "), 10);
    // The ten lines are the last in the log, so size - 10 is the first of them and back() the
    // last.
    EXPECT_EQ(record().log[record().log.size() - 10], "We believe remote version has SSH-1 ignore bug");
    EXPECT_EQ(record().log.back(), "We believe remote version has SSH-2 ignore bug");
    conn()->config.BugIgnore2 = FORCE_OFF;
    ssh_detect_server_bugs(conn(), "SSH-2.0-anything");
    // Forcing one setting off clears just its bit: 0x3FF - 0x200 = 0x1FF.
    EXPECT_EQ(conn()->remote_bugs, 0x1FFu);
}

TEST(VersionText, CompareAndClean)
{
    // The result is -1, 0 or 1 as the first version is older, equal or newer; the major number
    // decides first, so 1.99 comes before 2.0.
    EXPECT_EQ(ssh_compare_versions("1.99", "2.0"), -1);
    EXPECT_EQ(ssh_compare_versions("1.5", "1.5"), 0);
    EXPECT_EQ(ssh_compare_versions("2.0", "1.99"), 1);
    EXPECT_EQ(ssh_compare_versions("1.3", "1.5"), -1);
    std::string line = "SSH-2.0-Kevra-Local: Jun  3 2013 19:02:31\r\n";
    // Cleaning works in place and replaces one for one after "SSH-2.0-": the two blanks in "Jun
    // 3" become two underscores, while the colons and the CR LF stay.
    ssh_clean_version_text(line);
    EXPECT_EQ(line, "SSH-2.0-Kevra_Local:_Jun__3_2013_19:02:31\r\n");
}

}  // namespace
