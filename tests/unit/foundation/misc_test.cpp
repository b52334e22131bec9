/*
 * Tests small helpers: checked allocation, string building, and the reading and writing of sizes,
 * control notation, Base64 and hex. Many tests run a table of inputs and name the failing row. A
 * failed allocation arrives as a thrown session_fatal, which expect_out_of_memory catches, while a
 * parser reports failure through its result. The string helpers return heap blocks that the caller
 * must release, which heap_string does here.
 */
#include "foundation/misc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/fatal.h"

namespace {

// Owns one heap text and frees it at the end of its scope. It must not be copied, as both copies
// would free the same block. A null text reads as "(null)", so a failed check can still print it.
struct heap_string {
    char* text;
    explicit heap_string(char* t) : text(t) {}
    ~heap_string() { checked_free(text); }
    std::string str() const { return text ? text : "(null)"; }
};

// Takes a plain function pointer, so the lambdas passed in cannot capture anything.
void expect_out_of_memory(void (*request)())
{
    try {
        request();
        FAIL() << "the request returned";
    } catch (const session_fatal& e) {
        EXPECT_EQ(e.text(), "Out of memory!");
        EXPECT_EQ(e.kind(), fatal_kind::fatal);
    }
}

TEST(CheckedAlloc, ZeroSizedRequestsGiveUsableBlocks)
{
    void* block = checked_alloc(0, 1);
    ASSERT_NE(block, nullptr);
    // Resizing to zero does not release the block, as it may with the C function; the result still
    // has to be freed.
    block = checked_realloc(block, 0, 1);
    ASSERT_NE(block, nullptr);
    checked_free(block);
    checked_free(nullptr);
}

TEST(CheckedAlloc, ReallocKeepsContents)
{
    char* block = static_cast<char*>(checked_alloc(4, 1));
    std::memcpy(block, "abcd", 4);
    block = static_cast<char*>(checked_realloc(block, 100000, 1));
    EXPECT_EQ(std::memcmp(block, "abcd", 4), 0);
    checked_free(block);
}

TEST(CheckedAlloc, OverflowingRequestsEndTheSession)
{
    // 0x40000000 times 4 is 2^32, one more than a 32-bit size can hold, and SIZE_MAX times 2
    // overflows at any width.
    expect_out_of_memory([] { checked_alloc(0x40000000, 4); });
    expect_out_of_memory([] { checked_alloc(SIZE_MAX, 2); });
    expect_out_of_memory([] {
        void* block = checked_alloc(1, 1);
        try {
            checked_realloc(block, 0x20000000, 8);
        } catch (...) {
            // A refused resize leaves the old block allocated, so it is freed here before the
            // condition travels on.
            checked_free(block);
            throw;
        }
    });
}

TEST(CheckedAlloc, InjectedFailureHitsTheChosenRequest)
{
    // The argument counts the requests that still succeed: with 2, the third one fails.
    checked_alloc_inject_failure(2);
    checked_free(checked_alloc(1, 1));
    checked_free(checked_alloc(1, 1));
    expect_out_of_memory([] { checked_alloc(1, 1); });
    checked_free(checked_alloc(1, 1));  // the seam switches itself off
}

TEST(Strings, CopyAndConcat)
{
    EXPECT_EQ(copy_string(nullptr), nullptr);
    EXPECT_EQ(heap_string(copy_string("")).str(), "");
    EXPECT_EQ(heap_string(copy_string("host")).str(), "host");
    EXPECT_EQ(heap_string(concat_strings("a", nullptr)).str(), "a");
    EXPECT_EQ(heap_string(concat_strings("C:\\Windows", "\\", "ws2_32.dll", nullptr)).str(),
              "C:\\Windows\\ws2_32.dll");
}

TEST(Strings, FormatGrowsPastTheFirstBuffer)
{
    // The lengths lie around 512 because of the terminator: 511 characters need 512 bytes, and 512
    // characters need one more.
    for (size_t length : {0u, 1u, 510u, 511u, 512u, 513u, 5000u}) {
        std::string expected(length, 'x');
        heap_string got(format_string("%s", expected.c_str()));
        EXPECT_EQ(got.str(), expected) << length;
    }
    EXPECT_EQ(heap_string(format_string("%d-%s-%c", 42, "port", '!')).str(), "42-port-!");
}

TEST(ParseSize, SuffixesAndStops)
{
    // Suffixes multiply by powers of 1024, also after a space: "10 k" is 10 * 1024 = 10240. An
    // unknown character ends the number without an error, and text without digits gives 0.
    struct { const char* text; uint64_t value; } cases[] = {
        {"10", 10}, {"10 k", 10240}, {"3M", 3145728}, {"2x", 2}, {"  7", 7},
        {"1G", 1ull << 30}, {"4G", 4ull << 30}, {"", 0}, {"k", 0}, {"12 ", 12},
        {"18446744073709551615", UINT64_MAX},
    };
    for (const auto& c : cases) {
        auto got = parse_size_with_suffix(c.text);
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(*got, c.value) << c.text;
    }
}

TEST(ParseSize, OverflowIsRejected)
{
    // 17179869184 is 2^34 and G stands for 2^30, so the product is 2^64, one past the largest
    // value. One less in front of the G still fits.
    for (const char* text : {"18446744073709551616", "17179869184G", "99999999999999999999999"})
        EXPECT_FALSE(parse_size_with_suffix(text).has_value()) << text;
    EXPECT_TRUE(parse_size_with_suffix("17179869183G").has_value());
}

TEST(ControlNotation, Table)
{
    // The plain forms flip bit 0x40: ^A is 0x41 turned into 0x01, and ^? is 0x3F turned into 0x7F.
    // Numbers in angle brackets may be decimal, hex with 0x or octal with a leading 0, and keep
    // their low eight bits, so 300 becomes 44. A consumed count of -1 stands for a null end
    // pointer.
    struct { const char* text; int value; int consumed; } cases[] = {
        {"^A", 0x01, 2}, {"^a", 0x01, 2}, {"^[", 0x1B, 2}, {"^?", 0x7F, 2}, {"^~", '^', 2},
        {"^<27>", 0x1B, 5}, {"^<0x7f>x", 0x7F, 7}, {"^<033>", 0x1B, 6}, {"^<300>", 300 & 0xFF, 6},
        {"^\x80", 0xC0, 2}, {"^_", 0x1F, 2},
        // no notation: the caller copies the character literally
        {"^<12", 0, -1}, {"^<>", 0, -1}, {"^1", 0, -1}, {"^", 0, -1}, {"A", 0, -1}, {"", 0, -1},
        {"^ ", 0, -1},
    };
    for (const auto& c : cases) {
        // This address is never read; it makes a call that forgets to set end visible.
        const char* end = reinterpret_cast<const char*>(1);
        int value = parse_control_notation(c.text, &end);
        EXPECT_EQ(value, c.value) << c.text;
        if (c.consumed < 0)
            EXPECT_EQ(end, nullptr) << c.text;
        else
            EXPECT_EQ(end, c.text + c.consumed) << c.text;
    }
}

TEST(Base64, GroupsAndPadding)
{
    // The length is given apart because the bytes may be zero. For one byte 0xFB, the first six
    // bits are 62, a plus sign, and the last two, filled up with zeros, are 48, a w.
    struct { const char* bytes; int n; const char* out; } cases[] = {
        {"M", 1, "TQ=="}, {"Ma", 2, "TWE="}, {"Man", 3, "TWFu"},
        {"\xff\xff\xff", 3, "////"}, {"\xfb", 1, "+w=="}, {"\0\0", 2, "AAA="},
    };
    for (const auto& c : cases) {
        // A group has four characters; the fifth stays zero and ends the string.
        char out[5] = {};
        base64_encode_group(reinterpret_cast<const unsigned char*>(c.bytes), c.n, out);
        EXPECT_STREQ(out, c.out);
    }
}

TEST(Hex, DigitsAndBoundedDecoding)
{
    EXPECT_EQ(hex_digit_value('0'), 0);
    EXPECT_EQ(hex_digit_value('9'), 9);
    EXPECT_EQ(hex_digit_value('a'), 10);
    EXPECT_EQ(hex_digit_value('F'), 15);
    // Most of these are direct neighbours of the valid ranges, such as / before 0 and : after 9,
    // where a wrong comparison would show.
    for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'})
        EXPECT_EQ(hex_digit_value(c), -1) << int(c);

    // The size is an exact demand and not just a limit: there must be two digits for each byte.
    struct { const char* hex; size_t size; bool ok; const char* bytes; } cases[] = {
        {"00ff7A", 3, true, "\x00\xff\x7a"},
        {"", 0, true, ""},
        {"0", 0, false, ""},      // odd count
        {"0011", 1, false, ""},   // more digits than room
        {"00", 2, false, ""},     // fewer digits than asked for
        {"0g", 1, false, ""},
    };
    for (const auto& c : cases) {
        unsigned char out[4] = {};
        EXPECT_EQ(hex_to_bytes(c.hex, std::span<unsigned char>(out, c.size)), c.ok) << c.hex;
        if (c.ok) {
            EXPECT_EQ(std::memcmp(out, c.bytes, c.size), 0) << c.hex;
        }
    }
}

TEST(MemoryWipe, ClearsEveryByte)
{
    // 33 is not a multiple of a word size, so a leftover byte at the end is checked as well.
    unsigned char secret[33];
    std::memset(secret, 0xA5, sizeof secret);
    memory_wipe(secret, sizeof secret);
    for (unsigned char c : secret)
        EXPECT_EQ(c, 0);
}

}  // namespace
