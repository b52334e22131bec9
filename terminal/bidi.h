// Bidirectional reordering and Arabic shaping of one display row.
//
// A simplified form of the Unicode bidirectional algorithm, one line at a
// time: the terminal hands a row of characters in logical order and gets it
// back in display order, with bracket-like characters mirrored at odd
// levels; shaping then picks the contextual forms of Arabic letters. Each
// element keeps the column it came from, so the caller can map the cursor
// and the selection. Only the arrays passed in and constant tables are used.
#pragma once

#include <cstdint>

struct bidi_char {
    uint16_t stored;   // the character as the row holds it
    uint16_t working;  // the character to show: classified, mirrored, shaped
    uint16_t column;   // the column it came from
};

enum bidi_class : uint8_t {
    BIDI_L = 0,
    BIDI_LRE = 1,
    BIDI_LRO = 2,
    BIDI_R = 3,
    BIDI_AL = 4,
    BIDI_RLE = 5,
    BIDI_RLO = 6,
    BIDI_PDF = 7,
    BIDI_EN = 8,
    BIDI_ES = 9,
    BIDI_ET = 10,
    BIDI_AN = 11,
    BIDI_CS = 12,
    BIDI_NSM = 13,
    BIDI_BN = 14,
    BIDI_B = 15,
    BIDI_S = 16,
    BIDI_WS = 17,
    BIDI_ON = 18,
};

bidi_class bidi_class_of(uint32_t c);
bool bidi_is_right_to_left(uint32_t c);

// 0 when the line holds no right-to-left letter (the array is untouched);
// otherwise the array is reordered into display order and 1 returned.
int32_t reorder_bidi_line(bidi_char* line, int32_t count);

// `from` in display order; each element is copied to `to` with its shaped
// character in `working`.
void shape_arabic(const bidi_char* from, bidi_char* to, int32_t count);

uint16_t mirror_char(uint16_t c);
