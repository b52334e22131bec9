// Packet decompressor: one zlib stream per connection and direction, fed one
// payload at a time. A resumable decoder: each call decodes as far as the
// bytes given allow and carries its state, bit buffer and window over to the
// next call. All three block kinds are read; anything a standard deflater
// cannot produce is refused as corrupt.
#pragma once

#include <cstddef>
#include <cstdint>

// Upper bound on what one call may produce. No SSH packet payload comes near
// it; a payload that would inflate past it is treated as corrupt rather than
// as a reason to run out of memory.
constexpr size_t inflate_output_limit = size_t(1) << 20;

void* zlib_decompressor_new();
void zlib_decompressor_free(void* ctx);
// 1 with a new buffer (possibly empty) that the caller frees; 0 on corrupt
// data, with no buffer and length 0. After a 0 the stream stays refused.
int zlib_decompress_packet(void* ctx, const unsigned char* data, size_t length, unsigned char** out,
                           size_t* out_length);
// Lowers the per-call output bound (tests).
void zlib_decompressor_set_limit(void* ctx, size_t limit);
