// Port-forwarding connections over scripted sockets and fake channels: the
// test plays the local program (feeding the accepted socket) and the SSH
// server (confirming or refusing the channels the links ask for).
#include <gtest/gtest.h>

#include <string>

#include "network/portfwd.h"
#include "tests/unit/network/fake_channel.h"
#include "tests/unit/network/fake_net.h"

namespace {

using namespace std::string_literals;

// Each test starts with empty lists of fake sockets and channels, and the code under test reaches
// them through the installed connector, listener seam and forwarding services. The fakes run
// nothing by themselves: a step happens when the test feeds a socket, confirms a channel or closes
// a link.
class PortForwardingTest : public testing::Test {
protected:
    session_config* config = blank_config();

    // Also called in the middle of tests, once for each case, so it has to clear up after a
    // previous round. Links are closed before the fake sockets are reset, because closing them
    // still uses those sockets.
    void SetUp() override
    {
        close_open_links();
        fake_sockets_reset();
        fake_channels().clear();
        net_install_connector(fake_connect);
        net_install_listener_seam(fake_listen, fake_adopt);
        forwarding_services_install(fake_forwarding_services());
    }
    // The links go first, while the services and fakes they use are still installed.
    void TearDown() override
    {
        close_open_links();
        forwarding_services_install(nullptr);
        net_install_listener_seam(nullptr, nullptr);
        net_install_connector(nullptr);
        fake_sockets_reset();
        fake_channels().clear();
    }

    // As the SSH engine does at the end of a connection.
    static void close_open_links()
    {
        // Skips sockets that are closed already and those with no context set.
        for (fake_socket* s : fake_sockets())
            if (!s->closed && s->context)
                fwd_close(s);
    }
    // A null host with port -1 asks for a dynamic forwarding, where the client names its
    // destination by SOCKS. The cast holds because the installed seam makes fake sockets.
    fake_socket* listen(const char* host, int32_t port, const char* source = nullptr, int32_t source_port = 1080)
    {
        net_socket* listener = nullptr;
        EXPECT_EQ(fwd_add_listener(host, port, source, source_port, fake_ssh(), config, &listener, ADDRTYPE_UNSPEC),
                  nullptr);
        return static_cast<fake_socket*>(listener);
    }
    // A program connects to a dynamic forwarding.
    fake_socket* socks_client()
    {
        return accept_on(listen(nullptr, -1));
    }
    // The last piece may be shorter, as substr stops at the end. Feeding ends once the socket is
    // closed, since a refusal can come before the whole request has been read. The piece size must
    // not be zero, or the loop would not advance.
    static void feed_in_pieces(fake_socket* s, const std::string& bytes, size_t piece)
    {
        for (size_t at = 0; at < bytes.size() && !s->closed; at += piece)
            s->feed(bytes.substr(at, piece));
    }
    // Returns the first channel, or null when there is none. A wrong count fails the test but does
    // not stop it, so callers that may get null have to check.
    static fake_channel* only_channel()
    {
        EXPECT_EQ(fake_channels().size(), 1u);
        return fake_channels().empty() ? nullptr : fake_channels().front().get();
    }
};

// One request and what must come of it. The fields hold binary data with zero bytes inside, so
// they are std::string built from s-suffixed literals; a plain C string would end at the first
// zero.
struct socks_case {
    const char* name;
    std::string request;
    std::string answered_at_once;  // the SOCKS 5 method choice
    std::string host;
    int32_t port;
    // Written after answered_at_once when the channel is confirmed; refused takes its place when
    // the link is closed before that.
    std::string granted;
    std::string refused;
};

// Six zero bytes fill the address and port of a reply: four and two in SOCKS 5, two and four in
// SOCKS 4.
const std::string zeros6(6, '\0');

std::vector<socks_case> connect_cases()
{
    std::string long_user(200, 'u');
    std::string long_host(200, 'h');
    return {
        {"SOCKS 4", "\4\1\0\x50\x0a\0\0\1u\0"s, "", "10.0.0.1", 80, "\0\x5a\0\x50\x0a\0\0\1"s,
         "\0\x5b\0\x50\x0a\0\0\1"s},
        {"SOCKS 4A", "\4\1\x1f\x90\0\0\0\1user\0example.test\0"s, "", "example.test", 8080,
         "\0\x5a\x1f\x90\0\0\0\1"s, "\0\x5b\x1f\x90\0\0\0\1"s},
        // The host name takes the user ID's room, so both may be long.
        {"SOCKS 4A, long user ID and host", "\4\1\0\x50\0\0\0\2"s + long_user + '\0' + long_host + '\0', "",
         long_host, 80, "\0\x5a\0\x50\0\0\0\2"s, "\0\x5b\0\x50\0\0\0\2"s},
        {"SOCKS 5, IPv4", "\5\1\0\5\1\0\1\x7f\0\0\1\0\x16"s, "\5\0"s, "127.0.0.1", 22, "\5\0\0\1"s + zeros6 + "",
         "\5\5\0\1"s + zeros6},
        {"SOCKS 5, name, two methods", "\5\2\2\0\5\1\0\3\x09localhost\0\x50"s, "\5\0"s, "localhost", 80,
         "\5\0\0\1"s + zeros6, "\5\5\0\1"s + zeros6},
    };
}

// A client is granted its connection only once the server has opened the
// channel, and learns of a refusal when it has not.
TEST_F(PortForwardingTest, SocksRequestsAreAnsweredByTheChannelsOutcome)
{
    for (const socks_case& c : connect_cases()) {
        // Single bytes break the request at every possible place, so the parser must keep its
        // state between deliveries. One piece gives it the method list and the request together.
        for (size_t piece : {size_t{1}, c.request.size()}) {
            for (bool confirm : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece) +
                             (confirm ? ", confirmed" : ", refused"));
                SetUp();
                fake_socket* client = socks_client();
                ASSERT_NE(client, nullptr);
                // A dynamic client has to be read at once, because its request decides which
                // channel to ask for. A client of a fixed forwarding is frozen from the start.
                EXPECT_FALSE(client->frozen);
                feed_in_pieces(client, c.request, piece);
                fake_channel* channel = only_channel();
                ASSERT_NE(channel, nullptr);
                EXPECT_TRUE(channel->open_requested);
                EXPECT_EQ(channel->host, c.host);
                EXPECT_EQ(channel->port, c.port);
                EXPECT_EQ(channel->socket, client);
                EXPECT_EQ(channel->ssh, fake_ssh());
                // Before the server has answered, a SOCKS 5 client has been sent its method choice
                // and a SOCKS 4 client nothing.
                EXPECT_EQ(client->written, c.answered_at_once);
                // Reading stops once the request is complete, as there is no open channel yet to
                // take more data.
                EXPECT_TRUE(client->frozen);
                if (confirm) {
                    fwd_channel_confirmed(client);
                    EXPECT_EQ(client->written, c.answered_at_once + c.granted);
                    EXPECT_FALSE(client->frozen);
                    EXPECT_FALSE(client->closed);
                } else {
                    // Closing a link that is still waiting for its channel sends the refusal first
                    // and then closes the socket.
                    fwd_close(client);  // the SSH engine, on the server's refusal
                    EXPECT_EQ(client->written, c.answered_at_once + c.refused);
                    EXPECT_TRUE(client->closed);
                }
            }
        }
    }
}

// Requests this server cannot serve are refused with the reply their
// protocol has for it, the connection is closed and no channel is asked for.
TEST_F(PortForwardingTest, UnservableSocksRequestsAreRefused)
{
    // More than the space for a request holds. There is no zero byte after it, so the name never
    // ends and the request has to be refused when the space is full.
    std::string overlong_user(300, 'u');
    // The replies show how far each request got. SOCKS 4 answers with 5b. In SOCKS 5 the "5 0"
    // method choice comes before a refused request, with code 8 for an address type it does not
    // take and code 1 for the other refusals, while "5 ff" turns down the methods themselves. Text
    // that starts with neither version gets no reply, as there is no protocol to answer in.
    const struct {
        const char* name;
        std::string request;
        std::string reply;
    } cases[] = {
        {"SOCKS 4 bind", "\4\2\0\x50\x0a\0\0\1\0"s, "\0\x5b"s + zeros6 + ""},
        {"SOCKS 4 user ID filling the buffer", "\4\1\0\x50\x0a\0\0\1"s + overlong_user, "\0\x5b"s + zeros6},
        {"SOCKS 4A host filling the buffer", "\4\1\0\x50\0\0\0\1\0"s + overlong_user, "\0\x5b"s + zeros6},
        {"SOCKS 5 without an acceptable method", "\5\1\2"s, "\5\xff"s},
        {"SOCKS 5 IPv6", "\5\1\0\5\1\0\4"s + std::string(15, '\0') + "\1\0\x50"s,
         "\5\0\5\x08\0\1"s + zeros6},
        {"SOCKS 5 bind", "\5\1\0\5\2\0\1\x7f\0\0\1\0\x50"s, "\5\0\5\1\0\1"s + zeros6},
        {"SOCKS 5 reserved byte set", "\5\1\0\5\1\1\1\x7f\0\0\1\0\x50"s, "\5\0\5\1\0\1"s + zeros6},
        {"SOCKS 5 unknown address type", "\5\1\0\5\1\0\x09\0\x50"s, "\5\0\5\x08\0\1"s + zeros6},
        {"not SOCKS at all", "GET / HTTP/1.0\r\n\r\n", ""},
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t{1}, c.request.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            SetUp();
            fake_socket* client = socks_client();
            // Some bytes may remain unsent when the refusal closes the socket; the reply has to be
            // the same for both piece sizes.
            feed_in_pieces(client, c.request, piece);
            EXPECT_EQ(client->written, c.reply);
            EXPECT_TRUE(client->closed);
            EXPECT_TRUE(fake_channels().empty());
        }
    }
}

// Data right behind the request waits for the channel and reaches it before
// anything the program sends later.
TEST_F(PortForwardingTest, DataBehindTheRequestIsSentOnceTheChannelOpens)
{
    for (const std::string& request : {"\5\1\0\5\1\0\3\4host\0\x50"s, "\4\1\0\x50\0\0\0\1me\0host\0"s}) {
        SetUp();
        fake_socket* client = socks_client();
        // One delivery holds both the request and the first data, so the link has to keep the part
        // after the request.
        client->feed(request + "GET / HTTP/1.0\r\n");
        fake_channel* channel = only_channel();
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->host, "host");
        // Nothing may be written to a channel that the server has not opened yet.
        EXPECT_EQ(channel->written, "");
        fwd_channel_confirmed(client);
        EXPECT_EQ(channel->written, "GET / HTTP/1.0\r\n");
        // The socket is no longer frozen, so this goes straight through and lands behind the kept
        // data.
        client->feed("\r\n");
        EXPECT_EQ(channel->written, "GET / HTTP/1.0\r\n\r\n");
    }
}

TEST_F(PortForwardingTest, FixedForwardingRelaysBothWaysAndClosesTheChannel)
{
    fake_socket* listener = listen("db.internal", 5432, nullptr, 15432);
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(listener->port, 15432);
    EXPECT_TRUE(listener->listen_local_only);
    fake_socket* client = accept_on(listener);
    ASSERT_NE(client, nullptr);
    fake_channel* channel = only_channel();
    EXPECT_EQ(channel->host, "db.internal");
    EXPECT_EQ(channel->port, 5432);
    // The destination is known in advance, so the channel is asked for on accepting the client,
    // which then waits frozen.
    EXPECT_TRUE(client->frozen);

    fwd_channel_confirmed(client);
    EXPECT_FALSE(client->frozen);
    // A fixed forwarding adds no bytes of its own; the client sees just what the server sends.
    EXPECT_EQ(client->written, "");
    client->feed("query");
    EXPECT_EQ(channel->written, "query");
    client->backlog = 3;
    // The result is the socket's backlog, 3 here, not the 6 bytes given. The SSH side needs it to
    // know how much is still queued.
    EXPECT_EQ(fwd_write(client, "answer", 6), 3);
    EXPECT_EQ(client->written, "answer");
    // When the socket's queue empties, the link passes the new backlog to the channel.
    client->owner->ops->on_sent(client->owner, 0);
    EXPECT_EQ(channel->drained, std::vector<int32_t>{0});

    // The client's end of the connection closes the channel as well as the socket. The listener
    // has its own lifetime and is removed separately.
    client->hang_up();
    EXPECT_TRUE(channel->closed);
    EXPECT_TRUE(client->closed);
    fwd_remove_listener(listener);
    EXPECT_TRUE(listener->closed);
}

TEST_F(PortForwardingTest, ListenersAdmitOnlyThisMachineUnlessAskedOtherwise)
{
    EXPECT_TRUE(listen("h", 1)->listen_local_only);
    // Set after the first listener was added, so it affects the second one alone.
    config->LocalPortAcceptAll = 1;
    fake_socket* open = listen("h", 1, "0.0.0.0", 8080);
    EXPECT_FALSE(open->listen_local_only);
    EXPECT_EQ(open->listen_source, "0.0.0.0");
}

TEST_F(PortForwardingTest, ListenerThatCannotOpenReturnsItsErrorAndKeepsNothing)
{
    net_install_listener_seam(nullptr, nullptr);
    net_socket* listener = nullptr;
    const char* error = fwd_add_listener(nullptr, -1, nullptr, 1080, fake_ssh(), config, &listener, ADDRTYPE_UNSPEC);
    ASSERT_NE(error, nullptr);
    // rfind from position 0 can match at the start alone, so this checks the prefix.
    EXPECT_EQ(std::string(error).rfind("Network error: ", 0), 0u) << error;
    EXPECT_EQ(listener, nullptr);
}

// Both throttles hold the socket; clearing the channel's leaves the
// connection-wide one in force, and a connection whose channel is not open
// yet stays frozen whatever the throttles do.
TEST_F(PortForwardingTest, ThrottlesFreezeTheSocket)
{
    fake_socket* client = accept_on(listen("h", 80));
    fwd_force_throttle(client, true);
    fwd_force_throttle(client, false);
    // Lifting the throttle must not start reading while the channel is still unconfirmed.
    EXPECT_TRUE(client->frozen) << "unfrozen before its channel opened";

    fwd_channel_confirmed(client);
    fake_channel* channel = only_channel();
    // Makes the channel report data it could not send, which is what leads the link to freeze its
    // socket on the next feed.
    channel->buffered = 100;
    client->feed("more than the window takes");
    EXPECT_TRUE(client->frozen);
    fwd_clear_throttle(client);
    EXPECT_FALSE(client->frozen);

    fwd_force_throttle(client, true);
    EXPECT_TRUE(client->frozen);
    // The connection-wide throttle was set after the channel's own had been cleared, so clearing
    // the latter again must not release it.
    fwd_clear_throttle(client);
    EXPECT_TRUE(client->frozen);
    fwd_force_throttle(client, false);
    EXPECT_FALSE(client->frozen);
}

TEST_F(PortForwardingTest, OutgoingConnectionOfAServerChannelIsReadyAtOnce)
{
    fake_channel* channel = server_opened_channel();
    net_socket* socket = nullptr;
    // The server has opened this channel already, so no confirmation is awaited and data flows
    // both ways as soon as the connection is made.
    ASSERT_EQ(fwd_open_outgoing(&socket, "127.0.0.1", 8080, as_record(channel), config, ADDRTYPE_UNSPEC), nullptr);
    auto* peer = static_cast<fake_socket*>(socket);
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->port, 8080);
    peer->feed("HTTP/1.0 200 OK\r\n");
    EXPECT_EQ(channel->written, "HTTP/1.0 200 OK\r\n");
    fwd_write(socket, "GET /", 5);
    EXPECT_EQ(peer->written, "GET /");
    fwd_close(socket);
    EXPECT_TRUE(peer->closed);
    EXPECT_FALSE(channel->closed) << "the SSH engine closed it; the link must not close it back";

    net_install_connector(nullptr);
    const char* error = fwd_open_outgoing(&socket, "127.0.0.1", 8080, as_record(channel), config, ADDRTYPE_UNSPEC);
    ASSERT_NE(error, nullptr);
    // The variable still held the socket of the first connection, so this shows that a failed open
    // resets it to null.
    EXPECT_EQ(socket, nullptr);
}

}  // namespace
