// The peer's packet layer: field writers and readers, and the framing of
// one packet (length, padding, type, payload, CRC) with the session cipher
// and per-packet deflate.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "peer_crypto.h"

struct out_fields {
    bytes b;
    out_fields& u8(uint32_t v);
    out_fields& u32(uint32_t v);
    out_fields& raw(const bytes& v);
    out_fields& str(const std::string& v);
    out_fields& str(const bytes& v);
    out_fields& mp(const BIGNUM* n);  // 16-bit bit count, value bytes
};

// Reads fields within the payload; a short read sets `bad` and yields zero.
struct in_fields {
    const bytes& b;
    size_t at = 0;
    bool bad = false;
    explicit in_fields(const bytes& payload) : b(payload) {}
    uint32_t u8();
    uint32_t u32();
    bytes raw(size_t length);
    std::string str();
    bignum mp();
    size_t left() const { return bad ? 0 : b.size() - at; }
};

// Per-direction deflate state (one zlib stream for the whole connection).
class packet_zlib {
public:
    explicit packet_zlib(int level);
    ~packet_zlib();
    packet_zlib(const packet_zlib&) = delete;
    packet_zlib& operator=(const packet_zlib&) = delete;
    bytes compress(const bytes& in);
    bool decompress(const bytes& in, bytes* out);

private:
    z_stream out_{}, in_{};
};

struct packet {
    int type = 0;
    bytes payload;
};

// Both directions of the framing over the connection state that changes
// as the login goes on.
class packet_framing {
public:
    session_cipher* cipher = nullptr;
    packet_zlib* zlib = nullptr;

    // The wire bytes of one packet.
    bytes frame(int type, const bytes& payload);
    // As frame(), but with `pad_delta` added to the padding count (a hostile
    // mode: a sender that pads wrongly).
    bytes frame_with_padding(int type, const bytes& payload, int pad_delta, bool break_crc);

    // Takes bytes from the stream; next() hands out whole packets. A
    // malformed packet sets error() and stops the stream.
    void feed(const uint8_t* data, size_t length);
    bool next(packet* out);
    const std::string& error() const { return error_; }

private:
    bytes in_;
    std::string error_;
};

const char* message_name(int type);
