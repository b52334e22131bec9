// The buffering shared by the digests: topping up the block buffer and
// compressing whole blocks, and for those with a 64-byte block also the byte
// count and the Merkle-Damgard padding. Each digest supplies a compression
// function over a run of raw blocks (compress_each makes one from a function
// over a single block).
#pragma once

#include <cstring>

#include "crypto/crypto_bytes.h"

template <size_t BlockSize, auto CompressOne, class Word>
void compress_each(Word* h, const unsigned char* blocks, size_t count)
{
    for (; count; count--, blocks += BlockSize)
        CompressOne(h, blocks);
}

// Adds bytes to a state with `h`, `block[BlockSize]` and `used`; the caller
// keeps the byte count.
template <size_t BlockSize, auto Compress, class State>
void digest_block_feed(State* s, const void* data, size_t length)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (s->used) {
        size_t room = BlockSize - s->used;
        if (length < room) {
            if (length)
                std::memcpy(s->block + s->used, p, length);
            s->used += static_cast<uint32_t>(length);
            return;
        }
        std::memcpy(s->block + s->used, p, room);
        Compress(s->h, s->block, 1);
        p += room;
        length -= room;
        s->used = 0;
    }
    // Whole blocks are compressed straight from the caller's buffer.
    if (length >= BlockSize) {
        size_t count = length / BlockSize;
        Compress(s->h, p, count);
        p += count * BlockSize;
        length -= count * BlockSize;
    }
    if (length)
        std::memcpy(s->block, p, length);
    s->used = static_cast<uint32_t>(length);
}

template <class State, void (*Compress)(uint32_t* h, const unsigned char* blocks, size_t count)>
void digest64_feed(State* s, const void* data, size_t length)
{
    uint64_t count = (uint64_t(s->len_hi) << 32) | s->len_lo;
    count += length;
    s->len_hi = static_cast<uint32_t>(count >> 32);
    s->len_lo = static_cast<uint32_t>(count);
    digest_block_feed<64, Compress>(s, data, length);
}

// Pads with 0x80, zeros and the bit length (8 bytes, big- or little-endian).
template <class State, void (*Compress)(uint32_t* h, const unsigned char* blocks, size_t count)>
void digest64_pad(State* s, bool big_endian_length)
{
    uint32_t bits_hi = (s->len_hi << 3) | (s->len_lo >> 29);
    uint32_t bits_lo = s->len_lo << 3;
    unsigned char pad[128] = {0x80};
    size_t pad_len = s->used < 56 ? 56 - s->used : 120 - s->used;
    unsigned char* tail = pad + pad_len;
    if (big_endian_length) {
        crypto_store_be32(tail, bits_hi);
        crypto_store_be32(tail + 4, bits_lo);
    } else {
        crypto_store_le32(tail, bits_lo);
        crypto_store_le32(tail + 4, bits_hi);
    }
    // The padding is not message data: keep the byte count as it was.
    uint32_t hi = s->len_hi, lo = s->len_lo;
    digest64_feed<State, Compress>(s, pad, pad_len + 8);
    s->len_hi = hi;
    s->len_lo = lo;
}
