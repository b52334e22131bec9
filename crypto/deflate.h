// Packet compressor: one zlib stream per connection and direction, written
// one payload at a time with fixed Huffman codes and a 32 KB LZ77 window.
// Each payload's output ends with a partial flush, so the peer can decode it
// completely before the next packet arrives; the stream never ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/ssh_algorithms.h"

constexpr int lz77_window_size = 32768;
constexpr int lz77_hash_buckets = 2039;

struct lz77_position {
    int16_t older;   // next older slot in the same hash chain, or -1
    int16_t newer;   // next newer slot in the chain, or -1
    int16_t bucket;  // hash bucket of the slot, or -1
};

struct lz77_window {
    lz77_position positions[lz77_window_size];
    int16_t heads[lz77_hash_buckets];
    unsigned char data[lz77_window_size];
    // The 3 bytes each slot was hashed with, so that a chain walk passes
    // over hash collisions with one comparison.
    uint32_t trigram[lz77_window_size];
    int position;
    unsigned char pending[2];
    int npending;
};

struct deflate_output {
    unsigned char* buffer;
    size_t length;
    size_t capacity;
    uint32_t outbits;
    int noutbits;
    bool first_block;
    bool comp_disabled;
};

struct zlib_compressor {
    lz77_window* window;
    deflate_output out;
};

void* zlib_compressor_new();
void zlib_compressor_free(void* ctx);
int zlib_compress_packet(void* ctx, const unsigned char* data, size_t length, unsigned char** out,
                         size_t* out_length);
// The next packet goes out in stored blocks; returns exactly how many bytes
// longer than its payload that packet's output will be.
int zlib_suspend_compression(void* ctx);

// zlib in both directions, and the delayed variant that starts after user
// authentication.
extern const compressor_ops compressor_zlib;

// Compressors offered by SSH-2 after the configured preference.
extern const ssh2_compressor_list_t ssh2_compressor_list;
