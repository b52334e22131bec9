// Bounded reading and writing of wire bytes.
//
// Every byte that comes from a peer, a file or the registry is read through a
// `wire_reader`: it wraps the bytes it is given, checks each read against what
// is left, and checks every length prefix against a maximum that the caller
// sets. The first failed read marks the reader failed; from then on every read
// returns zero or an empty span and consumes nothing, so a parse can read a
// whole message and check `ok()` (or `expect_end()`, which also refuses bytes
// left over) once at the end. Nothing read is ever past the end of the input.
//
// A `wire_writer` builds a message in a buffer with a caller-set maximum size.
// A write that would pass the maximum (or overflow a size computation) marks
// the writer failed and writes nothing; the buffer is wiped whenever it is
// grown, cleared or freed, since messages carry passwords and keys.
//
// Integers are big-endian. SSH strings have a 32-bit length; SOCKS and X11
// strings use 8- and 16-bit lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

using wire_bytes = std::span<const unsigned char>;

enum class wire_error {
    none,
    truncated,   // a read ran past the end of the input
    too_long,    // a length or a number is larger than the caller allows
    bad_value,   // a value the format does not allow (a negative mpint, ...)
    trailing,    // bytes left over after the message
};

// Text of an error for a message ("truncated data", ...).
const char* wire_error_text(wire_error error);

class wire_reader {
public:
    wire_reader() = default;
    explicit wire_reader(wire_bytes data) : data_(data) {}
    wire_reader(const void* data, size_t length)
        : data_(static_cast<const unsigned char*>(data), data ? length : 0)
    {
    }

    uint8_t get_u8();
    uint16_t get_u16();
    uint32_t get_u32();
    uint64_t get_u64();
    // A boolean byte: any value but 0 is true.
    bool get_bool();

    // Exactly `count` bytes.
    wire_bytes get_bytes(size_t count);
    // Everything that is left.
    wire_bytes get_rest();
    void skip(size_t count);

    // A string with a 32-bit (SSH), 16-bit or 8-bit length prefix; a length
    // over `max_length` fails with too_long.
    wire_bytes get_string(size_t max_length);
    wire_bytes get_string16(size_t max_length);
    wire_bytes get_string8(size_t max_length = 255);
    // get_string as characters.
    std::string_view get_text(size_t max_length);

    // An SSH-2 mpint: a non-negative number of at most `max_bits` bits. The
    // magnitude is returned without leading zero bytes (empty for zero); a
    // negative number fails with bad_value.
    wire_bytes get_mpint(uint32_t max_bits);
    // An SSH-1 number: a 16-bit count of bits, then that many bits in whole
    // bytes; a count over `max_bits` fails with too_long.
    wire_bytes get_mpint_ssh1(uint32_t max_bits);

    size_t remaining() const { return failed() ? 0 : data_.size() - position_; }
    size_t position() const { return position_; }
    bool ok() const { return error_ == wire_error::none; }
    bool failed() const { return !ok(); }
    wire_error error() const { return error_; }

    // True when every read succeeded and nothing is left; bytes left over
    // mark the reader failed with `trailing`.
    [[nodiscard]] bool expect_end();

    // Marks the reader failed for a check of the caller's own (a value out of
    // its range); the first error is kept.
    void fail(wire_error error);

private:
    // Safety: callers check `take(count)` before reading the bytes it returns.
    const unsigned char* take(size_t count);

    wire_bytes data_;
    size_t position_ = 0;
    wire_error error_ = wire_error::none;
};

// The largest message a writer takes unless told otherwise.
constexpr size_t WIRE_WRITER_DEFAULT_MAX = size_t{1} << 20;

class wire_writer {
public:
    explicit wire_writer(size_t max_size = WIRE_WRITER_DEFAULT_MAX) : max_size_(max_size) {}
    ~wire_writer();
    wire_writer(wire_writer&& other) noexcept;
    wire_writer& operator=(wire_writer&& other) noexcept;
    wire_writer(const wire_writer&) = delete;
    wire_writer& operator=(const wire_writer&) = delete;

    void put_u8(uint8_t value);
    void put_u16(uint16_t value);
    void put_u32(uint32_t value);
    void put_u64(uint64_t value);
    void put_bool(bool value);
    void put_bytes(const void* bytes, size_t count);
    void put_bytes(wire_bytes bytes) { put_bytes(bytes.data(), bytes.size()); }
    // A string with a 32-bit, 16-bit or 8-bit length prefix; one longer than
    // its prefix can state fails the writer.
    void put_string(const void* bytes, size_t count);
    void put_string(wire_bytes bytes) { put_string(bytes.data(), bytes.size()); }
    void put_string(std::string_view text) { put_string(text.data(), text.size()); }
    void put_string16(const void* bytes, size_t count);
    void put_string8(const void* bytes, size_t count);
    // An SSH-2 mpint from the big-endian magnitude of a non-negative number
    // (leading zeros are dropped; a zero byte is added before a top bit).
    void put_mpint(wire_bytes magnitude);

    // Room for `count` more bytes at the end, to be filled by the caller;
    // null (and the writer failed) when that would pass the maximum.
    unsigned char* reserve(size_t count);
    // Room for `capacity` bytes in all (up to the maximum) at once, so that
    // writes up to it never move the buffer; writes nothing.
    void prepare(size_t capacity);
    // Drops bytes from the end (count at most size()).
    void shrink(size_t new_size);

    bool ok() const { return ok_; }
    size_t size() const { return size_; }
    size_t max_size() const { return max_size_; }
    const unsigned char* data() const { return buffer_; }
    unsigned char* data() { return buffer_; }
    wire_bytes bytes() const { return {buffer_, size_}; }

    // Empties the writer (wiping what it held) and clears a failure.
    void clear();

    // Marks the writer failed for a check of the caller's own (a value its
    // format cannot carry); nothing more is written until clear().
    void fail() { ok_ = false; }

private:
    bool grow_to(size_t needed);
    void release();

    unsigned char* buffer_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    size_t max_size_;
    bool ok_ = true;
};

// Big-endian stores and loads for fixed-size fields of buffers the caller has
// already checked.
inline void wire_store_u32(unsigned char* out, uint32_t value)
{
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

inline uint32_t wire_load_u32(const unsigned char* in)
{
    return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | uint32_t{in[3]};
}

inline void wire_store_u16(unsigned char* out, uint16_t value)
{
    out[0] = static_cast<unsigned char>(value >> 8);
    out[1] = static_cast<unsigned char>(value);
}

inline uint16_t wire_load_u16(const unsigned char* in)
{
    return static_cast<uint16_t>((in[0] << 8) | in[1]);
}

// True when the bytes are exactly the text.
bool wire_bytes_equal(wire_bytes bytes, std::string_view text);
