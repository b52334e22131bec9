#include "crypto/mpnum_wire.h"

#include <vector>

#include "foundation/misc.h"

mpnum wire_get_mpnum(wire_reader& reader, uint32_t max_bits)
{
    wire_bytes magnitude = reader.get_mpint(max_bits);
    if (reader.failed())
        return nullptr;
    return mpnum_from_be_bytes(magnitude.data(), magnitude.size());
}

void wire_put_mpnum(wire_writer& writer, const_mpnum number)
{
    size_t length = (size_t{mpnum_bit_length(number)} + 7) / 8;
    std::vector<unsigned char> bytes(length);
    if (length)
        mpnum_write_be_fixed(bytes.data(), length, number);
    writer.put_mpint({bytes.data(), bytes.size()});
    if (length)
        memory_wipe(bytes.data(), bytes.size());
}
