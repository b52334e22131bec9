// "gssapi-with-mic": the mechanism offered, the token exchange through the
// chosen provider, and the integrity check over the session that ends it.
#include <cstring>
#include <vector>

#include "foundation/misc.h"
#include "ssh/channels.h"
#include "ssh/connection.h"
#include "ssh/packet.h"
#include "ssh/userauth_state.h"

namespace {

// Preferences form the outer loop, so the configured order wins over the order in the list. With
// preferences 2, 1 and libraries 1, 2 the result is library 2. If none matches, the first library
// serves, and an empty list gives null.
gss_library* preferred_library(ssh_connection* ssh)
{
    gss_library_list* list = ssh->gss_libraries;
    for (int32_t preference : ssh->config.GSSLibs)
        for (int32_t i = 0; i < list->count; i++)
            if (list->libraries[i].id == preference)
                return &list->libraries[i];
    return list->count > 0 ? &list->libraries[0] : nullptr;
}

void send_gssapi_request(ssh_connection* ssh, auth_phase_state& st, const gss_buffer& mechanism)
{
    packet_record* request = auth_request_start(st, "gssapi-with-mic");
    // Offers a single mechanism as a DER object identifier: tag 6, a length byte, then the bytes.
    // A mechanism of 9 bytes makes a string of 11. The one-byte length form holds for lengths
    // below 128.
    request->data.put_u32(1);
    request->data.put_u32(static_cast<uint32_t>(mechanism.length + 2));
    request->data.put_u8(6);
    request->data.put_u8(static_cast<uint8_t>(mechanism.length));
    request->data.put_bytes(mechanism.value, mechanism.length);
    ssh2_send_packet(ssh, request);
    ssh_event_log(ssh, "Attempting GSSAPI authentication");
}

void log_status(ssh_connection* ssh, auth_phase_state& st)
{
    gss_buffer text{0, nullptr};
    if (st.gsslib->ops.status_text(st.gsslib, st.gss_ctx, &text) == GSS_RESULT_OK && text.value) {
        ssh_event_log(ssh, std::string(static_cast<const char*>(text.value), text.length));
        // The status text is freed directly, unlike the tokens, which go back through the provider
        // that made them.
        checked_free(text.value);
    }
}

void send_token(ssh_connection* ssh, auth_phase_state& st, gss_buffer* token)
{
    // A provider may have nothing to send in a step, and an empty token is not put on the wire.
    if (token->length == 0)
        return;
    packet_record* packet = ssh2_packet_start(SSH2_MSG_USERAUTH_GSSAPI_TOKEN);
    packet->data.put_string(token->value, token->length);
    ssh2_send_packet(ssh, packet);
    st.gsslib->ops.free_output_token(st.gsslib, token);
}

// The token exchange; true once the provider has finished its side.
phase exchange_tokens(ssh_connection* ssh, auth_phase_state& st, bool* finished)
{
    // Holds a copy of the server's token, because the next pass hands the provider a pointer to
    // it. It is empty in the first pass, which starts the context.
    std::vector<unsigned char> received;
    *finished = false;
    for (;;) {
        gss_buffer in{received.size(), received.data()};
        gss_buffer out{0, nullptr};
        st.gss_status = st.gsslib->ops.init_context(st.gsslib, &st.gss_ctx, st.gss_target_name,
                                                    ssh->config.GssapiFwd, &in, &out);
        if (st.gss_status != GSS_RESULT_OK && st.gss_status != GSS_RESULT_CONTINUE) {
            ssh_event_log(ssh, "GSSAPI authentication initialisation failed");
            log_status(ssh, st);
            co_return 0;
        }
        ssh_event_log(ssh, "GSSAPI authentication initialised");
        // Sent before the status is tested: a provider that has finished may still have produced a
        // last token that the server needs.
        send_token(ssh, st, &out);
        if (st.gss_status == GSS_RESULT_OK)
            break;
        co_await auth_wait_packet(st);
        // The packet stays in in_packet, and reuse_reply is still set, so method_round handles a
        // failure message received here as the reply.
        if (st.in_packet->type != SSH2_MSG_USERAUTH_GSSAPI_TOKEN) {
            ssh_event_log(ssh, "GSSAPI authentication - bad server response");
            co_return 0;
        }
        wire_reader r = st.in_packet->payload();
        wire_bytes token = r.get_string(SSH2_PACKET_BUILD_MAX);
        if (r.failed()) {
            ssh_event_log(ssh, "GSSAPI authentication - bad server response");
            co_return 0;
        }
        received.assign(token.begin(), token.end());
    }
    *finished = true;
    co_return 0;
}

// Proves that both ends share the context by signing the session identifier and the fields of the
// request. The server rebuilds the same bytes, so their order and encoding must match the request
// exactly.
void send_mic(ssh_connection* ssh, auth_phase_state& st)
{
    wire_writer covered(SSH2_PACKET_BUILD_MAX);
    covered.put_string(ssh->v2_session_id, static_cast<size_t>(ssh->v2_session_id_len));
    covered.put_u8(SSH2_MSG_USERAUTH_REQUEST);
    covered.put_string(std::string_view(st.user_name));
    covered.put_string(std::string_view("ssh-connection"));
    covered.put_string(std::string_view("gssapi-with-mic"));
    gss_buffer data{covered.size(), covered.data()};
    gss_buffer mic{0, nullptr};
    if (st.gsslib->ops.compute_mic(st.gsslib, st.gss_ctx, &data, &mic) != 0) {
        ssh_event_log(ssh, "GSSAPI authentication failed to compute the integrity check");
        log_status(ssh, st);
        // No packet has gone out, so reuse_reply stays set and the phase does not wait for an
        // answer.
        return;
    }
    packet_record* packet = ssh2_packet_start(SSH2_MSG_USERAUTH_GSSAPI_MIC);
    packet->data.put_string(mic.value, mic.length);
    ssh2_send_packet(ssh, packet);
    st.gsslib->ops.free_mic_token(st.gsslib, &mic);
    // The server now owes a verdict on the integrity check, so method_round must wait for a new
    // packet.
    st.reuse_reply = 0;
}

// Handles a partly completed setup: the target name and the context are released separately, and
// just where they exist. Clearing them makes a second call harmless.
void release(auth_phase_state& st)
{
    if (st.gss_target_name)
        st.gsslib->ops.free_target_name(st.gsslib, &st.gss_target_name);
    st.gss_target_name = nullptr;
    if (st.gss_ctx)
        st.gsslib->ops.release_context(st.gsslib, &st.gss_ctx);
    st.gss_ctx = nullptr;
}

}  // namespace

// Sets reuse_reply at the start, so the early returns after the request leave the latest packet
// for method_round to judge. A successful send_mic is what clears it. tried_gssapi is set before
// anything can fail, which keeps choose_method from picking this method again.
phase auth_try_gssapi(ssh_connection* ssh, auth_phase_state& st)
{
    st.auth_kind = AUTH_TYPE_GSSAPI;
    st.tried_gssapi = 1;
    st.reuse_reply = 1;
    ssh->packet_log_auth_kind = PACKET_LOG_AUTH_GSSAPI;
    st.gsslib = preferred_library(ssh);
    if (!st.gsslib) {
        // Nothing has been sent yet, so the next method is chosen without waiting for a reply.
        st.choose_next = 1;
        co_return 0;
    }
    if (st.gsslib->log_text)
        ssh_event_log(ssh, st.gsslib->log_text);
    gss_buffer mechanism{0, nullptr};
    st.gsslib->ops.get_mechanism(st.gsslib, &mechanism);
    send_gssapi_request(ssh, st, mechanism);
    co_await auth_wait_packet(st);
    // A refusal normally arrives as a failure message, whose method list method_round then reads.
    if (st.in_packet->type != SSH2_MSG_USERAUTH_GSSAPI_RESPONSE) {
        ssh_event_log(ssh, "GSSAPI authentication request refused");
        co_return 0;
    }
    wire_reader r = st.in_packet->payload();
    if (!gss_response_names_mechanism(r.get_string(SSH2_PACKET_BUILD_MAX), mechanism)) {
        ssh_event_log(ssh, "GSSAPI authentication - wrong response from server");
        co_return 0;
    }
    if (st.gsslib->ops.make_target_name(st.gsslib, ssh->full_host_name.c_str(), &st.gss_target_name) !=
        GSS_RESULT_OK) {
        st.gss_target_name = nullptr;
        ssh_event_log(ssh, "GSSAPI import name failed");
        co_return 0;
    }
    if (st.gsslib->ops.acquire_credentials(st.gsslib, &st.gss_ctx) != GSS_RESULT_OK) {
        // Cleared so that release frees the target name but does not pass a context that was not
        // acquired to the provider.
        st.gss_ctx = nullptr;
        ssh_event_log(ssh, "GSSAPI authentication failed to get credentials");
        release(st);
        co_return 0;
    }
    bool finished = false;
    co_await exchange_tokens(ssh, st, &finished);
    if (finished) {
        ssh_event_log(ssh, "GSSAPI authentication loop finished OK");
        send_mic(ssh, st);
    }
    // Reached whether or not the exchange finished. It comes after send_mic, which still needs the
    // context.
    release(st);
    co_return 0;
}
