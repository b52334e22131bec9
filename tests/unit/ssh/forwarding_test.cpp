// Port forwarding on the SSH side over scripted sockets: the entries of the
// list, the configuration applied again and changed (kept, started,
// cancelled), the server's answers to remote requests (one arriving after
// its forwarding was cancelled), and the channels of local connections.
#include <cstring>

#include "foundation/tree234.h"
#include "network/net_test_seam.h"
#include "network/portfwd.h"
#include "ssh/channels.h"
#include "ssh/packet.h"
#include "ssh/port_forwarding.h"
#include "tests/unit/ssh/ssh_fixture.h"
#include "tests/unit/ssh/wire_builders.h"

namespace {

// Takes the written bytes apart into packets in the clear: a four-byte length, a padding count,
// the payload, the padding. The length covers the count byte and the padding but not itself, so
// length 12 with padding 10 leaves a payload of 12 - 1 - 10 = 1 byte, and the next packet starts 4
// + 12 = 16 bytes on. It knows no MAC or cipher, so it suits only a connection without keys.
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

// Gives the message number as a string of one byte, the start of each payload the tests build by
// appending ssh_string and be32 fields.
std::string msg(int32_t type)
{
    return std::string(1, static_cast<char>(type));
}

TEST(ForwardEntryTest, EntriesReadAsWritten)
{
    // Rows expected to fail leave the fields after ok at zero or null. The family digits 4 and 6
    // read as 1 and 2, and no digit as 0. An entry without a type letter counts as 'L', and the
    // fourth row expects "b" for its address, not the "a" before it.
    struct row {
        const char* entry;
        bool ok;
        int32_t family;
        char type;
        const char* source_address;  // null: none
        const char* source_port;
        const char* dest_host;
        const char* dest_port;
    } rows[] = {
        {"4L8080\thost:80", true, 1, 'L', nullptr, "8080", "host", "80"},
        {"R0.0.0.0:8080\th:1", true, 0, 'R', "0.0.0.0", "8080", "h", "1"},
        {"6D1080", true, 2, 'D', nullptr, "1080", "", ""},
        {"a:b:telnet\tx:ssh", true, 0, 'L', "b", "telnet", "x", "ssh"},
        {"L8080", false},
        {"L8080\tnocolon", false},
    };
    for (const row& r : rows) {
        forward_entry_text text;
        EXPECT_EQ(parse_forward_entry(r.entry, &text), r.ok) << r.entry;
        // The expected texts of a rejected row are null pointers, so the string comparisons below
        // must not be reached for it.
        if (!r.ok)
            continue;
        EXPECT_EQ(text.address_family, r.family) << r.entry;
        EXPECT_EQ(text.type, r.type) << r.entry;
        EXPECT_EQ(text.source_address.has_value(), r.source_address != nullptr) << r.entry;
        if (r.source_address) {
            EXPECT_EQ(*text.source_address, r.source_address);
        }
        EXPECT_EQ(text.source_port, r.source_port);
        EXPECT_EQ(text.dest_host, r.dest_host);
        EXPECT_EQ(text.dest_port, r.dest_port);
    }
}

class ForwardingSetupTest : public ScriptedSshTest {
protected:
    // Brings the connection to the point where channels work without running a key exchange. The
    // listener seam goes in before any forwarding can open a listener; the version and the cleared
    // queueing flag are set by hand so that messages go out at once, and the handlers are
    // installed directly. The last call discards what was written so far, so a test sees only its
    // own messages.
    void SetUp() override
    {
        ScriptedSshTest::SetUp();
        net_install_listener_seam(fake_listen, fake_adopt);
        open();
        feed("SSH-2.0-Foo\r\n");
        conn()->version = 2;
        conn()->queueing = 0;
        ssh2_install_early_connection_handlers(conn());
        ssh2_install_channel_handlers(conn());
        ssh2_install_request_reply_handlers(conn());
        ssh_socket = &server();
        sent();
    }
    void TearDown() override
    {
        // The seam belongs to no connection, so left in place it would still be there for the
        // tests that follow.
        net_install_listener_seam(nullptr, nullptr);
        ScriptedSshTest::TearDown();
    }
    // Packs the entries as strings that each end in a zero byte, with one more zero to end the
    // list: "D1080" takes bytes 0 to 5 and the end mark is byte 6. No entries gives an empty list.
    // The size of the setting is not checked here, so the lists must stay short.
    void apply(std::initializer_list<std::string> entries)
    {
        // A copy of the connection's own configuration, so that the forwardings are the only
        // difference apply_config can find.
        session_config config = conn()->config;
        size_t at = 0;
        for (const std::string& entry : entries) {
            std::memcpy(config.PortForwardings + at, entry.c_str(), entry.size() + 1);
            at += entry.size() + 1;
        }
        config.PortForwardings[at] = '\0';
        // The first call in a test sets the forwardings up; later ones take the path of a
        // configuration changed while connected, which compares with what is already running.
        if (!conn()->port_forwards)
            ssh_setup_forwards(conn(), &config);
        else
            ssh_backend_ops.apply_config(s.instance, &config);
    }
    // Empties the buffer as it reads, so each call returns just the messages written since the
    // previous one; tests also call it to discard messages they don't check.
    std::vector<std::string> server_got()
    {
        std::string bytes = ssh_socket->written;
        ssh_socket->written.clear();
        return payloads(bytes);
    }
    void server_sends(const std::string& payload) { ssh_socket->feed(plain_packet(payload)); }
    // Finds the open listener on a port, or null. Sockets made for accepted connections have a
    // handle in accepted and are passed over, as are closed ones, so null also serves as proof
    // that a listener was closed.
    fake_socket* listener_on(int32_t port)
    {
        for (fake_socket* f : fake_sockets())
            if (f->port == port && !f->closed && f != ssh_socket && f->accepted == NET_INVALID_SOCKET)
                return f;
        return nullptr;
    }
    fake_socket* ssh_socket = nullptr;
};

TEST_F(ForwardingSetupTest, AppliedAgainNothingHappensAndChangesStartAndCancelOnlyTheirEntries)
{
    size_t from = record().log.size();
    // The two R9000 entries differ only in their destination. The server can be asked for a port
    // once, so the second is logged as a duplicate and sends nothing; the L and D entries need no
    // request either, which leaves one message.
    apply({"L8080\tweb:telnet", "R9000\tdb:5432", "R9000\tother:1", "D1080"});
    EXPECT_TRUE(logged("Local port 8080 forwarding to web:telnet(23)", from)) << all_log();
    EXPECT_TRUE(logged("Local port 1080 SOCKS dynamic forwarding", from));
    EXPECT_TRUE(logged("Requesting remote port 9000 forward to db:5432", from));
    EXPECT_TRUE(logged("Duplicate remote port forwarding to other:1", from));
    std::vector<std::string> out = server_got();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], msg(SSH2_MSG_GLOBAL_REQUEST) + ssh_string("tcpip-forward") + "\1" + ssh_string("127.0.0.1") +
                          be32(9000));
    server_sends(msg(SSH2_MSG_REQUEST_SUCCESS));
    EXPECT_TRUE(logged("Remote port forwarding from 9000 enabled", from));
    ASSERT_NE(listener_on(8080), nullptr);
    EXPECT_TRUE(listener_on(8080)->listen_local_only);

    from = record().log.size();
    apply({"L8080\tweb:telnet", "R9000\tdb:5432", "R9000\tother:1", "D1080"});
    // An unchanged log size means that not even a "kept" or "duplicate" line was written.
    EXPECT_EQ(record().log.size(), from) << all_log();
    EXPECT_TRUE(server_got().empty());

    // The remote ones go (the request cancelled without asking for a reply;
    // the duplicate had none), a new
    // local one comes; the others stay as they are.
    fake_socket* kept = listener_on(8080);
    // The kept entries also change places, so they must be matched by what they say and not by
    // their position.
    apply({"D1080", "L8080\tweb:telnet", "L8081\tweb:80"});
    EXPECT_TRUE(logged("Cancelling remote port forwarding from 9000 to db:5432", from)) << all_log();
    EXPECT_TRUE(logged("Local port 8081 forwarding to web:80", from));
    EXPECT_TRUE(logged("Cancelling remote port forwarding from 9000 to other:1", from));
    EXPECT_EQ(count_lines("Cancelling", from), 2);
    out = server_got();
    ASSERT_EQ(out.size(), 1u);
    // The zero for "no reply wanted" is built with a length, since appending the literal "\0"
    // would add no byte at all.
    EXPECT_EQ(out[0], msg(SSH2_MSG_GLOBAL_REQUEST) + ssh_string("cancel-tcpip-forward") + std::string(1, '\0') +
                          ssh_string("127.0.0.1") + be32(9000));
    // The same socket object, so the listener was never closed and opened again.
    EXPECT_EQ(listener_on(8080), kept);

    // A server open for the cancelled port is refused.
    server_sends(msg(SSH2_MSG_CHANNEL_OPEN) + ssh_string("forwarded-tcpip") + be32(3) + be32(0x8000) + be32(0x4000) +
                 ssh_string("127.0.0.1") + be32(9000) + ssh_string("127.0.0.1") + be32(5555));
    out = server_got();
    ASSERT_EQ(out.size(), 1u);
    // Nine bytes are the message number, the channel number the server chose (3) and the reason
    // code (2, connect failed); the text follows.
    EXPECT_EQ(out[0].substr(0, 9), msg(SSH2_MSG_CHANNEL_OPEN_FAILURE) + be32(3) + be32(2));
    EXPECT_NE(out[0].find("Remote port is not recognised"), std::string::npos);

    // The end of the connection closes every listener.
    ssh_close_connection(conn(), 0);
    EXPECT_EQ(listener_on(8080), nullptr);
    EXPECT_EQ(listener_on(1080), nullptr);
}

// A port from the stored list outside 1..65535 must not be cut down to
// another port (70000 would listen on 4464) nor sent to the server.
TEST_F(ForwardingSetupTest, PortNumbersOutsideTheRangeAreRefused)
{
    size_t from = record().log.size();
    // Cut to 16 bits, 65616 would become port 80, and 99999999999 does not even fit in 32 bits.
    // The valid entry comes last to show that refused ones do not stop those after them.
    apply({"L70000\tweb:80", "L8080\tweb:65616", "R-1\tdb:5432", "R9000\tdb:99999999999", "L8081\tweb:80"});
    EXPECT_EQ(listener_on(70000), nullptr);
    EXPECT_EQ(listener_on(70000 - 65536), nullptr);
    EXPECT_EQ(listener_on(8080), nullptr);
    EXPECT_NE(listener_on(8081), nullptr) << all_log();
    EXPECT_TRUE(server_got().empty());
    EXPECT_TRUE(logged("Invalid source port number \"70000\"", from)) << all_log();
    EXPECT_TRUE(logged("Invalid destination port number \"65616\"", from));
    EXPECT_TRUE(logged("Invalid source port number \"-1\"", from));
    EXPECT_TRUE(logged("Invalid destination port number \"99999999999\"", from));
    EXPECT_FALSE(s.closed());
}

// Replies to global requests carry no port, so they can be matched only by the order of the
// requests. A cancelled forwarding must therefore keep its place in that order until its reply has
// come.
TEST_F(ForwardingSetupTest, AnswersArriveInOrderAndOneForACancelledForwardingIsDropped)
{
    apply({"R9000\tdb:5432", "R9001\tdb:5433"});
    server_got();
    // Cancelled before the server answered: its answer must find nothing.
    size_t from = record().log.size();
    apply({"R9001\tdb:5433"});
    // This success belongs to 9000, asked for first. Were its place given up on cancelling, 9001
    // would take the success as its own and the failure would be left over.
    server_sends(msg(SSH2_MSG_REQUEST_SUCCESS));
    server_sends(msg(SSH2_MSG_REQUEST_FAILURE));
    EXPECT_FALSE(logged("Remote port forwarding from 9000", from)) << all_log();
    EXPECT_TRUE(logged("Remote port forwarding from 9001 refused", from)) << all_log();
    // Neither is found, for different reasons: 9000 was cancelled, 9001 refused.
    EXPECT_EQ(ssh_find_remote_forward(conn(), 9000), nullptr);
    EXPECT_EQ(ssh_find_remote_forward(conn(), 9001), nullptr);
    EXPECT_FALSE(s.closed());
}

// A CLOSE must name the server's number for the channel, which is known only from the
// confirmation, so a program that hangs up earlier has its close put off until then.
TEST_F(ForwardingSetupTest, ALocalConnectionClosedBeforeTheServerConfirmedClosesOnConfirmation)
{
    apply({"L8080\tweb:80"});
    fake_socket* program = accept_on(listener_on(8080));
    ASSERT_NE(program, nullptr);
    std::vector<std::string> out = server_got();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].substr(0, 1 + 4 + 12), msg(SSH2_MSG_CHANNEL_OPEN) + ssh_string("direct-tcpip"));
    // Our channel number follows the message byte, the four-byte string length and the 12 letters
    // of "direct-tcpip": 1 + 4 + 12 = 17.
    uint32_t local_id = wire_load_u32(reinterpret_cast<const unsigned char*>(out[0].data() + 17));

    program->hang_up();
    EXPECT_TRUE(server_got().empty()) << "no CLOSE before the confirmation";
    // The confirmation names our channel first, then the server's own number 44, its window and
    // its largest packet.
    server_sends(msg(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION) + be32(local_id) + be32(44) + be32(0x8000) + be32(0x4000));
    out = server_got();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], msg(SSH2_MSG_CHANNEL_CLOSE) + be32(44));
}

TEST_F(ForwardingSetupTest, ConfirmedConnectionsCarryDataAndFollowTheConnectionThrottle)
{
    apply({"L8080\tweb:80"});
    fake_socket* program = accept_on(listener_on(8080));
    std::vector<std::string> out = server_got();
    uint32_t local_id = wire_load_u32(reinterpret_cast<const unsigned char*>(out[0].data() + 17));
    // Until the server confirms there is no channel to carry the program's data, so its socket is
    // not read.
    EXPECT_TRUE(program->frozen);
    server_sends(msg(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION) + be32(local_id) + be32(44) + be32(0x8000) + be32(0x4000));
    EXPECT_FALSE(program->frozen);

    program->feed("GET /");
    out = server_got();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], msg(SSH2_MSG_CHANNEL_DATA) + be32(44) + ssh_string("GET /"));
    server_sends(msg(SSH2_MSG_CHANNEL_DATA) + be32(local_id) + ssh_string("200 OK"));
    EXPECT_EQ(program->written, "200 OK");

    // Throttling the whole connection must also stop reading from the programs behind its
    // channels, and lifting it must start them again.
    ssh_throttle_channels(conn(), 1, 0x10000);
    EXPECT_TRUE(program->frozen);
    ssh_throttle_channels(conn(), 0, 0);
    EXPECT_FALSE(program->frozen);

    // The server's close reaches the program.
    server_sends(msg(SSH2_MSG_CHANNEL_CLOSE) + be32(local_id));
    EXPECT_TRUE(program->closed);
}

// The server's messages that arrive in one read reach the program in one
// write, in order, and before what a later message of the read does to the
// connection (here its end of file and close).
TEST_F(ForwardingSetupTest, DataOfOneReadReachesTheProgramInOneWriteBeforeTheClose)
{
    apply({"L8080\tweb:80"});
    fake_socket* program = accept_on(listener_on(8080));
    std::vector<std::string> out = server_got();
    uint32_t local_id = wire_load_u32(reinterpret_cast<const unsigned char*>(out[0].data() + 17));
    server_sends(msg(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION) + be32(local_id) + be32(44) + be32(0x8000) + be32(0x4000));
    server_got();

    std::string read, expected;
    for (int i = 0; i < 5; i++) {
        // Each piece has its own letter and length, 3000 to 3004 bytes, so one lost, repeated or
        // out of order changes the total of 15010 bytes or their sequence.
        std::string data(3000 + i, static_cast<char>('a' + i));
        expected += data;
        read += plain_packet(msg(SSH2_MSG_CHANNEL_DATA) + be32(local_id) + ssh_string(data));
    }
    int32_t writes = program->writes;
    ssh_socket->feed(read);
    EXPECT_EQ(program->writes, writes + 1);
    // Compared inside EXPECT_TRUE so that a failure does not print both long strings.
    EXPECT_TRUE(program->written == expected);
    int adjusts = 0, probes = 0;
    for (const std::string& message : server_got()) {
        // The first five bytes are the message number and the channel it is for, here the server's
        // 44.
        adjusts += message.substr(0, 5) == msg(SSH2_MSG_CHANNEL_WINDOW_ADJUST) + be32(44);
        probes += message.substr(0, 5) == msg(SSH2_MSG_CHANNEL_REQUEST) + be32(44);
    }
    EXPECT_EQ(adjusts, 1) << "one window adjust for the read";
    // Fatal if it fails, because the CHANNEL_SUCCESS sent below answers this very request.
    ASSERT_EQ(probes, 1);

    // The answer to the probe and a window adjust between the messages of a
    // read touch no data of the program's: the read is still one write.
    program->written.clear();
    writes = program->writes;
    ssh_socket->feed(plain_packet(msg(SSH2_MSG_CHANNEL_DATA) + be32(local_id) + ssh_string("one ")) +
                     plain_packet(msg(SSH2_MSG_CHANNEL_SUCCESS) + be32(local_id)) +
                     plain_packet(msg(SSH2_MSG_CHANNEL_WINDOW_ADJUST) + be32(local_id) + be32(100)) +
                     plain_packet(msg(SSH2_MSG_CHANNEL_DATA) + be32(local_id) + ssh_string("write")));
    EXPECT_EQ(program->writes, writes + 1);
    EXPECT_EQ(program->written, "one write");
    EXPECT_FALSE(ssh_socket->closed);

    program->written.clear();
    // The data still waits to be written when the end of file and the close are handled in the
    // same read, so it has to go out before the socket is closed.
    ssh_socket->feed(plain_packet(msg(SSH2_MSG_CHANNEL_DATA) + be32(local_id) + ssh_string("last words")) +
                     plain_packet(msg(SSH2_MSG_CHANNEL_EOF) + be32(local_id)) +
                     plain_packet(msg(SSH2_MSG_CHANNEL_CLOSE) + be32(local_id)));
    EXPECT_EQ(program->written, "last words");
    EXPECT_TRUE(program->closed);
}

}  // namespace
