// The test peer's settings and one connection to it.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstdarg>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "peer_crypto.h"
#include "peer_packet.h"

struct peer_options {
    int port = 0;
    int control_port = -1;  // -1: no control port; 0: choose one
    std::string pid_file, log_file;
    bool once = false;

    std::string version = "1.5";
    std::string software = "TvPeer_1.0";
    std::string host_key;  // PEM; generated when not given
    std::string server_key;
    int host_bits = 1024, server_bits = 768;

    uint32_t ciphers = (1u << CIPHER_DES) | (1u << CIPHER_3DES) | (1u << CIPHER_BLOWFISH);
    uint32_t auths = (1u << 2) | (1u << 3) | (1u << 5) | (1u << 16);
    uint32_t protoflags = 0;
    std::set<std::string> refuse;  // rsa password tis ccard pty compression agent x11 forward

    std::string user, password;
    std::vector<std::string> rsa_keys;
    std::string tis_challenge = "Challenge: 1234\nResponse: ";
    std::string tis_response, ccard_challenge = "CryptoCard challenge 5678", ccard_response;
    bool no_auth = false;

    std::string shell = "echo";  // echo, or sh (/bin/sh under the requested pty)
    std::string greeting = "ssh1 peer ready\r\n";
    int exit_status = 0;
    bool open_agent = false, open_x11 = false;
    std::string open_port;                    // host:port the peer opens to the client
    std::string close_order = "close-first";  // or conf-first

    std::string hostile;  // len0 len4 len262145 len2g badcrc badpad crcattack
    std::string hostile_at = "encrypted";  // start, encrypted, session
};

// Sets one option by its long name; false with a message when unknown or bad.
bool peer_set_option(peer_options* o, const std::string& name, const std::string& value, std::string* error);
bool peer_option_is_flag(const std::string& name);
// "name=value;name=value": the control port's form.
bool peer_apply_line(peer_options* o, const std::string& line, std::string* error);

// Ends the connection; `why` goes to the log.
struct peer_end {
    std::string why;
};

// The bytes of a hostile packet: raw wire bytes that the framing would
// never produce.
bytes hostile_bytes(const std::string& kind, packet_framing& framing);
// Blocks of ciphertext with a repeated block placed so that the CRC
// compensation test comes out zero: `blocks` 8-byte blocks.
bytes crc_attack_pattern(size_t blocks);

struct peer_channel {
    uint32_t ours = 0, theirs = 0;
    enum kind_t { socket, agent, x11, opened_port } kind = socket;
    int fd = -1;
    bool confirmed = false;
    int close_bits = 0;  // 1 sent CLOSE, 2 sent CONFIRMATION, 4 got CLOSE, 8 got CONFIRMATION
    bytes gathered;
};

class peer_connection {
public:
    peer_connection(int fd, const peer_options& o, int number, const rsa_numbers& host, const rsa_numbers& server);
    ~peer_connection();
    void run();

private:
    // Transport.
    void send(int type, const out_fields& f = {});
    void send_raw(const bytes& data);
    packet recv();
    bool pump(int timeout_ms);  // reads what the socket has into the framing; false on EOF
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void log_received(const packet& p);
    void maybe_hostile(const char* phase);
    void wait_for_close();

    // Login.
    void version_exchange();
    void key_exchange();
    void authenticate();
    bool auth_rsa(const packet& p);
    bool auth_challenge(const packet& p, bool tis);

    // Connection phase.
    void prepare_session();
    void request_pty(const packet& p);
    void port_forward_request(const packet& p);
    void start_shell(const std::string& command);
    void interactive();
    void handle_buffered_packets();
    void on_session_packet(const packet& p);
    void on_port_open(const packet& p);
    void on_channel_message(const packet& p);
    void open_server_channels();
    void channel_gathered(peer_channel& c);
    void close_channel(peer_channel& c);
    void drop_finished_channels();
    void child_output(int fd, int type);
    void child_finished();
    void stdin_data(const bytes& data);
    void accept_forward(int listener);

    int fd_;
    peer_options o_;
    int number_;
    const rsa_numbers& host_;
    const rsa_numbers& server_;
    FILE* log_ = nullptr;
    packet_framing framing_;
    std::unique_ptr<session_cipher> cipher_;
    std::unique_ptr<packet_zlib> zlib_;
    uint32_t client_flags_ = 0;
    bytes session_id_;
    std::string user_;

    bool pty_ = false;
    std::string term_;
    uint32_t rows_ = 24, cols_ = 80;
    std::string x11_proto_;
    bytes x11_cookie_;
    bool x11_on_ = false, agent_on_ = false;
    struct remote_forward {
        int listener;
        uint32_t port;
        std::string host;
        uint32_t host_port;
    };
    std::vector<remote_forward> forwards_;

    pid_t child_ = -1;
    int child_in_ = -1, child_out_ = -1, child_err_ = -1;
    bool exit_sent_ = false;
    int child_status_ = 0;
    std::string echo_line_;
    std::map<uint32_t, peer_channel> channels_;
    uint32_t next_channel_ = 0;
};
