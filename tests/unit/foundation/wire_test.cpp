/*
 * Exercises a big-endian byte reader and writer, each on its own and against the other. Reader
 * tests build their input with bytes(), take fields in order, and then look at error(),
 * remaining() and expect_end(). Both sides remember failure: the reader keeps its first error and
 * stops, and the writer stays failed until clear(). Writer tests read their output back or compare
 * it with literal bytes.
 */
#include "foundation/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Taking ints lets characters and hex values share one list; each is cut to its low eight bits.
std::vector<unsigned char> bytes(std::initializer_list<int> list)
{
    std::vector<unsigned char> out;
    for (int b : list)
        out.push_back(static_cast<unsigned char>(b));
    return out;
}

std::string text(wire_bytes b)
{
    return std::string(b.begin(), b.end());
}

TEST(WireReader, ReadsFixedFieldsBigEndian)
{
    // 1 + 2 + 4 + 8 + 1 bytes use up all 16. The last one, 7, reads as true, so a bool need not be
    // exactly 1.
    auto in = bytes({1, 0x12, 0x34, 0xde, 0xad, 0xbe, 0xef, 0, 0, 0, 1, 0, 0, 0, 2, 7});
    wire_reader r(in);
    EXPECT_EQ(r.get_u8(), 1);
    EXPECT_EQ(r.get_u16(), 0x1234);
    EXPECT_EQ(r.get_u32(), 0xdeadbeefu);
    EXPECT_EQ(r.get_u64(), 0x0000000100000002ull);
    EXPECT_TRUE(r.get_bool());
    EXPECT_TRUE(r.expect_end());
}

TEST(WireReader, FirstFailureSticksAndNothingMoreIsRead)
{
    // The prefix promises 9 bytes but 4 follow. 9 is within the caller's 100, so the error is
    // truncated and not too_long.
    auto in = bytes({0, 0, 0, 9, 'a', 'b', 'c', 0x41});
    wire_reader r(in);
    EXPECT_TRUE(r.get_string(100).empty());
    EXPECT_EQ(r.error(), wire_error::truncated);
    // Later reads return nothing and do not advance, and the first error stays.
    EXPECT_EQ(r.get_u8(), 0);
    EXPECT_EQ(r.remaining(), 0u);
    r.fail(wire_error::bad_value);
    EXPECT_EQ(r.error(), wire_error::truncated);
    EXPECT_FALSE(r.expect_end());
}

TEST(WireReader, StringLengthsAreCheckedAgainstTheCallersMaximum)
{
    struct Case {
        std::vector<unsigned char> in;
        int prefix;  // 32, 16 or 8
        size_t max;
        wire_error error;
        std::string value;
    };
    // The limit is inclusive: length 3 passes with 3 and fails with 2, although the data is there.
    // A length of 0xffffffff passes SIZE_MAX, so it must then be caught against the bytes left.
    const Case cases[] = {
        {bytes({0, 0, 0, 3, 'a', 'b', 'c'}), 32, 3, wire_error::none, "abc"},
        {bytes({0, 0, 0, 3, 'a', 'b', 'c'}), 32, 2, wire_error::too_long, ""},
        {bytes({0xff, 0xff, 0xff, 0xff, 'a'}), 32, SIZE_MAX, wire_error::truncated, ""},
        {bytes({0, 0, 0, 0}), 32, 0, wire_error::none, ""},
        {bytes({0, 2, 'h', 'i'}), 16, 10, wire_error::none, "hi"},
        {bytes({0, 2, 'h'}), 16, 10, wire_error::truncated, ""},
        {bytes({3, 'x', 'y', 'z'}), 8, 255, wire_error::none, "xyz"},
        {bytes({3, 'x', 'y', 'z'}), 8, 1, wire_error::too_long, ""},
    };
    for (const Case& c : cases) {
        wire_reader r(c.in);
        wire_bytes got = c.prefix == 32 ? r.get_string(c.max) : c.prefix == 16 ? r.get_string16(c.max)
                                                                               : r.get_string8(c.max);
        EXPECT_EQ(r.error(), c.error) << c.prefix << " " << c.max;
        EXPECT_EQ(text(got), c.value);
    }
}

TEST(WireReader, ExpectEndRefusesTrailingBytes)
{
    auto in = bytes({0, 0, 0, 1, 'a', 'z'});
    wire_reader r(in);
    EXPECT_EQ(text(r.get_string(10)), "a");
    EXPECT_FALSE(r.expect_end());
    EXPECT_EQ(r.error(), wire_error::trailing);
}

TEST(WireReader, Mpints)
{
    struct Case {
        std::vector<unsigned char> in;
        uint32_t max_bits;
        wire_error error;
        std::vector<unsigned char> magnitude;
    };
    // Bits are counted without leading zeros: 0x7f is 7 bits, and 00 80 is 8. A lone 0x80 is
    // negative in SSH's mpint form, hence bad_value. The 12-byte row has the value 1 yet is too
    // long for 8 bits, so the raw length is limited as well as the value.
    const Case cases[] = {
        {bytes({0, 0, 0, 0}), 8, wire_error::none, {}},
        {bytes({0, 0, 0, 1, 0x7f}), 7, wire_error::none, bytes({0x7f})},
        {bytes({0, 0, 0, 1, 0x7f}), 6, wire_error::too_long, {}},
        {bytes({0, 0, 0, 2, 0x00, 0x80}), 8, wire_error::none, bytes({0x80})},
        {bytes({0, 0, 0, 1, 0x80}), 64, wire_error::bad_value, {}},
        {bytes({0, 0, 0, 3, 0, 0, 0x01}), 16, wire_error::none, bytes({0x01})},
        {bytes({0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), 8, wire_error::too_long, {}},
    };
    for (const Case& c : cases) {
        wire_reader r(c.in);
        wire_bytes got = r.get_mpint(c.max_bits);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(std::vector<unsigned char>(got.begin(), got.end()), c.magnitude);
    }
}

TEST(WireReader, Ssh1Numbers)
{
    // An SSH-1 number starts with a 16-bit count of bits: 9 bits take (9 + 7) / 8 = 2 bytes.
    auto in = bytes({0, 9, 0x01, 0xff});
    wire_reader r(in);
    wire_bytes got = r.get_mpint_ssh1(16);
    EXPECT_TRUE(r.expect_end());
    EXPECT_EQ(got.size(), 2u);

    wire_reader too_big(in);
    too_big.get_mpint_ssh1(8);
    EXPECT_EQ(too_big.error(), wire_error::too_long);
}

TEST(WireReader, EmptyAndNullInput)
{
    wire_reader r(nullptr, 5);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_TRUE(r.expect_end());
    r.get_u8();
    EXPECT_EQ(r.error(), wire_error::truncated);
}

TEST(WireWriter, WritesWhatTheReaderReads)
{
    wire_writer w;
    w.put_u8(5);
    w.put_u16(0x0102);
    w.put_u32(0xa0b0c0d0);
    w.put_u64(0x1122334455667788ull);
    w.put_bool(true);
    w.put_string(std::string_view("ssh-rsa"));
    w.put_string16("ab", 2);
    w.put_string8("c", 1);
    // The two leading zeros are dropped. 0x8001 is 16 bits, so it passes get_mpint(16) below even
    // with its sign byte on the wire.
    w.put_mpint(bytes({0, 0, 0x80, 1}));
    w.put_mpint({});
    ASSERT_TRUE(w.ok());

    wire_reader r(w.bytes());
    EXPECT_EQ(r.get_u8(), 5);
    EXPECT_EQ(r.get_u16(), 0x0102);
    EXPECT_EQ(r.get_u32(), 0xa0b0c0d0u);
    EXPECT_EQ(r.get_u64(), 0x1122334455667788ull);
    EXPECT_TRUE(r.get_bool());
    EXPECT_EQ(r.get_text(100), "ssh-rsa");
    EXPECT_EQ(text(r.get_string16(10)), "ab");
    EXPECT_EQ(text(r.get_string8()), "c");
    wire_bytes big = r.get_mpint(16);
    EXPECT_EQ(std::vector<unsigned char>(big.begin(), big.end()), bytes({0x80, 1}));
    EXPECT_TRUE(r.get_mpint(16).empty());
    EXPECT_TRUE(r.expect_end());
}

TEST(WireWriter, MpintGetsAZeroByteBeforeATopBit)
{
    wire_writer w;
    w.put_mpint(bytes({0xff}));
    EXPECT_EQ(std::vector<unsigned char>(w.bytes().begin(), w.bytes().end()), bytes({0, 0, 0, 2, 0, 0xff}));
}

TEST(WireWriter, RefusesToPassItsMaximum)
{
    wire_writer w(8);
    w.put_u32(1);
    // 4 + 4 reaches the maximum of 8 exactly, which is allowed; the ninth byte is refused and
    // leaves the size alone.
    EXPECT_NE(w.reserve(4), nullptr);
    EXPECT_EQ(w.size(), 8u);
    w.put_u8(1);
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(w.size(), 8u);
    // Once failed, nothing more is written.
    w.shrink(4);
    // Room for 4 bytes is free again, but shrink() does not lift the failure as clear() does.
    w.put_u8(1);
    EXPECT_EQ(w.size(), 4u);
    w.clear();
    EXPECT_TRUE(w.ok());
    EXPECT_EQ(w.size(), 0u);
}

TEST(WireWriter, RefusesStringsLongerThanTheirPrefix)
{
    std::string long_text(300, 'x');
    wire_writer w;
    w.put_string8(long_text.data(), long_text.size());
    EXPECT_FALSE(w.ok());
    // 300 does not fit an 8-bit prefix, and the refusal leaves not even the prefix behind.
    EXPECT_EQ(w.size(), 0u);

    wire_writer huge(64);
    EXPECT_EQ(huge.reserve(SIZE_MAX), nullptr);
    EXPECT_FALSE(huge.ok());
}

TEST(WireWriter, GrowsPastManyBlocks)
{
    wire_writer w;
    for (uint32_t i = 0; i < 10000; i++)
        w.put_u32(i);
    ASSERT_TRUE(w.ok());
    wire_reader r(w.bytes());
    for (uint32_t i = 0; i < 10000; i++)
        ASSERT_EQ(r.get_u32(), i);
    EXPECT_TRUE(r.expect_end());

    wire_writer moved = std::move(w);
    EXPECT_EQ(moved.size(), 40000u);
    // The writer moved from reads as empty.
    EXPECT_EQ(w.size(), 0u);
}

}  // namespace
