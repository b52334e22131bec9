// The SOCKS server side of a dynamic forwarding: reading a client's SOCKS 4,
// 4A or 5 CONNECT request and the replies it is owed.
//
// A forwarding link holds the request's bytes as they arrive (at most
// FWD_REQUEST_MAX) and asks socks_server_step, after every arrival, what the
// bytes held so far allow; the step never reads past them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int32_t FWD_REQUEST_MAX = 264;
// The fixed part of a SOCKS 4 request: version, command, port, address.
constexpr int32_t SOCKS4_REQUEST_FIXED = 8;

// Where the reading of a request stands (0: no request, or finished).
enum : int32_t {
    FWD_DYNAMIC_START = 1,      // the version byte is awaited
    FWD_SOCKS4_REQUEST = 0x4000,
    FWD_SOCKS4A_HOST = 0x4001,  // the 4A host name follows the fixed part
    FWD_SOCKS5_METHODS = 0x5000,
    FWD_SOCKS5_REQUEST = 0x5001,
};

enum class socks_action {
    wait,          // more bytes are needed
    answer,        // send `reply`, drop the first `used` bytes, read on in `next_state`
    skip_user_id,  // SOCKS 4A: keep the fixed part, drop the user ID behind it (up to `used`)
    connect,       // the request (its first `used` bytes) asks for `host`:`port`
    refuse,        // send `reply` (it may be empty) and close the connection
};

// The answers a CONNECT is owed once the SSH server has opened its channel
// or refused it.
struct socks_connect_replies {
    unsigned char granted[10];
    unsigned char refused[10];
    int32_t length;  // 8 for SOCKS 4 and 4A, 10 for SOCKS 5
};

struct socks_step {
    socks_action action = socks_action::wait;
    int32_t used = 0;
    int32_t next_state = 0;
    unsigned char reply[10] = {};
    int32_t reply_length = 0;
    std::string host;
    int32_t port = 0;
    socks_connect_replies replies = {};
};

// A request still incomplete when FWD_REQUEST_MAX bytes are held is refused
// (SOCKS 4 and 4A with the rejection reply).
socks_step socks_server_step(int32_t state, const unsigned char* held, int32_t count);
