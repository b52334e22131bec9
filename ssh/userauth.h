// The phase that follows the first key exchange of an SSH-2 connection:
// user authentication, then the session start-up and the channels. It gets
// every packet that no dispatch handler takes and that is not a key-exchange
// message, and every block of user input.
#pragma once

#include <cstdint>

struct ssh_connection;
struct packet_record;

// Started once with no input when the first key exchange has finished.
void ssh2_userauth_connection(ssh_connection* ssh, const unsigned char* text, int32_t length,
                              packet_record* packet);
