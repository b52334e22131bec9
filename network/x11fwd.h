// X11 forwarding: the local side of the X connections the server forwards.
//
// The SSH engine asks the server to forward X11 with a fake authorisation
// made here (x11_display_setup). Each X connection the server then opens
// arrives as a channel; x11_connection_new connects it to the local display,
// x11_client_data checks the fake authorisation in the client's connection
// set-up, puts the display's real one (from the X authority file) in its
// place and from then on relays bytes. A set-up whose authorisation does not
// match is answered with an X11 refusal on the client's behalf and closed.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/tree234.h"
#include "foundation/wire.h"
#include "network/forwarding_services.h"
#include "network/net.h"

struct session_config;

enum : int32_t {
    X11_NO_AUTH = 0,
    X11_MAGIC_COOKIE = 1,
    X11_XDM = 2,
};
extern const char* const x11_auth_names[3];

constexpr int32_t X11_BASE_PORT = 6000;
// How far an XDM token's time stamp may be from the current time, seconds.
constexpr int64_t XDM_TIME_WINDOW = 1200;
// The fake authorisation data: 16 random bytes (XDM: a check value in bytes
// 0-7, a zero, and a 7-byte DES key).
constexpr int32_t X11_FAKE_AUTH_SIZE = 16;
// The real MIT-MAGIC-COOKIE-1 data used from an X authority file, at most.
constexpr int32_t X11_LOCAL_COOKIE_MAX = 64;

struct x11_display_info {
    int32_t unix_domain;  // a local socket rather than TCP
    char* display_host;
    int32_t display_number;  // -1 for a display given as a path
    int32_t screen_number;
    char* socket_path;
    net_address* address;
    int32_t display_port;  // 0 for sockets
    char* real_host;
    int32_t remoteauthproto;
    unsigned char* remoteauthdata;
    int32_t remoteauthdatalen;
    char* remoteauthprotoname;
    char* remoteauthdatastring;  // lower-case hexadecimal
    int32_t localauthproto;
    unsigned char* localauthdata;
    int32_t localauthdatalen;
    counted_tree* xdmseen;  // of xdm_seen_entry, for X11_XDM only
};

// An XDM token already accepted: its time stamp and address and port bytes.
struct xdm_seen_entry {
    uint32_t time;
    unsigned char address_and_port[6];
};

struct x11_connection : net_owner {
    unsigned char first_packet[12];  // the start of the client's set-up
    x11_display_info* disp;
    char* auth_protocol;
    unsigned char* auth_data;
    int32_t bytes_read;
    int32_t auth_name_length;
    int32_t auth_name_padded;
    int32_t auth_data_length;
    int32_t auth_data_padded;
    int32_t verified;
    int32_t throttled;
    int32_t throttle_override;
    uint32_t peer_address;  // the originator's IPv4 address, 0 when unknown
    int32_t peer_port;      // -1 when unknown
    channel_record* channel;
    net_socket* socket;
};

// The display and authorisation for an SSH session's forwarding: `display`
// (else DISPLAY, else ":0"), the fake authorisation of `auth_kind`, the real
// one from X11AuthFile. Null when the display text cannot be used.
x11_display_info* x11_display_setup(const char* display, int32_t auth_kind, const session_config* config);
void x11_display_free(x11_display_info* disp);

// Connects a channel the server opened to the local display. The originator
// (a dotted IPv4 text and port, or null and -1) is what XDM tokens are
// checked against. Returns null, or the socket's error text (valid until
// the next call on this thread); nothing is kept then.
const char* x11_connection_new(net_socket** socket, x11_display_info* disp, channel_record* channel,
                               const char* peer_address, int32_t peer_port, const session_config* config);
// Data from the remote X client; the result is the socket's backlog.
int32_t x11_client_data(net_socket* socket, const void* bytes, int32_t length);
void x11_connection_close(net_socket* socket);
void x11_clear_throttle(net_socket* socket);
void x11_force_throttle(net_socket* socket, bool throttle);

// ---- The parts that need no socket --------------------------------------------------------

// A display text split up: "/path" is a socket path; otherwise
// [protocol/][host]:number[.screen].
struct x11_display_name {
    bool unix_domain = false;
    std::string host;  // empty when none
    int32_t number = -1;
    int32_t screen = 0;
    std::string socket_path;
};
bool x11_parse_display(const char* text, x11_display_name* out);

// Looks for the display's real authorisation in the bytes of an X authority
// file; `local_host` is this machine's name (for Local entries).
void x11_authority_scan(x11_display_info* disp, wire_bytes file, const char* local_host);
// Reads the X authority file at `path` (a missing or unreadable file leaves
// no real authorisation).
void x11_authfile_read(x11_display_info* disp, const char* path);

// The tree of XDM tokens seen, ordered by time stamp and then address and
// port; freeing it frees its entries.
counted_tree* x11_xdm_seen_new();
void x11_xdm_seen_free(counted_tree* seen);

// The lengths in a set-up's first 12 bytes, in the client's byte order.
void x11_setup_lengths(const unsigned char first_packet[12], int32_t* name_length, int32_t* data_length);

// Checks the authorisation a client presented against the fake one; null
// when accepted, else the reason. `now` is the time in seconds since 1970.
const char* x11_auth_check(uint32_t peer_address, int32_t peer_port, x11_display_info* disp, const char* protocol,
                           const unsigned char* data, int32_t length, int64_t now);
