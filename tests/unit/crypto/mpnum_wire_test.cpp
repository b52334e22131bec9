// Big numbers through the bounded wire reader and writer: the SSH-2 mpint,
// the unsigned string form of the RSA blobs and the SSH-1 form, with their
// size caps and failures.
#include <gtest/gtest.h>

#include "crypto/mpnum_wire.h"
#include "tests/unit/crypto/test_support.h"

namespace {

enum class form { mpint, unsigned_string, ssh1 };

// Lets one table drive all three readers. The result is a raw number that the caller must own, or
// null when the read fails.
mpnum read_one(wire_reader& r, form f, uint32_t max_bits)
{
    switch (f) {
    case form::mpint: return wire_get_mpnum(r, max_bits);
    case form::unsigned_string: return wire_get_unsigned_mpnum(r, max_bits);
    case form::ssh1: return wire_get_mpnum_ssh1(r, max_bits);
    }
    return nullptr;
}

TEST(MpnumWire, ReadsEachFormWithinItsCap)
{
    struct read_case {
        const char* name;
        form f;
        const char* input;
        // Limits the bits of the value, not the bytes on the wire: 00 ff takes two bytes but fits
        // a cap of 8.
        uint32_t max_bits;
        const char* value;  // hex, or null when the read fails
        wire_error error;
    };
    // The same bytes can differ by form: a lone 80 is negative as an mpint and 128 as an unsigned
    // string. The unsigned form allows one leading zero, and a second is too long even when the
    // value fits. In the SSH-1 form 0009 announces 9 bits and so two bytes, while 0011 announces
    // 17, over the cap of 16 although all three bytes are present.
    const read_case cases[] = {
        {"mpint with sign byte", form::mpint, "000000020080", 16, "80", wire_error::none},
        {"mpint zero", form::mpint, "00000000", 16, "0", wire_error::none},
        {"mpint negative", form::mpint, "0000000180", 16, nullptr, wire_error::bad_value},
        {"mpint over the cap", form::mpint, "00000002017f", 8, nullptr, wire_error::too_long},
        {"mpint at the cap", form::mpint, "0000000200ff", 8, "ff", wire_error::none},
        {"mpint truncated", form::mpint, "0000000301", 16, nullptr, wire_error::truncated},
        {"unsigned top bit is a value bit", form::unsigned_string, "0000000180", 8, "80", wire_error::none},
        {"unsigned with one leading zero", form::unsigned_string, "000000020080", 8, "80", wire_error::none},
        {"unsigned with two leading zeros", form::unsigned_string, "00000003000080", 8, nullptr,
         wire_error::too_long},
        {"unsigned over the cap", form::unsigned_string, "000000020100", 8, nullptr, wire_error::too_long},
        {"ssh1", form::ssh1, "000901ff", 16, "1ff", wire_error::none},
        {"ssh1 short", form::ssh1, "000901", 16, nullptr, wire_error::truncated},
        {"ssh1 count over the cap", form::ssh1, "0011000000", 16, nullptr, wire_error::too_long},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> input = bytes_from_hex(c.input);
        wire_reader r(input.data(), input.size());
        mpnum_ptr n(read_one(r, c.f, c.max_bits));
        EXPECT_EQ(r.error(), c.error);
        if (c.value) {
            ASSERT_TRUE(n);
            EXPECT_EQ(mp_to_hex(n.get()), c.value);
            // A good read must consume the whole input, so a wrong length cannot hide behind a
            // right value.
            EXPECT_TRUE(r.expect_end());
        } else {
            EXPECT_FALSE(n);
        }
    }
}

TEST(MpnumWire, WritesTheShortestForms)
{
    struct write_case {
        const char* value;
        bool ssh1;
        const char* bytes;
    };
    // 7f fits as it stands, but 80 has its top bit set and needs a zero byte in front to stay
    // positive as an mpint. Zero has no value bytes in either form, just the count.
    const write_case cases[] = {
        {"0", false, "00000000"},
        {"7f", false, "000000017f"},
        {"80", false, "000000020080"},
        {"1ff", true, "000901ff"},
        {"0", true, "0000"},
    };
    for (const auto& c : cases) {
        mpnum_ptr n(mp_hex(c.value));
        wire_writer w;
        if (c.ssh1)
            wire_put_mpnum_ssh1(w, n.get());
        else
            wire_put_mpnum(w, n.get());
        ASSERT_TRUE(w.ok());
        EXPECT_EQ(hex_from_bytes(w.data(), w.size()), c.bytes) << c.value;
        // The size functions count the prefix too: 80 takes 4 + 2 = 6 bytes for SSH-2 and 1ff
        // takes 2 + 2 = 4 for SSH-1. They are compared for nonzero values only.
        if (!mpnum_is_zero(n.get())) {
            EXPECT_EQ(w.size(), c.ssh1 ? mpnum_ssh1_size(n.get()) : mpnum_ssh2_size(n.get())) << c.value;
        }
    }

    // An SSH-1 number states its bits in 16 bits: a longer one cannot be written.
    mpnum_ptr huge(mpnum_power_of_two(65536));
    // Two to the power 65,536 has 65,537 bits, while 16 bits can state at most 65,535.
    wire_writer w;
    wire_put_mpnum_ssh1(w, huge.get());
    EXPECT_FALSE(w.ok());
    // The refusal must come before any output, so that no partial number is left in the buffer.
    EXPECT_EQ(w.size(), 0u);
}

}  // namespace
