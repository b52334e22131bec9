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

// What an X11 forwarding request offers the server: the display set up
// for the connection's settings (kept as its x11_display); false without
// one.
struct ssh_x11_display {
    int32_t screen;
    const char* auth_protocol;
    const char* auth_data_hex;
};
bool ssh_x11_display_for(ssh_connection* ssh, ssh_x11_display* out);
