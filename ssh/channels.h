// The SSH-2 connection layer: channel records with their local numbers,
// the flow-control windows (with a probe that measures how much window the
// server really has), data both ways in bounded messages, end of file and
// close, channel opens from either side, the channel and global requests
// with the remote command's exit status and signal, and the connection
// throttle a slow consumer holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/byte_queue.h"
#include "foundation/wire.h"
#include "ssh/ssh2_messages.h"

struct ssh_connection;
struct packet_record;
struct net_socket;

enum : int32_t {
    CHAN_MAIN_SESSION = 0,
    CHAN_X11 = 1,
    CHAN_AGENT = 2,
    CHAN_SOCKET = 3,
    CHAN_SOCKET_UNCONFIRMED = 4,
};

enum : int32_t {
    WINDOW_FIXED = 0,    // an adjust below the maximum went out without a probe: growth stops
    WINDOW_PROBING = 1,  // a probe is outstanding after WINDOW_FIXED
    WINDOW_TUNING = 2,   // the maximum grows while the server keeps using up its window
};

constexpr int32_t SSH2_CHANNEL_WINDOW_STEP = 0x4000;
constexpr int32_t SSH2_CHANNEL_WINDOW_CAP = 0x40000000;
constexpr uint32_t SSH2_OUR_MAX_PACKET = 0x4000;
// The most data one message of ours carries, whatever the server allows:
// with its header, padding and MAC it stays within the 35000 bytes every
// server must take in one packet.
constexpr uint32_t SSH2_SEND_MAX_DATA = 0x8000;

// Request and channel-type names that belong to another party's protocol
// extensions.
extern const char SSH2_WINDOW_PROBE_REQUEST[];
extern const char SSH2_AGENT_FORWARD_REQUEST[];
extern const char SSH2_AGENT_CHANNEL_TYPE[];

struct window_adjust_record {
    window_adjust_record* next;
    uint32_t size;
};

struct channel_record {
    ssh_connection* connection = nullptr;
    uint32_t remote_id = 0;
    uint32_t local_id = 0;
    int32_t kind = CHAN_MAIN_SESSION;
    int32_t half_open = 0;
    int32_t close_state = 0;  // 1: our CLOSE has been sent
    int32_t pending_close = 0;
    int32_t throttling_connection = 0;
    byte_queue out_buffer;
    uint32_t remote_window = 0;
    uint32_t remote_max_packet = 0;
    int32_t local_window = 0;
    int32_t local_max_window = 0;
    int32_t remote_local_window = 0;
    window_adjust_record* winadj_first = nullptr;
    window_adjust_record* winadj_last = nullptr;
    int32_t throttle_state = WINDOW_TUNING;
    // The local end of an X11 or forwarded-port channel (a net_socket).
    void* socket = nullptr;
    // A forwarded port's data from the server not yet written to its socket:
    // the messages of one intake go there in one write.
    std::vector<unsigned char> local_pending;
    // An agent channel's message being gathered.
    unsigned char* agent_message = nullptr;
    unsigned char agent_length_bytes[4] = {};
    uint32_t agent_length_so_far = 0;
    uint32_t agent_total_length = 0;
};

// The lowest local number from 256 up that no channel uses.
uint32_t ssh_lowest_unused_channel_id(ssh_connection* ssh);
// A new channel record of the connection with its local number and the
// initial windows; not yet in the tree.
channel_record* ssh2_channel_new(ssh_connection* ssh);
void ssh2_channel_setup(channel_record* channel);
void ssh2_channel_add(ssh_connection* ssh, channel_record* channel);

void ssh2_channel_buffer(channel_record* channel, const void* data, int32_t length);
// Sends what the remote window and packet size allow; returns what is
// left buffered.
int32_t ssh2_channel_try_send(channel_record* channel);
void ssh2_channel_flush(ssh_connection* ssh, channel_record* channel);
void ssh2_channel_set_window(channel_record* channel, int32_t new_window);
int32_t ssh2_pop_window_adjust(channel_record* channel);
// The channel a received channel message names; a message for a channel
// that does not exist (or is half-open, except for the open replies)
// ends the connection.
channel_record* ssh2_channel_lookup(ssh_connection* ssh, packet_record* packet);

// The agent's answer for a forwarded agent channel; none is a failure.
void ssh_send_agent_reply(void* channel, unsigned char* reply, int32_t length);

// Dispatch handlers of the connection layer: window adjusts and global
// requests once the user is in; the channel messages once the main
// channel is there; the request replies once the start-up has finished.
void ssh2_install_early_connection_handlers(ssh_connection* ssh);
void ssh2_install_channel_handlers(ssh_connection* ssh);
void ssh2_install_request_reply_handlers(ssh_connection* ssh);

// Sends one CHANNEL_REQUEST header on the channel; the caller adds the
// request's data and sends it.
packet_record* ssh2_channel_request_start(channel_record* channel, const char* name, bool want_reply);

// The four close bits of an SSH-1 channel: our CLOSE and CLOSE_CONFIRMATION
// sent, the server's received; the channel goes when all four are set.
enum : int32_t {
    SSH1_CLOSE_SENT = 1,
    SSH1_CLOSE_CONFIRMATION_SENT = 2,
    SSH1_CLOSE_RECEIVED = 4,
    SSH1_CLOSE_CONFIRMATION_RECEIVED = 8,
    SSH1_CLOSE_DONE = 15,
};

// The channel of a local number, or null; a channel taken out of the tree
// and freed.
channel_record* ssh_channel_find(ssh_connection* ssh, uint32_t local_id);
void ssh_channel_remove(ssh_connection* ssh, channel_record* channel);
// Forwarded agent messages gathered and answered (either protocol).
void ssh_gather_agent_data(channel_record* channel, wire_bytes data);

// Every channel freed (the connection's release).
void ssh_channels_free(ssh_connection* ssh);
// The X11 and forwarded-port connections of every channel closed (the
// connection's end); the records stay until the release.
void ssh_channels_close_local_ends(ssh_connection* ssh);
// The connection-wide throttle on or off for every X11 and confirmed
// forwarded-port connection.
void ssh_channels_throttle_local_ends(ssh_connection* ssh, bool throttle);

// The channel operations of the X11 and port-forwarding links, which hold
// a channel only as an opaque pointer: the local side has closed, a new
// channel for a local connection and the request to open it, local data,
// and the local socket's backlog draining.
void ssh_channel_close(channel_record* channel);
channel_record* ssh_channel_new_socket(ssh_connection* ssh, net_socket* socket);
void ssh_channel_request_open(channel_record* channel, const char* host, int32_t port, const char* originator);
int32_t ssh_channel_write(channel_record* channel, const void* data, int32_t length);
void ssh_channel_local_drained(channel_record* channel, int32_t backlog);

// How an exit-signal request names its signal, and what it says.
struct exit_signal_info {
    bool parsed = false;
    int32_t exit_code = 128;
    int32_t signal_number = -1;   // the number form
    const unsigned char* name = nullptr;  // the string form
    uint32_t name_length = 0;
    bool core_dumped = false;
    const unsigned char* message = nullptr;
    uint32_t message_length = 0;
};
// Reads the data of an exit-signal request after its want-reply flag.
exit_signal_info ssh2_parse_exit_signal(const unsigned char* data, size_t length);
