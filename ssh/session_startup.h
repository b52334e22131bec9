// The session start-up after authentication (the main channel and the
// requests that shape the session), and the session operations the back
// end carries out on a live main channel.
#pragma once

#include <cstdint>

struct ssh_connection;

// The terminal's size, sent as a window change on the main channel.
void ssh2_send_window_change(ssh_connection* ssh);
// End of file on the main channel; no more input goes to it.
void ssh2_send_eof(ssh_connection* ssh);
// A "break" or "signal" request on the main channel.
void ssh2_send_break(ssh_connection* ssh);
void ssh2_send_signal(ssh_connection* ssh, const char* name);

