// The transport phase: the course of one key exchange (our KEXINIT, the
// choice of algorithms, the warnings, the exchange itself, NEWKEYS and the
// new keys), the idle state between exchanges, and the rekey triggers.
#include "ssh/kex.h"

#include <cstring>

#include "crypto/deflate.h"
#include "crypto/inflate.h"
#include "crypto/random_pool.h"
#include "dialogs/alerts.h"
#include "foundation/fatal.h"
#include "foundation/misc.h"
#include "foundation/platform.h"
#include "foundation/timers.h"
#include "ssh/connection.h"
#include "ssh/kex_derive.h"
#include "ssh/kex_methods.h"
#include "ssh/packet.h"
#include "ssh/packet_reader.h"

// The state can go away in the middle of an exchange, with a running hash and K still held.
// finish_exchange_hash and exchange_new_keys null these pointers once they are done with them, so
// neither is released twice.
kex_phase_state::~kex_phase_state()
{
    if (exchange_hash_state) {
        // Finishing is how a running hash is closed here; the digest itself is unwanted and is
        // wiped.
        unsigned char discard[64];
        hash->finish(exchange_hash_state, discard);
        memory_wipe(discard, sizeof discard);
    }
    mpnum_destroy(shared_secret);
    memory_wipe(exchange_hash, sizeof exchange_hash);
}

// ---- The shared waits ----------------------------------------------------------

phase kex_wait_packet(kex_phase_state& st)
{
    // Suspends before it looks, because a packet of the current call has already been used by an
    // earlier step. Testing first would take the same packet twice.
    do
        co_await phase_wait_input{};
    while (!st.in_packet);
    co_return 0;
}

// The returned pointer is good until the next wait: ssh2_transport clears in_packet when the call
// that brought it ends.
packet_record* kex_expect(kex_phase_state& st, int32_t type, const char* error)
{
    if (st.in_packet->type != type)
        ssh_fatal("%s", error);
    return st.in_packet;
}

phase kex_wait_answer(ssh_connection* ssh, kex_phase_state& st, const char* stray_packet_error)
{
    // A dialog that answered at once has left 0 or more here, and the phase goes on without
    // suspending.
    while (st.dialog_answer < 0) {
        co_await phase_wait_input{};
        if (st.in_packet)
            ssh_fatal("%s", stray_packet_error);
        if (st.in_code > 0)
            continue;  // the user typed while the dialog is open
        // Neither a packet nor typing, so the call is taken as news of an answer. If user_response
        // is still negative, the loop waits again.
        st.dialog_answer = ssh->user_response;
    }
    co_return 0;
}

namespace {

// ---- One exchange ----------------------------------------------------------------

void send_our_kexinit(ssh_connection* ssh, kex_phase_state& st)
{
    ssh->packet_log_kex_kind = PACKET_LOG_KEX_NONE;
    st.prefs = kex_build_preferences(ssh->config, (ssh->remote_bugs & BUG_SSH2_HMAC) != 0);
    // Set before our KEXINIT leaves, so that other traffic is held back until exchange_new_keys
    // has installed the outgoing keys. The packets of the exchange itself go through
    // ssh2_send_now.
    ssh->queueing = 1;
    ssh->kex_in_progress = 1;
    unsigned char cookie[16];
    for (unsigned char& c : cookie)
        c = static_cast<unsigned char>(entropy_pool_byte());
    st.our_kexinit = kex_build_kexinit(st.prefs, st.userauth_succeeded != 0, cookie);
    packet_record* packet = ssh2_packet_start(SSH2_MSG_KEXINIT);
    // ssh2_packet_start has been given the type, so the copy skips byte 0 of the payload.
    // our_kexinit keeps that byte because the exchange hash covers it.
    packet->data.put_bytes(st.our_kexinit.data() + 1, st.our_kexinit.size() - 1);
    ssh2_send_now(ssh, packet);
}

// Copies the payload, since start_exchange_hash may need it several calls later, after the warning
// dialogs. The flag tells run_exchange that the server's KEXINIT is already here and must not be
// waited for.
void keep_server_kexinit(kex_phase_state& st, const packet_record* packet)
{
    // The 5 bytes left out are the packet length (4) and the padding length (1). With a length of
    // 105, the 100 bytes from the type byte on are kept.
    wire_bytes payload = packet->data.bytes().subspan(5, packet->length - 5);
    st.server_kexinit.assign(payload.begin(), payload.end());
    st.server_kexinit_in_hand = true;
}

void agree(ssh_connection* ssh, kex_phase_state& st)
{
    ssh->kex = nullptr;
    ssh->hostkey = nullptr;
    // Must see the same preferences that send_our_kexinit put on the wire, or the two sides could
    // settle on different algorithms.
    st.next = kex_negotiate(st.prefs, {st.server_kexinit.data(), st.server_kexinit.size()},
                            st.userauth_succeeded != 0);
    ssh->kex = st.next.kex;
    ssh->hostkey = st.next.hostkey;
    if (st.next.delayed_comp_seen) {
        st.delayed_comp_seen = 1;
        ssh_event_log(ssh, "Server supports delayed compression; will try this later");
    }
    // A server may send its first exchange packet on a guess, before it has seen our KEXINIT. If
    // the guess was wrong, that packet belongs to another method and run_exchange drops it; a
    // right guess is left to be read as usual.
    st.skip_next_packet = st.next.guess_follows && !st.next.guess_ok;
}

phase warn_weak_algorithms(ssh_connection* ssh, kex_phase_state& st)
{
    struct warning {
        bool due;
        const char* kind;
        const char* name;
        const char* refusal;
    };
    // The two ciphers are separate entries, so a cipher with both flags set is asked about twice.
    const warning warnings[] = {
        {st.next.warn_kex, "key-exchange algorithm", st.next.kex->wire_name, "User aborted at kex warning"},
        {st.next.warn_cscipher, "client-to-server cipher", st.next.cscipher->wire_name,
         "User aborted at cipher warning"},
        {st.next.warn_sccipher, "server-to-client cipher", st.next.sccipher->wire_name,
         "User aborted at cipher warning"},
    };
    for (const warning& w : warnings) {
        if (!w.due)
            continue;
        ssh_freeze_socket(ssh, 1);
        // A negative result means the answer is pending, 0 is a refusal, and a positive one moves
        // on to the next warning.
        st.dialog_answer = confirm_weak_algorithm(ssh->frontend, w.kind, w.name, ssh_dialog_answered, ssh);
        co_await kex_wait_answer(ssh, st, "Unexpected data from server while waiting for user response");
        ssh_freeze_socket(ssh, 0);
        if (st.dialog_answer == 0) {
            ssh_send_disconnect(ssh, w.refusal, nullptr, 0, 1);
            ssh_stop_phase();
        }
    }
    co_return 0;
}

// Both sides must hash the same strings in the same order: client version, server version, client
// KEXINIT, server KEXINIT. The exchange method then adds its own values and finish_exchange_hash
// adds K. The hash belongs to the agreed method, so agree has to run first.
void start_exchange_hash(ssh_connection* ssh, kex_phase_state& st)
{
    st.hash = ssh->kex->hash;
    st.exchange_hash_state = st.hash->begin();
    void* h = st.exchange_hash_state;
    exchange_hash_add_string(st.hash, h, ssh->our_version_text.data(), ssh->our_version_text.size());
    exchange_hash_add_string(st.hash, h, ssh->server_version_text.data(), ssh->server_version_text.size());
    exchange_hash_add_string(st.hash, h, st.our_kexinit.data(), st.our_kexinit.size());
    exchange_hash_add_string(st.hash, h, st.server_kexinit.data(), st.server_kexinit.size());
    st.our_kexinit.clear();
}

void finish_exchange_hash(kex_phase_state& st)
{
    exchange_hash_add_mpint(st.hash, st.exchange_hash_state, st.shared_secret);
    st.hash->finish(st.exchange_hash_state, st.exchange_hash);
    // finish has used up the state; a pointer left here would make the destructor finish it a
    // second time.
    st.exchange_hash_state = nullptr;
}

// Replaces one direction's cipher, MAC and compressor with the agreed ones,
// keyed from the letters (key, IV, MAC key).
struct direction {
    // These point at the connection's own slots, so that install_keys can replace either direction
    // in place.
    const ssh2_cipher_ops** cipher;
    void** cipher_ctx;
    const mac_ops** mac;
    void** mac_ctx;
    const compressor_ops** comp;
    void** comp_ctx;
    bool outgoing;
};

void install_keys(ssh_connection* ssh, kex_phase_state& st, const direction& d, const ssh2_cipher_ops* cipher,
                  const mac_ops* mac, const compressor_ops* comp, const char letters[3])
{
    // The old contexts go through the operations that created them, so this must come before the
    // slots are overwritten. In a first exchange an empty slot is skipped.
    if (*d.cipher)
        (*d.cipher)->destroy(*d.cipher_ctx);
    if (*d.mac)
        (*d.mac)->destroy(*d.mac_ctx);
    if (*d.comp)
        d.outgoing ? (*d.comp)->compress_destroy(*d.comp_ctx) : (*d.comp)->decompress_destroy(*d.comp_ctx);

    *d.cipher = cipher;
    *d.cipher_ctx = cipher->create();
    *d.mac = mac;
    *d.mac_ctx = mac->create();
    *d.comp = comp;
    *d.comp_ctx = d.outgoing ? comp->compress_create() : comp->decompress_create();
    // Received data can inflate to far more than its packet size, so the incoming side gets a
    // limit; our own compressor needs none.
    if (!d.outgoing && comp == &compressor_zlib)
        zlib_decompressor_set_limit(*d.comp_ctx, SSH2_MAX_INFLATED_PAYLOAD);

    // One buffer serves the three derivations in turn. Each writes twice the hash length, which
    // for a 32-byte hash fills all 64 bytes, and it is wiped after each use so that no key stays
    // on the stack.
    unsigned char keyspace[SSH2_KEYSPACE];
    ssh2_derive_key(ssh, st.hash, st.shared_secret, st.exchange_hash, letters[0], keyspace);
    cipher->set_key(*d.cipher_ctx, keyspace);
    memory_wipe(keyspace, sizeof keyspace);
    ssh2_derive_key(ssh, st.hash, st.shared_secret, st.exchange_hash, letters[1], keyspace);
    cipher->set_iv(*d.cipher_ctx, keyspace);
    memory_wipe(keyspace, sizeof keyspace);
    ssh2_derive_key(ssh, st.hash, st.shared_secret, st.exchange_hash, letters[2], keyspace);
    mac->set_key(*d.mac_ctx, keyspace);
    memory_wipe(keyspace, sizeof keyspace);
}

void log_installed(ssh_connection* ssh, const char* way, const ssh2_cipher_ops* cipher, const mac_ops* mac,
                   const compressor_ops* comp, const char* comp_word)
{
    ssh_event_log_printf(ssh, "Initialised %.200s %s encryption", cipher->display_name, way);
    ssh_event_log_printf(ssh, "Initialised %.200s %s MAC algorithm", mac->display_name, way);
    // A compressor without a display name gets no log line.
    if (comp->display_name)
        ssh_event_log_printf(ssh, "Initialised %s %s", comp->display_name, comp_word);
}

// The two directions change over at different moments: ours right after our NEWKEYS is sent, the
// server's when its NEWKEYS arrives. Installing either earlier would put a packet under keys the
// other side does not yet use.
phase exchange_new_keys(ssh_connection* ssh, kex_phase_state& st)
{
    ssh2_send_now(ssh, ssh2_packet_start(SSH2_MSG_NEWKEYS));
    ssh->outgoing_data_size = 0;
    direction out{&ssh->cscipher, &ssh->cs_cipher_ctx, &ssh->csmac, &ssh->cs_mac_ctx, &ssh->cscomp, &ssh->cs_comp_ctx,
                  true};
    // The letters give key, IV and MAC key in that order: C, A, E for client to server, and D, B,
    // F for the other way.
    install_keys(ssh, st, out, st.next.cscipher, st.next.csmac, st.next.cscomp, "CAE");
    log_installed(ssh, "client->server", ssh->cscipher, ssh->csmac, ssh->cscomp, "compression");
    // Opened after the keys are in place, so the packets held back during the exchange leave under
    // the new ones.
    ssh->queueing = 0;
    ssh2_send_queued(ssh);

    co_await kex_wait_packet(st);
    kex_expect(st, SSH2_MSG_NEWKEYS, "expected new-keys packet from server");
    ssh->incoming_data_size = 0;
    direction in{&ssh->sccipher, &ssh->sc_cipher_ctx, &ssh->scmac, &ssh->sc_mac_ctx, &ssh->sccomp, &ssh->sc_comp_ctx,
                 false};
    install_keys(ssh, st, in, st.next.sccipher, st.next.scmac, st.next.sccomp, "DBF");
    log_installed(ssh, "server->client", ssh->sccipher, ssh->scmac, ssh->sccomp, "decompression");
    // Both directions derive their keys from K, so it has to live until the second install_keys is
    // done.
    mpnum_destroy(st.shared_secret);
    st.shared_secret = nullptr;
    co_return 0;
}

// Steps of one exchange, from our KEXINIT to the server's NEWKEYS; a
// re-exchange asked for meanwhile follows at once.
phase run_exchange(ssh_connection* ssh, kex_phase_state& st)
{
    // A further round begins with the old deferred reason cleared and kex_in_progress still 1, so
    // the layer above sees one long exchange.
    for (;;) {
        send_our_kexinit(ssh, st);
        // When the server opened the exchange, idle has already stored its KEXINIT; waiting here
        // would then swallow the next packet.
        if (!st.server_kexinit_in_hand) {
            co_await kex_wait_packet(st);
            keep_server_kexinit(st, kex_expect(st, SSH2_MSG_KEXINIT, "expected key exchange packet from server"));
        }
        st.server_kexinit_in_hand = false;
        agree(ssh, st);
        co_await warn_weak_algorithms(ssh, st);
        start_exchange_hash(ssh, st);
        if (st.skip_next_packet)
            co_await kex_wait_packet(st);  // the server's wrong guess
        if (ssh->kex->kind == KEX_KIND_RSA)
            co_await kex_rsa(ssh, st);
        else
            co_await kex_diffie_hellman(ssh, st);
        // The signature is made over the finished hash, and in the first exchange the session id
        // is copied from it. Both the finish and the host-key check must therefore precede the key
        // derivation in exchange_new_keys.
        finish_exchange_hash(st);
        co_await kex_verify_host_key(ssh, st);
        co_await exchange_new_keys(ssh, st);

        if (!ssh->deferred_rekey_reason)
            co_return 0;
        ssh_event_log_printf(ssh, "Initiating key re-exchange (%s)", ssh->deferred_rekey_reason);
        ssh->deferred_rekey_reason = nullptr;
    }
}

void exchange_finished(ssh_connection* ssh, kex_phase_state& st)
{
    ssh->kex_in_progress = 0;
    ssh->last_rekey = platform_tick_count();
    ssh2_schedule_rekey(ssh);
    // Just once per connection, the call that brought NEWKEYS returns 1, which lets the layer
    // above start. After a re-exchange the result stays 0 and NEWKEYS is consumed.
    if (!st.upper_layer_started) {
        st.upper_layer_started = 1;
        st.result = 1;
    }
}

// A client-side request while idle: the reason, or null when the phase
// stays idle.
const char* idle_request(ssh_connection* ssh, kex_phase_state& st)
{
    const char* reason = nullptr;
    if (st.in_code == KEX_CALL_USERAUTH_DONE) {
        ENGINE_ASSERT("ssh2_transport", !st.userauth_succeeded);
        st.userauth_succeeded = 1;
        // Without a delayed method on offer there is nothing to gain from a new exchange.
        // Otherwise the next KEXINIT is built and negotiated with userauth_succeeded set.
        if (!st.delayed_comp_seen)
            return nullptr;
        st.delayed_comp_seen = 0;
        reason = "enabling delayed compression";
    } else if (st.in_code == KEX_CALL_REQUEST && st.in_text) {
        reason = st.in_text;
    } else {
        // A request without a text is a late dialog answer, or the call carried ordinary input.
        return nullptr;
    }
    if (ssh->remote_bugs & BUG_SSH2_REKEY) {
        ssh_event_log_printf(ssh, "Server bug prevents key re-exchange (%s)", reason);
        // No exchange will follow, so the data counts and the timer start afresh as they would
        // after one.
        ssh->incoming_data_size = 0;
        ssh->outgoing_data_size = 0;
        ssh2_schedule_rekey(ssh);
        return nullptr;
    }
    ssh_event_log_printf(ssh, "Initiating key re-exchange (%s)", reason);
    return reason;
}

// Between exchanges: everything belongs to the layer above except a
// server's KEXINIT and our own requests, which start the next exchange.
phase idle(ssh_connection* ssh, kex_phase_state& st)
{
    for (;;) {
        co_await phase_wait_input{};
        // Input is taken to belong to the layer above, and the result drops to 0 just on the two
        // paths that start an exchange. It is set after the wait because each call resets it.
        st.result = 1;
        if (st.in_packet) {
            if (st.in_packet->type != SSH2_MSG_KEXINIT)
                continue;
            ssh_event_log(ssh, "Server initiated key re-exchange");
            keep_server_kexinit(st, st.in_packet);
            st.result = 0;
            co_return 0;
        }
        if (idle_request(ssh, st)) {
            st.result = 0;
            co_return 0;
        }
    }
}

// Never returns by itself. Leaving idle leads straight into run_exchange within the same call, so
// our KEXINIT goes out before that call ends.
phase transport_phase(ssh_connection* ssh)
{
    kex_phase_state& st = *ssh->transport_st;
    for (;;) {
        co_await run_exchange(ssh, st);
        exchange_finished(ssh, st);
        co_await idle(ssh, st);
    }
}

}  // namespace

int32_t ssh2_transport(ssh_connection* ssh, const char* text, int32_t code, packet_record* packet)
{
    if (ssh->state == CONN_STATE_CLOSED)
        return 0;
    if (!ssh->transport_st) {
        // The state is stored before the phase is created, because transport_phase takes its
        // reference from ssh->transport_st.
        ssh->transport_st = std::make_unique<kex_phase_state>();
        ssh->transport_st->transport = transport_phase(ssh);
    }
    kex_phase_state& st = *ssh->transport_st;
    // A call made from inside the running phase, or after the phase has ended, must not resume it.
    if (st.running || st.transport.done())
        return 0;
    st.in_text = text;
    st.in_code = code;
    st.in_packet = packet;
    st.result = 0;
    st.running = true;
    // A destructor clears the input, so this also happens when an exception leaves resume. The
    // packet and text pointers are valid for this call alone.
    struct end_of_call {
        kex_phase_state& st;
        ~end_of_call()
        {
            st.running = false;
            st.in_packet = nullptr;
            st.in_text = nullptr;
        }
    } end{st};
    st.transport.resume();
    return st.result;
}

void ssh2_transport_request(ssh_connection* ssh, const char* reason)
{
    // Before the first exchange has begun there is no state, and a request must not be what
    // creates it.
    if (ssh->state == CONN_STATE_CLOSED || ssh->version != 2 || ssh->kex_in_progress || !ssh->transport_st)
        return;
    ssh2_transport(ssh, reason, KEX_CALL_REQUEST, nullptr);
}

void ssh2_schedule_rekey(ssh_connection* ssh)
{
    // RekeyTime is in minutes: 60 gives a delay of 3600000 milliseconds.
    if (ssh->config.RekeyTime != 0)
        ssh->next_rekey = timer_schedule(ssh->config.RekeyTime * 60000, ssh_rekey_due, ssh);
}

void ssh_rekey_due(void* context, uint32_t now)
{
    auto* ssh = static_cast<ssh_connection*>(context);
    if (ssh->state == CONN_STATE_CLOSED || ssh->kex_in_progress || ssh->config.RekeyTime == 0)
        return;
    // A timer from before the latest exchange can still fire; it comes too early for next_rekey
    // and is ignored. The signed difference survives the wrap of the tick count: now 5 against
    // 0xFFFFFFF0 gives 21, which is due.
    if (static_cast<int32_t>(now - ssh->next_rekey) < 0)
        return;
    ssh_guard(ssh, [&] { ssh2_transport_request(ssh, "timeout"); });
}
