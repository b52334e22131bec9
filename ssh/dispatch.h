// Routing of received SSH-2 packets: the fixed gates (DISCONNECT, IGNORE,
// UNIMPLEMENTED, DEBUG), then the per-message dispatch table, then the phase
// the message belongs to: the transport phase for key-exchange messages and
// for everything until the first exchange has finished, else the
// authentication and connection phase.
#pragma once

#include <cstdint>

struct ssh_connection;
struct packet_record;

void ssh2_protocol_entry(ssh_connection* ssh, const unsigned char* text, int32_t length, packet_record* packet);

// The default table: messages no phase expects are answered UNIMPLEMENTED.
void ssh2_install_dispatch(ssh_connection* ssh);

void ssh2_reply_unimplemented(ssh_connection* ssh, packet_record* packet);

// The name of an SSH-2 disconnect reason, or null outside 1 to 15.
const char* ssh2_disconnect_reason_name(uint32_t reason);
