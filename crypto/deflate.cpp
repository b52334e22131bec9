// Deflate with fixed codes over a 32 KB window, one payload per call.
//
// The matcher defers each match by one byte (lazy matching): a longer match
// starting at the next byte wins over the deferred one. Hash chains hold
// every position of the window; the search stops after 32 candidates.
#include "crypto/deflate.h"

#include <algorithm>
#include <cstring>

#include "crypto/inflate.h"
#include "foundation/fatal.h"
#include "foundation/misc.h"

namespace {

constexpr int max_candidates = 32;

struct code_row {
    uint16_t code;
    uint8_t extra_bits;
    uint16_t min;
    uint16_t max;
};

// RFC 1951 length codes; 258 has its own code.
constexpr code_row length_rows[29] = {
    {257, 0, 3, 3},     {258, 0, 4, 4},     {259, 0, 5, 5},     {260, 0, 6, 6},     {261, 0, 7, 7},
    {262, 0, 8, 8},     {263, 0, 9, 9},     {264, 0, 10, 10},   {265, 1, 11, 12},   {266, 1, 13, 14},
    {267, 1, 15, 16},   {268, 1, 17, 18},   {269, 2, 19, 22},   {270, 2, 23, 26},   {271, 2, 27, 30},
    {272, 2, 31, 34},   {273, 3, 35, 42},   {274, 3, 43, 50},   {275, 3, 51, 58},   {276, 3, 59, 66},
    {277, 4, 67, 82},   {278, 4, 83, 98},   {279, 4, 99, 114},  {280, 4, 115, 130}, {281, 5, 131, 162},
    {282, 5, 163, 194}, {283, 5, 195, 226}, {284, 5, 227, 257}, {285, 0, 258, 258},
};

constexpr code_row distance_rows[30] = {
    {0, 0, 1, 1},           {1, 0, 2, 2},           {2, 0, 3, 3},           {3, 0, 4, 4},
    {4, 1, 5, 6},           {5, 1, 7, 8},           {6, 2, 9, 12},          {7, 2, 13, 16},
    {8, 3, 17, 24},         {9, 3, 25, 32},         {10, 4, 33, 48},        {11, 4, 49, 64},
    {12, 5, 65, 96},        {13, 5, 97, 128},       {14, 6, 129, 192},      {15, 6, 193, 256},
    {16, 7, 257, 384},      {17, 7, 385, 512},      {18, 8, 513, 768},      {19, 8, 769, 1024},
    {20, 9, 1025, 1536},    {21, 9, 1537, 2048},    {22, 10, 2049, 3072},   {23, 10, 3073, 4096},
    {24, 11, 4097, 6144},   {25, 11, 6145, 8192},   {26, 12, 8193, 12288},  {27, 12, 12289, 16384},
    {28, 13, 16385, 24576}, {29, 13, 24577, 32768},
};

constexpr const code_row& find_row(const code_row* rows, int count, int value)
{
    int lo = 0, hi = count - 1;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (value > rows[mid].max)
            lo = mid + 1;
        else
            hi = mid;
    }
    return rows[lo];
}

// The output may be a compressed password: the block it leaves is wiped
// before it goes back to the heap, where a realloc would leave it.
void grow_output(deflate_output* out)
{
    const size_t capacity = out->length + 64 + out->capacity / 2;
    auto* buffer = checked_alloc_array<unsigned char>(capacity);
    if (out->buffer) {
        std::memcpy(buffer, out->buffer, out->length);
        memory_wipe(out->buffer, out->capacity);
        checked_free(out->buffer);
    }
    out->buffer = buffer;
    out->capacity = capacity;
}

void deflate_put_bits(deflate_output* out, uint32_t value, int nbits)
{
    ENGINE_ASSERT("DEFLATE", out->noutbits + nbits <= 32);
    out->outbits |= value << out->noutbits;
    out->noutbits += nbits;
    while (out->noutbits >= 8) {
        if (out->length >= out->capacity)
            grow_output(out);
        out->buffer[out->length++] = static_cast<unsigned char>(out->outbits);
        out->outbits >>= 8;
        out->noutbits -= 8;
    }
}

// Huffman codes are defined most significant bit first, so they go out
// bit-reversed; the fixed codes are reversed once, into tables.
constexpr uint32_t reverse_code(uint32_t code, int nbits)
{
    uint32_t reversed = 0;
    for (int i = 0; i < nbits; i++)
        reversed |= ((code >> i) & 1) << (nbits - 1 - i);
    return reversed;
}

struct output_code {
    uint16_t bits;  // ready to put: reversed code, extra-bit value above it
    uint8_t nbits;
};

struct fixed_code_tables {
    output_code literal[256];
    output_code length[259];     // piece length 3..258: length code and its extra bits
    output_code distance[30];    // distance code by row, without its extra bits
};

constexpr fixed_code_tables make_fixed_code_tables()
{
    fixed_code_tables t{};
    for (int byte = 0; byte < 256; byte++) {
        t.literal[byte] = byte <= 143 ? output_code{uint16_t(reverse_code(0x30 + byte, 8)), 8}
                                      : output_code{uint16_t(reverse_code(0x190 + byte - 144, 9)), 9};
    }
    for (int piece = 3; piece <= 258; piece++) {
        const code_row& row = find_row(length_rows, 29, piece);
        uint32_t code = row.code <= 279 ? reverse_code(row.code - 256, 7) : reverse_code(0xC0 + row.code - 280, 8);
        int code_bits = row.code <= 279 ? 7 : 8;
        t.length[piece] = {uint16_t(code | uint32_t(piece - row.min) << code_bits),
                           uint8_t(code_bits + row.extra_bits)};
    }
    for (int r = 0; r < 30; r++)
        t.distance[r] = {uint16_t(reverse_code(distance_rows[r].code, 5)), 5};
    return t;
}

constexpr fixed_code_tables fixed_codes = make_fixed_code_tables();

void deflate_put_literal(deflate_output* out, unsigned char byte)
{
    if (out->comp_disabled) {
        deflate_put_bits(out, byte, 8);
        return;
    }
    const output_code& c = fixed_codes.literal[byte];
    deflate_put_bits(out, c.bits, c.nbits);
}

void deflate_put_match(deflate_output* out, int distance, int length)
{
    ENGINE_ASSERT("DEFLATE", !out->comp_disabled);
    const code_row& drow = find_row(distance_rows, 30, distance);
    const output_code& dcode = fixed_codes.distance[drow.code];
    while (length > 0) {
        int piece = length >= 261 ? 258 : length >= 259 ? length - 3 : length;
        length -= piece;
        const output_code& lcode = fixed_codes.length[piece];
        deflate_put_bits(out, lcode.bits, lcode.nbits);
        deflate_put_bits(out, dcode.bits, dcode.nbits);
        if (drow.extra_bits)
            deflate_put_bits(out, distance - drow.min, drow.extra_bits);
    }
}

int lz77_hash3(const unsigned char* p)
{
    return (p[0] * 257 + p[1] * 263 + p[2] * 269) % lz77_hash_buckets;
}

uint32_t lz77_trigram(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

void lz77_window_init(lz77_window* w)
{
    // Every link, bucket and head starts at -1: all bits set.
    std::memset(w->positions, 0xFF, sizeof w->positions);
    std::memset(w->heads, 0xFF, sizeof w->heads);
    std::memset(w->data, 0, sizeof w->data);
    std::memset(w->trigram, 0, sizeof w->trigram);
    w->position = 0;
    w->npending = 0;
}

void lz77_add_position(lz77_window* w, const unsigned char* three)
{
    int hash = lz77_hash3(three);
    unsigned char byte = three[0];
    int slot = w->position;
    lz77_position& p = w->positions[slot];
    if (p.newer != -1)
        w->positions[p.newer].older = -1;
    else if (p.bucket != -1)
        w->heads[p.bucket] = -1;
    p.bucket = static_cast<int16_t>(hash);
    p.newer = -1;
    p.older = w->heads[hash];
    if (p.older != -1)
        w->positions[p.older].newer = static_cast<int16_t>(slot);
    w->heads[hash] = static_cast<int16_t>(slot);
    w->data[slot] = byte;
    w->trigram[slot] = lz77_trigram(three);
    w->position = (slot + 1) & (lz77_window_size - 1);
}

// How many of the first `limit` bytes of a and b agree, eight at a time.
size_t common_prefix(const unsigned char* a, const unsigned char* b, size_t limit)
{
    size_t n = 0;
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; n + 8 <= limit; n += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y)
            return n + __builtin_ctzll(x ^ y) / 8;
    }
#endif
    while (n < limit && a[n] == b[n])
        n++;
    return n;
}

struct lz77_match {
    int distance = 0;
    int length = 0;
    unsigned char first = 0;
};

class lz77_matcher {
public:
    lz77_matcher(lz77_window* w, deflate_output* out, const unsigned char* data, size_t length)
        : w_(w), out_(out), data_(data), length_(length)
    {
    }

    void run(bool matching)
    {
        add_pending();
        lz77_match deferred;
        bool have_deferred = false;
        size_t i = 0;
        while (i < length_) {
            lz77_match found;
            bool have_found = matching && length_ - i >= 3 && search(i, &found);
            if (!have_found) {
                if (have_deferred) {
                    deflate_put_match(out_, deferred.distance, deferred.length);
                    advance(i, deferred.length - 1);
                    i += deferred.length - 1;
                    have_deferred = false;
                } else {
                    deflate_put_literal(out_, data_[i]);
                    advance(i, 1);
                    i++;
                }
                continue;
            }
            if (have_deferred && deferred.length + 1 >= found.length) {
                deflate_put_match(out_, deferred.distance, deferred.length);
                advance(i, deferred.length - 1);
                i += deferred.length - 1;
                have_deferred = false;
                continue;
            }
            if (have_deferred)
                deflate_put_literal(out_, deferred.first);
            deferred = found;
            deferred.first = data_[i];
            have_deferred = true;
            advance(i, 1);
            i++;
        }
        ENGINE_ASSERT("DEFLATE", !have_deferred);
    }

private:
    // Pending bytes of the previous call get their positions once the new
    // data complete their 3-byte hashes.
    void add_pending()
    {
        int added = 0;
        while (added < w_->npending) {
            size_t available = size_t(w_->npending - added) + length_;
            if (available < 3)
                break;
            unsigned char three[3];
            for (int k = 0; k < 3; k++) {
                int index = added + k;
                three[k] = index < w_->npending && index < 2 ? w_->pending[index] : data_[index - w_->npending];
            }
            lz77_add_position(w_, three);
            added++;
        }
        for (int k = added; k < w_->npending; k++)
            w_->pending[k - added] = w_->pending[k];
        w_->npending -= added;
    }

    void advance(size_t from, size_t count)
    {
        for (size_t j = from; j < from + count; j++) {
            if (length_ - j >= 3) {
                lz77_add_position(w_, data_ + j);
            } else {
                ENGINE_ASSERT("DEFLATE", w_->npending < 2);
                w_->pending[w_->npending++] = data_[j];
            }
        }
    }

    // Byte k of a candidate starting `distance` bytes back from data position i.
    unsigned char candidate_byte(size_t i, int distance, size_t k) const
    {
        if (k < size_t(distance))
            return w_->data[(w_->position - distance + int(k)) & (lz77_window_size - 1)];
        return data_[i + k - distance];
    }

    // How many bytes, up to `limit`, a candidate `distance` back from data
    // position i has in common with the data from i. Every byte of the
    // current data before i is already in the window, so a candidate that
    // starts inside the current data is the data itself, read from there;
    // one that starts earlier is read from the window up to where the
    // current data begins.
    size_t common_length(size_t i, int distance, size_t limit) const
    {
        const unsigned char* here = data_ + i;
        if (size_t(distance) <= i)
            return common_prefix(here - distance, here, limit);
        size_t in_window = size_t(distance) - i;
        size_t done = 0;
        int slot = (w_->position - distance) & (lz77_window_size - 1);
        while (done < in_window && done < limit) {
            size_t run = std::min({in_window - done, size_t(lz77_window_size - slot), limit - done});
            size_t same = common_prefix(w_->data + slot, here + done, run);
            done += same;
            if (same < run)
                return done;
            slot = (slot + int(run)) & (lz77_window_size - 1);
        }
        if (done == limit)
            return done;
        return done + common_prefix(data_, here + done, limit - done);
    }

    // The candidates are the first `max_candidates` positions of the hash
    // chain whose first 3 bytes are the next 3 bytes. The match is the
    // longest of them (at most the bytes left in this call), the nearest
    // one when several are as long.
    bool search(size_t i, lz77_match* best)
    {
        const size_t limit = length_ - i;
        const unsigned char* here = data_ + i;
        int count = 0;
        size_t best_length = 0;
        int best_distance = 0;
        const uint32_t first_three = lz77_trigram(here);
        for (int slot = w_->heads[lz77_hash3(here)]; slot != -1 && count < max_candidates;
             slot = w_->positions[slot].older) {
            int distance = (w_->position - slot) & (lz77_window_size - 1);
            if (distance == 0)
                distance = lz77_window_size;
            if (w_->trigram[slot] != first_three)
                continue;
            count++;
            // Only a longer match replaces the best, and a longer one also
            // has the byte at the best one's length in common.
            if (best_length && candidate_byte(i, distance, best_length) != here[best_length])
                continue;
            size_t length = common_length(i, distance, limit);
            if (length > best_length) {
                best_length = length;
                best_distance = distance;
                if (length == limit)
                    break;  // none can be longer
            }
        }
        if (count == 0)
            return false;
        best->distance = best_distance;
        best->length = static_cast<int>(best_length);
        return true;
    }

    lz77_window* w_;
    deflate_output* out_;
    const unsigned char* data_;
    size_t length_;
};

} // namespace

void* zlib_compressor_new()
{
    auto* c = static_cast<zlib_compressor*>(checked_alloc(1, sizeof(zlib_compressor)));
    c->window = static_cast<lz77_window*>(checked_alloc(1, sizeof(lz77_window)));
    lz77_window_init(c->window);
    c->out = {};
    c->out.first_block = true;
    return c;
}

void zlib_compressor_free(void* ctx)
{
    auto* c = static_cast<zlib_compressor*>(ctx);
    if (!c)
        return;
    // The window holds recent plaintext, passwords among it.
    memory_wipe(c->window, sizeof(lz77_window));
    checked_free(c->window);
    checked_free(c->out.buffer);
    memory_wipe(c, sizeof *c);
    checked_free(c);
}

int zlib_compress_packet(void* ctx, const unsigned char* data, size_t length, unsigned char** out,
                         size_t* out_length)
{
    auto* c = static_cast<zlib_compressor*>(ctx);
    deflate_output* o = &c->out;
    o->buffer = nullptr;
    o->length = 0;
    o->capacity = 0;
    bool block_open = true;
    if (o->first_block) {
        deflate_put_bits(o, 0x9C78, 16);
        o->first_block = false;
        block_open = false;
    }
    if (o->comp_disabled) {
        if (block_open)
            deflate_put_bits(o, 0, 7);
        size_t done = 0;
        while (done < length) {
            size_t piece = length - done > 65535 ? 65535 : length - done;
            deflate_put_bits(o, 0, 3);
            if (o->noutbits)
                deflate_put_bits(o, 0, 8 - o->noutbits);
            deflate_put_bits(o, static_cast<uint32_t>(piece), 16);
            deflate_put_bits(o, static_cast<uint32_t>(piece ^ 0xFFFF), 16);
            lz77_matcher(c->window, o, data + done, piece).run(false);
            done += piece;
        }
    } else {
        if (!block_open)
            deflate_put_bits(o, 2, 3);
        lz77_matcher(c->window, o, data, length).run(true);
        deflate_put_bits(o, 0, 7);
        deflate_put_bits(o, 2, 10);
    }
    deflate_put_bits(o, 2, 3);
    o->comp_disabled = false;
    *out = o->buffer;
    *out_length = o->length;
    o->buffer = nullptr;
    o->length = o->capacity = 0;
    return 1;
}

int zlib_suspend_compression(void* ctx)
{
    auto* c = static_cast<zlib_compressor*>(ctx);
    c->out.comp_disabled = true;
    if (c->out.first_block)
        return 7;
    // The held bits, the open block's end code and the stored header,
    // rounded up to a whole byte, then the two length words. (Rounding down
    // would undercount by one byte whenever fewer than 6 bits are held.)
    return (c->out.noutbits + 10 + 7) / 8 + 4;
}

const compressor_ops compressor_zlib = {
    "zlib",
    "zlib@openssh.com",
    zlib_compressor_new,
    zlib_compressor_free,
    zlib_compress_packet,
    zlib_decompressor_new,
    zlib_decompressor_free,
    zlib_decompress_packet,
    zlib_suspend_compression,
    "zlib (RFC1950)",
};

namespace {
const compressor_ops* const compressors[] = {&compressor_zlib, &compressor_none};
}
const ssh2_compressor_list_t ssh2_compressor_list = {2, compressors};
