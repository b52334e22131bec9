// SHA-1 (FIPS 180): portable compression, or the processor's SHA
// instructions where it has them (sha_hw.cpp), or else AVX2 with BMI
// (sha_avx2.cpp).
#include <algorithm>
#include <cstring>

#include "crypto/cpu_features.h"
#include "crypto/digest_common.h"
#include "crypto/hashes.h"
#include "crypto/sha_hw.h"
#include "foundation/misc.h"

namespace {

// The schedule is kept as a rolling window of sixteen words.
#define SHA1_W(t) \
    (w[(t) & 15] = crypto_rotl32(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))
// Picks the bit of c where b is 1 and the bit of d where b is 0, with one operation fewer than the
// textbook form.
#define SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
// The majority of the three bits.
#define SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
// Updates e and b in place instead of shifting five variables along; callers rotate the argument
// names to match. It expands to two statements, so it cannot stand as the body of an unbraced if.
#define SHA1_STEP(f, k, a, b, c, d, e, wt) \
    (e) += crypto_rotl32((a), 5) + f((b), (c), (d)) + (k) + (wt); \
    (b) = crypto_rotl32((b), 30)
#define SHA1_R0(a, b, c, d, e, t) SHA1_STEP(SHA1_F1, 0x5A827999, a, b, c, d, e, w[t])
// SHA1_W overwrites a word of the window each time it is evaluated, so rounds must run in order
// and SHA1_STEP may use its last argument only once.
#define SHA1_R1(a, b, c, d, e, t) SHA1_STEP(SHA1_F1, 0x5A827999, a, b, c, d, e, SHA1_W(t))
#define SHA1_R2(a, b, c, d, e, t) SHA1_STEP(SHA1_F2, 0x6ED9EBA1, a, b, c, d, e, SHA1_W(t))
#define SHA1_R3(a, b, c, d, e, t) SHA1_STEP(SHA1_F3, 0x8F1BBCDC, a, b, c, d, e, SHA1_W(t))
#define SHA1_R4(a, b, c, d, e, t) SHA1_STEP(SHA1_F2, 0xCA62C1D6, a, b, c, d, e, SHA1_W(t))
// After five rounds the rotated names are back where they began, so these groups can follow one
// another unchanged.
#define SHA1_FIVE(R, t) \
    R(a, b, c, d, e, (t)); R(e, a, b, c, d, (t) + 1); R(d, e, a, b, c, (t) + 2); \
    R(c, d, e, a, b, (t) + 3); R(b, c, d, e, a, (t) + 4)

// Destroys w, which the later rounds use as their rolling schedule. Rounds 0 to 15 take the
// message words as they are. Rounds 16 to 19 keep the first function but need new words, so they
// are written out, starting from the names as round 15 left them.
inline void sha1_compress_words(uint32_t* h, uint32_t* w)
{
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    SHA1_FIVE(SHA1_R0, 0);
    SHA1_FIVE(SHA1_R0, 5);
    SHA1_FIVE(SHA1_R0, 10);
    SHA1_R0(a, b, c, d, e, 15);
    SHA1_R1(e, a, b, c, d, 16);
    SHA1_R1(d, e, a, b, c, 17);
    SHA1_R1(c, d, e, a, b, 18);
    SHA1_R1(b, c, d, e, a, 19);
    SHA1_FIVE(SHA1_R2, 20);
    SHA1_FIVE(SHA1_R2, 25);
    SHA1_FIVE(SHA1_R2, 30);
    SHA1_FIVE(SHA1_R2, 35);
    SHA1_FIVE(SHA1_R3, 40);
    SHA1_FIVE(SHA1_R3, 45);
    SHA1_FIVE(SHA1_R3, 50);
    SHA1_FIVE(SHA1_R3, 55);
    SHA1_FIVE(SHA1_R4, 60);
    SHA1_FIVE(SHA1_R4, 65);
    SHA1_FIVE(SHA1_R4, 70);
    SHA1_FIVE(SHA1_R4, 75);
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

void sha1_compress_bytes(uint32_t* h, const unsigned char* block)
{
    uint32_t w[16];
    for (int i = 0; i < 16; i++)
        w[i] = crypto_load_be32(block + 4 * i);
    sha1_compress_words(h, w);
}

void sha1_compress_blocks(uint32_t* h, const unsigned char* blocks, size_t count)
{
    if (crypto_use_sha_instructions())
        return sha1_hw_compress_blocks(h, blocks, count);
    // A block alone is quicker on the portable code: the AVX2 tier's rounds
    // first wait for the start of its vector schedule, which pays from two
    // blocks on.
    if (count > 1 && crypto_use_avx2_instructions())
        return sha1_avx2_compress_blocks(h, blocks, count);
    compress_each<64, sha1_compress_bytes>(h, blocks, count);
}

void sha1_load_iv(sha1_state* s)
{
    s->h[0] = 0x67452301;
    s->h[1] = 0xEFCDAB89;
    s->h[2] = 0x98BADCFE;
    s->h[3] = 0x10325476;
    s->h[4] = 0xC3D2E1F0;
}

} // namespace

void sha1_compress(uint32_t h[5], const uint32_t block[16])
{
    uint32_t w[16];
    // The rounds overwrite their words, and the caller's block is const, so they work on a copy.
    // No padding or length is added here.
    std::memcpy(w, block, sizeof w);
    sha1_compress_words(h, w);
}

void sha1_begin(sha1_state* s)
{
    sha1_load_iv(s);
    s->used = 0;
    s->len_hi = s->len_lo = 0;
}

void sha1_feed(sha1_state* s, const void* data, size_t length)
{
    digest64_feed<sha1_state, sha1_compress_blocks>(s, data, length);
}

// Gives the same states as two calls of sha1_feed, but runs the whole blocks both inputs have in
// common side by side where the processor allows. The two states must be different objects.
void sha1_feed_two(sha1_state* a, const void* data_a, size_t length_a, sha1_state* b, const void* data_b,
                   size_t length_b)
{
    auto* pa = static_cast<const unsigned char*>(data_a);
    auto* pb = static_cast<const unsigned char*>(data_b);
    // Each first tops up the block it has begun, on its own.
    size_t head_a = a->used ? std::min(length_a, size_t{64} - a->used) : 0;
    size_t head_b = b->used ? std::min(length_b, size_t{64} - b->used) : 0;
    sha1_feed(a, pa, head_a);
    sha1_feed(b, pb, head_b);
    pa += head_a, length_a -= head_a;
    pb += head_b, length_b -= head_b;
    // Pairing needs both states at a block boundary. With a holding 20 bytes and given 200, and b
    // empty and given 300, a first takes 44, leaving 156; two blocks then run paired, and the
    // remaining 28 and 172 bytes are fed singly.
    size_t blocks = a->used == 0 && b->used == 0 ? std::min(length_a, length_b) / 64 : 0;
    if (blocks && crypto_use_sha_instructions()) {
        sha1_hw_compress_two(a->h, pa, b->h, pb, blocks);
        for (sha1_state* s : {a, b}) {
            // The paired call gets only the hash words, so the byte counts are advanced here.
            // Joining the halves carries an overflow of len_lo into len_hi.
            uint64_t count = ((uint64_t(s->len_hi) << 32) | s->len_lo) + 64 * blocks;
            s->len_hi = static_cast<uint32_t>(count >> 32);
            s->len_lo = static_cast<uint32_t>(count);
        }
        pa += 64 * blocks, length_a -= 64 * blocks;
        pb += 64 * blocks, length_b -= 64 * blocks;
    }
    sha1_feed(a, pa, length_a);
    sha1_feed(b, pb, length_b);
}

// Padding changes the state, so it needs sha1_begin before it can hash another message.
void sha1_finish(sha1_state* s, unsigned char out[20])
{
    digest64_pad<sha1_state, sha1_compress_blocks>(s, true);
    for (int i = 0; i < 5; i++)
        crypto_store_be32(out + 4 * i, s->h[i]);
}

void sha1_oneshot(const void* data, size_t length, unsigned char out[20])
{
    sha1_state s;
    sha1_begin(&s);
    sha1_feed(&s, data, length);
    sha1_finish(&s, out);
    memory_wipe(&s, sizeof s);
}

void* sha1_hash_new()
{
    sha1_state* s = checked_alloc_array<sha1_state>(1);
    sha1_begin(s);
    return s;
}

void sha1_hash_feed(void* state, const void* data, size_t length)
{
    sha1_feed(static_cast<sha1_state*>(state), data, length);
}

// Ends the life of a state from sha1_hash_new: it is wiped and freed here, so the pointer must not
// be used again. A state that never gets here is not freed.
void sha1_hash_finish(void* state, unsigned char* out)
{
    sha1_finish(static_cast<sha1_state*>(state), out);
    memory_wipe(state, sizeof(sha1_state));
    checked_free(state);
}
