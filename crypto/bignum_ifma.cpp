// Montgomery exponentiation on the processor's 52-bit vector multiply-add
// (AVX-512 IFMA), for odd moduli up to 2048 bits. Each function carries its
// own target attribute, so the file needs no compiler flags and the program
// still runs on processors without the instructions (the caller checks).
//
// Numbers are held in 52-bit limbs, eight to a 512-bit register, with
// R = 2^(52 L) for the L limbs a modulus needs beyond 4m < R. A product is
// formed operand word by operand word: the low and high halves of a[i] * b
// and of q * m go into 64-bit lanes, q chosen so that the lowest lane is
// cleared, and the lanes move down one place. The carries stay in the lanes
// (each takes far fewer additions than would overflow it) until the end of
// the product. The result is below 2m rather than below m (the reduction of
// the "almost" Montgomery product), which the next product accepts as it
// is, so the exponentiation has no subtraction to make until its last step.
#include "crypto/bignum_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <iterator>

#define TV_IFMA_TARGET __attribute__((target("avx512f,avx512ifma")))

namespace {

constexpr uint64_t limb_mask = (uint64_t(1) << 52) - 1;
constexpr size_t max_vectors = 5;  // 40 limbs: moduli of up to 64 words

// The limbs for a modulus of n32 words, leaving room for 4m < R.
size_t limbs_for_words(size_t n32)
{
    return (32 * n32 + 2 + 51) / 52;
}

void to_limbs(uint64_t* out, size_t limbs, const uint32_t* in, size_t n32)
{
    unsigned __int128 acc = 0;
    unsigned held = 0;
    size_t j = 0;
    for (size_t i = 0; i < n32; i++) {
        acc |= static_cast<unsigned __int128>(in[i]) << held;
        held += 32;
        while (held >= 52 && j < limbs) {
            out[j++] = static_cast<uint64_t>(acc) & limb_mask;
            acc >>= 52;
            held -= 52;
        }
    }
    while (j < limbs) {
        out[j++] = static_cast<uint64_t>(acc) & limb_mask;
        acc >>= 52;
    }
}

void from_limbs(uint32_t* out, size_t n32, const uint64_t* in, size_t limbs)
{
    unsigned __int128 acc = 0;
    unsigned held = 0;
    size_t i = 0;
    for (size_t j = 0; j < limbs && i < n32; j++) {
        acc |= static_cast<unsigned __int128>(in[j]) << held;
        held += 52;
        while (held >= 32 && i < n32) {
            out[i++] = static_cast<uint32_t>(acc);
            acc >>= 32;
            held -= 32;
        }
    }
    while (i < n32) {
        out[i++] = static_cast<uint32_t>(acc);
        acc >>= 32;
    }
}

// One product a * b * R^-1 mod m of a group done together: their steps
// interleave, so one product's multiply-adds fill the other's wait for its q.
struct product_operands {
    uint64_t* out;
    const uint64_t* a;
    const uint64_t* b;
    const uint64_t* m;
    uint64_t k0;
};

// out := a * b * R^-1 mod m, below 2m for a and b below 2m, for each of
// `Count` operand sets. `Vectors` registers of eight lanes hold each operand;
// the arrays are 8 * Vectors limbs with zeros above the `limbs` in use.
template <size_t Vectors, size_t Count>
TV_IFMA_TARGET void almost_montgomery_multiply(const product_operands* ops, size_t limbs)
{
    const __m512i zero = _mm512_setzero_si512();
    __m512i x[Count][Vectors], bv[Count][Vectors], mv[Count][Vectors];
    uint64_t b0[Count], m0[Count], carry[Count];
    for (size_t c = 0; c < Count; c++) {
        for (size_t v = 0; v < Vectors; v++) {
            x[c][v] = zero;
            bv[c][v] = _mm512_loadu_si512(ops[c].b + 8 * v);
            mv[c][v] = _mm512_loadu_si512(ops[c].m + 8 * v);
        }
        b0[c] = ops[c].b[0];
        m0[c] = ops[c].m[0];
        carry[c] = 0;
    }
    for (size_t i = 0; i < limbs; i++) {
        for (size_t c = 0; c < Count; c++) {
            // The lowest lane is worked out in scalar registers: q clears it,
            // and what it carries is kept here for the lane that moves down
            // into its place (the vector lane itself is dropped).
            uint64_t ai = ops[c].a[i];
            uint64_t t = static_cast<uint64_t>(x[c][0][0]) + carry[c] + ((ai * b0[c]) & limb_mask);
            uint64_t q = (t * ops[c].k0) & limb_mask;
            carry[c] = (t + ((q * m0[c]) & limb_mask)) >> 52;
            const __m512i av = _mm512_set1_epi64(static_cast<long long>(ai));
            const __m512i qv = _mm512_set1_epi64(static_cast<long long>(q));
            for (size_t v = 0; v < Vectors; v++) {
                x[c][v] = _mm512_madd52lo_epu64(x[c][v], av, bv[c][v]);
                x[c][v] = _mm512_madd52lo_epu64(x[c][v], qv, mv[c][v]);
            }
            for (size_t v = 0; v + 1 < Vectors; v++)
                x[c][v] = _mm512_maskz_alignr_epi64(0xFF, x[c][v + 1], x[c][v], 1);
            x[c][Vectors - 1] = _mm512_maskz_alignr_epi64(0xFF, zero, x[c][Vectors - 1], 1);
            // The high halves belong one lane up: after the move, in place.
            for (size_t v = 0; v < Vectors; v++) {
                x[c][v] = _mm512_madd52hi_epu64(x[c][v], av, bv[c][v]);
                x[c][v] = _mm512_madd52hi_epu64(x[c][v], qv, mv[c][v]);
            }
        }
    }
    for (size_t c = 0; c < Count; c++) {
        uint64_t* out = ops[c].out;
        for (size_t v = 0; v < Vectors; v++)
            _mm512_storeu_si512(out + 8 * v, x[c][v]);
        uint64_t sum_carry = carry[c];
        for (size_t j = 0; j < 8 * Vectors; j++) {
            uint64_t sum = out[j] + sum_carry;
            out[j] = sum & limb_mask;
            sum_carry = sum >> 52;
        }
    }
}

using multiply_function = void (*)(const product_operands*, size_t);

// Two products at once for operands of up to three registers (RSA's halves);
// larger ones would not fit the registers twice over and go one at a time.
constexpr size_t max_pair_vectors = 3;

multiply_function multiply_for(size_t vectors, size_t count)
{
    static constexpr multiply_function pairs[] = {almost_montgomery_multiply<1, 2>, almost_montgomery_multiply<2, 2>,
                                                  almost_montgomery_multiply<3, 2>};
    static constexpr multiply_function singles[] = {
        almost_montgomery_multiply<1, 1>, almost_montgomery_multiply<2, 1>, almost_montgomery_multiply<3, 1>,
        almost_montgomery_multiply<4, 1>, almost_montgomery_multiply<5, 1>};
    if (count == 2)
        return pairs[std::clamp<size_t>(vectors, 1, std::size(pairs)) - 1];
    return singles[std::clamp<size_t>(vectors, 1, std::size(singles)) - 1];
}

// x * R mod m in limbs, through the long division on words.
void to_montgomery(uint64_t* out, size_t limbs, const uint32_t* x, const uint32_t* m, size_t n32)
{
    size_t shift_words = 52 * limbs / 32, shift_bits = 52 * limbs % 32;
    size_t wide_words = shift_words + n32 + 1;
    wiped_array<uint32_t> wide(wide_words), reduced(n32);
    for (size_t i = 0; i < n32; i++) {
        wide[shift_words + i] |= x[i] << shift_bits;
        if (shift_bits)
            wide[shift_words + i + 1] |= x[i] >> (32 - shift_bits);
    }
    mpnum_divmod_words(wide.words, wide_words, m, n32, nullptr, reduced.words);
    to_limbs(out, limbs, reduced.words, n32);
}

// One exponentiation of a group: its modulus, accumulator and table.
struct exponentiation {
    exponentiation(const uint32_t* base, const_mpnum exponent, const uint32_t* m32, size_t n32, size_t limbs,
                   size_t width)
        : exponent(exponent), m32(m32), n32(n32), width(width), m(width), acc(width), table(table_entries * width)
    {
        to_limbs(m.words, width, m32, n32);
        uint64_t inverse = m[0];  // right to 3 bits for an odd number; each step doubles that
        for (int i = 0; i < 6; i++)
            inverse *= 2 - m[0] * inverse;
        k0 = (0 - inverse) & limb_mask;
        wiped_array<uint32_t> one(n32);
        one[0] = 1;
        to_montgomery(acc.words, limbs, one.words, m32, n32);
        std::memcpy(table.words, acc.words, width * sizeof(uint64_t));
        to_montgomery(entry(1), limbs, base, m32, n32);
    }

    uint64_t* entry(size_t i) { return table.words + i * width; }

    uint32_t bit(uint32_t index) const
    {
        return index < 32 * exponent[0] ? (exponent[1 + index / 32] >> (index % 32)) & 1 : 0;
    }

    // The result from the accumulator: a product with 1 gives at most m,
    // and m itself stands for 0: one subtraction, kept or not by a mask.
    mpnum finish(multiply_function multiply, size_t limbs)
    {
        wiped_array<uint64_t> plain_one(width);
        plain_one[0] = 1;
        product_operands op{acc.words, acc.words, plain_one.words, m.words, k0};
        multiply(&op, limbs);
        wiped_array<uint32_t> result(n32), reduced(n32);
        from_limbs(result.words, n32, acc.words, width);
        uint32_t keep = 0 - mpnum_sub_words(reduced.words, result.words, m32, n32);
        for (size_t i = 0; i < n32; i++)
            result[i] = (result[i] & keep) | (reduced[i] & ~keep);
        return mpnum_from_words(result.words, n32);
    }

    static constexpr size_t table_entries = 32;  // the widest window, 5 bits
    const_mpnum exponent;
    const uint32_t* m32;
    size_t n32, width;
    uint64_t k0 = 0;
    wiped_array<uint64_t> m, acc, table;
};

// Runs `count` exponentiations of one size in step: the table entries are
// built together, then fixed windows from the top bit of the longest
// exponent (the others read zeros above their own top bits), a squaring of
// every accumulator for each bit and then a product of each with its
// table entry, entry 0 (the Montgomery form of 1) for a zero digit.
void exponentiate_together(exponentiation* e, size_t count, size_t limbs, size_t vectors)
{
    multiply_function multiply = multiply_for(vectors, count);
    product_operands ops[2];
    uint32_t bits = 0;
    for (size_t c = 0; c < count; c++)
        bits = std::max(bits, mpnum_bit_length(e[c].exponent));
    int window = exponent_window(bits);
    size_t entries = size_t(1) << window;
    for (size_t i = 2; i < entries; i++) {
        for (size_t c = 0; c < count; c++)
            ops[c] = {e[c].entry(i), e[c].entry(i - 1), e[c].entry(1), e[c].m.words, e[c].k0};
        multiply(ops, limbs);
    }
    int32_t bit = static_cast<int32_t>(bits) - 1;
    while (bit >= 0) {
        int take = (bit + 1) % window;
        if (take == 0)
            take = window;
        uint32_t digit[2] = {0, 0};
        for (int i = 0; i < take; i++, bit--) {
            for (size_t c = 0; c < count; c++) {
                ops[c] = {e[c].acc.words, e[c].acc.words, e[c].acc.words, e[c].m.words, e[c].k0};
                digit[c] = (digit[c] << 1) | e[c].bit(static_cast<uint32_t>(bit));
            }
            multiply(ops, limbs);
        }
        for (size_t c = 0; c < count; c++)
            ops[c] = {e[c].acc.words, e[c].acc.words, e[c].entry(digit[c]), e[c].m.words, e[c].k0};
        multiply(ops, limbs);
    }
}

} // namespace

bool mpnum_ifma_modexp_fits(size_t n32)
{
    return limbs_for_words(n32) <= 8 * max_vectors;
}

bool mpnum_ifma_pair_fits(size_t n32)
{
    return limbs_for_words(n32) <= 8 * max_pair_vectors;
}

mpnum mpnum_ifma_modexp(const uint32_t* base, const_mpnum exponent, const uint32_t* m32, size_t n32)
{
    const size_t limbs = limbs_for_words(n32), vectors = (limbs + 7) / 8;
    exponentiation e(base, exponent, m32, n32, limbs, 8 * vectors);
    exponentiate_together(&e, 1, limbs, vectors);
    return e.finish(multiply_for(vectors, 1), limbs);
}

void mpnum_ifma_modexp_pair(const uint32_t* const base[2], const const_mpnum exponent[2], const uint32_t* const m[2],
                            size_t n32, mpnum result[2])
{
    const size_t limbs = limbs_for_words(n32), vectors = (limbs + 7) / 8;
    exponentiation e[2] = {{base[0], exponent[0], m[0], n32, limbs, 8 * vectors},
                           {base[1], exponent[1], m[1], n32, limbs, 8 * vectors}};
    exponentiate_together(e, 2, limbs, vectors);
    for (size_t c = 0; c < 2; c++)
        result[c] = e[c].finish(multiply_for(vectors, 1), limbs);
}

#else

bool mpnum_ifma_modexp_fits(size_t)
{
    return false;
}

bool mpnum_ifma_pair_fits(size_t)
{
    return false;
}

mpnum mpnum_ifma_modexp(const uint32_t*, const_mpnum, const uint32_t*, size_t)
{
    return nullptr;
}

void mpnum_ifma_modexp_pair(const uint32_t* const[2], const const_mpnum[2], const uint32_t* const[2], size_t,
                            mpnum result[2])
{
    result[0] = result[1] = nullptr;
}

#endif
