/*
 * Reads take a bounded run of bytes from the reader first and build a number only while the reader
 * is still good; writes state a length, then fill reserved space with exactly that many bytes.
 * Failure is recorded in the reader or writer itself. A number returned by a read belongs to the
 * caller.
 */
#include "crypto/mpnum_wire.h"

namespace {

constexpr uint32_t SSH1_MAX_STATED_BITS = 0xFFFF;

mpnum from_magnitude(const wire_reader& r, wire_bytes magnitude)
{
    return r.ok() ? mpnum_from_be_bytes(magnitude.data(), magnitude.size()) : nullptr;
}

// The low `length` bytes of the number, big-endian.
void put_value_bytes(wire_writer& w, const_mpnum n, size_t length)
{
    if (unsigned char* out = w.reserve(length))
        mpnum_write_be_fixed(out, length, n);
}

}  // namespace

mpnum wire_get_mpnum(wire_reader& r, uint32_t max_bits)
{
    wire_bytes magnitude = r.get_mpint(max_bits);
    return from_magnitude(r, magnitude);
}

mpnum wire_get_unsigned_mpnum(wire_reader& r, uint32_t max_bits)
{
    // Rounds up to whole bytes and allows one more for a leading zero: 1024 bits give 129 bytes.
    // The bit count is checked again below because 129 full bytes could hold 1032 bits.
    size_t max_bytes = (size_t{max_bits} + 7) / 8 + 1;
    wire_bytes value = r.get_string(max_bytes);
    if (r.failed())
        return nullptr;
    mpnum n = mpnum_from_be_bytes(value.data(), value.size());
    if (mpnum_bit_length(n) > max_bits) {
        mpnum_destroy(n);
        r.fail(wire_error::too_long);
        return nullptr;
    }
    return n;
}

mpnum wire_get_mpnum_ssh1(wire_reader& r, uint32_t max_bits)
{
    wire_bytes magnitude = r.get_mpint_ssh1(max_bits);
    return from_magnitude(r, magnitude);
}

void wire_put_mpnum(wire_writer& w, const_mpnum n)
{
    // Zero is the empty string, every other value its shortest two's
    // complement form (a zero byte before a top bit).
    size_t length = mpnum_is_zero(n) ? 0 : mpnum_ssh2_value_length(n);
    if (length > UINT32_MAX) {
        w.fail();
        return;
    }
    w.put_u32(static_cast<uint32_t>(length));
    put_value_bytes(w, n, length);
}

void wire_put_mpnum_ssh1(wire_writer& w, const_mpnum n)
{
    uint32_t bits = mpnum_bit_length(n);
    if (bits > SSH1_MAX_STATED_BITS) {
        w.fail();
        return;
    }
    w.put_u16(static_cast<uint16_t>(bits));
    // Nine bits need (9 + 7) / 8 = 2 bytes; zero states 0 bits and has no value bytes.
    put_value_bytes(w, n, (size_t{bits} + 7) / 8);
}
