// The packet log: every SSH-1 and SSH-2 packet sent or received, as the session log
// records it when it logs SSH packets, with passwords and session data
// blanked as the settings ask.
#pragma once

#include <cstdint>

struct ssh_connection;
struct packet_record;

// An outgoing packet before compression and encryption.
void ssh2_log_outgoing(ssh_connection* ssh, const packet_record* packet);
// An incoming packet after decryption and decompression; channel data is
// left out when "SSHLogOmitData" is on.
void ssh2_log_incoming(ssh_connection* ssh, packet_record* packet);

// Whether the session log records packets (its type is SSH packets or raw
// SSH data); a log of another type, or none, wants no packet records.
bool ssh_logs_packets(const ssh_connection* ssh);

// The same for SSH-1 packets, which have no sequence numbers.
void ssh1_log_outgoing(ssh_connection* ssh, const packet_record* packet);
void ssh1_log_incoming(ssh_connection* ssh, packet_record* packet);
