#include "terminal/charwidth.h"

#include <cstddef>

namespace {
#include "terminal/charwidth_tables.inc"

constexpr int interval_contains(uint32_t c, const width_interval* table, int count)
{
    if (count <= 0 || c < table[0].first || c > table[count - 1].last)
        return 0;
    int low = 0, high = count - 1;
    while (low <= high) {
        int mid = low + (high - low) / 2;
        if (c > table[mid].last)
            low = mid + 1;
        else if (c < table[mid].first)
            high = mid - 1;
        else
            return 1;
    }
    return 0;
}

template <size_t N>
constexpr int contains(uint32_t c, const width_interval (&table)[N])
{
    return interval_contains(c, table, static_cast<int>(N));
}

// Every character below this needs no table look-up beyond the zero-width one.
constexpr uint32_t FIRST_WIDE = 0x1100;

constexpr int width_from_tables(uint32_t c)
{
    if (c == 0)
        return 0;
    if (c < 0x20 || (c >= 0x7F && c < 0xA0))
        return -1;
    // Nothing below the combining diacritics has zero width (the soft hyphen
    // is shown), and these are by far the most common characters.
    if (c < 0x300)
        return 1;
    // The ideographs and Hangul syllables hold no zero-width character, and
    // East Asian text is mostly made of them.
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3))
        return 2;
    if (contains(c, zero_width_table))
        return 0;
    if (c < FIRST_WIDE)
        return 1;
    return contains(c, wide_table) ? 2 : 1;
}

// Where the widths that width_from_tables answers itself change.
constexpr uint32_t OWN_EDGES[] = {0x1, 0x20, 0x7F, 0xA0, 0x300, FIRST_WIDE, 0x4E00, 0xA000, 0xAC00, 0xD7A4};

// A block holds characters of more than one width only where the width can
// change inside it: at an edge of an interval of the tables, or at one of
// the bounds that width_from_tables tests itself.
constexpr void mark_mixed(char_width_block_table& t, uint32_t edge)
{
    if (edge < 0x10000 && edge % CHAR_WIDTH_BLOCK_SIZE != 0)
        t.widths[edge / CHAR_WIDTH_BLOCK_SIZE] = CHAR_WIDTH_MIXED;
}

template <size_t N>
constexpr void mark_mixed(char_width_block_table& t, const width_interval (&table)[N])
{
    for (const width_interval& range : table) {
        mark_mixed(t, range.first);
        mark_mixed(t, range.last + 1);
    }
}

// The width of every character in each block of the first plane, where all
// of the block's characters have the same width.
constexpr char_width_block_table make_block_widths()
{
    char_width_block_table t{};
    for (uint32_t block = 0; block < CHAR_WIDTH_BLOCKS; ++block) {
        const int width = width_from_tables(block * CHAR_WIDTH_BLOCK_SIZE);
        t.widths[block] = width < 0 ? CHAR_WIDTH_MIXED : static_cast<uint8_t>(width);
    }
    for (uint32_t edge : OWN_EDGES)
        mark_mixed(t, edge);
    mark_mixed(t, zero_width_table);
    mark_mixed(t, wide_table);
    return t;
}
}  // namespace

constinit const char_width_block_table char_width_blocks = make_block_widths();

int width_table_contains(uint32_t c, const width_interval* table, int count)
{
    return interval_contains(c, table, count);
}

int char_width_lookup(uint32_t c)
{
    return width_from_tables(c);
}

int char_width_cjk(uint32_t c)
{
    if (c >= 0xA0 && contains(c, ambiguous_table))
        return 2;
    return char_width(c);
}
