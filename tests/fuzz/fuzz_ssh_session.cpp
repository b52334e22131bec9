// The SSH-2 engine past the key exchange: user authentication (banners,
// prompts and their answers), the session channel and whatever a server
// sends then, with a real terminal and line discipline attached, so that
// the terminal's answers to queries come back through the engine, as in a
// session. The keys are set up as in the packet-reader target, and the
// target seals the server's packets with the same keys; the key exchange
// itself is taken as done.
//
// Input: byte 0 picks the settings (keys, line character set, user name,
// keyboard-interactive, local echo and editing); then records of a kind
// byte, a length byte and that many bytes:
//   0 a server packet's payload, sealed   1 raw bytes from the server
//   2 keys typed by the user              3 the socket's backlog, reported sent
//   4 time passes (timers run)            5 a resize
//   6 a special command                   7 a server packet split in two deliveries
#include <cstring>
#include <string>

#include "crypto/ssh_algorithms.h"
#include "foundation/byte_queue.h"
#include "foundation/config/charsets.h"
#include "foundation/frontend.h"
#include "foundation/platform.h"
#include "foundation/timers.h"
#include "ssh/packet_reader.h"
#include "ssh/userauth.h"
#include "ssh/userauth_state.h"
#include "terminal/ldisc.h"
#include "terminal/term_prompts.h"
#include "terminal/terminal.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/ssh_fuzz_connection.h"
#include "tests/unit/ssh/server_keys.h"
#include "tests/unit/ssh/wire_builders.h"

namespace {

thread_local terminal_state* session_terminal = nullptr;
thread_local uint32_t fake_now = 0;

const frontend_operations* session_frontend()
{
    static const frontend_operations ops = [] {
        frontend_operations o{};
        o.host_output = [](bool is_stderr, const char* data, int32_t length) {
            return session_terminal ? terminal_receive(session_terminal, is_stderr, data, length) : 0;
        };
        o.login_prompts = [](prompt_set* set, const unsigned char* input, int32_t length) {
            return session_terminal ? terminal_prompt_input(session_terminal, set, input, length) : 0;
        };
        return o;
    }();
    return &ops;
}

std::string sealed(server_side_keys& server, const uint8_t* payload, size_t length)
{
    std::string text(reinterpret_cast<const char*>(payload), length);
    return server.seal(plain_packet(text, server.cipher ? server.cipher->blksize : 8));
}

void configure(session_config& config, uint8_t flags)
{
    std::strcpy(config.UserName, (flags & 4) ? "alice" : "");
    config.AuthKI = (flags >> 3) & 1;
    config.LocalEcho = (flags & 0x10) ? FORCE_OFF : AUTO;
    config.LocalEdit = (flags & 0x20) ? FORCE_OFF : AUTO;
    config.SshBanner = 1;
    config.TermWidth = 40;
    config.TermHeight = 10;
}

void use_line_tables(bool utf8)
{
    std::memset(static_cast<void*>(&session_charsets), 0, sizeof session_charsets);
    session_charsets.line_codepage = utf8 ? CHARSET_UTF8 : 28591;
    for (int b = 0; b < 256; ++b)
        session_charsets.control_map[b] = b < 0x20 || (b >= 0x7F && b < 0xA0) ? static_cast<uint8_t>(b) : 0xFF;
}

// What must hold after every step: a phase never left running, input held
// while it ran served once it waited, and reading stopped while what we
// have to send is over its bound.
void check_invariants(const fuzz_connection& c)
{
    const ssh_connection* ssh = c.conn();
    if (ssh->userauth_st) {
        fuzz_check(!ssh->userauth_st->run.running());
        fuzz_check(ssh->userauth_st->held_input.empty() || ssh->userauth_st->run.done());
    }
    fuzz_check(!ssh->output_backlogged || ssh->frozen || ssh->state == CONN_STATE_CLOSED);
    fuzz_check(ssh->conn_throttle_count >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    fake_now = 1000;
    platform_set_tick_source([] { return fake_now; });
    frontend_install(session_frontend());
    use_line_tables((flags & 2) != 0);

    static session_config terminal_config;
    session_config_load_defaults(nullptr, &terminal_config);
    configure(terminal_config, flags);
    {
        fuzz_connection c(3, [flags](session_config& config) { configure(config, flags); });
        ssh_connection* ssh = c.conn();
        terminal_state* term = terminal_new(&terminal_config, &session_charsets, nullptr);
        terminal_resize(term, 10, 40, 20);
        session_terminal = term;
        line_discipline* ld = line_discipline_new(&terminal_config, term, &ssh_backend_ops, c.instance, nullptr);

        const std::string line = "SSH-2.0-fuzz\r\n";
        c.feed(reinterpret_cast<const uint8_t*>(line.data()), line.size());
        server_side_keys server;
        if (c.open()) {
            static const unsigned char key[32] = {0x42};
            if (flags & 1)
                server.install(ssh, &cipher_aes128_ctr, &mac_hmac_sha1, key);
            server.sequence = ssh->reader_st->incoming_sequence;
            // The key exchange taken as done: authentication begins.
            ssh->queueing = 0;
            ssh->kex_in_progress = 0;
            ssh->initial_phase_done = 1;
            ssh_guard(ssh, [&] { ssh2_userauth_connection(ssh, nullptr, 0, nullptr); });
        }

        for (size_t at = 1; at + 2 <= size && c.open();) {
            const uint8_t kind = data[at];
            size_t length = data[at + 1];
            at += 2;
            if (length > size - at)
                length = size - at;
            const uint8_t* bytes = data + at;
            at += length;
            switch (kind % 8) {
            case 0: {
                std::string packet = sealed(server, bytes, length);
                c.feed(reinterpret_cast<const uint8_t*>(packet.data()), packet.size());
                break;
            }
            case 1:
                c.feed(bytes, length);
                break;
            case 2:
                if (length)
                    line_discipline_send(ld, reinterpret_cast<const char*>(bytes), static_cast<int32_t>(length),
                                         true);
                break;
            case 3: {
                int32_t backlog = length ? (bytes[0] << 12) : 0;
                fake_sockets().back()->backlog = backlog;
                ssh->ops->on_sent(ssh, backlog);
                break;
            }
            case 4: {
                fake_now += length ? bytes[0] * 100u : 100u;
                uint32_t next = 0;
                timer_run_due(fake_now, &next);
                break;
            }
            case 5:
                if (length >= 2) {
                    terminal_resize(term, 1 + bytes[0] % 30, 1 + bytes[1] % 100, 20);
                    ssh_backend_ops.resize(c.instance, 1 + bytes[1] % 100, 1 + bytes[0] % 30);
                }
                break;
            case 6:
                if (length)
                    ssh_backend_ops.special_command(c.instance, bytes[0] % (SPECIAL_SIGNAL_USR2 + 1));
                break;
            default: {
                std::string packet = sealed(server, bytes, length);
                size_t half = packet.size() / 2;
                c.feed(reinterpret_cast<const uint8_t*>(packet.data()), half);
                c.feed(reinterpret_cast<const uint8_t*>(packet.data()) + half, packet.size() - half);
                break;
            }
            }
            check_invariants(c);
        }
        line_discipline_free(ld);
        session_terminal = nullptr;
        terminal_free(term);
    }
    frontend_install(nullptr);
    platform_set_tick_source(nullptr);
    return 0;
}
