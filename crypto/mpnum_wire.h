// Big numbers read from and written to wire bytes: the bridge between the
// bounded reader and writer (foundation/wire.h) and the number type
// (crypto/bignum.h). A read that fails returns null and leaves the reader
// failed, so a parse can read every number and check the reader once.
#pragma once

#include <cstdint>

#include "crypto/bignum.h"
#include "foundation/wire.h"

// The largest number a peer or a key file may give us; the keys and groups
// this system uses are far smaller.
constexpr uint32_t WIRE_MPNUM_MAX_BITS = 16384;

// An SSH-2 mpint of at most `max_bits` bits; a negative one fails with
// bad_value, a longer one with too_long.
mpnum wire_get_mpnum(wire_reader& r, uint32_t max_bits);

// A string read as an unsigned big-endian number: the top bit of its first
// byte is a value bit, not a sign. At most `max_bits` bits, with at most one
// byte of leading zeros more than that needs.
mpnum wire_get_unsigned_mpnum(wire_reader& r, uint32_t max_bits);

// An SSH-1 number: a 16-bit count of bits, then the value in whole bytes.
mpnum wire_get_mpnum_ssh1(wire_reader& r, uint32_t max_bits);

// A number as an SSH-2 mpint: (bits + 8) / 8 value bytes, and none for zero.
void wire_put_mpnum(wire_writer& w, const_mpnum n);

// A number as an SSH-1 number; one of more than 65535 bits fails the writer.
void wire_put_mpnum_ssh1(wire_writer& w, const_mpnum n);
