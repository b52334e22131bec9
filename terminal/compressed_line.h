// Scrollback lines stored compressed (module TERMINAL).
//
// A compressed line is a self-delimiting byte string from which the exact
// line (characters, attributes, combining characters, line attribute) is
// rebuilt. It holds the width and the line attribute as variable-length
// numbers, then three run-length coded streams of one item per column:
// characters, attributes, combining characters. A run header 0-127 is followed
// by that many plus one items in full; 128-255 by one item that stands for
// header - 126 equal items.
//
// Characters are coded against the previous character's high bits, so text of
// one script mostly takes a byte per cell; attributes are rearranged so the
// common colours fit in two bytes. A blank 80-column line takes 13 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

struct screen_line;

// A heap buffer of exactly the encoded length; free it with checked_free.
unsigned char* screen_line_compress(const screen_line* line, size_t* length = nullptr);
// The same bytes in the thread's working buffer, valid until the thread
// compresses another line: for a caller that keeps its own copy.
const unsigned char* screen_line_compress_scratch(const screen_line* line, size_t* length);

// A new temporary line with serial number `serial`. `consumed`, when given,
// receives the number of bytes read.
screen_line* screen_line_decompress(const unsigned char* data, int32_t serial, size_t* consumed = nullptr);
