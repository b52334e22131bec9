#include "ssh/packet_log.h"

#include "ssh/connection.h"
#include "ssh/packet.h"
#include "ssh/ssh1_packet.h"
#include "terminal/logging.h"

namespace {

const char* transport_name(int32_t type)
{
    switch (type) {
    case 1: return "SSH2_MSG_DISCONNECT";
    case 2: return "SSH2_MSG_IGNORE";
    case 3: return "SSH2_MSG_UNIMPLEMENTED";
    case 4: return "SSH2_MSG_DEBUG";
    case 5: return "SSH2_MSG_SERVICE_REQUEST";
    case 6: return "SSH2_MSG_SERVICE_ACCEPT";
    case 20: return "SSH2_MSG_KEXINIT";
    case 21: return "SSH2_MSG_NEWKEYS";
    }
    return nullptr;
}

const char* kex_name(int32_t kex_kind, int32_t type)
{
    if (kex_kind == 1) {
        switch (type) {
        case 30: return "SSH2_MSG_KEXDH_INIT";
        case 31: return "SSH2_MSG_KEXDH_REPLY";
        }
    } else if (kex_kind == 2) {
        switch (type) {
        case 30: return "SSH2_MSG_KEX_DH_GEX_REQUEST_OLD";
        case 31: return "SSH2_MSG_KEX_DH_GEX_GROUP";
        case 32: return "SSH2_MSG_KEX_DH_GEX_INIT";
        case 33: return "SSH2_MSG_KEX_DH_GEX_REPLY";
        case 34: return "SSH2_MSG_KEX_DH_GEX_REQUEST";
        }
    } else if (kex_kind == 3) {
        switch (type) {
        case 30: return "SSH2_MSG_KEXRSA_PUBKEY";
        case 31: return "SSH2_MSG_KEXRSA_SECRET";
        case 32: return "SSH2_MSG_KEXRSA_DONE";
        }
    }
    return nullptr;
}

const char* userauth_name(int32_t auth_kind, int32_t type)
{
    switch (type) {
    case 50: return "SSH2_MSG_USERAUTH_REQUEST";
    case 51: return "SSH2_MSG_USERAUTH_FAILURE";
    case 52: return "SSH2_MSG_USERAUTH_SUCCESS";
    case 53: return "SSH2_MSG_USERAUTH_BANNER";
    }
    if (auth_kind == 1 && type == 60)
        return "SSH2_MSG_USERAUTH_PK_OK";
    if (auth_kind == 2 && type == 60)
        return "SSH2_MSG_USERAUTH_PASSWD_CHANGEREQ";
    if (auth_kind == 4 && type == 60)
        return "SSH2_MSG_USERAUTH_INFO_REQUEST";
    if (auth_kind == 4 && type == 61)
        return "SSH2_MSG_USERAUTH_INFO_RESPONSE";
    return nullptr;
}

const char* gssapi_name(int32_t type)
{
    switch (type) {
    case 60: return "SSH2_MSG_USERAUTH_GSSAPI_RESPONSE";
    case 61: return "SSH2_MSG_USERAUTH_GSSAPI_TOKEN";
    case 63: return "SSH2_MSG_USERAUTH_GSSAPI_EXCHANGE_COMPLETE";
    case 64: return "SSH2_MSG_USERAUTH_GSSAPI_ERROR";
    case 65: return "SSH2_MSG_USERAUTH_GSSAPI_ERRTOK";
    case 66: return "SSH2_MSG_USERAUTH_GSSAPI_MIC";
    }
    return nullptr;
}

const char* connection_name(int32_t type)
{
    static const char* const channel_names[] = {
        "SSH2_MSG_CHANNEL_OPEN",         "SSH2_MSG_CHANNEL_OPEN_CONFIRMATION", "SSH2_MSG_CHANNEL_OPEN_FAILURE",
        "SSH2_MSG_CHANNEL_WINDOW_ADJUST", "SSH2_MSG_CHANNEL_DATA",              "SSH2_MSG_CHANNEL_EXTENDED_DATA",
        "SSH2_MSG_CHANNEL_EOF",          "SSH2_MSG_CHANNEL_CLOSE",             "SSH2_MSG_CHANNEL_REQUEST",
        "SSH2_MSG_CHANNEL_SUCCESS",      "SSH2_MSG_CHANNEL_FAILURE",
    };
    switch (type) {
    case 80: return "SSH2_MSG_GLOBAL_REQUEST";
    case 81: return "SSH2_MSG_REQUEST_SUCCESS";
    case 82: return "SSH2_MSG_REQUEST_FAILURE";
    }
    if (type >= 90 && type <= 100)
        return channel_names[type - 90];
    return nullptr;
}

// Channel data is blanked from this offset of the payload after the type
// byte to its end; -1 for other messages.
int32_t omitted_data_offset(int32_t type)
{
    if (type == 94)  // CHANNEL_DATA: recipient, string length
        return 8;
    if (type == 95)  // CHANNEL_EXTENDED_DATA: recipient, data type, string length
        return 12;
    return -1;
}

// SSH-1 session data is blanked from this offset of the payload: standard
// output and error after the string length, channel data after the channel
// number and the string length.
int32_t ssh1_omitted_data_offset(int32_t type)
{
    if (type == 17 || type == 18)
        return 4;
    if (type == 23)
        return 8;
    return -1;
}

// The one blank range of an incoming packet's session data, when the
// settings omit it and the packet has data past the offset.
int32_t incoming_blank(const ssh_connection* ssh, wire_bytes body, int32_t offset, log_blank_range* blank)
{
    if (!ssh->config.SSHLogOmitData || offset < 0 || body.size() <= static_cast<size_t>(offset))
        return 0;
    *blank = {offset, static_cast<int32_t>(body.size()) - offset, LOG_BLANK_OMIT};
    return 1;
}

}  // namespace

const char* ssh2_message_name(int32_t kex_kind, int32_t auth_kind, int32_t type)
{
    const char* name = nullptr;
    if (auth_kind == 3)
        name = gssapi_name(type);
    if (!name)
        name = transport_name(type);
    if (!name)
        name = kex_name(kex_kind, type);
    if (!name)
        name = userauth_name(auth_kind, type);
    if (!name)
        name = connection_name(type);
    return name ? name : "unknown";
}

void ssh2_log_outgoing(ssh_connection* ssh, const packet_record* packet)
{
    if (!ssh->log_context)
        return;
    wire_bytes whole = packet->data.bytes();
    wire_bytes body = whole.subspan(6);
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
    int32_t blank_count = incoming_blank(ssh, body, omitted_data_offset(packet->type), &blank);
    session_log_dump_packet(ssh->log_context, 0, packet->type,
                            ssh2_message_name(ssh->packet_log_kex_kind, ssh->packet_log_auth_kind, packet->type),
                            body.data(), static_cast<int32_t>(body.size()), blank_count, &blank, &packet->sequence);
}

void ssh1_log_outgoing(ssh_connection* ssh, const packet_record* packet)
{
    if (!ssh->log_context)
        return;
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
    session_log_dump_packet(ssh->log_context, 0, packet->type, ssh1_message_name(packet->type), body.data(),
                            static_cast<int32_t>(body.size()), blank_count, &blank, nullptr);
}
