/*
 * Names SSH packets for the packet log and passes each one to the session log with its body and
 * the byte ranges to hide. An SSH-2 name is looked up in four tables in turn: transport, key
 * exchange, authentication, connection; the connection's current key exchange and authentication
 * kinds decide which name a reused number gets. Outgoing packets bring blank ranges marked while
 * they were built, whereas an incoming packet gets at most one, worked out from its type and the
 * settings. The four log functions do nothing without a log context. An incoming packet needs its
 * type set and its payload decompressed before it is logged.
 */
#include "ssh/packet_log.h"

#include "ssh/connection.h"
#include "ssh/packet.h"
#include "ssh/ssh1_packet.h"
#include "terminal/logging.h"

namespace {

// Stringizes the case label, so the logged name is exactly the constant's spelling. It fits only
// inside a switch in a function that returns a string.
#define MESSAGE(name) \
    case name:          \
        return #name

// Tried before the other tables, as these numbers mean the same in every phase of a connection.
// Null passes the search on to the next table.
const char* transport_name(int32_t type)
{
    switch (type) {
        MESSAGE(SSH2_MSG_DISCONNECT);
        MESSAGE(SSH2_MSG_IGNORE);
        MESSAGE(SSH2_MSG_UNIMPLEMENTED);
        MESSAGE(SSH2_MSG_DEBUG);
        MESSAGE(SSH2_MSG_SERVICE_REQUEST);
        MESSAGE(SSH2_MSG_SERVICE_ACCEPT);
        MESSAGE(SSH2_MSG_KEXINIT);
        MESSAGE(SSH2_MSG_NEWKEYS);
    }
    return nullptr;
}

// Key exchange methods reuse the same numbers, so the kind has to be known first: 31 is
// SSH2_MSG_KEXDH_REPLY in a fixed group exchange but SSH2_MSG_KEX_DH_GEX_GROUP in a group
// exchange. The separate inner switches also keep those equal values from clashing as case labels.
const char* kex_name(int32_t kex_kind, int32_t type)
{
    switch (kex_kind) {
    case PACKET_LOG_KEX_DH_GROUP:
        switch (type) {
            MESSAGE(SSH2_MSG_KEXDH_INIT);
            MESSAGE(SSH2_MSG_KEXDH_REPLY);
        }
        break;
    case PACKET_LOG_KEX_DH_GEX:
        switch (type) {
            MESSAGE(SSH2_MSG_KEX_DH_GEX_REQUEST_OLD);
            MESSAGE(SSH2_MSG_KEX_DH_GEX_GROUP);
            MESSAGE(SSH2_MSG_KEX_DH_GEX_INIT);
            MESSAGE(SSH2_MSG_KEX_DH_GEX_REPLY);
            MESSAGE(SSH2_MSG_KEX_DH_GEX_REQUEST);
        }
        break;
    case PACKET_LOG_KEX_RSA:
        switch (type) {
            MESSAGE(SSH2_MSG_KEXRSA_PUBKEY);
            MESSAGE(SSH2_MSG_KEXRSA_SECRET);
            MESSAGE(SSH2_MSG_KEXRSA_DONE);
        }
        break;
    }
    return nullptr;
}

// The four general messages are matched whatever the method. The numbers from 60 on depend on it:
// 60 is SSH2_MSG_USERAUTH_PK_OK for public keys, but SSH2_MSG_USERAUTH_INFO_REQUEST for
// keyboard-interactive.
const char* userauth_name(int32_t auth_kind, int32_t type)
{
    switch (type) {
        MESSAGE(SSH2_MSG_USERAUTH_REQUEST);
        MESSAGE(SSH2_MSG_USERAUTH_FAILURE);
        MESSAGE(SSH2_MSG_USERAUTH_SUCCESS);
        MESSAGE(SSH2_MSG_USERAUTH_BANNER);
    }
    switch (auth_kind) {
    case PACKET_LOG_AUTH_PUBLICKEY:
        switch (type) {
            MESSAGE(SSH2_MSG_USERAUTH_PK_OK);
        }
        break;
    case PACKET_LOG_AUTH_PASSWORD:
        switch (type) {
            MESSAGE(SSH2_MSG_USERAUTH_PASSWD_CHANGEREQ);
        }
        break;
    case PACKET_LOG_AUTH_KEYBOARD:
        switch (type) {
            MESSAGE(SSH2_MSG_USERAUTH_INFO_REQUEST);
            MESSAGE(SSH2_MSG_USERAUTH_INFO_RESPONSE);
        }
        break;
    case PACKET_LOG_AUTH_GSSAPI:
        switch (type) {
            MESSAGE(SSH2_MSG_USERAUTH_GSSAPI_RESPONSE);
            MESSAGE(SSH2_MSG_USERAUTH_GSSAPI_TOKEN);
            MESSAGE(SSH2_MSG_USERAUTH_GSSAPI_EXCHANGE_COMPLETE);
            MESSAGE(SSH2_MSG_USERAUTH_GSSAPI_ERROR);
            MESSAGE(SSH2_MSG_USERAUTH_GSSAPI_ERRTOK);
            MESSAGE(SSH2_MSG_USERAUTH_GSSAPI_MIC);
        }
        break;
    }
    return nullptr;
}

const char* connection_name(int32_t type)
{
    switch (type) {
        MESSAGE(SSH2_MSG_GLOBAL_REQUEST);
        MESSAGE(SSH2_MSG_REQUEST_SUCCESS);
        MESSAGE(SSH2_MSG_REQUEST_FAILURE);
        MESSAGE(SSH2_MSG_CHANNEL_OPEN);
        MESSAGE(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION);
        MESSAGE(SSH2_MSG_CHANNEL_OPEN_FAILURE);
        MESSAGE(SSH2_MSG_CHANNEL_WINDOW_ADJUST);
        MESSAGE(SSH2_MSG_CHANNEL_DATA);
        MESSAGE(SSH2_MSG_CHANNEL_EXTENDED_DATA);
        MESSAGE(SSH2_MSG_CHANNEL_EOF);
        MESSAGE(SSH2_MSG_CHANNEL_CLOSE);
        MESSAGE(SSH2_MSG_CHANNEL_REQUEST);
        MESSAGE(SSH2_MSG_CHANNEL_SUCCESS);
        MESSAGE(SSH2_MSG_CHANNEL_FAILURE);
    }
    return nullptr;
}

#undef MESSAGE

// Channel data is blanked from this offset of the payload after the type
// byte to its end; -1 for other messages.
int32_t omitted_data_offset(int32_t type)
{
    // Each field ahead of the data is a 4-byte word, so two of them make 8 and the three of
    // extended data make 12.
    if (type == SSH2_MSG_CHANNEL_DATA)  // recipient, string length
        return 8;
    if (type == SSH2_MSG_CHANNEL_EXTENDED_DATA)  // recipient, data type, string length
        return 12;
    return -1;
}

// SSH-1 session data is blanked from this offset of the payload: standard
// output and error after the string length, channel data after the channel
// number and the string length.
int32_t ssh1_omitted_data_offset(int32_t type)
{
    if (type == SSH1_SMSG_STDOUT_DATA || type == SSH1_SMSG_STDERR_DATA)
        return 4;
    if (type == SSH1_MSG_CHANNEL_DATA)
        return 8;
    return -1;
}

// The one blank range of an incoming packet's session data, when the
// settings omit it and the packet has data past the offset.
int32_t incoming_blank(const ssh_connection* ssh, wire_bytes body, int32_t offset, log_blank_range* blank)
{
    // A body that ends at or before the offset gives no range, so a range always covers at least
    // one byte. With offset 8, a 108-byte body gives a blank of 100 bytes from 8, and an 8-byte
    // body gives none.
    if (!ssh->config.SSHLogOmitData || offset < 0 || body.size() <= static_cast<size_t>(offset))
        return 0;
    *blank = {offset, static_cast<int32_t>(body.size()) - offset, LOG_BLANK_OMIT};
    return 1;
}

}  // namespace

// The first table that knows the number wins. The result is never null: a number that no table has
// under the given kinds becomes "unknown".
const char* ssh2_message_name(int32_t kex_kind, int32_t auth_kind, int32_t type)
{
    const char* name = transport_name(type);
    if (!name)
        name = kex_name(kex_kind, type);
    if (!name)
        name = userauth_name(auth_kind, type);
    if (!name)
        name = connection_name(type);
    return name ? name : "unknown";
}

bool ssh_logs_packets(const ssh_connection* ssh)
{
    // The type is read from the log's own copy of the settings, not from the connection's.
    const session_log* log = ssh->log_context;
    return log && (log->config.LogType == LOGTYPE_PACKETS || log->config.LogType == LOGTYPE_SSHRAW);
}

void ssh2_log_outgoing(ssh_connection* ssh, const packet_record* packet)
{
    if (!ssh->log_context)
        return;
    wire_bytes whole = packet->data.bytes();
    // Drops the length word, the padding length and the type byte (4 + 1 + 1 = 6). The packet's
    // blank ranges count from this same point, so both must move together.
    wire_bytes body = whole.subspan(6);
    // The 1 marks the packet as outgoing; incoming ones pass 0. The sequence number comes from the
    // connection, because the record's own field is filled only for received packets.
    session_log_dump_packet(ssh->log_context, 1, packet->type,
                            ssh2_message_name(ssh->packet_log_kex_kind, ssh->packet_log_auth_kind, packet->type),
                            body.data(), static_cast<int32_t>(body.size()), static_cast<int32_t>(packet->blanks.size()),
                            packet->blanks.data(), &ssh->v2_outgoing_sequence);
}

void ssh2_log_incoming(ssh_connection* ssh, packet_record* packet)
{
    if (!ssh->log_context)
        return;
    wire_bytes body = packet->payload_bytes();
    log_blank_range blank{};
    // A received packet has no marks made by a builder, so its blank range is derived from its
    // type. When the count is 0 the range stays zeroed.
    int32_t blank_count = incoming_blank(ssh, body, omitted_data_offset(packet->type), &blank);
    session_log_dump_packet(ssh->log_context, 0, packet->type,
                            ssh2_message_name(ssh->packet_log_kex_kind, ssh->packet_log_auth_kind, packet->type),
                            body.data(), static_cast<int32_t>(body.size()), blank_count, &blank, &packet->sequence);
}

void ssh1_log_outgoing(ssh_connection* ssh, const packet_record* packet)
{
    if (!ssh->log_context)
        return;
    // The SSH-1 record is skipped by the same 6 bytes as the SSH-2 one, so its marks line up with
    // the body too.
    wire_bytes body = packet->data.bytes().subspan(6);
    session_log_dump_packet(ssh->log_context, 1, packet->type, ssh1_message_name(packet->type), body.data(),
                            static_cast<int32_t>(body.size()), static_cast<int32_t>(packet->blanks.size()),
                            packet->blanks.data(), nullptr);
}

void ssh1_log_incoming(ssh_connection* ssh, packet_record* packet)
{
    if (!ssh->log_context)
        return;
    wire_bytes body = packet->payload_bytes();
    log_blank_range blank{};
    int32_t blank_count = incoming_blank(ssh, body, ssh1_omitted_data_offset(packet->type), &blank);
    // The null stands where SSH-2 passes its sequence number.
    session_log_dump_packet(ssh->log_context, 0, packet->type, ssh1_message_name(packet->type), body.data(),
                            static_cast<int32_t>(body.size()), blank_count, &blank, nullptr);
}
