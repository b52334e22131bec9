// SSH-2 channels: records and numbers, the windows both ways, data, end of
// file and close, opens and requests from the server, and the channel
// operations the forwarding links call.
#include "ssh/channels.h"

#include <algorithm>
#include <cstring>

#include "foundation/fatal.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "foundation/tree234.h"
#include "network/agent.h"
#include "network/portfwd.h"
#include "network/x11fwd.h"
#include "ssh/connection.h"
#include "ssh/packet.h"
#include "ssh/port_forwarding.h"
#include "ssh/ssh1_packet.h"

// Sent with a wish for a reply just ahead of a window adjust. It makes no difference whether the
// server knows the name: success and failure are both handled by on_request_reply, and only the
// arrival of the answer counts.
const char SSH2_WINDOW_PROBE_REQUEST[] = "winadj@tolvane.invalid";
const char SSH2_AGENT_FORWARD_REQUEST[] = "auth-agent-req@openssh.com";
const char SSH2_AGENT_CHANNEL_TYPE[] = "auth-agent@openssh.com";

namespace {

// The longest name or text read from a channel message.
constexpr size_t SSH2_MAX_NAME = 256;
constexpr size_t SSH2_MAX_TEXT = 8192;

// The order of the channel tree. Explicit comparisons are used because a difference of two
// unsigned 32-bit numbers does not fit an int. A channel's local_id must not change while it is in
// the tree.
int ssh_channel_compare(const void* key, const void* element)
{
    uint32_t a = static_cast<const channel_record*>(key)->local_id;
    uint32_t b = static_cast<const channel_record*>(element)->local_id;
    return a < b ? -1 : a > b ? 1 : 0;
}

// Searches the same tree by a bare number instead of a whole record, so it must order numbers
// exactly as ssh_channel_compare does.
int ssh_channelfind(const void* key, const void* element)
{
    uint32_t a = *static_cast<const uint32_t*>(key);
    uint32_t b = static_cast<const channel_record*>(element)->local_id;
    return a < b ? -1 : a > b ? 1 : 0;
}

// Needs the server's channel number, so the open must have been confirmed. Setting close_state
// stops later flushes and window adjusts and keeps a second CLOSE from being sent.
void send_channel_close(channel_record* channel)
{
    packet_record* packet = ssh2_packet_start(SSH2_MSG_CHANNEL_CLOSE);
    packet->data.put_u32(channel->remote_id);
    ssh2_send_packet(channel->connection, packet);
    channel->close_state = 1;
}

void free_window_adjusts(channel_record* channel)
{
    while (window_adjust_record* record = channel->winadj_first) {
        channel->winadj_first = record->next;
        delete record;
    }
    channel->winadj_last = nullptr;
}

net_socket* channel_socket(channel_record* channel)
{
    return static_cast<net_socket*>(channel->socket);
}

// The local end of an X11 or forwarded-port channel goes; the channel
// itself stays until the server's CLOSE.
void close_local_end(channel_record* channel)
{
    net_socket* socket = channel_socket(channel);
    // Cleared before the socket is closed, so that a second call, or code reached from the close,
    // no longer finds it.
    channel->socket = nullptr;
    if (!socket)
        return;
    if (channel->kind == CHAN_X11)
        x11_connection_close(socket);
    else if (channel->kind == CHAN_SOCKET || channel->kind == CHAN_SOCKET_UNCONFIRMED)
        fwd_close(socket);
}

// Frees the record and what it owns, but neither takes it out of the tree nor closes its socket:
// callers do both first where they apply. An agent message still being gathered is wiped, since it
// may hold private data.
void channel_free(channel_record* channel)
{
    byte_queue_clear(&channel->out_buffer);
    free_window_adjusts(channel);
    if (channel->agent_message) {
        memory_wipe(channel->agent_message, channel->agent_total_length);
        checked_free(channel->agent_message);
    }
    delete channel;
}

// A maximum packet of 0 would let no data through while the send loop
// went on for ever.
bool usable_max_packet(ssh_connection* ssh, uint32_t max_packet)
{
    if (max_packet != 0)
        return true;
    // Ends the connection instead of refusing the one channel, as a limit of 0 breaks the
    // protocol. Callers return at once when they get false.
    ssh_send_disconnect(ssh, nullptr, "Received a maximum packet size of 0 for a channel",
                        SSH2_DISCONNECT_PROTOCOL_ERROR, 0);
    return false;
}

// ---- Receiving data ---------------------------------------------------------------

// Gathers forwarded agent messages and hands each whole one to the agent.
// A length prefix over the exchange's limit is answered with a failure
// and the channel closed: nothing the server states is allocated.
void gather_agent_data(channel_record* channel, wire_bytes data)
{
    size_t at = 0;
    // One packet may hold part of a message or several of them. agent_length_so_far counts the 4
    // prefix bytes too: a 5-byte message arriving as 2 and then 3 bytes leaves it at 2, then takes
    // it to 4, where the total becomes known as 5, and then to 5, where the message is complete.
    while (at < data.size() && !channel->close_state && !channel->pending_close) {
        if (channel->agent_length_so_far < 4) {
            size_t take = std::min<size_t>(4 - channel->agent_length_so_far, data.size() - at);
            std::memcpy(channel->agent_length_bytes + channel->agent_length_so_far, data.data() + at, take);
            channel->agent_length_so_far += static_cast<uint32_t>(take);
            at += take;
            if (channel->agent_length_so_far < 4)
                break;
            // Added in 64 bits: a stated length of 4294967295 would otherwise wrap to a total of 3
            // and pass the limit check.
            uint64_t total = uint64_t{4} + wire_load_u32(channel->agent_length_bytes);
            if (total > AGENT_MAX_MESSAGE) {
                ssh_event_log_printf(channel->connection,
                                     "Forwarded agent message of %llu bytes refused",
                                     static_cast<unsigned long long>(total));
                ssh_send_agent_reply(channel, nullptr, 0);
                ssh_channel_close(channel);
                return;
            }
            channel->agent_total_length = static_cast<uint32_t>(total);
            channel->agent_message = checked_alloc_array<unsigned char>(total);
            // The agent is given the message with its length prefix, so the prefix gathered
            // separately is copied to the front.
            std::memcpy(channel->agent_message, channel->agent_length_bytes, 4);
        }
        size_t take = std::min<size_t>(channel->agent_total_length - channel->agent_length_so_far, data.size() - at);
        std::memcpy(channel->agent_message + channel->agent_length_so_far, data.data() + at, take);
        channel->agent_length_so_far += static_cast<uint32_t>(take);
        at += take;
        if (channel->agent_length_so_far == channel->agent_total_length) {
            unsigned char* reply = nullptr;
            int32_t reply_length = 0;
            agent_exchange(channel->agent_message, static_cast<int32_t>(channel->agent_total_length), &reply,
                           &reply_length, ssh_send_agent_reply, channel);
            memory_wipe(channel->agent_message, channel->agent_total_length);
            checked_free(channel->agent_message);
            channel->agent_message = nullptr;
            // With the count back at 0, the next byte of the same data starts a new length prefix.
            channel->agent_length_so_far = 0;
            channel->agent_total_length = 0;
            ssh_send_agent_reply(channel, reply, reply_length);
        }
    }
}

// A server that used up all the window it had while the window is being
// tuned gets a larger one.
void tune_window_after_data(channel_record* channel)
{
    // remote_local_window is our reckoning of the window as the server sees it: lowered by data,
    // raised only when a probe's answer shows that an adjust has arrived. At 0 or less the server
    // has run dry while waiting for us, a sign that the window is too small for the line. Growth
    // is one step per packet and stops once the cap is reached.
    if (channel->remote_local_window <= 0 && channel->throttle_state == WINDOW_TUNING &&
        channel->local_max_window < SSH2_CHANNEL_WINDOW_CAP)
        channel->local_max_window += SSH2_CHANNEL_WINDOW_STEP;
}

// The window again as large as the local end's backlog leaves room for; a
// backlog past the window holds the whole connection.
void settle_window(channel_record* channel, int32_t backlog)
{
    ssh_connection* ssh = channel->connection;
    // With a maximum of 100000 and a backlog of 30000 the window aimed at is 70000; with a backlog
    // of 120000 it is 0, and the connection is throttled as well. ssh2_channel_set_window may
    // still decide that the change is too small to announce.
    ssh2_channel_set_window(channel, backlog < channel->local_max_window ? channel->local_max_window - backlog : 0);
    if (backlog > channel->local_max_window && !channel->throttling_connection) {
        // The connection's throttle is a count, so each channel adds to it at most once. The flag
        // records that this channel owes a -1, paid by ssh_output_drained or
        // ssh_channel_local_drained.
        channel->throttling_connection = 1;
        ssh_adjust_throttle(ssh, 1);
    }
}

// Handles plain and extended data alike: charges it to both window counts, passes it to the local
// end by channel kind, and sizes the new window by the backlog that end reports. Kinds without a
// backlog of their own count as 0.
void on_channel_data(ssh_connection* ssh, packet_record* packet)
{
    channel_record* channel = ssh2_channel_lookup(ssh, packet);
    if (!channel)
        return;
    wire_reader r = packet->payload();
    // Steps over the channel number, which the lookup has already read with a reader of its own.
    // The other handlers do the same.
    r.get_u32();
    bool extended = packet->type == SSH2_MSG_CHANNEL_EXTENDED_DATA;
    uint32_t data_type = extended ? r.get_u32() : 0;
    wire_bytes data = r.get_string(SSH2_PACKET_BUILD_MAX);
    if (r.failed())
        return;
    // Data of a kind we do not show still used up window the server had.
    int32_t length = static_cast<int32_t>(data.size());
    channel->local_window -= length;
    channel->remote_local_window -= length;
    tune_window_after_data(channel);
    int32_t backlog = 0;
    // Type 1 is standard error, the only extended type the protocol defines. Other types are
    // discarded, but their window is still given back below.
    if (!extended || data_type == 1) {
        switch (channel->kind) {
        case CHAN_MAIN_SESSION:
            backlog = frontend_host_output(extended ? 1 : 0, reinterpret_cast<const char*>(data.data()), length);
            break;
        case CHAN_X11:
            backlog = x11_client_data(channel_socket(channel), data.data(), length);
            break;
        case CHAN_SOCKET:
            // Each write is a round trip to the system: the messages of
            // this intake are written together, and the window settled then.
            if (channel->socket) {
                channel->local_pending.insert(channel->local_pending.end(), data.begin(), data.end());
                ssh->local_writes_pending = true;
                // Returns without settling the window, since the backlog is known only after the
                // write. ssh_flush_local_writes settles it then.
                return;
            }
            break;
        case CHAN_AGENT:
            gather_agent_data(channel, data);
            break;
        default:
            break;
        }
    }
    settle_window(channel, backlog);
}

// ---- Windows, end of file, close ----------------------------------------------------

void on_window_adjust(ssh_connection* ssh, packet_record* packet)
{
    channel_record* channel = ssh2_channel_lookup(ssh, packet);
    if (!channel || channel->close_state)
        return;
    wire_reader r = packet->payload();
    r.get_u32();
    uint32_t grant = r.get_u32();
    if (r.failed())
        return;
    // Added in 64 bits and capped. A window of 4294967000 plus a grant of 1000 would wrap to 704
    // in 32 bits and stall the channel.
    uint64_t window = uint64_t{channel->remote_window} + grant;
    channel->remote_window = window > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(window);
    // A larger window may let queued data go, free the local end to read again, or complete a
    // close that was waiting for the queue to empty.
    ssh2_channel_flush(ssh, channel);
}

void on_channel_eof(ssh_connection* ssh, packet_record* packet)
{
    channel_record* channel = ssh2_channel_lookup(ssh, packet);
    if (!channel)
        return;
    // For forwarded channels an end of file from the server ends the whole channel: the local end
    // goes and our CLOSE follows once the queue is sent. The main session stays open, as its exit
    // status and CLOSE may still come.
    switch (channel->kind) {
    case CHAN_X11:
    case CHAN_SOCKET:
        close_local_end(channel);
        ssh_channel_close(channel);
        break;
    case CHAN_AGENT:
        ssh_channel_close(channel);
        break;
    default:
        break;
    }
}

// The server's CLOSE is the last message on a channel, so this is where an open one is finally
// freed. Data still queued for it is discarded, as the server takes no more.
void on_channel_close(ssh_connection* ssh, packet_record* packet)
{
    channel_record* channel = ssh2_channel_lookup(ssh, packet);
    if (!channel)
        return;
    switch (channel->kind) {
    case CHAN_MAIN_SESSION:
        // Cleared before the record is freed, because ssh_queued_bytes, ssh_output_drained and the
        // menu all go by this pointer.
        ssh->main_channel = nullptr;
        frontend_specials_menu_rebuild();
        break;
    case CHAN_X11:
    case CHAN_AGENT:
    case CHAN_SOCKET:
    case CHAN_SOCKET_UNCONFIRMED:
        close_local_end(channel);
        ssh_channel_close(channel);
        break;
    }
    // Each side has to send one CLOSE. This covers the main session and a channel whose close was
    // still pending behind queued data; where ours has already gone out, close_state prevents a
    // second.
    if (!channel->close_state)
        send_channel_close(channel);
    remove234(ssh->channels, channel);
    channel_free(channel);
    // With no shell wanted, the connection exists for its forwardings and stays up without a
    // channel. Otherwise the last channel to go ends it.
    if (!ssh->config.SshNoShell && count234(ssh->channels) == 0)
        ssh_send_disconnect(ssh, "All channels closed", nullptr, 0, 1);
}

// ---- Opens ------------------------------------------------------------------------------

void on_open_confirmation(ssh_connection* ssh, packet_record* packet)
{
    channel_record* channel = ssh2_channel_lookup(ssh, packet);
    if (!channel || channel->kind != CHAN_SOCKET_UNCONFIRMED)
        return;
    wire_reader r = packet->payload();
    r.get_u32();
    uint32_t sender = r.get_u32();
    uint32_t window = r.get_u32();
    uint32_t max_packet = r.get_u32();
    if (r.failed() || !usable_max_packet(ssh, max_packet))
        return;
    channel->remote_id = sender;
    channel->half_open = 0;
    channel->kind = CHAN_SOCKET;
    channel->remote_window = window;
    channel->remote_max_packet = max_packet;
    if (channel->socket)
        fwd_channel_confirmed(channel_socket(channel));
    // The local end closed while the open was under way. ssh_channel_close could then only set
    // close_state, as the server's number was not known; the CLOSE it owed goes out now.
    if (channel->close_state)
        send_channel_close(channel);
}

const char* open_failure_reason(uint32_t code)
{
    static const char* const reasons[] = {"<unknown reason code>", "Administratively prohibited", "Connect failed",
                                          "Unknown channel type", "Resource shortage"};
    // Codes 1 to 4 pick their own text; 0 and anything from 5 up fall back to the first entry, so
    // the server's number never reaches past the table.
    return reasons[code < 5 ? code : 0];
}

void on_open_failure(ssh_connection* ssh, packet_record* packet)
{
    channel_record* channel = ssh2_channel_lookup(ssh, packet);
    if (!channel || channel->kind != CHAN_SOCKET_UNCONFIRMED)
        return;
    wire_reader r = packet->payload();
    r.get_u32();
    uint32_t code = r.get_u32();
    std::string_view description = r.get_text(SSH2_MAX_TEXT);
    ssh_event_log_printf(ssh, "Forwarded connection refused by server: %s [%.*s]", open_failure_reason(code),
                         static_cast<int>(description.size()), description.data());
    // The channel never came to exist at the server, so no CLOSE is sent or awaited and the record
    // can go at once.
    close_local_end(channel);
    remove234(ssh->channels, channel);
    channel_free(channel);
}

void reject_open(ssh_connection* ssh, uint32_t sender, const char* text)
{
    packet_record* reply = ssh2_packet_start(SSH2_MSG_CHANNEL_OPEN_FAILURE);
    reply->data.put_u32(sender);
    // Reason 2 is "Connect failed", used for every refusal whatever its cause; the text that
    // follows tells the causes apart.
    reply->data.put_u32(2);
    reply->data.put_string(std::string_view(text));
    reply->data.put_string(std::string_view("en"));
    ssh2_send_packet(ssh, reply);
    ssh_event_log_printf(ssh, "Rejected channel open: %s", text);
}

// What the server's open of each type leads to: a channel kind, or a
// refusal text. The local end an X11 or forwarded-port channel needs is
// made before the open is accepted.
struct open_outcome {
    int32_t kind = -1;
    const char* refusal = nullptr;
};

// Logs the request before deciding on it, so that refused attempts show up too. The server's text
// goes through ssh_safe_text before it is logged.
open_outcome open_x11(ssh_connection* ssh, channel_record* channel, wire_reader& r)
{
    std::string address(r.get_text(SSH2_MAX_NAME));
    uint32_t port = r.get_u32();
    ssh_event_log_printf(ssh, "Received X11 connect request from %s:%d", ssh_safe_text(address).c_str(),
                         static_cast<int32_t>(port));
    if (!ssh->x11_forwarding_on || !ssh->x11_display)
        return {-1, "X11 forwarding is not enabled"};
    net_socket* socket = nullptr;
    // If the originator fields did not parse, the connection is still tried, but with a null
    // address and port -1 in place of half-read values.
    if (const char* error = x11_connection_new(&socket, ssh->x11_display, channel,
                                               r.ok() ? address.c_str() : nullptr,
                                               r.ok() ? static_cast<int32_t>(port) : -1, &ssh->config)) {
        ssh_event_log_printf(ssh, "Local X11 connection failed: %s", error);
        return {-1, "Unable to open an X11 connection"};
    }
    channel->socket = socket;
    ssh_event_log(ssh, "Opening X11 forward connection succeeded");
    return {CHAN_X11, nullptr};
}

// Finds the forwarding by the port the server was listening on. The address it listened on is read
// only to get past it.
open_outcome open_forwarded_port(ssh_connection* ssh, channel_record* channel, wire_reader& r)
{
    r.get_text(SSH2_MAX_NAME);
    uint32_t connected_port = r.get_u32();
    std::string originator(r.get_text(SSH2_MAX_NAME));
    uint32_t originator_port = r.get_u32();
    ssh_event_log_printf(ssh, "Received remote port %d open request from %s:%d",
                         static_cast<int32_t>(connected_port), ssh_safe_text(originator).c_str(),
                         static_cast<int32_t>(originator_port));
    // A message that did not parse is treated like an unknown port, so a half-read number cannot
    // match some forwarding by chance.
    remote_forward* rf = r.ok() ? ssh_find_remote_forward(ssh, connected_port) : nullptr;
    if (!rf)
        return {-1, "Remote port is not recognised"};
    net_socket* socket = nullptr;
    const char* error = fwd_open_outgoing(&socket, rf->dest_host, static_cast<int32_t>(rf->dest_port), channel,
                                          &ssh->config, rf->configured ? rf->configured->address_family : 0);
    ssh_event_log_printf(ssh, "Attempting to forward remote port to %s:%d", rf->dest_host,
                         static_cast<int32_t>(rf->dest_port));
    if (error) {
        ssh_event_log_printf(ssh, "Port open failed: %s", error);
        return {-1, "Port open failed"};
    }
    channel->socket = socket;
    ssh_event_log(ssh, "Forwarded port opened successfully");
    return {CHAN_SOCKET, nullptr};
}

// The reader stands just behind the fields common to all opens, so each branch can go on with
// those of its own type. Agent channels have none, and need no local socket either.
open_outcome open_by_type(ssh_connection* ssh, channel_record* channel, std::string_view type, wire_reader& r)
{
    if (type == "x11")
        return open_x11(ssh, channel, r);
    if (type == "forwarded-tcpip")
        return open_forwarded_port(ssh, channel, r);
    if (type == SSH2_AGENT_CHANNEL_TYPE) {
        if (!ssh->agent_forwarding_on)
            return {-1, "Agent forwarding is not enabled"};
        return {CHAN_AGENT, nullptr};
    }
    return {-1, "Unsupported channel type requested"};
}

// Answers the server's wish to open a channel. The new record gets its number at once but enters
// the tree only when accepted, so a refused one can be freed without being removed.
void on_channel_open(ssh_connection* ssh, packet_record* packet)
{
    wire_reader r = packet->payload();
    std::string_view type = r.get_text(SSH2_MAX_NAME);
    uint32_t sender = r.get_u32();
    uint32_t window = r.get_u32();
    uint32_t max_packet = r.get_u32();
    if (r.failed() || !usable_max_packet(ssh, max_packet))
        return;
    channel_record* channel = ssh2_channel_new(ssh);
    channel->remote_id = sender;
    open_outcome outcome = open_by_type(ssh, channel, type, r);
    if (outcome.refusal) {
        reject_open(ssh, sender, outcome.refusal);
        channel_free(channel);
        return;
    }
    // Kind and limits are set before the channel can be found in the tree. The confirmation then
    // names the server's number first and ours second; from there on the server addresses the
    // channel by ours.
    channel->kind = outcome.kind;
    channel->remote_window = window;
    channel->remote_max_packet = max_packet;
    ssh2_channel_add(ssh, channel);
    packet_record* reply = ssh2_packet_start(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION);
    reply->data.put_u32(sender);
    reply->data.put_u32(channel->local_id);
    reply->data.put_u32(static_cast<uint32_t>(channel->local_window));
    reply->data.put_u32(SSH2_OUR_MAX_PACKET);
    ssh2_send_packet(ssh, reply);
}

// ---- Requests ------------------------------------------------------------------------

int32_t signal_exit_code(std::string_view name)
{
    static const struct {
        const char* name;
        int32_t code;
    } codes[] = {{"ABRT", 150}, {"FPE", 136}, {"ILL", 132}, {"INT", 130}, {"SEGV", 139}, {"TERM", 143}};
    for (const auto& entry : codes)
        if (name == entry.name)
            return entry.code;
    return 128;
}

// Shows a number if the server sent one, else the name in quotes, else neither. The name and
// message are pieces of the packet without a terminating zero, so they are copied by length.
void log_exit_signal(ssh_connection* ssh, const exit_signal_info& info)
{
    std::string signal;
    std::string message;
    if (info.parsed && info.signal_number >= 0) {
        signal = " " + std::to_string(info.signal_number);
    } else if (info.parsed && info.name_length > 0) {
        signal = " \"" + std::string(reinterpret_cast<const char*>(info.name), info.name_length) + "\"";
    }
    if (info.parsed && info.message_length > 0)
        message = " (\"" + std::string(reinterpret_cast<const char*>(info.message), info.message_length) + "\")";
    ssh_event_log_printf(ssh, "Server exited on signal%s%s%s", signal.c_str(),
                         info.parsed && info.core_dumped ? " (core dumped)" : "", message.c_str());
}

// True when the request was understood.
bool main_channel_request(ssh_connection* ssh, std::string_view name, wire_reader& r)
{
    if (name == "exit-status") {
        uint32_t status = r.get_u32();
        if (r.failed())
            return false;
        ssh->exit_code = static_cast<int32_t>(status);
        ssh_event_log_printf(ssh, "Server sent command exit status %d", ssh->exit_code);
        return true;
    }
    if (name == "exit-signal") {
        // The remainder is taken whole because servers send this request in two layouts, and
        // ssh2_parse_exit_signal needs the full length to tell them apart. The request counts as
        // understood even if neither layout fits.
        wire_bytes rest = r.get_rest();
        exit_signal_info info = ssh2_parse_exit_signal(rest.data(), rest.size());
        ssh->exit_code = info.exit_code;
        log_exit_signal(ssh, info);
        return true;
    }
    return false;
}

void on_channel_request(ssh_connection* ssh, packet_record* packet)
{
    channel_record* channel = ssh2_channel_lookup(ssh, packet);
    if (!channel)
        return;
    wire_reader r = packet->payload();
    r.get_u32();
    std::string_view name = r.get_text(SSH2_MAX_NAME);
    bool want_reply = r.get_bool();
    if (r.failed())
        return;
    // Only the main session's exit reports are acted on. Anything else gets a failure if a reply
    // was asked for, which is also all that a server needs when it uses an unknown request to test
    // whether we are alive.
    bool understood = channel->kind == CHAN_MAIN_SESSION && main_channel_request(ssh, name, r);
    if (want_reply) {
        packet_record* reply = ssh2_packet_start(understood ? SSH2_MSG_CHANNEL_SUCCESS : SSH2_MSG_CHANNEL_FAILURE);
        reply->data.put_u32(channel->remote_id);
        ssh2_send_packet(ssh, reply);
    }
}

// No global request from the server is carried out. One that asks for a reply still has to get its
// refusal, since the server matches replies to requests by their order.
void on_global_request(ssh_connection* ssh, packet_record* packet)
{
    wire_reader r = packet->payload();
    r.get_text(SSH2_MAX_NAME);
    bool want_reply = r.get_bool();
    if (r.ok() && want_reply)
        ssh2_send_packet(ssh, ssh2_packet_start(SSH2_MSG_REQUEST_FAILURE));
}

// The answer to a window probe, whichever way the server answered it.
void on_request_reply(ssh_connection* ssh, packet_record* packet)
{
    channel_record* channel = ssh2_channel_lookup(ssh, packet);
    if (!channel)
        return;
    // Replies carry no name, so each one is taken for the oldest outstanding probe. If there is
    // none, the two sides disagree about what was asked, and the connection ends.
    if (!ssh2_pop_window_adjust(channel)) {
        ssh_send_disconnect(ssh, nullptr,
                            packet->type == SSH2_MSG_CHANNEL_SUCCESS ? "Received unsolicited SSH_MSG_CHANNEL_SUCCESS"
                                                                     : "Received unsolicited SSH_MSG_CHANNEL_FAILURE",
                            SSH2_DISCONNECT_PROTOCOL_ERROR, 0);
    }
}

}  // namespace

// ---- Records and numbers ----------------------------------------------------------------

uint32_t ssh_lowest_unused_channel_id(ssh_connection* ssh)
{
    // Channels 0 .. k-1 by index hold exactly 256 .. 256 + k - 1: find the
    // largest such k.
    int low = 0;
    int high = ssh->channels ? count234(ssh->channels) : 0;
    while (low < high) {
        // Rounded up so that low = mid always moves on. With 256, 257 and 259 in use: mid 2 finds
        // 257 where expected, so low is 2; mid 3 finds 259 instead of 258, so high is 2; the
        // result is 258.
        int mid = (low + high + 1) / 2;
        auto* channel = static_cast<channel_record*>(item234(ssh->channels, mid - 1));
        if (channel->local_id == 256u + static_cast<uint32_t>(mid - 1))
            low = mid;
        else
            high = mid - 1;
    }
    return 256u + static_cast<uint32_t>(low);
}

// Needs channel->connection to be set. The number is only looked up, not reserved: a second
// channel set up before this one is added to the tree would get the same one.
void ssh2_channel_setup(channel_record* channel)
{
    channel->local_id = ssh_lowest_unused_channel_id(channel->connection);
    channel->close_state = 0;
    channel->pending_close = 0;
    channel->throttling_connection = 0;
    // All three window counts start equal: what we have granted, what we aim for, and what the
    // server is taken to have. The opening messages announce local_window, so they agree with
    // this.
    channel->local_window = SSH2_CHANNEL_WINDOW_STEP;
    channel->local_max_window = SSH2_CHANNEL_WINDOW_STEP;
    channel->remote_local_window = SSH2_CHANNEL_WINDOW_STEP;
    channel->winadj_first = channel->winadj_last = nullptr;
    channel->throttle_state = WINDOW_TUNING;
    byte_queue_init(&channel->out_buffer);
}

// Creates the tree on first use. The record still belongs to the caller, who either adds it to the
// tree or frees it.
channel_record* ssh2_channel_new(ssh_connection* ssh)
{
    if (!ssh->channels)
        ssh->channels = create234(ssh_channel_compare);
    auto* channel = new channel_record;
    channel->connection = ssh;
    ssh2_channel_setup(channel);
    return channel;
}

void ssh2_channel_add(ssh_connection* ssh, channel_record* channel)
{
    insert234(ssh->channels, channel);
}

void ssh_channels_close_local_ends(ssh_connection* ssh)
{
    // Walking by index is sound here because close_local_end only drops the socket and leaves the
    // channel in the tree.
    for (int i = 0; ssh->channels && i < count234(ssh->channels); i++)
        close_local_end(static_cast<channel_record*>(item234(ssh->channels, i)));
}

// Used when the connection as a whole is held up or released. Unconfirmed sockets are passed over,
// as are main session and agent channels, which have no socket to stop reading from.
void ssh_channels_throttle_local_ends(ssh_connection* ssh, bool throttle)
{
    for (int i = 0; ssh->channels && i < count234(ssh->channels); i++) {
        auto* channel = static_cast<channel_record*>(item234(ssh->channels, i));
        if (!channel->socket)
            continue;
        if (channel->kind == CHAN_X11)
            x11_force_throttle(channel_socket(channel), throttle);
        else if (channel->kind == CHAN_SOCKET)
            fwd_force_throttle(channel_socket(channel), throttle);
    }
}

// Writes what on_channel_data gathered for forwarded ports during one intake, one write per
// channel, and then settles each window by the backlog that write left.
void ssh_flush_local_writes(ssh_connection* ssh)
{
    ssh->local_writes_pending = false;
    for (int i = 0; ssh->channels && i < count234(ssh->channels); i++) {
        auto* channel = static_cast<channel_record*>(item234(ssh->channels, i));
        if (channel->local_pending.empty())
            continue;
        std::vector<unsigned char> data;
        // Moved out first, so that the channel's own list is empty during the write and anything
        // added meanwhile is kept apart for the next flush.
        data.swap(channel->local_pending);
        // A local end closed meanwhile takes nothing more.
        if (!channel->socket || channel->kind != CHAN_SOCKET || ssh->state == CONN_STATE_CLOSED)
            continue;
        int32_t backlog = fwd_write(channel_socket(channel), data.data(), static_cast<int32_t>(data.size()));
        // The buffer is kept for the channel's next intake.
        data.clear();
        // The emptied buffer goes back with its capacity, but only if nothing new has been
        // gathered; otherwise the swap would throw that data away.
        if (channel->local_pending.empty())
            channel->local_pending.swap(data);
        settle_window(channel, backlog);
    }
}

void ssh_channels_free(ssh_connection* ssh)
{
    if (!ssh->channels)
        return;
    // Takes the first channel again and again until the tree is empty, so no index goes stale as
    // channels disappear. Local ends are closed while their channel record still exists.
    while (auto* channel = static_cast<channel_record*>(removeat234(ssh->channels, 0))) {
        close_local_end(channel);
        channel_free(channel);
    }
    destroy234(ssh->channels);
    ssh->channels = nullptr;
    ssh->main_channel = nullptr;
}

// Finds the channel a message is meant for. A number we do not know, or a half-open channel
// getting anything but the answer to its open, is a protocol error and ends the connection.
// Callers therefore just return on null.
channel_record* ssh2_channel_lookup(ssh_connection* ssh, packet_record* packet)
{
    wire_reader r = packet->payload();
    uint32_t id = r.get_u32();
    channel_record* channel =
        r.ok() && ssh->channels ? static_cast<channel_record*>(find234(ssh->channels, &id, ssh_channelfind)) : nullptr;
    bool open_reply = packet->type == SSH2_MSG_CHANNEL_OPEN_CONFIRMATION || packet->type == SSH2_MSG_CHANNEL_OPEN_FAILURE;
    if (channel && (!channel->half_open || open_reply))
        return channel;
    // This text is built on the heap, so it is freed once the disconnect has been sent.
    char* text = format_string("Received %s for %s channel %u",
                               ssh2_message_name(ssh->packet_log_kex_kind, ssh->packet_log_auth_kind, packet->type),
                               channel ? "half-open" : "nonexistent", id);
    ssh_send_disconnect(ssh, nullptr, text, SSH2_DISCONNECT_PROTOCOL_ERROR, 0);
    checked_free(text);
    return nullptr;
}

// ---- Sending ---------------------------------------------------------------------------

void ssh2_channel_buffer(channel_record* channel, const void* data, int32_t length)
{
    byte_queue_add(&channel->out_buffer, data, length);
}

namespace {

// The size of the next data message: what is there to send, as far as the
// server's window and maximum packet allow, and no more than every server
// takes in one packet.
uint32_t next_data_length(const channel_record* channel, size_t available)
{
    uint32_t take = available < SSH2_SEND_MAX_DATA ? static_cast<uint32_t>(available) : SSH2_SEND_MAX_DATA;
    take = std::min(take, channel->remote_window);
    return std::min(take, channel->remote_max_packet);
}

bool may_send_data(const channel_record* channel)
{
    return channel->remote_window > 0 && channel->remote_max_packet > 0 &&
           channel->connection->state != CONN_STATE_CLOSED;
}

// Sends one CHANNEL_DATA message of `length` bytes, which `fill` writes
// where the message holds them: straight into the buffer of deferred
// packets where it can, else into a packet record of its own. The messages
// of one call go to the socket together in one write (each write is a round
// trip to the system): held back here, flushed by the caller once it has
// made the last.
template <class Fill>
void send_data_message(channel_record* channel, uint32_t length, Fill fill)
{
    ssh_connection* ssh = channel->connection;
    if (ssh2_data_in_place(ssh)) {
        deferred_data_message message = ssh2_defer_data_start(ssh, channel->remote_id, length);
        fill(message.room);
        ssh2_defer_data_finish(ssh, message);
    } else {
        packet_record* packet = ssh2_packet_start(SSH2_MSG_CHANNEL_DATA);
        // Makes room up front for the packet overhead, the two 4-byte fields (channel number and
        // data length) and the data, so the buffer need not grow while it is filled.
        packet->data.prepare(SSH2_PACKET_OVERHEAD + 8 + length);
        packet->data.put_u32(channel->remote_id);
        packet_mark_data(ssh, packet);
        packet->data.put_u32(length);
        fill(packet->data.reserve(length));
        packet_end_marking(ssh, packet);
        ssh2_defer_or_queue(ssh, packet);
    }
    channel->remote_window -= length;
}

// Sends from the caller's bytes what the window allows, nothing queued
// before them; returns how many went.
int32_t send_data_directly(channel_record* channel, const unsigned char* data, int32_t length)
{
    int32_t sent = 0;
    while (sent < length && may_send_data(channel)) {
        uint32_t take = next_data_length(channel, static_cast<size_t>(length - sent));
        send_data_message(channel, take, [&](unsigned char* room) { std::memcpy(room, data + sent, take); });
        sent += static_cast<int32_t>(take);
    }
    // Lets go of the messages held back by the loop. It is needed after every run of
    // send_data_message, as that function does not flush.
    ssh2_end_burst(channel->connection);
    return sent;
}

}  // namespace

// Sends from the queue until it is empty or the window is used up, and returns what is left.
// Callers use that number as the channel's backlog.
int32_t ssh2_channel_try_send(channel_record* channel)
{
    while (byte_queue_size(&channel->out_buffer) > 0 && may_send_data(channel)) {
        uint32_t take = next_data_length(channel, static_cast<size_t>(byte_queue_size(&channel->out_buffer)));
        send_data_message(channel, take, [&](unsigned char* room) {
            // Each piece is copied into the message and then dropped from the queue, so an
            // interruption between messages leaves exactly the unsent bytes queued.
            byte_queue_peek(&channel->out_buffer, room, static_cast<int32_t>(take));
            byte_queue_consume(&channel->out_buffer, static_cast<int32_t>(take));
        });
    }
    ssh2_end_burst(channel->connection);
    return byte_queue_size(&channel->out_buffer);
}

// Called when the window has grown. If the queue empties, the local end may read again, and a
// close that ssh_channel_close put off behind the queue is now sent. A partly emptied queue leaves
// both waiting.
void ssh2_channel_flush(ssh_connection* ssh, channel_record* channel)
{
    if (channel->close_state)
        return;
    if (ssh2_channel_try_send(channel) == 0 && channel->socket) {
        if (channel->kind == CHAN_X11)
            x11_clear_throttle(channel_socket(channel));
        else if (channel->kind == CHAN_SOCKET)
            fwd_clear_throttle(channel_socket(channel));
    }
    if (channel->pending_close && byte_queue_size(&channel->out_buffer) == 0) {
        send_channel_close(channel);
        channel->pending_close = 0;
    }
}

// Raises the window we grant to new_window if that is worth a message. It never takes back window
// already granted: a smaller value simply sends nothing until the server has used up enough.
void ssh2_channel_set_window(channel_record* channel, int32_t new_window)
{
    ssh_connection* ssh = channel->connection;
    if (channel->close_state)
        return;
    // Servers with this fault send packets as large as the window, so theirs is kept to one step.
    if ((ssh->remote_bugs & BUG_SSH2_MAX_PACKET) && new_window > SSH2_CHANNEL_WINDOW_STEP)
        new_window = SSH2_CHANNEL_WINDOW_STEP;
    // Only an adjust that at least doubles the window goes out, so a shell
    // session does not send one per keystroke.
    if (new_window / 2 < channel->local_window)
        return;
    // The probe and the adjust go to the socket in one write (each write is
    // a round trip to the system).
    if (new_window == channel->local_max_window && ssh->startup_finished) {
        ssh2_defer_or_queue(ssh, ssh2_channel_request_start(channel, SSH2_WINDOW_PROBE_REQUEST, true));
        // Keeps the size of the grant until the answer comes, and must equal what the adjust below
        // announces. Growing from 4000 to 16000 puts 12000 in both.
        auto* record = new window_adjust_record{nullptr, static_cast<uint32_t>(new_window - channel->local_window)};
        if (channel->winadj_last)
            channel->winadj_last->next = record;
        else
            channel->winadj_first = record;
        channel->winadj_last = record;
        if (channel->throttle_state != WINDOW_TUNING)
            channel->throttle_state = WINDOW_PROBING;
    } else {
        // A window below its maximum means that our local end is behind, so a server running dry
        // says nothing about the line. Its view is set without a probe, and tuning rests until a
        // full window has been probed again.
        channel->remote_local_window = new_window;
        channel->throttle_state = WINDOW_FIXED;
    }
    packet_record* adjust = ssh2_packet_start(SSH2_MSG_CHANNEL_WINDOW_ADJUST);
    adjust->data.put_u32(channel->remote_id);
    adjust->data.put_u32(static_cast<uint32_t>(new_window - channel->local_window));
    ssh2_defer_or_queue(ssh, adjust);
    ssh2_end_burst(ssh);
    // Our own count rises as soon as the adjust is sent, while remote_local_window waits for the
    // probe's answer. The gap between the two is what is still on its way.
    channel->local_window = new_window;
}

// Settles the oldest probe: answers come in the order of the requests, so the list is first in,
// first out. The server now has that grant, and a channel in the probing state may be tuned again.
// Returns 0 if no probe was outstanding.
int32_t ssh2_pop_window_adjust(channel_record* channel)
{
    window_adjust_record* record = channel->winadj_first;
    if (!record)
        return 0;
    channel->winadj_first = record->next;
    if (!channel->winadj_first)
        channel->winadj_last = nullptr;
    channel->remote_local_window += static_cast<int32_t>(record->size);
    if (channel->throttle_state == WINDOW_PROBING)
        channel->throttle_state = WINDOW_TUNING;
    delete record;
    return 1;
}

// Starts a request with the fields that all requests share. The caller appends any that belong to
// the particular request and sends it.
packet_record* ssh2_channel_request_start(channel_record* channel, const char* name, bool want_reply)
{
    packet_record* packet = ssh2_packet_start(SSH2_MSG_CHANNEL_REQUEST);
    packet->data.put_u32(channel->remote_id);
    packet->data.put_string(std::string_view(name));
    packet->data.put_bool(want_reply);
    return packet;
}

// Passes an agent's answer to the server and takes over the buffer: it is wiped and freed here, so
// the caller must not use it again. A null or empty reply is sent as a failure, so that the
// program asking at the other end does not wait for ever.
void ssh_send_agent_reply(void* context, unsigned char* reply, int32_t length)
{
    auto* channel = static_cast<channel_record*>(context);
    // A complete agent message: a length of 1, most significant byte first, then the single
    // failure byte.
    static const unsigned char failure[5] = {0, 0, 0, 1, SSH_AGENT_FAILURE};
    if (channel->connection->version == 1) {
        wire_bytes answer = reply && length > 0 ? wire_bytes(reply, static_cast<size_t>(length)) : wire_bytes(failure);
        ssh1_send_packet(channel->connection, SSH1_MSG_CHANNEL_DATA,
                         {ssh1_arg::uint32(channel->remote_id), ssh1_arg::session_data(), ssh1_arg::string(answer),
                          ssh1_arg::end_mark()});
        if (reply) {
            memory_wipe(reply, static_cast<size_t>(length));
            checked_free(reply);
        }
        return;
    }
    if (reply && length > 0)
        ssh2_channel_buffer(channel, reply, length);
    else
        ssh2_channel_buffer(channel, failure, sizeof failure);
    if (reply) {
        memory_wipe(reply, static_cast<size_t>(length));
        checked_free(reply);
    }
    // What the window does not take stays in the channel's queue and goes out with the next adjust
    // from the server.
    ssh2_channel_try_send(channel);
}

// ---- Dispatch -------------------------------------------------------------------------

void ssh2_install_early_connection_handlers(ssh_connection* ssh)
{
    ssh->packet_dispatch[SSH2_MSG_CHANNEL_WINDOW_ADJUST] = on_window_adjust;
    ssh->packet_dispatch[SSH2_MSG_GLOBAL_REQUEST] = on_global_request;
}

void ssh2_install_channel_handlers(ssh_connection* ssh)
{
    ssh->packet_dispatch[SSH2_MSG_CHANNEL_DATA] = on_channel_data;
    ssh->packet_dispatch[SSH2_MSG_CHANNEL_EXTENDED_DATA] = on_channel_data;
    ssh->packet_dispatch[SSH2_MSG_CHANNEL_EOF] = on_channel_eof;
    ssh->packet_dispatch[SSH2_MSG_CHANNEL_CLOSE] = on_channel_close;
    ssh->packet_dispatch[SSH2_MSG_CHANNEL_OPEN_CONFIRMATION] = on_open_confirmation;
    ssh->packet_dispatch[SSH2_MSG_CHANNEL_OPEN_FAILURE] = on_open_failure;
    ssh->packet_dispatch[SSH2_MSG_CHANNEL_REQUEST] = on_channel_request;
    ssh->packet_dispatch[SSH2_MSG_CHANNEL_OPEN] = on_channel_open;
}

// Must run after start-up has had the answers to its own requests, because from here on each
// success or failure is taken for a probe's. Setting startup_finished is what lets
// ssh2_channel_set_window send probes.
void ssh2_install_request_reply_handlers(ssh_connection* ssh)
{
    ssh->packet_dispatch[SSH2_MSG_CHANNEL_SUCCESS] = on_request_reply;
    ssh->packet_dispatch[SSH2_MSG_CHANNEL_FAILURE] = on_request_reply;
    ssh->startup_finished = 1;
}

// ---- The operations of the forwarding links ----------------------------------------------

void ssh_channel_close(channel_record* channel)
{
    ssh_connection* ssh = channel->connection;
    if (ssh->state == CONN_STATE_CLOSED || channel->close_state)
        return;
    if (ssh->version == 1) {
        if (!channel->half_open)
            ssh1_send_packet(ssh, SSH1_MSG_CHANNEL_CLOSE, {ssh1_arg::uint32(channel->remote_id)});
        // Under SSH-1, close_state is a set of bits, so this one is added without losing others. A
        // half-open channel is marked without a message, as the server's number is not known.
        channel->close_state |= SSH1_CLOSE_SENT;
    } else if (channel->half_open) {
        // No number to address a CLOSE to yet; on_open_confirmation sends it when the number
        // arrives.
        channel->close_state = 1;
    } else if (byte_queue_size(&channel->out_buffer) == 0) {
        send_channel_close(channel);
        ssh_event_log(ssh, "Nothing left to send, closing channel");
    } else {
        ssh_event_log_printf(ssh, "Forwarded port pending to be closed : %d bytes remaining",
                             byte_queue_size(&channel->out_buffer));
        // The queue must go first, since nothing may follow a CLOSE. ssh2_channel_flush sends it
        // once window adjusts have let the last queued byte out.
        channel->pending_close = 1;
    }
    // The pointer is only dropped here, not closed: the handlers in which the server ends a
    // channel call close_local_end first, and a link that closes itself looks after its own
    // socket.
    if (channel->kind == CHAN_X11) {
        channel->socket = nullptr;
        ssh_event_log(ssh, "Forwarded X11 connection terminated");
    } else if (channel->kind == CHAN_SOCKET || channel->kind == CHAN_SOCKET_UNCONFIRMED) {
        channel->socket = nullptr;
        ssh_event_log(ssh, "Forwarded port closed");
    }
}

// Makes the channel for a connection accepted locally. It enters the tree before the open is sent,
// so that the server's answer can find it, and half_open keeps any other message from being
// accepted for it.
channel_record* ssh_channel_new_socket(ssh_connection* ssh, net_socket* socket)
{
    channel_record* channel = ssh2_channel_new(ssh);
    channel->half_open = 1;
    channel->kind = CHAN_SOCKET_UNCONFIRMED;
    channel->socket = socket;
    ssh2_channel_add(ssh, channel);
    return channel;
}

// Asks the server to connect to the host and port for a channel made by ssh_channel_new_socket.
// The answer arrives later in the confirmation or failure handler, and until then the channel has
// no server number or window.
void ssh_channel_request_open(channel_record* channel, const char* host, int32_t port, const char*)
{
    ssh_connection* ssh = channel->connection;
    ssh_event_log_printf(ssh, "Opening forwarded connection to %s:%d", host, port);
    if (ssh->version == 1) {
        ssh1_send_packet(ssh, SSH1_MSG_PORT_OPEN,
                         {ssh1_arg::uint32(channel->local_id), ssh1_arg::string(std::string_view(host)),
                          ssh1_arg::uint32(static_cast<uint32_t>(port))});
        return;
    }
    packet_record* packet = ssh2_packet_start(SSH2_MSG_CHANNEL_OPEN);
    packet->data.put_string(std::string_view("direct-tcpip"));
    packet->data.put_u32(channel->local_id);
    packet->data.put_u32(static_cast<uint32_t>(channel->local_window));
    packet->data.put_u32(SSH2_OUR_MAX_PACKET);
    packet->data.put_string(std::string_view(host));
    packet->data.put_u32(static_cast<uint32_t>(port));
    // The protocol requires the originator's address and port; a neutral address and port 0 are
    // sent, so the server does not learn where the local connection came from.
    packet->data.put_string(std::string_view("0.0.0.0"));
    packet->data.put_u32(0);
    ssh2_send_packet(ssh, packet);
}

// Returns how many bytes are left queued, from which the link can tell whether to stop reading. On
// a closed connection the data is dropped and 0 returned.
int32_t ssh_channel_write(channel_record* channel, const void* data, int32_t length)
{
    if (channel->connection->state == CONN_STATE_CLOSED)
        return 0;
    if (channel->connection->version == 1) {
        // No windows: the connection-wide throttle is the only flow control.
        ssh1_send_packet(channel->connection, SSH1_MSG_CHANNEL_DATA,
                         {ssh1_arg::uint32(channel->remote_id), ssh1_arg::session_data(),
                          ssh1_arg::string(wire_bytes(static_cast<const unsigned char*>(data),
                                                      static_cast<size_t>(length))),
                          ssh1_arg::end_mark()});
        return 0;
    }
    // Bytes with nothing queued before them go into messages straight from
    // the caller's buffer; only what the window does not take is queued.
    auto* bytes = static_cast<const unsigned char*>(data);
    // With 100 bytes and a window of 60, 60 go directly and 40 are queued; the final try sends
    // nothing and returns 40. If older bytes are already queued, all 100 go behind them, which
    // keeps the stream in order.
    int32_t sent = byte_queue_size(&channel->out_buffer) == 0 ? send_data_directly(channel, bytes, length) : 0;
    ssh2_channel_buffer(channel, bytes + sent, length - sent);
    return ssh2_channel_try_send(channel);
}

// The counterpart of settle_window for when a local end has written off some of its backlog: it
// gives window back under SSH-2 and lifts this channel's share of the connection's throttle.
void ssh_channel_local_drained(channel_record* channel, int32_t backlog)
{
    ssh_connection* ssh = channel->connection;
    if (ssh->state == CONN_STATE_CLOSED)
        return;
    int32_t limit = ssh->version == 1 ? SSH_MAX_BACKLOG : channel->local_max_window;
    if (ssh->version != 1)
        ssh2_channel_set_window(channel, backlog < limit ? limit - backlog : 0);
    // The limit matches the one that set the throttle: above it the channel holds the connection,
    // at or below it the hold ends. Clearing the flag makes sure that -1 is counted once.
    if (channel->throttling_connection && backlog <= limit) {
        channel->throttling_connection = 0;
        ssh_adjust_throttle(ssh, -1);
    }
}

// ---- exit-signal ---------------------------------------------------------------------------

exit_signal_info ssh2_parse_exit_signal(const unsigned char* data, size_t length)
{
    exit_signal_info info;
    wire_reader first(data, length);
    // This is the length of the name in one layout and the signal number in the other.
    uint32_t n = first.get_u32();
    if (first.failed())
        return info;
    // The trailing error message and language tag must end the message
    // exactly for a reading to fit.
    auto tail_fits = [&](size_t offset, exit_signal_info* out) {
        if (offset > length)
            return false;
        wire_reader r(data + offset, length - offset);
        wire_bytes message = r.get_string(length);
        r.get_string(length);
        if (!r.expect_end())
            return false;
        out->message = message.data();
        out->message_length = static_cast<uint32_t>(message.size());
        return true;
    };
    exit_signal_info as_number;
    exit_signal_info as_string;
    // In the number layout the core-dump flag is byte 4 and the tail starts at 5. A body with
    // number 15, no core dump and two empty strings is 13 bytes long; read as a name it would need
    // at least 15 + 5 = 20, so only the number fits, and the exit code is 143.
    bool number_fits = n != 0 && length >= 5 && tail_fits(5, &as_number);
    // The 64-bit check comes first, so that a huge n never reaches the offset calculation, which
    // could wrap where size_t has 32 bits.
    bool string_fits = (n == 0 || uint64_t{n} + 5 <= length) && tail_fits(4 + size_t{n} + 1, &as_string);
    // If both layouts fit or neither does, nothing is guessed and the result stays unparsed. An n
    // of 0 cannot be a signal, so it is taken for an empty name even if the tail does not fit.
    if (n != 0 && number_fits == string_fits)
        return info;
    if (n != 0 && number_fits) {
        info = as_number;
        // Dropping the top bit keeps the number from turning negative, which log_exit_signal would
        // take to mean that there is no number. The exit code is then added in 64 bits and capped
        // at INT32_MAX.
        info.signal_number = static_cast<int32_t>(n & 0x7FFFFFFF);
        info.core_dumped = data[4] != 0;
        info.exit_code = static_cast<int32_t>(std::min<int64_t>(int64_t{128} + info.signal_number, INT32_MAX));
    } else {
        info = as_string;
        info.name = data + 4;
        info.name_length = n;
        info.core_dumped = uint64_t{n} + 5 <= length && data[4 + n] != 0;
        // An empty or unknown name still gives an exit code, the plain 128.
        info.exit_code = signal_exit_code({reinterpret_cast<const char*>(info.name), n});
    }
    info.parsed = true;
    return info;
}

// ---- What the SSH-1 connection phase shares -----------------------------------------------

channel_record* ssh_channel_find(ssh_connection* ssh, uint32_t local_id)
{
    return ssh->channels ? static_cast<channel_record*>(find234(ssh->channels, &local_id, ssh_channelfind)) : nullptr;
}

// Leaves a local socket open, so the caller has to have closed or detached it before the record is
// freed.
void ssh_channel_remove(ssh_connection* ssh, channel_record* channel)
{
    remove234(ssh->channels, channel);
    channel_free(channel);
}

void ssh_gather_agent_data(channel_record* channel, wire_bytes data)
{
    gather_agent_data(channel, data);
}
