// The numbers of the SOCKS protocols, shared by the negotiators and CHAP.
#pragma once

#include <cstdint>

// SOCKS 4 and its 4A extension (the protocol's own description by its author).
enum : uint8_t {
    SOCKS4_VERSION = 4,
    SOCKS4_REPLY_VERSION = 0,
    SOCKS4_CONNECT = 1,
    SOCKS4_GRANTED = 90,
    SOCKS4_REJECTED = 91,
    SOCKS4_NO_IDENTD = 92,
    SOCKS4_IDENTD_MISMATCH = 93,
};
// A reply: version, code, port, address.
constexpr size_t SOCKS4_REPLY_SIZE = 8;
// 4A: an address of 0.0.0.x with x non-zero says the host name follows.
constexpr unsigned char socks4a_name_follows[4] = {0, 0, 0, 1};

// SOCKS 5 (RFC 1928), its password login (RFC 1929) and the CHAP method.
enum : uint8_t {
    SOCKS5_VERSION = 5,
    SOCKS5_CONNECT = 1,
    SOCKS5_RESERVED = 0,
};

enum : uint8_t {
    SOCKS5_METHOD_NONE = 0,
    SOCKS5_METHOD_GSSAPI = 1,
    SOCKS5_METHOD_PASSWORD = 2,
    SOCKS5_METHOD_CHAP = 3,
};

enum : uint8_t {
    SOCKS5_ADDRESS_IPV4 = 1,
    SOCKS5_ADDRESS_NAME = 3,
    SOCKS5_ADDRESS_IPV6 = 4,
};

enum : uint8_t {
    SOCKS5_SUCCEEDED = 0,
    SOCKS5_GENERAL_FAILURE = 1,
    SOCKS5_NOT_ALLOWED = 2,
    SOCKS5_NETWORK_UNREACHABLE = 3,
    SOCKS5_HOST_UNREACHABLE = 4,
    SOCKS5_CONNECTION_REFUSED = 5,
    SOCKS5_TTL_EXPIRED = 6,
    SOCKS5_COMMAND_NOT_SUPPORTED = 7,
    SOCKS5_ADDRESS_NOT_SUPPORTED = 8,
};

// The password login's own version and its success status (RFC 1929).
enum : uint8_t {
    SOCKS5_PASSWORD_VERSION = 1,
    SOCKS5_PASSWORD_SUCCESS = 0,
};

// A connect reply is judged once its first five bytes are there: version,
// code, reserved, address type and the first address byte.
constexpr size_t SOCKS5_REPLY_HEAD_SIZE = 5;
constexpr size_t SOCKS5_IPV4_SIZE = 4;
constexpr size_t SOCKS5_IPV6_SIZE = 16;
// A name, a user name or a password travels with a one-byte length.
constexpr size_t SOCKS5_TEXT_MAX = 255;
