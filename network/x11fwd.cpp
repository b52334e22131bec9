// X11 forwarding: the display's set-up for an SSH session, and each
// forwarded X connection from its set-up to the relaying of its bytes.
#include "network/x11fwd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "crypto/random_pool.h"
#include "foundation/config/config.h"
#include "foundation/misc.h"
#include "foundation/platform_helpers.h"
#include "network/proxy.h"

namespace {

// The fake XDM key's byte 8 is zero: bytes 9-15 are the DES key.
constexpr int32_t XDM_KEY_SEPARATOR = 8;
// Byte 0 tells the byte order, bytes 2-5 the protocol version, bytes 6-7 the name's length and
// bytes 8-9 the data's length.
constexpr int32_t X11_SETUP_HEAD = 12;
// The most of a refusal's reason a one-byte length can state.
constexpr size_t X11_REASON_MAX = 255;

// Holds the text x11_connection_new returns on failure; it stays valid until the next failure on
// the same thread.
thread_local std::string last_error;

const forwarding_services& channels()
{
    return forwarding_services_current();
}

// Rounds up to a multiple of four, as X11 pads its fields: 18 becomes 20, 16 stays 16 and 0 stays
// 0.
int32_t padded(int32_t length)
{
    return (length + 3) & ~3;
}

char* hex_text(const unsigned char* bytes, int32_t length)
{
    std::string text;
    char pair[3];
    for (int32_t i = 0; i < length; i++) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return copy_string(text.c_str());
}

// Makes the authorisation that X clients on the remote side must present; x11_auth_check later
// compares theirs with it. It is random and unrelated to the real one, which send_real_setup puts
// in its place.
void make_fake_auth(x11_display_info* disp, int32_t kind)
{
    disp->remoteauthproto = kind;
    disp->remoteauthdatalen = X11_FAKE_AUTH_SIZE;
    disp->remoteauthdata = static_cast<unsigned char*>(checked_alloc(X11_FAKE_AUTH_SIZE, 1));
    for (int32_t i = 0; i < X11_FAKE_AUTH_SIZE; i++)
        disp->remoteauthdata[i] = static_cast<unsigned char>(entropy_pool_byte());
    if (kind == X11_XDM) {
        // Has to come before the hex text is made below, or that text would differ from the stored
        // bytes.
        disp->remoteauthdata[XDM_KEY_SEPARATOR] = 0;
        disp->xdmseen = x11_xdm_seen_new();
    }
    disp->remoteauthprotoname = copy_string(x11_auth_names[kind]);
    disp->remoteauthdatastring = hex_text(disp->remoteauthdata, disp->remoteauthdatalen);
}

// The address of a TCP display; false when its host cannot be looked up.
bool look_up_display(x11_display_info* disp, const session_config* config)
{
    // x11_parse_display limits the number so that this sum is at most 65535.
    disp->display_port = X11_BASE_PORT + disp->display_number;
    disp->address = lookup_host(disp->display_host, disp->display_port, &disp->real_host, config, ADDRTYPE_UNSPEC);
    // Even after a failed lookup the address object belongs to the display, and x11_display_free
    // releases it.
    return net_address_error(disp->address) == nullptr;
}

void set_up_socket_display(x11_display_info* disp)
{
    disp->address = net_address_unix(disp->socket_path);
    // Without a path, the text is built from the number: "unix/:3" parses to a socket display with
    // no path and gives "unix:3".
    disp->real_host = disp->socket_path ? copy_string(disp->socket_path)
                                        : format_string("unix:%d", disp->display_number);
    disp->display_port = 0;
}

x11_connection* connection_of(net_socket* socket)
{
    return static_cast<x11_connection*>(socket->ops->get_context(socket));
}

// ---- The client's set-up --------------------------------------------------------------------

// Copies set-up bytes into `to` until `bytes_read` reaches `end`.
void take_up_to(x11_connection* c, unsigned char* to, int32_t start, int32_t end, const unsigned char*& bytes,
                int32_t& length)
{
    // A section that is already full is skipped; otherwise the count below would turn negative for
    // the earlier sections on every later call.
    if (c->bytes_read >= end)
        return;
    int32_t n = std::min(end - c->bytes_read, length);
    // `start` is the stream offset at which `to` begins. With the name starting at 12 and 15 bytes
    // read so far, the next byte goes to to[3].
    std::memcpy(to + (c->bytes_read - start), bytes, static_cast<size_t>(n));
    c->bytes_read += n;
    bytes += n;
    length -= n;
}

// Gathers the set-up's head, protocol name and data; true once all are in.
bool gather_setup(x11_connection* c, const unsigned char*& bytes, int32_t& length)
{
    take_up_to(c, c->first_packet, 0, X11_SETUP_HEAD, bytes, length);
    if (c->bytes_read < X11_SETUP_HEAD)
        return false;
    // The null pointer marks that the lengths have not been read yet, so the buffers are allocated
    // once, however many pieces the set-up arrives in.
    if (!c->auth_protocol) {
        x11_setup_lengths(c->first_packet, &c->auth_name_length, &c->auth_data_length);
        c->auth_name_padded = padded(c->auth_name_length);
        c->auth_data_padded = padded(c->auth_data_length);
        // The extra byte leaves room for the terminator verify_setup writes, even when the name
        // needs no padding: a 16-byte name is terminated at index 16.
        c->auth_protocol = static_cast<char*>(checked_alloc(static_cast<size_t>(c->auth_name_padded) + 1, 1));
        c->auth_data = static_cast<unsigned char*>(checked_alloc(static_cast<size_t>(c->auth_data_padded), 1));
    }
    // An 18-byte name and 16 bytes of data give a name end of 12 + 20 = 32 and a data end of 48.
    // Bytes beyond that are left in `bytes` and `length` for the caller.
    int32_t name_end = X11_SETUP_HEAD + c->auth_name_padded;
    int32_t data_end = name_end + c->auth_data_padded;
    take_up_to(c, reinterpret_cast<unsigned char*>(c->auth_protocol), X11_SETUP_HEAD, name_end, bytes, length);
    take_up_to(c, c->auth_data, name_end, data_end, bytes, length);
    return c->bytes_read >= data_end;
}

// Writes 18 as 00 12 (hex) for a most-significant-first client and as 12 00 for the other order.
void put_u16_in_order(unsigned char* at, bool msb_first, uint32_t value)
{
    at[msb_first ? 0 : 1] = static_cast<unsigned char>(value >> 8);
    at[msb_first ? 1 : 0] = static_cast<unsigned char>(value);
}

bool client_msb_first(const x11_connection* c)
{
    return c->first_packet[0] == 'B';
}

// An X11 connection refusal on the client's behalf: failed, the reason's
// length, the client's own protocol version, the padded reason's length in
// units of four, the reason.
void send_refusal(x11_connection* c, const char* check)
{
    std::string reason = std::string(channels().appname) + " X11 proxy: " + check;
    // A longer text is cut so that its length fits the one-byte field. A full 255 bytes are padded
    // to 256, which is stated as 64 units.
    reason.resize(std::min(reason.size(), X11_REASON_MAX));
    int32_t reason_padded = padded(static_cast<int32_t>(reason.size()));
    wire_writer w(static_cast<size_t>(8 + reason_padded));
    w.put_u8(0);
    w.put_u8(static_cast<uint8_t>(reason.size()));
    w.put_bytes(c->first_packet + 2, 4);
    unsigned char units[2];
    put_u16_in_order(units, client_msb_first(c), static_cast<uint32_t>(reason_padded / 4));
    w.put_bytes(units, 2);
    w.put_bytes(reason.data(), reason.size());
    static const unsigned char zeros[4] = {};
    w.put_bytes(zeros, static_cast<size_t>(reason_padded) - reason.size());
    channels().ssh_channel_write(c->channel, w.data(), static_cast<int32_t>(w.size()));
}

// The set-up as the local display gets it: the real authorisation in place
// of the fake one.
void send_real_setup(x11_connection* c)
{
    const x11_display_info* disp = c->disp;
    const char* name = x11_auth_names[disp->localauthproto];
    int32_t name_length = static_cast<int32_t>(std::strlen(name));
    // With X11_NO_AUTH both the name and the data are empty, and the display gets the 12-byte head
    // alone, with two zero lengths.
    int32_t data_length = disp->localauthproto == X11_MAGIC_COOKIE ? disp->localauthdatalen : 0;
    bool msb_first = client_msb_first(c);
    // The head is otherwise passed on as the client sent it, byte-order mark included, so the new
    // lengths must be in the client's order too.
    put_u16_in_order(c->first_packet + 6, msb_first, static_cast<uint32_t>(name_length));
    put_u16_in_order(c->first_packet + 8, msb_first, static_cast<uint32_t>(data_length));
    wire_writer w;
    static const unsigned char zeros[4] = {};
    w.put_bytes(c->first_packet, X11_SETUP_HEAD);
    w.put_bytes(name, static_cast<size_t>(name_length));
    w.put_bytes(zeros, static_cast<size_t>(padded(name_length) - name_length));
    w.put_bytes(disp->localauthdata, static_cast<size_t>(data_length));
    w.put_bytes(zeros, static_cast<size_t>(padded(data_length) - data_length));
    net_socket_write(c->socket, w.data(), static_cast<int32_t>(w.size()));
}

// Checks the complete set-up; false when it was refused and the connection
// is gone.
bool verify_setup(x11_connection* c)
{
    // Ends the name at its stated length, cutting off the padding, because x11_auth_check compares
    // it as a C string.
    c->auth_protocol[c->auth_name_length] = '\0';
    const char* refusal = x11_auth_check(c->peer_address, c->peer_port, c->disp, c->auth_protocol, c->auth_data,
                                         c->auth_data_length, static_cast<int64_t>(std::time(nullptr)));
    if (refusal) {
        // The refusal has to be written while the channel is still open. x11_connection_close then
        // deletes `c`, so neither it nor the socket may be used after the false return.
        send_refusal(c, refusal);
        channels().ssh_channel_close(c->channel);
        x11_connection_close(c->socket);
        return false;
    }
    send_real_setup(c);
    // From here on x11_client_data passes the client's bytes straight through.
    c->verified = 1;
    return true;
}

// ---- Owner callbacks toward the local display -------------------------------------------------

void x11_on_log(net_owner*, int32_t, net_address*, int32_t, const char*, int32_t) {}

int32_t x11_on_closing(net_owner* owner, const char*, int32_t, bool)
{
    auto* c = static_cast<x11_connection*>(owner);
    // Comes first because the next call deletes `c`, and the channel pointer with it.
    channels().ssh_channel_close(c->channel);
    x11_connection_close(c->socket);
    return 1;
}

int32_t x11_on_receive(net_owner* owner, int32_t, const char* bytes, int32_t length)
{
    auto* c = static_cast<x11_connection*>(owner);
    // A positive result means the channel is backed up, so reading from the display stops until
    // x11_clear_throttle is called.
    if (channels().ssh_channel_write(c->channel, bytes, length) > 0) {
        c->throttled = 1;
        net_socket_freeze(c->socket, true);
    }
    return 1;
}

void x11_on_sent(net_owner* owner, int32_t backlog)
{
    auto* c = static_cast<x11_connection*>(owner);
    channels().ssh_channel_local_drained(c->channel, backlog);
}

// The initialisers are positional and must follow the field order of net_owner_ops.
const net_owner_ops x11_owner_ops = {x11_on_log, x11_on_closing, x11_on_receive, x11_on_sent, nullptr};

}  // namespace

// Parses the display text, resolves its address, makes the fake authorisation and then looks for
// the real one in the authority file. Returns null if the text does not parse or the host cannot
// be looked up; otherwise the caller frees the result with x11_display_free.
x11_display_info* x11_display_setup(const char* display, int32_t auth_kind, const session_config* config)
{
    char* from_environment = nullptr;
    if (!display || !display[0]) {
        from_environment = x_display_from_environment();
        // ":0" parses to display 0 on localhost.
        display = from_environment && from_environment[0] ? from_environment : ":0";
    }
    x11_display_name name;
    bool parsed = x11_parse_display(display, &name);
    // `display` may point into this buffer, so it is freed only after parsing has copied what it
    // needs into `name`.
    checked_free(from_environment);
    if (!parsed)
        return nullptr;

    auto* disp = static_cast<x11_display_info*>(checked_alloc(1, sizeof(x11_display_info)));
    // Null pointers throughout let x11_display_free take a half-built record, as it does after a
    // failed lookup.
    std::memset(disp, 0, sizeof *disp);
    disp->unix_domain = name.unix_domain;
    disp->display_host = name.host.empty() ? nullptr : copy_string(name.host.c_str());
    disp->display_number = name.number;
    disp->screen_number = name.screen;
    disp->socket_path = name.socket_path.empty() ? nullptr : copy_string(name.socket_path.c_str());
    // A local TCP display would be tried through its local socket first;
    // this platform has none, so the display stays a TCP display.
    if (!disp->unix_domain) {
        if (!look_up_display(disp, config)) {
            x11_display_free(disp);
            return nullptr;
        }
    } else {
        set_up_socket_display(disp);
    }
    // Only the two kinds exist; any other setting gets the default one.
    make_fake_auth(disp, auth_kind == X11_XDM ? X11_XDM : X11_MAGIC_COOKIE);
    disp->localauthproto = X11_NO_AUTH;
    // The scan matches entries against the display's number and address, so both must be set by
    // now. If no entry fits, the kind stays X11_NO_AUTH and connections go on without
    // authorisation.
    if (config->X11AuthFile.path[0])
        x11_authfile_read(disp, config->X11AuthFile.path);
    return disp;
}

// Connections keep a plain pointer to the display and use it to check their set-up, so it must
// outlive them. The secrets are wiped before their memory is freed.
void x11_display_free(x11_display_info* disp)
{
    if (!disp)
        return;
    if (disp->localauthdata)
        memory_wipe(disp->localauthdata, static_cast<size_t>(disp->localauthdatalen));
    if (disp->remoteauthdata)
        memory_wipe(disp->remoteauthdata, static_cast<size_t>(disp->remoteauthdatalen));
    if (disp->remoteauthdatastring)
        memory_wipe(disp->remoteauthdatastring, std::strlen(disp->remoteauthdatastring));
    checked_free(disp->localauthdata);
    checked_free(disp->remoteauthdata);
    checked_free(disp->remoteauthdatastring);
    checked_free(disp->remoteauthprotoname);
    x11_xdm_seen_free(disp->xdmseen);
    checked_free(disp->display_host);
    checked_free(disp->socket_path);
    checked_free(disp->real_host);
    net_address_release(disp->address);
    checked_free(disp);
}

// Opens the socket to the local display for one forwarded channel. Returns null on success, with
// `*socket` set; on failure returns the error text and leaves `*socket` null.
const char* x11_connection_new(net_socket** socket, x11_display_info* disp, channel_record* channel,
                               const char* peer_address, int32_t peer_port, const session_config* config)
{
    *socket = nullptr;
    auto* c = new x11_connection{};
    c->ops = &x11_owner_ops;
    c->disp = disp;
    c->channel = channel;
    // The added reference is for this connection, so the display keeps its own for later ones.
    c->socket = open_connection(net_address_add_ref(disp->address), disp->real_host, disp->display_port, false,
                                true, false, false, c, config);
    if (const char* error = net_socket_error(c->socket)) {
        // Copied before the socket is closed, so the returned text does not depend on it.
        last_error = error;
        net_socket_close(c->socket);
        delete c;
        return last_error.c_str();
    }
    uint32_t address;
    if (peer_address && net_parse_ipv4_literal(peer_address, &address)) {
        c->peer_address = address;
        c->peer_port = peer_port;
    } else {
        c->peer_address = 0;
        // Port -1 makes x11_auth_check refuse XDM-AUTHORIZATION-1, whose token names the peer's
        // IPv4 address and port. Cookies are still accepted.
        c->peer_port = -1;
    }
    // The calls that are given only a socket find the connection through this context.
    c->socket->ops->set_context(c->socket, c);
    *socket = c->socket;
    return nullptr;
}

// Takes the client's bytes from the channel. Until the set-up is complete and accepted they are
// gathered, not forwarded, and the result is 0.
int32_t x11_client_data(net_socket* socket, const void* data, int32_t length)
{
    if (!socket)
        return 0;
    x11_connection* c = connection_of(socket);
    auto* bytes = static_cast<const unsigned char*>(data);
    if (!c->verified) {
        // Verification runs only once everything is gathered. If it fails, the connection and its
        // socket are already gone, so nothing may follow but the return.
        if (!gather_setup(c, bytes, length) || !verify_setup(c))
            return 0;
    }
    // gather_setup has moved `bytes` and `length` past the set-up: if 60 bytes arrive with a
    // 48-byte set-up, the remaining 12 are written here, after the real set-up.
    return net_socket_write(socket, bytes, length);
}

// Frees the connection and its socket but leaves the SSH channel alone; the callers above that end
// a connection themselves close the channel first.
void x11_connection_close(net_socket* socket)
{
    if (!socket)
        return;
    // Must be fetched before the socket that holds it is closed.
    x11_connection* c = connection_of(socket);
    if (c->auth_data)
        memory_wipe(c->auth_data, static_cast<size_t>(c->auth_data_padded));
    checked_free(c->auth_protocol);
    checked_free(c->auth_data);
    delete c;
    net_socket_close(socket);
}

void x11_clear_throttle(net_socket* socket)
{
    if (!socket)
        return;
    x11_connection* c = connection_of(socket);
    c->throttled = 0;
    // Reading resumes only if x11_force_throttle is not holding the socket as well.
    net_socket_freeze(socket, c->throttle_override);
}

void x11_force_throttle(net_socket* socket, bool throttle)
{
    if (!socket)
        return;
    x11_connection* c = connection_of(socket);
    c->throttle_override = throttle;
    // The two reasons to freeze are kept apart: lifting the override while `throttled` is still 1
    // leaves the socket frozen until x11_clear_throttle.
    net_socket_freeze(socket, c->throttled || c->throttle_override);
}
