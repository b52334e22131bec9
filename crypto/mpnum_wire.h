// Multi-precision numbers read from and written to wire messages as SSH-2
// mpints, through the bounded wire reader and writer.
#pragma once

#include <cstdint>

#include "crypto/bignum.h"
#include "foundation/wire.h"

// The next mpint as a new number of at most `max_bits` bits; null (and the
// reader failed) when it is missing, negative or longer.
mpnum wire_get_mpnum(wire_reader& reader, uint32_t max_bits);

// Appends the number as an mpint; the scratch copy of its bytes is wiped,
// since numbers here are often shared secrets.
void wire_put_mpnum(wire_writer& writer, const_mpnum number);
