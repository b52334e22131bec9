// MD5 (RFC 1321).
#include <cstring>

#include "crypto/digest_common.h"
#include "crypto/hashes.h"
#include "foundation/misc.h"

namespace {

// Picks bit by bit: y where x is 1, z where x is 0. With x = F0, y = AA, z = 55, y ^ z is FF,
// masking by x leaves F0, and XOR with z gives A5.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The same choice with z as the selector, x where z is 1 and y where it is 0, so it equals
// MD5_F(z, x, y).
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Only a changes, and b is added after the rotation. This expands to two statements, so it must
// not be the body of an if or loop without braces, and a must be a plain variable because it
// appears several times.
#define MD5_STEP(f, a, b, c, d, w, t, s) \
    (a) += f((b), (c), (d)) + (w) + (t); \
    (a) = crypto_rotl32((a), (s)) + (b)

// Folds exactly 64 bytes of block into the four words of h, in place. The message words and
// constants differ at each step, so the steps cannot be reordered.
void md5_compress(uint32_t* h, const unsigned char* block)
{
    uint32_t x[16];
    // Words are little-endian: bytes 01 02 03 04 become 0x04030201.
    for (int i = 0; i < 16; i++)
        x[i] = crypto_load_le32(block + 4 * i);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];

    // Rather than moving values between variables, each step shifts the argument names by one
    // place, so after four steps every variable has been updated once and the names line up again.
    // This round takes the words in order.
    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xD76AA478, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xE8C7B756, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070DB, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xC1BDCEEE, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xF57C0FAF, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787C62A, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xA8304613, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xFD469501, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098D8, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8B44F7AF, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xFFFF5BB1, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895CD7BE, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6B901122, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xFD987193, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xA679438E, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49B40821, 22);

    // The word index now starts at 1 and advances by 5 modulo 16: 1, 6, 11, 0, 5 and so on,
    // touching each word once.
    MD5_STEP(MD5_G, a, b, c, d, x[1], 0xF61E2562, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[6], 0xC040B340, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265E5A51, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[0], 0xE9B6C7AA, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[5], 0xD62F105D, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[15], 0xD8A1E681, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[4], 0xE7D3FBC8, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21E1CDE6, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[14], 0xC33707D6, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[3], 0xF4D50D87, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455A14ED, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[13], 0xA9E3E905, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[2], 0xFCEFA3F8, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676F02D9, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8D2A4C8A, 20);

    // Here the index starts at 5 and advances by 3 modulo 16: 5, 8, 11, 14, 1.
    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xFFFA3942, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771F681, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6D9D6122, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xFDE5380C, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xA4BEEA44, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4BDECFA9, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xF6BB4B60, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xBEBFBC70, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289B7EC6, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xEAA127FA, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xD4EF3085, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881D05, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xD9D4D039, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xE6DB99E5, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1FA27CF8, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xC4AC5665, 23);

    // Here it starts at 0 and advances by 7 modulo 16: 0, 7, 14, 5, 12.
    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xF4292244, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432AFF97, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xAB9423A7, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xFC93A039, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655B59C3, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8F0CCC92, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xFFEFF47D, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845DD1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6FA87E4F, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xFE2CE6E0, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xA3014314, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4E0811A1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xF7537E82, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xBD3AF235, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2AD7D2BB, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xEB86D391, 21);

    // Adding the previous state, modulo 2^32, keeps the block function from being simply run
    // backwards, and chains this block to the ones before.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
}

void md5_load_iv(md5_state* s)
{
    // Stored little-endian, these four words are the bytes 01 23 45 67 89 AB CD EF, then the same
    // sixteen hex digits counting down.
    s->h[0] = 0x67452301;
    s->h[1] = 0xEFCDAB89;
    s->h[2] = 0x98BADCFE;
    s->h[3] = 0x10325476;
}

} // namespace

void md5_begin(md5_state* s)
{
    md5_load_iv(s);
    s->used = 0;
    s->len_hi = s->len_lo = 0;
}

void md5_feed(md5_state* s, const void* data, size_t length)
{
    digest64_feed<md5_state, compress_each<64, md5_compress, uint32_t>>(s, data, length);
}

void md5_finish(unsigned char out[16], md5_state* s)
{
    // Padding still runs md5_compress, so h holds the digest only after this call.
    digest64_pad<md5_state, compress_each<64, md5_compress, uint32_t>>(s, false);
    for (int i = 0; i < 4; i++)
        crypto_store_le32(out + 4 * i, s->h[i]);
}

void md5_oneshot(const void* data, size_t length, unsigned char out[16])
{
    md5_state s;
    md5_begin(&s);
    md5_feed(&s, data, length);
    md5_finish(out, &s);
    // The state still holds values derived from the input, so it is cleared before the stack space
    // is reused.
    memory_wipe(&s, sizeof s);
}
