// The engine against real peers on 127.0.0.1, started by
// tests/peers/ssh_peers.sh: our own test peer (for what no packaged server
// speaks, for the server faults the engine works around, and for hostile
// servers), OpenSSH's sshd and dropbear.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "foundation/config/registry_store.h"
#include "foundation/platform.h"
#include "foundation/timers.h"
#include "tests/unit/ssh/ssh_fixture.h"

namespace {

// An unset variable reads as an empty string, so callers may dereference the result, build a
// std::string from it or pass it to atoi without a null check. Unset and set-but-empty cannot be
// told apart.
const char* env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// atoi gives 0 for empty or non-numeric text, so 0 stands for "this peer is not running".
// REQUIRE_PEER relies on that.
int32_t peer_port(const char* name)
{
    return std::atoi(env(name));
}

// Declares the port in the caller's scope and ends in an if whose semicolon the caller supplies.
// GTEST_SKIP returns from the enclosing function, so this belongs directly in a test body, ahead
// of anything that needs undoing.
#define REQUIRE_PEER(variable, name)                                                                \
    const int32_t variable = peer_port(name);                                                       \
    if (!variable)                                                                                  \
    GTEST_SKIP() << name << " is not set: run through tests/peers/ssh_peers.sh"

// Sets the test peer's next scenario ("key=value;...").
void scenario(const std::string& line)
{
    // The control port is separate from the SSH port, and the newline ends the request. A failed
    // ASSERT returns only from this helper: the test is marked as failed but its caller carries
    // on.
    ASSERT_EQ(test_tcp_request(peer_port("TV_SSHPEER_CONTROL_PORT"), line + "\n"), "ok");
}

using config_change = std::function<void(session_config&)>;

void no_change(session_config&) {}

// Tests judge the engine by the shared log and by the errors and alerts in record(). The log keeps
// growing across the connections of a test, so each check counts from an index: s.log_start for
// the whole connection, or a log size taken just before the step under test. An exchange without
// compression writes four "Initialised " lines, a cipher and a MAC for each direction; zlib adds
// one line per direction.
class PeerTest : public SshTest {
protected:
    // Opens a connection to the test peer with the scenario and waits for the
    // first exchange to finish (or for an error).
    ssh_session& connect_peer(const std::string& line, const config_change& change = no_change)
    {
        // The scenario must reach the peer before the connection opens, since it applies to the
        // next one.
        scenario(line);
        ssh_session& s = session();
        SET_TEXT(s.config.UserName, "tester");
        // Runs after the defaults and before open, so a test can override the user name and its
        // settings already shape the first exchange.
        change(s.config);
        // Null means that open reported no failure. This is an EXPECT because gtest's fatal
        // assertions cannot be used in a function that returns a value.
        EXPECT_EQ(s.open(peer_port("TV_SSHPEER_PORT")), nullptr);
        // The result is dropped on purpose: some scenarios end in an error instead of a finished
        // exchange, and the caller checks which one it got.
        wait_for_lines("Initialised ", 4, s.log_start);
        return s;
    }
    // Takes the log index from which to count, which must be read before the call: four new lines
    // after it prove a second full exchange. With s.log_start instead, the first exchange would
    // already satisfy the wait.
    bool rekey(ssh_session& s, size_t from)
    {
        s.special(SPECIAL_REKEY);
        return wait_for_lines("Initialised ", 4, from);
    }
    // Joins the recorded errors one per line, for use in failure messages.
    std::string errors() const
    {
        std::string text;
        for (const std::string& e : record().errors)
            text += e + "\n";
        return text;
    }
};

// ---- Every algorithm of the test peer, one at a time --------------------------

struct algorithm_row {
    // Sent unchanged to the control port, and also the SCOPED_TRACE text that names the failing
    // row.
    const char* scenario;
    config_change change;
    const char* expect;  // a log line (its beginning) the exchange writes
};

// Needed by the rows whose peer speaks nothing but single DES; without it there would be no common
// cipher.
void des_allowed(session_config& c)
{
    c.SSH2DES = 1;
}
// Puts RSA key exchange ahead of the Diffie-Hellman methods.
void rsa_first(session_config& c)
{
    // KEX_WARN comes last, so none of the four methods stands behind the warning mark. The memcpy
    // replaces the first five entries of c.KEX as raw bytes, so that array must keep 32-bit
    // elements and room for at least five.
    const int32_t order[] = {KEX_RSA, KEX_DHGEX, KEX_DHGROUP14, KEX_DHGROUP1, KEX_WARN};
    std::memcpy(c.KEX, order, sizeof order);
}
void compression_on(session_config& c)
{
    c.Compression = 1;
}

// Each scenario narrows the peer to one choice in one category, so a finished exchange shows that
// this algorithm works. The re-exchange then runs under the keys of the first, which sends real
// packets through the new cipher and MAC in both directions.
TEST_F(PeerTest, EveryAlgorithmCompletesAnExchangeAndARekey)
{
    REQUIRE_PEER(port, "TV_SSHPEER_PORT");
    const algorithm_row rows[] = {
        {"kex=diffie-hellman-group1-sha1", no_change, "Using Diffie-Hellman with standard group \"group1\""},
        {"kex=diffie-hellman-group14-sha1", no_change, "Using Diffie-Hellman with standard group \"group14\""},
        {"kex=diffie-hellman-group-exchange-sha1", no_change, "Doing Diffie-Hellman key exchange with hash SHA-1"},
        {"kex=diffie-hellman-group-exchange-sha256", no_change, "Doing Diffie-Hellman key exchange with hash SHA-256"},
        {"kex=rsa1024-sha1", rsa_first, "Doing RSA key exchange with hash SHA-1"},
        {"kex=rsa2048-sha256", rsa_first, "Doing RSA key exchange with hash SHA-256"},
        {"hostkey=ssh-dss", no_change, "ssh-dss 1024 "},
        {"hostkey=ssh-rsa", no_change, "ssh-rsa 2048 "},
        {"cipher=aes128-ctr", no_change, "Initialised AES-128 SDCTR client->server encryption"},
        {"cipher=aes192-ctr", no_change, "Initialised AES-192 SDCTR client->server encryption"},
        {"cipher=aes256-ctr", no_change, "Initialised AES-256 SDCTR client->server encryption"},
        {"cipher=aes128-cbc", no_change, "Initialised AES-128 CBC client->server encryption"},
        {"cipher=aes192-cbc", no_change, "Initialised AES-192 CBC client->server encryption"},
        {"cipher=aes256-cbc", no_change, "Initialised AES-256 CBC client->server encryption"},
        {"cipher=rijndael-cbc@lysator.liu.se", no_change, "Initialised AES-256 CBC client->server encryption"},
        {"cipher=blowfish-cbc", no_change, "Initialised Blowfish-128 CBC client->server encryption"},
        {"cipher=blowfish-ctr", no_change, "Initialised Blowfish-256 SDCTR client->server encryption"},
        {"cipher=3des-cbc", no_change, "Initialised triple-DES CBC client->server encryption"},
        {"cipher=3des-ctr", no_change, "Initialised triple-DES SDCTR client->server encryption"},
        {"cipher=arcfour128", no_change, "Initialised Arcfour-128 client->server encryption"},
        {"cipher=arcfour256", no_change, "Initialised Arcfour-256 client->server encryption"},
        {"cipher=des-cbc", des_allowed, "Initialised single-DES CBC client->server encryption"},
        {"cipher=des-cbc@ssh.com", des_allowed, "Initialised single-DES CBC client->server encryption"},
        {"mac=hmac-sha1", no_change, "Initialised HMAC-SHA1 server->client MAC algorithm"},
        {"mac=hmac-sha1-96", no_change, "Initialised HMAC-SHA1-96 server->client MAC algorithm"},
        {"mac=hmac-md5", no_change, "Initialised HMAC-MD5 server->client MAC algorithm"},
        {"comp=zlib,none", compression_on, "Initialised zlib (RFC1950) decompression"},
    };
    for (const algorithm_row& row : rows) {
        SCOPED_TRACE(row.scenario);
        ssh_session& s = connect_peer(row.scenario, row.change);
        // Taken once the first exchange is over, so that rekey counts only the lines of the
        // second.
        size_t after_first = record().log.size();
        ASSERT_TRUE(rekey(s, after_first)) << all_log() << errors();
        // Rows that start with 's' expect the host key line ("ssh-rsa 2048 ..."), which is logged
        // once per connection because a re-exchange does not report the key again. The other
        // lines, such as "Using Diffie-Hellman ...", come once per exchange and so twice here. A
        // new row whose text starts with 's' falls under the first rule.
        EXPECT_EQ(count_lines(row.expect, s.log_start), row.expect[0] == 's' ? 1 : 2) << all_log();
        EXPECT_TRUE(record().errors.empty()) << errors();
        s.release();
    }
}

// ---- Server faults the engine works around ---------------------------------------

TEST_F(PeerTest, KeyDerivationBugIsDetectedFromTheVersionOrForced)
{
    REQUIRE_PEER(port, "TV_SSHPEER_PORT");
    // This version also has the HMAC key bug.
    ssh_session& automatic = connect_peer("bugs=derive,hmac;version=2.0.10 Example Server");
    // The workaround is chosen from the version text alone here, as no Bug setting is changed.
    EXPECT_TRUE(logged("We believe remote version has SSH-2 key-derivation bug", automatic.log_start));
    EXPECT_TRUE(rekey(automatic, record().log.size())) << all_log() << errors();
    // This scenario sends no special version, so detection has nothing to go on and the workaround
    // comes from the FORCE_ON setting.
    ssh_session& forced = connect_peer("bugs=derive", [](session_config& c) { c.BugDeriveKey2 = FORCE_ON; });
    EXPECT_EQ(count_lines("Initialised ", forced.log_start), 4) << all_log() << errors();
    EXPECT_TRUE(record().errors.empty()) << errors();
}

TEST_F(PeerTest, HmacBugUsesTheShortKey)
{
    REQUIRE_PEER(port, "TV_SSHPEER_PORT");
    // The MAC is pinned to hmac-sha1 because the log line checked below names it in its
    // bug-compatible form.
    ssh_session& s = connect_peer("bugs=hmac;mac=hmac-sha1;version=2.1.0 Example Server");
    EXPECT_TRUE(logged("Initialised bug-compatible HMAC-SHA1 client->server MAC algorithm", s.log_start))
        << all_log() << errors();
    // Finishing a second exchange means that packets under the short key were accepted by both
    // sides.
    EXPECT_TRUE(rekey(s, record().log.size())) << all_log() << errors();
}

TEST_F(PeerTest, IgnoreBugKeepsIgnoreMessagesAwayFromCbcBursts)
{
    REQUIRE_PEER(port, "TV_SSHPEER_PORT");
    // With the workaround forced on, the client must get through a CBC re-exchange without sending
    // IGNORE to a peer that cannot take it.
    ssh_session& spared =
        connect_peer("bugs=ignore;cipher=aes128-cbc", [](session_config& c) { c.BugIgnore2 = FORCE_ON; });
    EXPECT_TRUE(rekey(spared, record().log.size())) << all_log() << errors();
    spared.release();

    // The first burst after the exchange (the service request, or the
    // re-exchange asked for here) carries IGNORE, and the peer leaves at once:
    // the error may come before the special is given.
    size_t errors_before = record().errors.size();
    // The same scenario without the forced setting, to show that the peer really does object to
    // IGNORE and that the first half passed for the right reason.
    ssh_session& s = connect_peer("bugs=ignore;cipher=aes128-cbc");
    s.special(SPECIAL_REKEY);
    // The count it compares with was read before connecting, so an error that arrived while
    // connect_peer was still waiting ends this wait at once.
    ASSERT_TRUE(test_loop_run_until([&] { return record().errors.size() > errors_before; }, 20000)) << all_log();
    // Index 0 is the first error of the whole test, so this also fails if the spared connection
    // recorded a different one.
    EXPECT_NE(record().errors[0].find("IGNORE messages are not understood here"), std::string::npos) << errors();
}

TEST_F(PeerTest, RekeyBugRefusesClientRekeys)
{
    REQUIRE_PEER(port, "TV_SSHPEER_PORT");
    ssh_session& s = connect_peer("version=OpenSSH_2.5.2p2");
    EXPECT_TRUE(logged("We believe remote version has SSH-2 rekey bug", s.log_start));
    EXPECT_TRUE(logged("We believe remote version has SSH-2 RSA padding bug", s.log_start));
    // The menu may be null, and otherwise ends with SPECIAL_MENU_END; the loop copes with both.
    for (const special_menu_entry* e = ssh_backend_ops.special_menu(s.instance); e && e->code != SPECIAL_MENU_END; e++)
        EXPECT_NE(e->code, SPECIAL_REKEY);
    // Sent although the menu does not offer it: the engine has to refuse by itself. The refusal is
    // logged within the call, so no wait is needed.
    s.special(SPECIAL_REKEY);
    EXPECT_TRUE(logged("Server bug prevents key re-exchange (at user request)", s.log_start)) << all_log();
}

// ---- Exchanges the server starts or shapes ------------------------------------------

TEST_F(PeerTest, ServerRekeyKeepsTheSessionIdAndAsksNothingAgain)
{
    REQUIRE_PEER(port, "TV_SSHPEER_PORT");
    // A fresh LogHost has no stored key, which makes the first exchange ask its host key question.
    // The alert count checked below depends on that.
    ssh_session& s = connect_peer("rekey=2", [](session_config& c) { SET_TEXT(c.LogHost, fresh_host("server-rekey")); });
    size_t alerts = record().alerts.size();
    // A copy and not a pointer, so that a change to the connection's buffer would show. SSH-2
    // fixes the session id at the first exchange, and later exchanges must leave it alone.
    std::vector<unsigned char> id(s.conn()->v2_session_id, s.conn()->v2_session_id + 32);
    ASSERT_TRUE(wait_for_lines("Server initiated key re-exchange", 2, s.log_start)) << all_log() << errors();
    // Twelve lines are three exchanges of four: the first one and the two that the server starts.
    ASSERT_TRUE(wait_for_lines("Initialised ", 12, s.log_start)) << all_log() << errors();
    EXPECT_EQ(std::vector<unsigned char>(s.conn()->v2_session_id, s.conn()->v2_session_id + 32), id);
    EXPECT_EQ(count_lines("Host key fingerprint is:", s.log_start), 1);
    EXPECT_EQ(alerts, 1u);
    // One question was asked in the first exchange, and the two re-exchanges must add none.
    EXPECT_EQ(record().alerts.size(), alerts);
}

TEST_F(PeerTest, WrongGuessIsDropped)
{
    REQUIRE_PEER(port, "TV_SSHPEER_PORT");
    // The peer sends a key exchange packet on a guess before the method is agreed. When the guess
    // is wrong, SSH-2 has the receiver skip that one packet; otherwise it would be taken for the
    // first message of the agreed method and the exchange would fail.
    ssh_session& s = connect_peer("guess=1;kex=diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha256");
    EXPECT_EQ(count_lines("Initialised ", s.log_start), 4) << all_log() << errors();
    EXPECT_TRUE(record().errors.empty()) << errors();
}

TEST_F(PeerTest, DelayedCompressionStartsAfterAuthentication)
{
    REQUIRE_PEER(port, "TV_SSHPEER_PORT");
    ssh_session& s = connect_peer("comp=zlib@openssh.com,none;auth=none", compression_on);
    EXPECT_TRUE(logged("Server supports delayed compression; will try this later", s.log_start));
    EXPECT_TRUE(logged("Remote debug message: peer: client offers compression zlib,none", s.log_start));
    // Counts from the start of the connection, because authentication may have moved on while
    // connect_peer was still waiting. Of the six lines awaited, four belong to the first exchange
    // and the rest prove that a second has set up its keys.
    size_t before = s.log_start;
    ASSERT_TRUE(wait_for_lines("Initialised ", 6, before)) << all_log() << errors();
    EXPECT_TRUE(logged("Access granted", before));
    EXPECT_TRUE(logged("Initiating key re-exchange (enabling delayed compression)", before));
    EXPECT_TRUE(logged("Initialised zlib (RFC1950) compression", before));
    // Once the user is authenticated the delayed method joins the offer.
    EXPECT_TRUE(logged("Remote debug message: peer: client offers compression zlib,zlib@openssh.com,none", before));
}

TEST_F(PeerTest, DebugIgnoreAndUnknownMessages)
{
    REQUIRE_PEER(port, "TV_SSHPEER_PORT");
    // The message arrives before there are any keys, so the engine must handle it in plain text
    // and still complete the exchange.
    ssh_session& s = connect_peer("attack=debug_first");
    EXPECT_TRUE(logged("Remote debug message: peer: hello before key exchange", s.log_start));
    ssh_session& t = connect_peer("attack=unknown_message");
    // The client's UNIMPLEMENTED reply would not show in its own log, so the peer reports it back.
    // The connection must survive the unknown message, hence the check for no errors.
    EXPECT_TRUE(wait_for_lines("Remote debug message: peer: client answered UNIMPLEMENTED for packet", 1, t.log_start))
        << all_log();
    EXPECT_TRUE(record().errors.empty()) << errors();
}

// ---- What starts a re-exchange ------------------------------------------------------

TEST_F(PeerTest, GroupExchangeAsksForAGroupSizedToTheKeys)
{
    REQUIRE_PEER(port, "TV_SSHPEER_PORT");
    struct row {
        const char* scenario;
        const char* request;
    };
    // The request holds the minimum, preferred and maximum group size in bits. The preferred size
    // grows with the cipher key but is also held down by the hash: aes256 asks for 4096 with
    // SHA-256 and only 2048 with SHA-1, the same as aes192 with SHA-256. It does not drop below
    // the minimum, so des-cbc and aes128 both ask for 1024.
    const row rows[] = {
        {"kex=diffie-hellman-group-exchange-sha256;cipher=des-cbc", "1024 1024 8192"},
        {"kex=diffie-hellman-group-exchange-sha256;cipher=aes128-ctr", "1024 1024 8192"},
        {"kex=diffie-hellman-group-exchange-sha256;cipher=aes192-ctr", "1024 2048 8192"},
        {"kex=diffie-hellman-group-exchange-sha1;cipher=aes256-ctr", "1024 2048 8192"},
        {"kex=diffie-hellman-group-exchange-sha256;cipher=aes256-ctr", "1024 4096 8192"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.scenario);
        // Only the des-cbc row needs this setting; in the others the peer offers a single cipher,
        // so it changes nothing.
        ssh_session& s = connect_peer(r.scenario, des_allowed);
        EXPECT_TRUE(logged(std::string("Remote debug message: peer: group request ") + r.request, s.log_start))
            << all_log();
        EXPECT_EQ(count_lines("Initialised ", s.log_start), 4) << errors();
        s.release();
    }
}

TEST_F(PeerTest, DataLimitsStartAReExchange)
{
    REQUIRE_PEER(port, "TV_SSHPEER_PORT");
    ssh_session& sender = connect_peer("", [](session_config& c) { SET_TEXT(c.RekeyBytes, "1k"); });
    // The suffix counts in units of 1024, so "1k" becomes 1024 bytes.
    EXPECT_EQ(sender.conn()->max_data_size, 1024u);
    // 100 packets of 16 bytes make 1600 bytes, well past the limit of 1024.
    for (int i = 0; i < 100; i++)  // 16 bytes each
        sender.special(SPECIAL_NOP);
    EXPECT_TRUE(wait_for_lines("Initiating key re-exchange (too much data sent)", 1, sender.log_start)) << all_log();
    EXPECT_TRUE(wait_for_lines("Initialised ", 8, sender.log_start)) << all_log() << errors();
    sender.release();

    // Here the peer does the sending, so the limit must trip on the incoming count. The upper-case
    // suffix is used on purpose to cover both spellings.
    ssh_session& receiver = connect_peer("attack=chatter", [](session_config& c) { SET_TEXT(c.RekeyBytes, "2K"); });
    EXPECT_TRUE(wait_for_lines("Initiating key re-exchange (too much data received)", 1, receiver.log_start))
        << all_log();
    EXPECT_TRUE(wait_for_lines("Initialised ", 8, receiver.log_start)) << all_log() << errors();
}

// Milliseconds added to the real clock. It is a global because the tick source is a plain function
// with no context argument.
uint32_t clock_offset = 0;
uint32_t shifted_clock()
{
    // The real clock keeps running underneath, so network waits behave normally. The cast keeps
    // the low 32 bits, so the value wraps as tick counts do.
    return clock_offset + static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

TEST_F(PeerTest, RekeyTimerStartsAReExchange)
{
    REQUIRE_PEER(port, "TV_SSHPEER_PORT");
    clock_offset = 0;
    // Installed before connecting, so that the rekey timer is set by the same clock that is moved
    // later. The source is global to the process and has to be put back at the end; the steps in
    // between use EXPECT and not ASSERT, so that the test cannot return early and skip it.
    platform_set_tick_source(shifted_clock);
    ssh_session& s = connect_peer("", [](session_config& c) { c.RekeyTime = 1; });
    // RekeyTime is in minutes: 61000 ms is one second past the single minute set above.
    clock_offset += 61000;
    uint32_t next = 0;
    // Runs the due timers at once, with no real waiting. The next due time is returned through
    // next but not needed.
    timer_run_due(platform_tick_count(), &next);
    EXPECT_TRUE(wait_for_lines("Initialised ", 8, s.log_start)) << all_log() << errors();
    EXPECT_TRUE(logged("Initiating key re-exchange (timeout)", s.log_start));

    // A shorter time that has already passed starts one at once.
    size_t from = record().log.size();
    // 130000 ms is past the two minutes set below. The loop does not run before apply_config, so
    // the old one-minute timer cannot fire first and give the other reason.
    clock_offset += 130000;
    // Works on a copy, so the engine learns of the change only through apply_config and can
    // compare the old settings with the new.
    session_config shorter = s.conn()->config;
    shorter.RekeyTime = 2;
    ssh_backend_ops.apply_config(s.instance, &shorter);
    EXPECT_TRUE(logged("Initiating key re-exchange (timeout shortened)", from)) << all_log();
    EXPECT_TRUE(wait_for_lines("Initialised ", 4, from)) << all_log() << errors();
    platform_set_tick_source(nullptr);
}

TEST_F(PeerTest, ChangedSettingsStartOrDeferAReExchange)
{
    REQUIRE_PEER(port, "TV_SSHPEER_PORT");
    ssh_session& s = connect_peer("");
    struct row {
        config_change change;
        const char* reason;
    };
    const row rows[] = {
        {[](session_config& c) { std::swap(c.Cipher[0], c.Cipher[1]); }, "cipher settings changed"},
        {[](session_config& c) { c.SSH2DES = !c.SSH2DES; }, "cipher settings changed"},
        {[](session_config& c) { c.Compression = !c.Compression; }, "compression setting changed"},
    };
    for (const row& r : rows) {
        size_t from = record().log.size();
        // Starts from the connection's current settings, so the changes of earlier rows stay in
        // force and each row differs from the engine's state in one setting.
        session_config changed = s.conn()->config;
        r.change(changed);
        ssh_backend_ops.apply_config(s.instance, &changed);
        EXPECT_TRUE(logged(std::string("Initiating key re-exchange (") + r.reason + ")", from)) << all_log();
        // The exchange must finish before the next row, because a change made during one would be
        // deferred and not start its own at once.
        EXPECT_TRUE(wait_for_lines("Initialised ", 4, from)) << all_log() << errors();
    }

    // A lower data limit counts only while no exchange runs.
    for (int i = 0; i < 20; i++)
        s.special(SPECIAL_NOP);
    size_t from = record().log.size();
    session_config lowered = s.conn()->config;
    // The twenty packets above, 16 bytes each, make 320 bytes already sent under the current keys.
    // A limit of 100 is therefore exceeded as soon as it is applied.
    SET_TEXT(lowered.RekeyBytes, "100");
    ssh_backend_ops.apply_config(s.instance, &lowered);
    EXPECT_TRUE(logged("Initiating key re-exchange (data limit lowered)", from)) << all_log();
    EXPECT_TRUE(wait_for_lines("Initialised ", 4, from)) << all_log() << errors();

    // A cipher change while an exchange runs waits for its end.
    from = record().log.size();
    // Raises the limit again, since 100 bytes would keep starting exchanges and upset the counts
    // below.
    SET_TEXT(lowered.RekeyBytes, "1G");
    ssh_backend_ops.apply_config(s.instance, &lowered);
    s.special(SPECIAL_REKEY);
    // The flag is set within the special itself, before the loop runs, so the cipher change below
    // surely lands in the middle of an exchange.
    ASSERT_TRUE(s.conn()->kex_in_progress);
    session_config ciphers = s.conn()->config;
    std::swap(ciphers.Cipher[0], ciphers.Cipher[2]);
    ssh_backend_ops.apply_config(s.instance, &ciphers);
    // Wrapped in std::string to compare the text and not the pointers.
    EXPECT_EQ(s.conn()->deferred_rekey_reason, std::string("cipher settings changed"));
    // Eight lines are two exchanges: the one the user asked for and the deferred one that follows
    // it.
    EXPECT_TRUE(wait_for_lines("Initialised ", 8, from)) << all_log() << errors();
    EXPECT_TRUE(logged("Initiating key re-exchange (cipher settings changed)", from));
    // The reason must be cleared once it is used, or the same exchange would be started again.
    EXPECT_EQ(s.conn()->deferred_rekey_reason, nullptr);
}

// ---- The user's answers ------------------------------------------------------------------

TEST_F(PeerTest, PendingHostKeyAnswerHoldsInputAndResumes)
{
    REQUIRE_PEER(port, "TV_SSHPEER_PORT");
    // The question is left open: the fixture stores the callback and the test answers it later.
    record().answers = {ALERT_PENDING};
    // connect_peer is not used here, because its wait for a finished exchange cannot succeed while
    // the question is open.
    scenario("");
    ssh_session& s = session();
    SET_TEXT(s.config.LogHost, fresh_host("pending-answer"));
    ASSERT_EQ(s.open(port), nullptr);
    ASSERT_TRUE(test_loop_run_until([] { return record().pending_callback != nullptr; }, 10000)) << all_log();
    // The condition is never true, so the loop runs for the full 300 ms. That gives the peer's
    // packets time to arrive and be held back.
    test_loop_run_until([] { return false; }, 300);
    EXPECT_TRUE(s.conn()->frozen);
    EXPECT_EQ(count_lines("Initialised ", s.log_start), 0);
    // Answers the way a dialog would, after the fact. The freeze must end within this call, and
    // the held input must then carry the exchange to its end.
    record().pending_callback(record().pending_context, ALERT_NO);
    EXPECT_FALSE(s.conn()->frozen);
    ASSERT_TRUE(wait_for_lines("Initialised ", 4, s.log_start)) << all_log() << errors();
    // LogHost names no port, so the lookup uses 22 and not the port really connected to. The key
    // "x" equals no real key, so a stored entry would count as a mismatch and not as the expected
    // 1.
    EXPECT_EQ(store_host_key_check(fresh_host("pending-answer").c_str(), 22, "rsa2", "x"), 1) << "No connects once without storing";
}

TEST_F(PeerTest, RefusalsEndTheConnectionWithoutAnErrorBox)
{
    REQUIRE_PEER(port, "TV_SSHPEER_PORT");
    struct refusal {
        const char* scenario;
        const char* expect;
    };
    const refusal rows[] = {
        {"cipher=arcfour128", "Disconnected: User aborted at cipher warning"},
        {"", "Disconnected: User aborted at host key verification"},
    };
    for (const refusal& row : rows) {
        SCOPED_TRACE(row.scenario);
        // The two questions take different refusals. No is enough at the cipher warning, but at
        // the host key question it means connect without storing, so only Cancel refuses there.
        record().answers = {row.scenario[0] ? ALERT_NO : ALERT_CANCEL};
        scenario(row.scenario);
        ssh_session& s = session();
        // Both rows share this host name: a refused connection stores no key, so the second row is
        // still asked.
        SET_TEXT(s.config.LogHost, fresh_host("refused"));
        ASSERT_EQ(s.open(port), nullptr);
        EXPECT_TRUE(test_loop_run_until([&] { return s.closed(); }, 10000));
        EXPECT_TRUE(logged(row.expect, s.log_start)) << all_log();
        EXPECT_TRUE(record().errors.empty()) << errors();
        // A refusal by the user gives exit status 0, whereas a connection ended by an error gives
        // 0x7FFFFFFF.
        EXPECT_EQ(ssh_backend_ops.exit_status(s.instance), 0);
    }
}

// ---- Hostile servers end only their own connection --------------------------------

struct hostile_row {
    const char* scenario;
    config_change change;
    // The beginning of the expected error; the rest of the message is not compared.
    const char* error;
};

TEST_F(PeerTest, HostileServersEndOnlyTheirOwnConnection)
{
    REQUIRE_PEER(port, "TV_SSHPEER_PORT");
    // Stays open while the rows below fail one after another. Its re-exchange at the end shows
    // that none of them disturbed the engine's other connections.
    ssh_session& healthy = connect_peer("");
    ASSERT_EQ(count_lines("Initialised ", healthy.log_start), 4) << all_log();

    // Many rows sit right at a limit. 36865 is one byte over the maximum packet. The values 0, 1,
    // p-1 and p for f mark both ends of the accepted range, 2 to p-2. (1<<512)+1 and (1<<9000)+1
    // are odd numbers of 513 and 9001 bits, outside the requested 1024 to 8192, so their size is
    // what fails. 1<<2048 has 2049 bits, which fits, but it is even and so cannot be prime.
    const hostile_row rows[] = {
        {"attack=bad_length_plain", no_change, "Incoming packet has a length of 36865 bytes, more than the 36864 allowed"},
        {"attack=bad_length;cipher=aes128-ctr", no_change, "Incoming packet was garbled on decryption"},
        {"attack=bad_padding", no_change, "Invalid padding length on received packet"},
        {"attack=bad_mac", no_change, "Incorrect MAC received on packet"},
        {"attack=cbc_garbage;cipher=aes128-cbc", no_change, "No valid incoming packet found"},
        {"attack=zlib_bomb;comp=zlib", compression_on, "Zlib decompression encountered invalid data"},
        {"attack=endless_version", no_change, "Server's version line is longer than 255 bytes"},
        {"attack=endless_banner", no_change, "Server sent no version line in its first 65536 bytes"},
        {"kex=diffie-hellman-group14-sha1;f=0", no_change, "Diffie-Hellman value from server is out of range"},
        {"kex=diffie-hellman-group14-sha1;f=1", no_change, "Diffie-Hellman value from server is out of range"},
        {"kex=diffie-hellman-group14-sha1;f=p-1", no_change, "Diffie-Hellman value from server is out of range"},
        {"kex=diffie-hellman-group14-sha1;f=p", no_change, "Diffie-Hellman value from server is out of range"},
        {"kex=diffie-hellman-group-exchange-sha256;gex_p=(1<<512)+1", no_change,
         "Diffie-Hellman group from server has a 513-bit prime"},
        {"kex=diffie-hellman-group-exchange-sha256;gex_g=1", no_change, "Diffie-Hellman group from server is unusable"},
        {"kex=diffie-hellman-group-exchange-sha256;gex_p=(1<<2048)", no_change,
         "Diffie-Hellman group from server is unusable"},
        {"kex=diffie-hellman-group-exchange-sha256;gex_p=(1<<9000)+1", no_change,
         "Diffie-Hellman group from server has a 9001-bit prime"},
        {"kex=rsa1024-sha1;rsa_bits=512", rsa_first, "RSA key exchange key from server is too short (512 bits"},
        {"rekey=1;hostkey_after_rekey=other-rsa", no_change, "Server's host key changed in a repeated key exchange"},
        {"mac=hmac-sha2-256", no_change, "Couldn't agree a client-to-server MAC algorithm (available: hmac-sha2-256)"},
        {"hostkey=ecdsa-sha2-nistp256", no_change, "Couldn't agree a host key algorithm (available: ecdsa"},
        {"comp=zlib@openssh.com", no_change,
         "Couldn't agree a client-to-server compression method (available: zlib@openssh.com)"},
        {"attack=disconnect", no_change,
         "Server sent disconnect message\ntype 2 (protocol error):\n\"peer: goodbye\""},
    };
    for (const hostile_row& row : rows) {
        SCOPED_TRACE(row.scenario);
        // Cleared for each row, so that errors[0] below belongs to this connection.
        record().errors.clear();
        scenario(row.scenario);
        ssh_session& s = session();
        row.change(s.config);
        ASSERT_EQ(s.open(port), nullptr);
        ASSERT_TRUE(wait_for_error(20000)) << all_log();
        // Compares only as many characters as the row gives, so a row may stop early, as
        // "(available: ecdsa" does.
        EXPECT_EQ(record().errors[0].compare(0, std::strlen(row.error), row.error), 0) << record().errors[0];
        EXPECT_TRUE(s.closed());
        EXPECT_EQ(ssh_backend_ops.exit_status(s.instance), 0x7FFFFFFF);
        s.release();
    }
    // Drops the last row's error, which would otherwise be taken for one of the healthy
    // connection.
    record().errors.clear();
    EXPECT_TRUE(rekey(healthy, record().log.size())) << all_log() << errors();
}

// ---- OpenSSH ------------------------------------------------------------------------------------

struct sshd_row {
    // The algorithm, and also the key under which TV_SSHD_ROWS lists the port of the sshd that
    // serves it.
    const char* name;
    const char* expect;
};

// Each algorithm has an sshd of its own, found through row_port, because a running sshd cannot be
// switched to another scenario as the test peer can.
const sshd_row sshd_rows[] = {
    {"diffie-hellman-group1-sha1", "Using Diffie-Hellman with standard group \"group1\""},
    {"diffie-hellman-group14-sha1", "Using Diffie-Hellman with standard group \"group14\""},
    {"diffie-hellman-group-exchange-sha1", "Doing Diffie-Hellman key exchange with hash SHA-1"},
    {"diffie-hellman-group-exchange-sha256", "Doing Diffie-Hellman key exchange with hash SHA-256"},
    {"ssh-rsa", "ssh-rsa 2048 "},
    {"ssh-dss", "ssh-dss 1024 "},
    {"aes128-ctr", "Initialised AES-128 SDCTR client->server encryption"},
    {"aes192-ctr", "Initialised AES-192 SDCTR client->server encryption"},
    {"aes256-ctr", "Initialised AES-256 SDCTR client->server encryption"},
    {"aes128-cbc", "Initialised AES-128 CBC client->server encryption"},
    {"aes192-cbc", "Initialised AES-192 CBC client->server encryption"},
    {"aes256-cbc", "Initialised AES-256 CBC client->server encryption"},
    {"3des-cbc", "Initialised triple-DES CBC client->server encryption"},
    {"hmac-sha1", "Initialised HMAC-SHA1 client->server MAC algorithm"},
    {"hmac-sha1-96", "Initialised HMAC-SHA1-96 client->server MAC algorithm"},
    {"hmac-md5", "Initialised HMAC-MD5 client->server MAC algorithm"},
};

// TV_SSHD_ROWS holds name=port items separated by white space. The '=' is part of the comparison,
// so "hmac-sha1" does not match the item of "hmac-sha1-96". For "aes128-ctr", 10 characters long,
// 11 are compared and the number is read from offset 11. An unknown name gives 0.
int32_t row_port(const std::string& name)
{
    std::istringstream rows(env("TV_SSHD_ROWS"));
    std::string item;
    while (rows >> item)
        if (item.compare(0, name.size() + 1, name + "=") == 0)
            return std::atoi(item.c_str() + name.size() + 1);
    return 0;
}

// The test user's password login (OpenSSH re-exchanges keys only after
// user authentication), set up before the connection opens.
void password_login(ssh_session& s)
{
    SET_TEXT(s.config.UserName, env("TV_SSHD_USER"));
    s.config.AuthKI = 0;
    // Replaces whatever answers were left and queues exactly one, so each connection needs its own
    // call.
    record().prompt_answers = {env("TV_SSHD_PASSWORD")};
}

// Counts from the start of the connection, so it also succeeds when the login finished before the
// call. The wait is limited to 10 seconds.
bool logged_in(ssh_session& s)
{
    return wait_for_lines("Access granted", 1, s.log_start, 10000);
}

bool login_and_rekey(ssh_session& s)
{
    if (!logged_in(s))
        return false;
    // Read after the login, so that the first exchange is not counted.
    size_t from = record().log.size();
    s.special(SPECIAL_REKEY);
    return wait_for_lines("Initialised ", 4, from);
}

TEST_F(PeerTest, SshdEveryAlgorithmCompletesAnExchangeAndARekey)
{
    // Tests the first character, which is the terminator when the variable is unset or empty.
    if (!*env("TV_SSHD_ROWS") || !*env("TV_SSHD_USER"))
        GTEST_SKIP() << "sshd or its test user is not there: run through tests/peers/ssh_peers.sh as root";
    for (const sshd_row& row : sshd_rows) {
        SCOPED_TRACE(row.name);
        int32_t port = row_port(row.name);
        // A missing row is a failure and not a skip: the script started the servers but not this
        // one.
        ASSERT_NE(port, 0);
        ssh_session& s = session();
        password_login(s);
        ASSERT_EQ(s.open(port), nullptr);
        ASSERT_TRUE(wait_for_lines("Initialised ", 4, s.log_start)) << all_log();
        ASSERT_TRUE(login_and_rekey(s)) << all_log();
        // As with the test peer, the host key line appears once and the others once per exchange.
        int expected = row.expect[0] == 's' ? 1 : 2;
        EXPECT_EQ(count_lines(row.expect, s.log_start), expected) << all_log();
        EXPECT_TRUE(record().errors.empty());
        s.release();
    }
}

TEST_F(PeerTest, SshdRekeyLimitMakesTheServerReExchange)
{
    if (!*env("TV_SSHD_REKEY_PORT") || !*env("TV_SSHD_USER"))
        GTEST_SKIP() << "sshd or its test user is not there: run through tests/peers/ssh_peers.sh as root";
    ssh_session& s = session();
    password_login(s);
    ASSERT_EQ(s.open(peer_port("TV_SSHD_REKEY_PORT")), nullptr);
    ASSERT_TRUE(wait_for_lines("Initialised ", 4, s.log_start)) << all_log();
    ASSERT_TRUE(logged_in(s)) << all_log();
    // 64 packets of 16 bytes are 1024 bytes of traffic, meant to reach the limit this sshd runs
    // with. The client's own limits are untouched, so the exchange has to come from the server.
    for (int i = 0; i < 64; i++)
        s.special(SPECIAL_NOP);
    EXPECT_TRUE(wait_for_lines("Server initiated key re-exchange", 1, s.log_start)) << all_log();
    EXPECT_TRUE(wait_for_lines("Initialised ", 8, s.log_start)) << all_log();
    EXPECT_TRUE(record().errors.empty());
}

TEST_F(PeerTest, SshdDelayedCompressionAfterLogin)
{
    if (!*env("TV_SSHD_PORT") || !*env("TV_SSHD_USER"))
        GTEST_SKIP() << "sshd or its test user is not there: run through tests/peers/ssh_peers.sh as root";
    ssh_session& s = session();
    s.config.Compression = 1;
    password_login(s);
    ASSERT_EQ(s.open(peer_port("TV_SSHD_PORT")), nullptr);
    ASSERT_TRUE(wait_for_lines("Initialised ", 4, s.log_start)) << all_log();
    EXPECT_TRUE(logged("Server supports delayed compression; will try this later", s.log_start));
    // Read before the login, because the re-exchange follows directly on the user's acceptance and
    // its lines would otherwise be missed.
    size_t from = record().log.size();
    ASSERT_TRUE(logged_in(s)) << all_log();
    // Six lines for a single exchange this time: the usual four plus compression and
    // decompression.
    ASSERT_TRUE(wait_for_lines("Initialised ", 6, from)) << all_log();
    EXPECT_TRUE(logged("Initiating key re-exchange (enabling delayed compression)", from));
    EXPECT_TRUE(logged("Initialised zlib (RFC1950) compression", from)) << all_log();
    EXPECT_TRUE(logged("Initialised zlib (RFC1950) decompression", from)) << all_log();
}

TEST_F(PeerTest, SshdHostKeyAlertsShowTheFingerprint)
{
    REQUIRE_PEER(port, "TV_SSHD_PORT");
    const std::string md5 = env("TV_SSHD_RSA_MD5");
    // The port in LogHost replaces the real one in the key store, so the entry is found under 2222
    // whatever port this sshd listens on. The three connections share the name and so see each
    // other's stored key.
    auto open = [&](ssh_session& s) {
        SET_TEXT(s.config.LogHost, fresh_host("alerts-host") + ":2222");
        return s.open(port);
    };
    {
        ssh_session& s = session();
        ASSERT_EQ(open(s), nullptr);
        ASSERT_TRUE(wait_for_lines("Initialised ", 4, s.log_start)) << all_log();
        ASSERT_EQ(record().alerts.size(), 1u);
        EXPECT_EQ(record().alerts[0].kind, ALERT_HOST_KEY_ABSENT);
        EXPECT_NE(record().alerts[0].text.find("ssh-rsa 2048 " + md5), std::string::npos) << record().alerts[0].text;
        EXPECT_EQ(record().alerts[0].caption, "Fennick Security Alert");
        EXPECT_EQ(line_with("ssh-rsa 2048 ", s.log_start), "ssh-rsa 2048 " + md5);
    }
    {
        // Accepted with Yes: stored, so the next connection asks nothing.
        ssh_session& s = session();
        ASSERT_EQ(open(s), nullptr);
        ASSERT_TRUE(wait_for_lines("Initialised ", 4, s.log_start)) << all_log();
        // The alert list covers the whole test, so the count stays at the one from the first
        // connection.
        EXPECT_EQ(record().alerts.size(), 1u);
    }
    // Plants a different key under the same host, port and key type, which makes the server's real
    // key look changed to the next connection.
    store_host_key_save(fresh_host("alerts-host").c_str(), 2222, "rsa2", "0x10001,0x1234");
    {
        ssh_session& s = session();
        ASSERT_EQ(open(s), nullptr);
        ASSERT_TRUE(wait_for_lines("Initialised ", 4, s.log_start)) << all_log();
        ASSERT_EQ(record().alerts.size(), 2u);
        EXPECT_EQ(record().alerts[1].kind, ALERT_HOST_KEY_CHANGED);
        EXPECT_NE(record().alerts[1].text.find("WARNING - POTENTIAL SECURITY BREACH!"), std::string::npos);
        EXPECT_NE(record().alerts[1].text.find(md5), std::string::npos);
    }
    // Looks up the planted key; a result of 0 would mean that it is still the stored one.
    EXPECT_NE(store_host_key_check(fresh_host("alerts-host").c_str(), 2222, "rsa2", "0x10001,0x1234"), 0) << "Yes replaced the key";
}

// ---- dropbear -------------------------------------------------------------------------------

// dropbear lists ssh-rsa even when it has only a DSS key (and then fails),
// and the client always prefers ssh-rsa: its DSS key cannot be reached.
TEST_F(PeerTest, DropbearCompletesAnExchangeAndARekey)
{
    REQUIRE_PEER(port, "TV_DROPBEAR_PORT");
    ssh_session& s = session();
    password_login(s);
    ASSERT_EQ(s.open(port), nullptr);
    ASSERT_TRUE(wait_for_lines("Initialised ", 4, s.log_start)) << all_log();
    // Compares the whole line, so type, size and fingerprint must all match what the script read
    // from the server's key.
    EXPECT_EQ(line_with("ssh-rsa 2048 ", s.log_start), std::string("ssh-rsa 2048 ") + env("TV_DROPBEAR_RSA_MD5"));
    // This and the next two checks pin what the client's default preferences settle on with
    // dropbear, so changing those defaults can fail them.
    EXPECT_TRUE(logged("Using Diffie-Hellman with standard group \"group14\"", s.log_start));
    EXPECT_TRUE(logged("Initialised AES-256 SDCTR server->client encryption", s.log_start));
    EXPECT_TRUE(logged("Initialised HMAC-SHA1 server->client MAC algorithm", s.log_start));
    size_t from = record().log.size();
    // Asked for without waiting for the login, unlike with OpenSSH, which re-exchanges only after
    // it.
    s.special(SPECIAL_REKEY);
    EXPECT_TRUE(wait_for_lines("Initialised ", 4, from)) << all_log();
    EXPECT_TRUE(record().errors.empty());
}

}  // namespace
