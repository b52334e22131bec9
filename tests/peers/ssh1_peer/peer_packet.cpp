/*
 * Turns messages into wire bytes and back. On the way out, out_fields builds a payload and
 * packet_framing puts the type in front, deflates, pads, adds the CRC and encrypts; on the way in,
 * feed() collects bytes, next() undoes those steps in reverse, and in_fields reads the payload.
 * The cipher and zlib pointers may be null, which skips that step, and they change during the
 * login. Deflate state carries over from packet to packet, so each one must pass through once and
 * in order.
 */
#include "peer_packet.h"

#include <cstring>
#include <stdexcept>

out_fields& out_fields::u8(uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    return *this;
}

// Highest byte first: 258 becomes 00 00 01 02.
out_fields& out_fields::u32(uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<uint8_t>(v >> shift));
    return *this;
}

out_fields& out_fields::raw(const bytes& v)
{
    b.insert(b.end(), v.begin(), v.end());
    return *this;
}

// The length in 32 bits, then the bytes, with no end byte.
out_fields& out_fields::str(const std::string& v)
{
    u32(static_cast<uint32_t>(v.size()));
    b.insert(b.end(), v.begin(), v.end());
    return *this;
}

out_fields& out_fields::str(const bytes& v)
{
    u32(static_cast<uint32_t>(v.size()));
    return raw(v);
}

// The bit count goes high byte first: 1024 bits gives 04 00.
out_fields& out_fields::mp(const BIGNUM* n)
{
    int bits = BN_num_bits(n);
    b.push_back(static_cast<uint8_t>(bits >> 8));
    b.push_back(static_cast<uint8_t>(bits));
    return raw(bn_bytes(n));
}

// `bad` stays set once a read has failed and later reads yield zero too, so a caller can read all
// its fields and check once at the end.
uint32_t in_fields::u8()
{
    if (bad || at + 1 > b.size()) {
        bad = true;
        return 0;
    }
    return b[at++];
}

uint32_t in_fields::u32()
{
    if (bad || at + 4 > b.size()) {
        bad = true;
        return 0;
    }
    uint32_t v = uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
    at += 4;
    return v;
}

bytes in_fields::raw(size_t length)
{
    // Comparing with what is left avoids a sum that could overflow for a huge length.
    if (bad || length > b.size() - at) {
        bad = true;
        return {};
    }
    bytes v(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + length));
    at += length;
    return v;
}

std::string in_fields::str()
{
    // A length that can't be read comes back as 0 with `bad` set, so the result is an empty
    // string.
    uint32_t length = u32();
    bytes v = raw(length);
    return std::string(v.begin(), v.end());
}

bignum in_fields::mp()
{
    if (bad || at + 2 > b.size()) {
        bad = true;
        return bignum(BN_new());
    }
    // Bits rounded up to whole bytes: 1023 and 1024 give 128, 1025 gives 129.
    size_t length = ((size_t{b[at]} << 8 | b[at + 1]) + 7) / 8;
    at += 2;
    bytes v = raw(length);
    return bignum(BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr));
}

packet_zlib::packet_zlib(int level)
{
    if (deflateInit(&out_, level) != Z_OK || inflateInit(&in_) != Z_OK)
        throw std::runtime_error("zlib set-up failed");
}

packet_zlib::~packet_zlib()
{
    deflateEnd(&out_);
    inflateEnd(&in_);
}

bytes packet_zlib::compress(const bytes& in)
{
    bytes out;
    out_.next_in = const_cast<Bytef*>(in.data());
    out_.avail_in = static_cast<uInt>(in.size());
    // A full chunk means more output may be waiting, so the loop goes on until a chunk is left
    // partly empty.
    do {
        uint8_t chunk[4096];
        out_.next_out = chunk;
        out_.avail_out = sizeof chunk;
        // The sync flush pushes out all of this packet's data, so the receiver can inflate it
        // without waiting for the next packet, while the history stays for later ones.
        deflate(&out_, Z_SYNC_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - out_.avail_out));
    } while (out_.avail_out == 0);
    return out;
}

bool packet_zlib::decompress(const bytes& in, bytes* out)
{
    out->clear();
    in_.next_in = const_cast<Bytef*>(in.data());
    in_.avail_in = static_cast<uInt>(in.size());
    do {
        uint8_t chunk[4096];
        in_.next_out = chunk;
        in_.avail_out = sizeof chunk;
        int result = inflate(&in_, Z_SYNC_FLUSH);
        // Z_BUF_ERROR means no progress was possible, as when the data exactly filled the last
        // chunk, and is no failure. The end of the stream does count as one, since the stream must
        // go on for later packets.
        if (result != Z_OK && result != Z_BUF_ERROR)
            return false;
        out->insert(out->end(), chunk, chunk + (sizeof chunk - in_.avail_out));
        // Bounds the inflated size, checked after each chunk, so a small packet can't grow without
        // limit.
        if (out->size() > 262144)
            return false;
    } while (in_.avail_out == 0);
    return true;
}

bytes packet_framing::frame(int type, const bytes& payload)
{
    return frame_with_padding(type, payload, 0, false);
}

bytes packet_framing::frame_with_padding(int type, const bytes& payload, int pad_delta, bool break_crc)
{
    // The type is part of the body and so is deflated together with the payload.
    bytes body{static_cast<uint8_t>(type)};
    body.insert(body.end(), payload.begin(), payload.end());
    if (zlib)
        body = zlib->compress(body);
    // The length counts body and CRC but not the padding. A body of 6 bytes gives 10 and a padding
    // of 6, 16 in all; a length of 16 gets 8 padding bytes, not 0. A negative pad_delta can't take
    // the count below zero.
    uint32_t length = static_cast<uint32_t>(body.size() + 4);
    int pad = 8 - static_cast<int>(length % 8) + pad_delta;
    if (pad < 0)
        pad = 0;
    // The length field stays unencrypted and outside the CRC, hence the offset of 4 from here on.
    bytes out(4 + static_cast<size_t>(pad));
    for (int shift = 24, i = 0; shift >= 0; shift -= 8, i++)
        out[static_cast<size_t>(i)] = static_cast<uint8_t>(length >> shift);
    peer_random(out.data() + 4, static_cast<size_t>(pad));
    out.insert(out.end(), body.begin(), body.end());
    // Covers padding, type and data before encryption. break_crc flips the lowest bit, so the sum
    // is sure to be wrong.
    uint32_t crc = peer_crc32(out.data() + 4, out.size() - 4) ^ (break_crc ? 1u : 0u);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(crc >> shift));
    // The cipher gets whole 8-byte blocks. A pad_delta that spoils the multiple of 8 makes the
    // packet go out unencrypted.
    if (cipher && (out.size() - 4) % 8 == 0)
        cipher->encrypt(out.data() + 4, out.size() - 4);
    return out;
}

void packet_framing::feed(const uint8_t* data, size_t length)
{
    in_.insert(in_.end(), data, data + length);
}

// Returns false both when more bytes are needed and when the stream is broken; the caller tells
// them apart by error(). Once an error is set, no further packet comes out.
bool packet_framing::next(packet* out)
{
    if (!error_.empty() || in_.size() < 4)
        return false;
    uint32_t length = uint32_t{in_[0]} << 24 | uint32_t{in_[1]} << 16 | uint32_t{in_[2]} << 8 | in_[3];
    // 5 is a type byte and the CRC. The range is checked before waiting, so a wild length fails at
    // once instead of collecting bytes for it.
    if (length < 5 || length > 262144) {
        error_ = "packet length " + std::to_string(length) + " out of range";
        return false;
    }
    // The same padding rule as in frame_with_padding: a length of 10 takes 16 bytes, one of 16
    // takes 24.
    size_t big = length + (8 - length % 8);
    // Nothing is removed or decrypted until the whole packet is there, so each byte passes the
    // cipher once.
    if (in_.size() < 4 + big)
        return false;
    bytes wire(in_.begin() + 4, in_.begin() + static_cast<long>(4 + big));
    in_.erase(in_.begin(), in_.begin() + static_cast<long>(4 + big));
    if (cipher)
        cipher->decrypt(wire.data(), wire.size());
    uint32_t stated = uint32_t{wire[big - 4]} << 24 | uint32_t{wire[big - 3]} << 16 |
                      uint32_t{wire[big - 2]} << 8 | wire[big - 1];
    if (peer_crc32(wire.data(), big - 4) != stated) {
        error_ = "bad CRC on a received packet";
        return false;
    }
    size_t pad = big - length;
    bytes body(wire.begin() + static_cast<long>(pad), wire.begin() + static_cast<long>(big - 4));
    // decompress() clears its output first, so it reads from a copy of the body.
    if (zlib && !zlib->decompress(bytes(body), &body)) {
        error_ = "received packet does not inflate";
        return false;
    }
    // Possible just after inflating, as the smallest length leaves room for a type byte.
    if (body.empty()) {
        error_ = "received packet has no type";
        return false;
    }
    out->type = body[0];
    out->payload.assign(body.begin() + 1, body.end());
    return true;
}

const char* message_name(int type)
{
    switch (type) {
    case 1: return "DISCONNECT";
    case 2: return "PUBLIC_KEY";
    case 3: return "SESSION_KEY";
    case 4: return "USER";
    case 6: return "AUTH_RSA";
    case 7: return "AUTH_RSA_CHALLENGE";
    case 8: return "AUTH_RSA_RESPONSE";
    case 9: return "AUTH_PASSWORD";
    case 10: return "REQUEST_PTY";
    case 11: return "WINDOW_SIZE";
    case 12: return "EXEC_SHELL";
    case 13: return "EXEC_CMD";
    case 14: return "SUCCESS";
    case 15: return "FAILURE";
    case 16: return "STDIN_DATA";
    case 17: return "STDOUT_DATA";
    case 18: return "STDERR_DATA";
    case 19: return "EOF";
    case 20: return "EXIT_STATUS";
    case 21: return "CHANNEL_OPEN_CONFIRMATION";
    case 22: return "CHANNEL_OPEN_FAILURE";
    case 23: return "CHANNEL_DATA";
    case 24: return "CHANNEL_CLOSE";
    case 25: return "CHANNEL_CLOSE_CONFIRMATION";
    case 27: return "X11_OPEN";
    case 28: return "PORT_FORWARD_REQUEST";
    case 29: return "PORT_OPEN";
    case 30: return "AGENT_REQUEST_FORWARDING";
    case 31: return "AGENT_OPEN";
    case 32: return "IGNORE";
    case 33: return "EXIT_CONFIRMATION";
    case 34: return "X11_REQUEST_FORWARDING";
    case 36: return "DEBUG";
    case 37: return "REQUEST_COMPRESSION";
    case 39: return "AUTH_TIS";
    case 40: return "AUTH_TIS_CHALLENGE";
    case 41: return "AUTH_TIS_RESPONSE";
    case 70: return "AUTH_CCARD";
    case 71: return "AUTH_CCARD_CHALLENGE";
    case 72: return "AUTH_CCARD_RESPONSE";
    default: return "unknown";
    }
}
