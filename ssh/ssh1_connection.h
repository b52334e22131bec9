// The SSH-1 connection phase after the login: the pseudo-terminal,
// compression, the shell or command, then the user's input as standard
// input; session output, the server's channel messages and the exit status
// arrive at dispatch handlers.
#pragma once

#include <cstdint>

struct ssh_connection;
struct packet_record;

// Input goes out in pieces of at most this many bytes.
constexpr int32_t SSH1_STDIN_PIECE = 512;
constexpr int32_t SSH1_COMPRESSION_LEVEL = 6;
// Our protocol flag: the X11 request carries the screen number.
constexpr uint32_t SSH1_PROTOFLAG_SCREEN_NUMBER = 1;

// A packet for the phase, or user input (no packet).
void ssh1_connection(ssh_connection* ssh, const unsigned char* text, int32_t length, packet_record* packet);

// Session operations of the back end on an SSH-1 connection.
void ssh1_send_window_size(ssh_connection* ssh);
void ssh1_send_eof(ssh_connection* ssh);
