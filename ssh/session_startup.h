// The session start-up after authentication (the main channel and the
// requests that shape the session), and the session operations the back
// end carries out on a live main channel.
#pragma once

#include <cstdint>

struct ssh_connection;

// The pty speeds from "TerminalSpeed" (output first), 38400 each by
// default; both protocol versions send them.
void ssh_read_terminal_speeds(ssh_connection* ssh);

// The terminal's size, sent as a window change on the main channel.
void ssh2_send_window_change(ssh_connection* ssh);
// End of file on the main channel; no more input goes to it.
void ssh2_send_eof(ssh_connection* ssh);
// A "break" or "signal" request on the main channel.
void ssh2_send_break(ssh_connection* ssh);
void ssh2_send_signal(ssh_connection* ssh, const char* name);

// What an X11 forwarding request offers the server. The X11 forwarding
// module sets the provider; without one no request is made.
struct ssh_x11_display {
    int32_t screen;
    const char* auth_protocol;
    const char* auth_data_hex;
};
using ssh_x11_display_provider = bool (*)(const char* display, int32_t auth_kind, ssh_x11_display* out);
void ssh_set_x11_display_provider(ssh_x11_display_provider provider);
// The display to offer for the connection's settings; false without one.
bool ssh_x11_display_for(const ssh_connection* ssh, ssh_x11_display* out);
