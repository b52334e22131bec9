// AES on the SSSE3 byte shuffle, for processors without the AES
// instructions. Unlike the table-driven code it reads no memory at
// addresses that depend on the data or the key, so its timing does not
// either. Each function carries its own target attribute, so this file
// needs no compiler flags; the caller checks the processor.
//
// Counter mode and CBC decryption run eight blocks side by side. CBC
// encryption is a chain of single blocks, each waiting on a round's chain
// of dependent shuffles; the table-driven code runs it twice as fast, so it
// stays there.
//
// A shuffle looks up all 16 bytes of a register in a 16-entry table at
// once, so the S-box is worked out on nibbles. A byte is held as an element
// i t + k of GF(16)[t] / (t^2 + c t + c), i its high nibble and k its low
// one, an isomorphic copy of AES's field in which inverting takes only
// GF(16) inverses and products, each one table of 16. With the norm
// D = c i^2 + c i k + k^2,
//
//     x^-1 = (i t + (k + c i)) / D.
//
// The tables give io = D / (k + c i) and jo = D / (c i + (1 + c) k) from i
// and k (see `invert`), and 1/io and 1/jo are two independent
// GF(16)-linear forms in x^-1's two nibbles, so x^-1, or any GF(2)-linear
// map of it, is the sum of one table at io and one at jo. The zeros along
// the way (i, k, i + k or a denominator being 0, and x = 0, whose inverse
// AES takes to be 0) are carried as "infinity": an entry with bit 7 set,
// which a shuffle turns into 0, its inverse.
//
// The state stays in the tower's basis (B, the map of the isomorphism)
// between rounds: a round's tables
// give S(x) and 2 S(x) in it, less the S-box's constant, which MixColumns
// keeps as it is and so the round keys take over; the last round's tables
// give AES's basis. Decryption holds the state the same way after the
// S-box's inverse affine map (the basis B L^-1 and its constant), so the
// inversion starts at once. Every table is derived here at compile time.
#include "crypto/aes_hw.h"

#if defined(__x86_64__) || defined(__i386__)

#include "crypto/aes_vector.h"

namespace {

// ---- The fields ----

// GF(16): polynomials over GF(2) modulo y^4 + y + 1, as nibbles.
constexpr uint8_t gf16_mul(uint8_t a, uint8_t b)
{
    unsigned product = 0;
    for (int bit = 0; bit < 4; bit++)
        if ((b >> bit) & 1)
            product ^= unsigned(a) << bit;
    for (int bit = 6; bit >= 4; bit--)
        if ((product >> bit) & 1)
            product ^= 0x13u << (bit - 4);
    return static_cast<uint8_t>(product);
}

// 0 for 0.
constexpr uint8_t gf16_inverse(uint8_t a)
{
    for (uint8_t b = 1; b < 16; b++)
        if (gf16_mul(a, b) == 1)
            return b;
    return 0;
}

// t^2 + c t + c is irreducible over GF(16) where it has no root there.
constexpr bool tower_modulus_irreducible(uint8_t c)
{
    for (uint8_t a = 0; a < 16; a++)
        if ((gf16_mul(a, a) ^ gf16_mul(c, a) ^ c) == 0)
            return false;
    return true;
}

constexpr uint8_t least_irreducible_c()
{
    uint8_t c = 1;
    while (!tower_modulus_irreducible(c))
        c++;
    return c;
}

constexpr uint8_t tower_c = least_irreducible_c();

constexpr uint8_t tower(uint8_t i, uint8_t k) { return static_cast<uint8_t>((i << 4) | k); }

// (a t + b)(d t + e) = ad t^2 + (ae + bd) t + be, with t^2 = c t + c.
constexpr uint8_t tower_mul(uint8_t x, uint8_t y)
{
    uint8_t a = x >> 4, b = x & 15, d = y >> 4, e = y & 15;
    uint8_t adc = gf16_mul(gf16_mul(a, d), tower_c);
    return tower(adc ^ gf16_mul(a, e) ^ gf16_mul(b, d), adc ^ gf16_mul(b, e));
}

// AES's field is GF(2)[x] / (x^8 + x^4 + x^3 + x + 1). Sending x to a root
// of that polynomial in the tower field, and so x^n to the root's n-th
// power, is an isomorphism of the two fields: a GF(2)-linear map of bytes
// that keeps products. Any root serves; this is the least.
constexpr bool aes_polynomial_root(uint8_t r)
{
    uint8_t power[9] = {1};
    for (int n = 1; n <= 8; n++)
        power[n] = tower_mul(power[n - 1], r);
    return (power[8] ^ power[4] ^ power[3] ^ power[1] ^ power[0]) == 0;
}

struct byte_map {
    uint8_t of[256];
};

constexpr byte_map make_to_tower()
{
    uint8_t root = 2;
    while (!aes_polynomial_root(root))
        root++;
    byte_map m{};
    uint8_t power[8] = {1};
    for (int n = 1; n < 8; n++)
        power[n] = tower_mul(power[n - 1], root);
    for (int x = 0; x < 256; x++)
        for (int n = 0; n < 8; n++)
            if ((x >> n) & 1)
                m.of[x] ^= power[n];
    return m;
}

constexpr byte_map inverse_of(const byte_map& m)
{
    byte_map inverse{};
    for (int x = 0; x < 256; x++)
        inverse.of[m.of[x]] = static_cast<uint8_t>(x);
    return inverse;
}

// The linear part L of the S-box's affine map: S(x) = L(x^-1) + 0x63.
constexpr byte_map make_sbox_linear()
{
    byte_map m{};
    for (int x = 0; x < 256; x++) {
        unsigned rotations = unsigned(x) * 0x101;  // rotating left by n is bits 8 - n to 15 - n
        m.of[x] = static_cast<uint8_t>(x ^ (rotations >> 7) ^ (rotations >> 6) ^ (rotations >> 5) ^ (rotations >> 4));
    }
    return m;
}

constexpr byte_map to_tower = make_to_tower();
constexpr byte_map from_tower = inverse_of(to_tower);
constexpr byte_map sbox_linear = make_sbox_linear();
constexpr byte_map sbox_linear_inverse = inverse_of(sbox_linear);
constexpr uint8_t sbox_constant = 0x63;

// ---- The tables ----

struct alignas(16) shuffle_table {
    uint8_t at[16];
};

// A linear map of x^-1, as the two tables whose entries at io and at jo add
// up to it.
struct inverse_tables {
    shuffle_table io, jo;
};

// A linear map of bytes, as its values on the low nibble and on the high
// nibble.
struct nibble_tables {
    shuffle_table low, high;
};

struct aes_ssse3_tables {
    shuffle_table inverse;  // 1/n in GF(16), "infinity" for 0
    shuffle_table c_over;   // c/n, "infinity" for 0
    nibble_tables encrypt_in, decrypt_in;  // into the working bases
    inverse_tables sbox, sbox_times_2, sbox_out;
    inverse_tables inv_mix[4];  // 14, 11, 13 and 9 times x^-1
    inverse_tables inv_sbox_out;
    shuffle_table shift_rows, inv_shift_rows;
    shuffle_table rotate;  // rot1: byte r of each column from byte r + 1
};

constexpr uint8_t infinity = 0x80;

// With u = 1/io = (k + c i)/D and v = 1/jo = (c i + (1 + c) k)/D,
// u + v = c k/D, so k/D = (u + v)/c and i/D = u/c + (u + v)/c^2:
// x^-1 = (u (1/c + 1/c^2) + v/c^2) t + u, the part of u plus the part of v.
constexpr uint8_t inverse_part_of_u(uint8_t u)
{
    uint8_t over_c = gf16_inverse(tower_c), over_c2 = gf16_mul(over_c, over_c);
    return tower(gf16_mul(u, over_c ^ over_c2), u);
}

constexpr uint8_t inverse_part_of_v(uint8_t v)
{
    uint8_t over_c = gf16_inverse(tower_c);
    return tower(gf16_mul(v, gf16_mul(over_c, over_c)), 0);
}

// `map` of AES bytes: a value x^-1 in the tower field reaches it as the
// AES byte it stands for. Entry 0 is never looked up (io and jo are never
// 0 but as "infinity", whose share is 0).
template <class Map>
constexpr inverse_tables make_inverse_tables(Map map)
{
    inverse_tables t{};
    for (uint8_t n = 1; n < 16; n++) {
        t.io.at[n] = map(from_tower.of[inverse_part_of_u(gf16_inverse(n))]);
        t.jo.at[n] = map(from_tower.of[inverse_part_of_v(gf16_inverse(n))]);
    }
    return t;
}

template <class Map>
constexpr nibble_tables make_nibble_tables(Map map)
{
    nibble_tables t{};
    for (uint8_t n = 0; n < 16; n++) {
        t.low.at[n] = map(n);
        t.high.at[n] = map(static_cast<uint8_t>(n << 4));
    }
    return t;
}

// m y in AES's field, through the tower field.
constexpr uint8_t aes_mul(uint8_t m, uint8_t y)
{
    return from_tower.of[tower_mul(to_tower.of[m], to_tower.of[y])];
}

// Encryption's working basis is the tower's; decryption's is the tower's
// after L^-1.
constexpr uint8_t encrypt_basis(uint8_t x) { return to_tower.of[x]; }
constexpr uint8_t decrypt_basis(uint8_t x) { return to_tower.of[sbox_linear_inverse.of[x]]; }

// Byte 4c + r of the result from byte source(c, r) of the argument.
template <class Source>
constexpr shuffle_table make_permutation(Source source)
{
    shuffle_table t{};
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++)
            t.at[4 * c + r] = static_cast<uint8_t>(source(c, r));
    return t;
}

constexpr aes_ssse3_tables make_tables()
{
    aes_ssse3_tables t{};
    for (uint8_t n = 0; n < 16; n++) {
        t.inverse.at[n] = n ? gf16_inverse(n) : infinity;
        t.c_over.at[n] = n ? gf16_mul(tower_c, gf16_inverse(n)) : infinity;
    }
    t.encrypt_in = make_nibble_tables(encrypt_basis);
    t.decrypt_in = make_nibble_tables(decrypt_basis);
    t.sbox = make_inverse_tables([](uint8_t y) { return encrypt_basis(sbox_linear.of[y]); });
    t.sbox_times_2 = make_inverse_tables([](uint8_t y) { return encrypt_basis(aes_mul(2, sbox_linear.of[y])); });
    t.sbox_out = make_inverse_tables([](uint8_t y) { return sbox_linear.of[y]; });
    const uint8_t inv_mix[4] = {14, 11, 13, 9};
    for (int m = 0; m < 4; m++) {
        uint8_t factor = inv_mix[m];
        t.inv_mix[m] = make_inverse_tables([factor](uint8_t y) { return decrypt_basis(aes_mul(factor, y)); });
    }
    t.inv_sbox_out = make_inverse_tables([](uint8_t y) { return y; });
    t.shift_rows = make_permutation([](int c, int r) { return 4 * ((c + r) % 4) + r; });
    t.inv_shift_rows = make_permutation([](int c, int r) { return 4 * ((c + 4 - r) % 4) + r; });
    t.rotate = make_permutation([](int c, int r) { return 4 * c + (r + 1) % 4; });
    return t;
}

constexpr aes_ssse3_tables T = make_tables();

// The S-box's constant as the inner round keys take it over, in each
// direction's basis (L^-1 of it in decryption).
constexpr uint8_t encrypt_round_constant = encrypt_basis(sbox_constant);
constexpr uint8_t decrypt_round_constant = decrypt_basis(sbox_constant);

// ---- The rounds ----

TV_SSSE3_TARGET inline __m128i lookup(const shuffle_table& table, __m128i index)
{
    return _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(table.at)), index);
}

TV_SSSE3_TARGET inline __m128i permute(__m128i x, const shuffle_table& order)
{
    return _mm_shuffle_epi8(x, _mm_load_si128(reinterpret_cast<const __m128i*>(order.at)));
}

TV_SSSE3_TARGET inline __m128i low_nibbles(__m128i x) { return _mm_and_si128(x, _mm_set1_epi8(0x0F)); }
TV_SSSE3_TARGET inline __m128i high_nibbles(__m128i x) { return low_nibbles(_mm_srli_epi32(x, 4)); }

TV_SSSE3_TARGET inline __m128i linear_map(const nibble_tables& map, __m128i x)
{
    return _mm_xor_si128(lookup(map.low, low_nibbles(x)), lookup(map.high, high_nibbles(x)));
}

struct inverse_halves {
    __m128i io, jo;
};

// With j = i + k: 1/i + c/k = (k + c i)/(i k), whose inverse plus j is
// D/(k + c i); 1/j + c/k = (k + c j)/(j k), whose inverse plus i is
// D/(c i + (1 + c) k). Where a term is 1/0 (i, j or k being 0), "infinity"
// passes through the sum and the next look-up gives 0, and the formulas
// still hold: for i = 0, io = k and jo = k/(1 + c); for k = 0,
// io = jo = i; for i = k, jo = i. Where a denominator is 0, io or jo is
// "infinity", whose share of x^-1 is 0, as it should be. For x = 0 both
// terms are "infinity", their sum 0, and io and jo "infinity" again.
TV_SSSE3_TARGET inline inverse_halves invert(__m128i x)
{
    __m128i i = high_nibbles(x), k = low_nibbles(x), j = _mm_xor_si128(i, k);
    __m128i c_over_k = lookup(T.c_over, k);
    __m128i io = _mm_xor_si128(lookup(T.inverse, _mm_xor_si128(lookup(T.inverse, i), c_over_k)), j);
    __m128i jo = _mm_xor_si128(lookup(T.inverse, _mm_xor_si128(lookup(T.inverse, j), c_over_k)), i);
    return {io, jo};
}

TV_SSSE3_TARGET inline __m128i map_of_inverse(const inverse_tables& map, const inverse_halves& h)
{
    return _mm_xor_si128(lookup(map.io, h.io), lookup(map.jo, h.jo));
}

// SubBytes works on each byte, so ShiftRows may come first. MixColumns of
// y = S(x) is A + rot1(A + rot2(y)) with A = 2 y + rot1(y), rot2(y) taken
// from rot1(y): each value is used once, so no register is copied.
TV_SSSE3_TARGET inline __m128i encrypt_round(__m128i x, __m128i key)
{
    inverse_halves h = invert(permute(x, T.shift_rows));
    __m128i y1 = permute(map_of_inverse(T.sbox, h), T.rotate);
    __m128i a = _mm_xor_si128(map_of_inverse(T.sbox_times_2, h), y1);
    __m128i b = permute(_mm_xor_si128(permute(y1, T.rotate), a), T.rotate);
    return _mm_xor_si128(_mm_xor_si128(a, key), b);
}

TV_SSSE3_TARGET inline __m128i encrypt_last_round(__m128i x, __m128i key)
{
    return _mm_xor_si128(map_of_inverse(T.sbox_out, invert(permute(x, T.shift_rows))), key);
}

// InvMixColumns of y is 14 y + rot1(11 y + rot1(13 y + rot1(9 y))).
TV_SSSE3_TARGET inline __m128i decrypt_round(__m128i x, __m128i key)
{
    inverse_halves h = invert(permute(x, T.inv_shift_rows));
    __m128i m = map_of_inverse(T.inv_mix[3], h);
    m = _mm_xor_si128(map_of_inverse(T.inv_mix[2], h), permute(m, T.rotate));
    m = _mm_xor_si128(map_of_inverse(T.inv_mix[1], h), permute(m, T.rotate));
    return _mm_xor_si128(_mm_xor_si128(map_of_inverse(T.inv_mix[0], h), key), permute(m, T.rotate));
}

TV_SSSE3_TARGET inline __m128i decrypt_last_round(__m128i x, __m128i key)
{
    return _mm_xor_si128(map_of_inverse(T.inv_sbox_out, invert(permute(x, T.inv_shift_rows))), key);
}

TV_SSSE3_TARGET inline __m128i round_key(const unsigned char (*keys)[16], int round)
{
    return aes_vector_load(keys[round]);
}

using round_function = __m128i (*)(__m128i, __m128i);

// N blocks through the rounds of one direction side by side: each round's
// steps wait on one another, and the blocks fill those waits.
template <int N, round_function Round, round_function LastRound>
TV_SSSE3_TARGET inline void run_rounds(const unsigned char (*keys)[16], int nr, const nibble_tables& into_basis,
                                       __m128i* b)
{
    __m128i key = round_key(keys, 0);
    for (int i = 0; i < N; i++)
        b[i] = _mm_xor_si128(linear_map(into_basis, b[i]), key);
    for (int r = 1; r < nr; r++) {
        key = round_key(keys, r);
        for (int i = 0; i < N; i++)
            b[i] = Round(b[i], key);
    }
    key = round_key(keys, nr);
    for (int i = 0; i < N; i++)
        b[i] = LastRound(b[i], key);
}

template <int N>
TV_SSSE3_TARGET inline void encrypt_blocks(const aes_context* ctx, __m128i* b)
{
    run_rounds<N, encrypt_round, encrypt_last_round>(ctx->ssse3_keysched, ctx->nr, T.encrypt_in, b);
}

template <int N>
TV_SSSE3_TARGET inline void decrypt_blocks(const aes_context* ctx, __m128i* b)
{
    run_rounds<N, decrypt_round, decrypt_last_round>(ctx->ssse3_invkeysched, ctx->nr, T.decrypt_in, b);
}

constexpr int lanes = 8;

} // namespace

// The first round key goes in as the data does; the inner ones take the
// S-box's constant as well; the last stays in AES's basis, with the
// constant in encryption.
TV_SSSE3_TARGET void aes_ssse3_set_keys(aes_context* ctx)
{
    const __m128i encrypt_constant = _mm_set1_epi8(static_cast<char>(encrypt_round_constant));
    const __m128i decrypt_constant = _mm_set1_epi8(static_cast<char>(decrypt_round_constant));
    for (int r = 0; r <= ctx->nr; r++) {
        __m128i e = aes_vector_load_words(ctx->keysched + 4 * r);
        __m128i d = aes_vector_load_words(ctx->invkeysched + 4 * r);
        if (r == ctx->nr) {
            e = _mm_xor_si128(e, _mm_set1_epi8(static_cast<char>(sbox_constant)));
        } else {
            e = linear_map(T.encrypt_in, e);
            d = _mm_xor_si128(linear_map(T.decrypt_in, d), decrypt_constant);
            if (r > 0)
                e = _mm_xor_si128(e, encrypt_constant);
        }
        aes_vector_store(ctx->ssse3_keysched[r], e);
        aes_vector_store(ctx->ssse3_invkeysched[r], d);
    }
}

TV_SSSE3_TARGET void aes_ssse3_cbc_decrypt(const aes_context* ctx, uint32_t iv[4], unsigned char* data, size_t len)
{
    __m128i chain = aes_vector_load_words(iv);
    for (; len >= 16 * lanes; len -= 16 * lanes, data += 16 * lanes) {
        __m128i b[lanes];
        aes_vector_load_blocks<lanes>(data, b);
        decrypt_blocks<lanes>(ctx, b);
        aes_vector_cbc_unchain<lanes>(data, b, chain);
    }
    for (; len; len -= 16, data += 16) {
        __m128i b;
        aes_vector_load_blocks<1>(data, &b);
        decrypt_blocks<1>(ctx, &b);
        aes_vector_cbc_unchain<1>(data, &b, chain);
    }
    aes_vector_store_words(iv, chain);
}

TV_SSSE3_TARGET void aes_ssse3_sdctr(const aes_context* ctx, uint32_t iv[4], unsigned char* data, size_t len)
{
    aes_vector_counter n(iv);
    for (; len >= 16 * lanes; len -= 16 * lanes, data += 16 * lanes) {
        __m128i b[lanes];
        aes_vector_counter_blocks<lanes>(n, b);
        encrypt_blocks<lanes>(ctx, b);
        aes_vector_xor_into<lanes>(data, b);
    }
    for (; len; len -= 16, data += 16) {
        __m128i b;
        aes_vector_counter_blocks<1>(n, &b);
        encrypt_blocks<1>(ctx, &b);
        aes_vector_xor_into<1>(data, &b);
    }
    n.store(iv);
}

#else

#include "foundation/fatal.h"

// No SSSE3 on this architecture: crypto_use_ssse3_instructions() is always
// false, so the modes are never reached and the keys are not needed.
void aes_ssse3_set_keys(aes_context*) {}
void aes_ssse3_cbc_decrypt(const aes_context*, uint32_t*, unsigned char*, size_t) { ENGINE_ASSERT("SSHAES", false); }
void aes_ssse3_sdctr(const aes_context*, uint32_t*, unsigned char*, size_t) { ENGINE_ASSERT("SSHAES", false); }

#endif
