#include "terminal/charwidth.h"

#include <cstddef>


namespace {
#include "terminal/charwidth_tables.inc"

template <size_t N>
int contains(uint32_t c, const width_interval (&table)[N])
{
    return width_table_contains(c, table, static_cast<int>(N));
}

// Every character below this needs no table look-up beyond the zero-width one.
constexpr uint32_t FIRST_WIDE = 0x1100;
}  // namespace

int width_table_contains(uint32_t c, const width_interval* table, int count)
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

int char_width_lookup(uint32_t c)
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

int char_width_cjk(uint32_t c)
{
    if (c >= 0xA0 && contains(c, ambiguous_table))
        return 2;
    return char_width(c);
}
