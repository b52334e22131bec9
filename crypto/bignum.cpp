// Multi-precision arithmetic: schoolbook and Karatsuba products, long
// division, square-and-multiply for even moduli and the extended Euclidean
// inverse for even ones. Montgomery exponentiation for odd moduli is in
// bignum_montgomery.cpp, the inverse modulo odd numbers in
// bignum_inverse.cpp.
//
// The kernels work on word arrays held least significant word first, the
// same order as the numbers themselves, so operands are used in place
// wherever their lengths allow.
#include "crypto/bignum.h"

#include "crypto/bignum_kernels.h"
#include "crypto/cpu_features.h"

#include <algorithm>
#include <cstring>

#include "foundation/fatal.h"
#include "foundation/misc.h"

namespace {

// Does arithmetic on non-negative integers stored as word arrays: element 0 holds the word count
// and the value starts at element 1. Public functions find the significant length, pass the bare
// words to the kernels and mostly return a newly allocated number, which the caller releases with
// mpnum_destroy. Reductions go through one long-division kernel, and products change from the
// schoolbook to the Karatsuba method above this many words. Exponentiation and inversion look at
// the lowest bit of the modulus and hand odd moduli to separate routines.
constexpr size_t karatsuba_threshold = 50;

const uint32_t zero_words[1] = {0};
// The first 1 is the word count, the second the value.
const uint32_t one_words[2] = {1, 1};

using word_buffer = wiped_array<uint32_t>;

// Leaves the stored count alone, so a number may carry leading zero words: {3, 5, 0, 0} has count
// 3 but one significant word. Zero gives 0.
size_t significant_words(const_mpnum a)
{
    size_t n = a[0];
    while (n > 0 && a[n] == 0)
        n--;
    return n;
}

// Trims to the significant words; `keep_one` keeps a zero at one word.
void trim(mpnum a, bool keep_one)
{
    size_t n = significant_words(a);
    if (n == 0 && keep_one && a[0] > 0)
        n = 1;
    // Only the count shrinks, not the allocation. mpnum_destroy later wipes just the counted
    // words, and those dropped here are zero.
    a[0] = static_cast<uint32_t>(n);
}

mpnum from_words(const uint32_t* words, size_t n, bool keep_one)
{
    mpnum r = mpnum_alloc(n);
    if (n)
        std::memcpy(r + 1, words, n * sizeof(uint32_t));
    trim(r, keep_one);
    return r;
}

// r may be the same array as a or b, since each word is read before its sum is stored. The last
// carry is returned, not stored: one word of 0xFFFFFFFF plus 1 gives r[0] = 0 and returns 1.
uint32_t add_words(uint32_t* r, const uint32_t* a, const uint32_t* b, size_t n)
{
    uint64_t carry = 0;
    for (size_t i = 0; i < n; i++) {
        carry += uint64_t(a[i]) + b[i];
        r[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    return static_cast<uint32_t>(carry);
}

uint32_t sub_words(uint32_t* r, const uint32_t* a, const uint32_t* b, size_t n)
{
    uint32_t borrow = 0;
    for (size_t i = 0; i < n; i++) {
        // A negative difference wraps, so its top bit is the borrow: 3 - 5 becomes
        // 0xFFFFFFFFFFFFFFFE, of which 0xFFFFFFFE is stored and 1 is borrowed from the next word.
        uint64_t d = uint64_t(a[i]) - b[i] - borrow;
        r[i] = static_cast<uint32_t>(d);
        borrow = static_cast<uint32_t>(d >> 63);
    }
    return borrow;
}

// w must not be 0, or the loop has no end; both callers pass a top word already known to be
// non-zero.
int leading_zeros(uint32_t w)
{
    int s = 0;
    while (!(w & 0x80000000u)) {
        w <<= 1;
        s++;
    }
    return s;
}

// Knuth's algorithm D. u has nu words, v has nv words with v[nv-1] != 0.
// q (nu - nv + 1 words, when nu >= nv) and r (nv words) may be null.
void divmod_words(const uint32_t* u, size_t nu, const uint32_t* v, size_t nv, uint32_t* q, uint32_t* r)
{
    ENGINE_ASSERT("BIGNUM", nv > 0 && v[nv - 1] != 0);
    // The dividend is already the remainder, padded to nv words, and q is left untouched. r must
    // not overlap u on this path, because it is cleared before u is copied.
    if (nu < nv) {
        if (r) {
            std::memset(r, 0, nv * sizeof(uint32_t));
            if (nu)
                std::memcpy(r, u, nu * sizeof(uint32_t));
        }
        return;
    }
    // Short division from the top word down. rem stays below v[0], so each quotient digit fits in
    // 32 bits. The general path cannot take this case, as it reads vn[nv - 2].
    if (nv == 1) {
        uint64_t rem = 0;
        for (size_t i = nu; i-- > 0;) {
            uint64_t cur = (rem << 32) | u[i];
            if (q)
                q[i] = static_cast<uint32_t>(cur / v[0]);
            rem = cur % v[0];
        }
        if (r)
            r[0] = static_cast<uint32_t>(rem);
        return;
    }
    // Both operands are shifted left until the divisor's top bit is set, which keeps each digit
    // estimate at most 2 too large. The quotient is unchanged by this and the remainder is shifted
    // back at the end. A top word of 0x00010000 gives s = 15.
    int s = leading_zeros(v[nv - 1]);
    word_buffer vn(nv), un(nu + 1);
    // With s = 0 the right shift would be by 32, which is undefined, and word 0 has no lower word
    // to take bits from; both cases contribute 0.
    for (size_t i = nv; i-- > 0;)
        vn[i] = (v[i] << s) | (s && i ? v[i - 1] >> (32 - s) : 0);
    // The bits shifted out of the dividend's top get a word of their own, which is also the
    // highest digit the first quotient step reads.
    un[nu] = s ? u[nu - 1] >> (32 - s) : 0;
    for (size_t i = nu; i-- > 0;)
        un[i] = (u[i] << s) | (s && i ? u[i - 1] >> (32 - s) : 0);

    const uint64_t base = uint64_t(1) << 32;
    for (size_t j = nu - nv + 1; j-- > 0;) {
        uint64_t num = (uint64_t(un[j + nv]) << 32) | un[j + nv - 1];
        uint64_t qhat = num / vn[nv - 1];
        uint64_t rhat = num % vn[nv - 1];
        // Lowers the estimate by checking it against the divisor's second word. The first test
        // also keeps the product within 64 bits. Once rhat reaches 2^32 the second test can no
        // longer succeed, and shifting rhat would overflow, so the loop stops.
        while (qhat >= base || qhat * vn[nv - 2] > ((rhat << 32) | un[j + nv - 2])) {
            qhat--;
            rhat += vn[nv - 1];
            if (rhat >= base)
                break;
        }
        // Multiply and subtract.
        int64_t borrow = 0;
        uint64_t carry = 0;
        for (size_t i = 0; i < nv; i++) {
            uint64_t p = qhat * vn[i] + carry;
            carry = p >> 32;
            // t can go as low as -2^32, so it is computed in a signed 64-bit value; its low word
            // is the new digit and its sign the borrow.
            int64_t t = int64_t(un[i + j]) - borrow - int64_t(p & 0xFFFFFFFFu);
            un[i + j] = static_cast<uint32_t>(t);
            borrow = t < 0 ? 1 : 0;
        }
        int64_t t = int64_t(un[j + nv]) - borrow - int64_t(carry);
        un[j + nv] = static_cast<uint32_t>(t);
        // A negative top means qhat was still one too large. The divisor is added back once, and
        // the carry out of that addition cancels the borrow left in the top word.
        if (t < 0) {
            qhat--;
            uint64_t c = 0;
            for (size_t i = 0; i < nv; i++) {
                c += uint64_t(un[i + j]) + vn[i];
                un[i + j] = static_cast<uint32_t>(c);
                c >>= 32;
            }
            un[j + nv] += static_cast<uint32_t>(c);
        }
        if (q)
            q[j] = static_cast<uint32_t>(qhat);
    }
    if (r) {
        // Undoes the normalising shift. For i = nv - 1 this reads un[nv], which exists because un
        // has nu + 1 words and which the last step has left at 0.
        for (size_t i = 0; i < nv; i++)
            r[i] = (un[i] >> s) | (s ? un[i + 1] << (32 - s) : 0);
    }
}

// Reduces a word array of `na` words modulo m (nm words, top non-zero).
void reduce_words(uint32_t* out, const uint32_t* a, size_t na, const uint32_t* m, size_t nm)
{
    // With na >= nm, out may be the same array as a, because the kernel writes the remainder only
    // after reading the whole dividend. modexp_plain relies on this to reduce acc in place.
    divmod_words(a, na, m, nm, nullptr, out);
}

// Square-and-multiply from the top exponent bit: acc is squared for each bit and multiplied by
// base where the bit is 1. Exponent 5 (binary 101) takes acc through 1, base, base^2 and base^4 *
// base. base must hold n words; a zero exponent leaves 1 mod m.
mpnum modexp_plain(const uint32_t* base, const_mpnum exponent, const uint32_t* m, size_t n)
{
    word_buffer acc(n), product(2 * n), scratch(mpnum_scratch_words(n));
    acc[0] = 1;
    reduce_words(acc.words, acc.words, n, m, n);  // 1 mod m
    uint32_t bits = mpnum_bit_length(exponent);
    for (uint32_t bit = bits; bit-- > 0;) {
        // The product needs its own array, since multiplication writes its result while still
        // reading its operands.
        mpnum_mul_words(product.words, acc.words, acc.words, n, scratch.words);
        reduce_words(acc.words, product.words, 2 * n, m, n);
        if ((exponent[1 + bit / 32] >> (bit % 32)) & 1) {
            mpnum_mul_words(product.words, acc.words, base, n, scratch.words);
            reduce_words(acc.words, product.words, 2 * n, m, n);
        }
    }
    return from_words(acc.words, n, true);
}

} // namespace

void mpnum_divmod_words(const uint32_t* u, size_t nu, const uint32_t* v, size_t nv, uint32_t* q, uint32_t* r)
{
    divmod_words(u, nu, v, nv, q, r);
}

uint32_t mpnum_add_words(uint32_t* r, const uint32_t* a, const uint32_t* b, size_t n)
{
    return add_words(r, a, b, n);
}

uint32_t mpnum_sub_words(uint32_t* r, const uint32_t* a, const uint32_t* b, size_t n)
{
    return sub_words(r, a, b, n);
}

size_t mpnum_significant_words(const_mpnum a)
{
    return significant_words(a);
}

mpnum mpnum_from_words(const uint32_t* words, size_t n)
{
    return from_words(words, n, true);
}

const_mpnum const mpnum_zero = zero_words;
const_mpnum const mpnum_one = one_words;

mpnum mpnum_alloc(size_t words)
{
    // With the count word included, the array is at most 0x10000000 words, or 2^30 bytes, so the
    // size also fits a 32-bit size_t.
    ENGINE_ASSERT("BIGNUM", words < 0x10000000u);
    mpnum a = checked_alloc_array<uint32_t>(words + 1);
    std::memset(a, 0, (words + 1) * sizeof(uint32_t));
    a[0] = static_cast<uint32_t>(words);
    return a;
}

mpnum mpnum_clone(const_mpnum a)
{
    mpnum r = mpnum_alloc(a[0]);
    std::memcpy(r, a, (a[0] + 1) * sizeof(uint32_t));
    return r;
}

void mpnum_destroy(mpnum a)
{
    if (!a)
        return;
    memory_wipe(a, (a[0] + 1) * sizeof(uint32_t));
    checked_free(a);
}

// Bit 32 takes 32 / 32 + 1 = 2 words, with 1 in the upper one.
mpnum mpnum_power_of_two(uint32_t bit)
{
    mpnum r = mpnum_alloc(bit / 32 + 1);
    r[1 + bit / 32] = uint32_t(1) << (bit % 32);
    return r;
}

mpnum mpnum_from_be_bytes(const unsigned char* bytes, size_t count)
{
    mpnum r = mpnum_alloc((count + 3) / 4);
    for (size_t i = 0; i < count; i++) {
        size_t index = count - 1 - i;  // byte index from the least significant end
        // The bytes 01 02 03 go in at shifts 16, 8 and 0 and make the word 0x00010203. OR is
        // enough because mpnum_alloc clears the words.
        r[1 + index / 4] |= uint32_t(bytes[i]) << (8 * (index % 4));
    }
    trim(r, true);
    return r;
}

uint32_t mpnum_bit_length(const_mpnum a)
{
    size_t n = significant_words(a);
    if (n == 0)
        return 0;
    // Two significant words with a top word of 1 give 64 - 31 = 33 bits.
    return static_cast<uint32_t>(32 * n - leading_zeros(a[n]));
}

unsigned mpnum_byte_at(const_mpnum a, size_t index)
{
    // Bytes past the stored words read as 0, which lets mpnum_write_be_fixed pad and
    // mpnum_hex_text print a number of count 0.
    if (index >= 4 * size_t(a[0]))
        return 0;
    return (a[1 + index / 4] >> (8 * (index % 4))) & 0xFF;
}

void mpnum_put_bit(mpnum a, uint32_t index, unsigned value)
{
    // The number is not grown to fit: the bit must lie within the counted words, leading zero
    // words included.
    ENGINE_ASSERT("BIGNUM", index < 32 * size_t(a[0]));
    uint32_t mask = uint32_t(1) << (index % 32);
    if (value)
        a[1 + index / 32] |= mask;
    else
        a[1 + index / 32] &= ~mask;
}

bool mpnum_is_zero(const_mpnum a)
{
    return significant_words(a) == 0;
}

size_t mpnum_ssh1_size(const_mpnum a)
{
    // The 2 is SSH-1's 16-bit bit count in front of the bytes: a 9-bit value takes 2 + 2 = 4
    // bytes.
    return (mpnum_bit_length(a) + 7) / 8 + 2;
}

size_t mpnum_ssh2_value_length(const_mpnum a)
{
    // SSH-2 integers are signed, so a value that fills its top byte gets a zero byte in front: 127
    // has 7 bits and takes 15 / 8 = 1 byte, 255 has 8 bits and takes 16 / 8 = 2.
    return (mpnum_bit_length(a) + 8) / 8;
}

size_t mpnum_ssh2_size(const_mpnum a)
{
    return mpnum_ssh2_value_length(a) + 4;
}

// Writes exactly `count` bytes: a short value gets zero bytes in front, and a value too long loses
// its high bytes without an error.
void mpnum_write_be_fixed(unsigned char* out, size_t count, const_mpnum a)
{
    for (size_t i = 0; i < count; i++)
        out[i] = static_cast<unsigned char>(mpnum_byte_at(a, count - 1 - i));
}

char* mpnum_hex_text(const_mpnum a)
{
    static const char digits[] = "0123456789abcdef";
    // Rounds up to whole digits, so 9 bits give 3. Zero has no bits and is given one digit below.
    // The caller owns the returned text.
    size_t n = (mpnum_bit_length(a) + 3) / 4;
    if (n == 0)
        n = 1;
    char* text = checked_alloc_array<char>(n + 1);
    for (size_t i = 0; i < n; i++) {
        size_t nibble = n - 1 - i;
        text[i] = digits[(mpnum_byte_at(a, nibble / 2) >> (4 * (nibble % 2))) & 0xF];
    }
    text[n] = '\0';
    return text;
}

int mpnum_compare(const_mpnum a, const_mpnum b)
{
    // Words missing from the shorter number count as 0, so the order depends on the values and not
    // on the stored counts.
    size_t n = a[0] > b[0] ? a[0] : b[0];
    for (size_t i = n; i > 0; i--) {
        uint32_t x = i <= a[0] ? a[i] : 0;
        uint32_t y = i <= b[0] ? b[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

mpnum mpnum_add(const_mpnum a, const_mpnum b)
{
    size_t n = (a[0] > b[0] ? a[0] : b[0]);
    mpnum r = mpnum_alloc(n + 1);
    uint64_t carry = 0;
    for (size_t i = 1; i <= n; i++) {
        carry += uint64_t(i <= a[0] ? a[i] : 0) + (i <= b[0] ? b[i] : 0);
        r[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    // The word kept for the carry is trimmed off when unused; a zero sum comes back with count 0.
    r[n + 1] = static_cast<uint32_t>(carry);
    trim(r, false);
    return r;
}

mpnum mpnum_sub(const_mpnum a, const_mpnum b)
{
    // Numbers have no sign, so a negative difference is reported as null, which callers must
    // expect unless they know that a >= b.
    if (mpnum_compare(a, b) < 0)
        return nullptr;
    // Since b <= a here, any words of b beyond a[0] are zero and need not be read.
    size_t n = a[0];
    mpnum r = mpnum_alloc(n);
    uint32_t borrow = 0;
    for (size_t i = 1; i <= n; i++) {
        uint64_t d = uint64_t(a[i]) - (i <= b[0] ? b[i] : 0) - borrow;
        r[i] = static_cast<uint32_t>(d);
        borrow = static_cast<uint32_t>(d >> 63);
    }
    trim(r, false);
    return r;
}

// Each Karatsuba level takes 4m words: two sums of m words and a middle product of 2m. The three
// sub-products run one after another and share the rest, sized for the largest, m. For n = 60, m
// is 31 and needs no scratch itself, so the total is 124.
size_t mpnum_scratch_words(size_t n)
{
    if (n <= karatsuba_threshold)
        return 0;
    size_t m = n - n / 2 + 1;
    return 4 * m + mpnum_scratch_words(m);
}

void mpnum_mul_schoolbook(uint32_t* r, const uint32_t* a, size_t na, const uint32_t* b, size_t nb)
{
    // Clearing r first means it must not overlap either operand.
    std::memset(r, 0, (na + nb) * sizeof(uint32_t));
    for (size_t i = 0; i < na; i++) {
        uint64_t carry = 0;
        uint64_t ai = a[i];
        for (size_t j = 0; j < nb; j++) {
            // This cannot overflow: (2^32 - 1)^2 plus two further values of at most 2^32 - 1 is at
            // most 2^64 - 1.
            carry += ai * b[j] + r[i + j];
            r[i + j] = static_cast<uint32_t>(carry);
            carry >>= 32;
        }
        r[i + nb] = static_cast<uint32_t>(carry);
    }
}

// Karatsuba splits each operand into a low and a high part and needs three products instead of
// four: low by low, high by high, and the product of the two sums. The last less the first two is
// the cross term. r takes 2n words apart from a and b, and scratch must have
// mpnum_scratch_words(n) words.
void mpnum_mul_words(uint32_t* r, const uint32_t* a, const uint32_t* b, size_t n, uint32_t* scratch)
{
    if (n <= karatsuba_threshold) {
        mpnum_mul_schoolbook(r, a, n, b, n);
        return;
    }
    // The low part takes the odd word, and m leaves one more for the carry of the sums: n = 51
    // gives low 26, high 25 and m 27.
    size_t low = n - n / 2, high = n / 2, m = low + 1;
    // These two products fill r exactly, 2 * low words and then 2 * high. They are done with
    // scratch before the sums are placed in it.
    mpnum_mul_words(r, a, b, low, scratch);
    mpnum_mul_words(r + 2 * low, a + low, b + low, high, scratch);

    uint32_t* sa = scratch;
    uint32_t* sb = scratch + m;
    uint32_t* middle = scratch + 2 * m;
    // The high part may be a word shorter than the low one; clearing pads it before add_words
    // reads `low` words from each sum.
    std::memset(sa, 0, 2 * m * sizeof(uint32_t));
    std::memcpy(sa, a + low, high * sizeof(uint32_t));
    std::memcpy(sb, b + low, high * sizeof(uint32_t));
    sa[low] = add_words(sa, sa, a, low);
    sb[low] = add_words(sb, sb, b, low);
    mpnum_mul_words(middle, sa, sb, m, scratch + 4 * m);

    // middle -= low product, middle -= high product.
    uint32_t borrow = sub_words(middle, middle, r, 2 * low);
    for (size_t i = 2 * low; i < 2 * m && borrow; i++) {
        // A word of 0 wraps to 0xFFFFFFFF and passes the borrow on, so it has to be tested before
        // the decrement.
        borrow = middle[i] == 0;
        middle[i]--;
    }
    borrow = sub_words(middle, middle, r + 2 * low, 2 * high);
    for (size_t i = 2 * high; i < 2 * m && borrow; i++) {
        borrow = middle[i] == 0;
        middle[i]--;
    }
    // Add the cross terms in at the low part's offset.
    uint64_t carry = 0;
    size_t i = 0;
    for (; i < 2 * m && low + i < 2 * n; i++) {
        carry += uint64_t(r[low + i]) + middle[i];
        r[low + i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    // The whole product fits in 2n words, so a non-zero word of middle or a carry beyond the end
    // of r would mean that an earlier step went wrong.
    for (; i < 2 * m; i++)
        ENGINE_ASSERT("BIGNUM", middle[i] == 0);
    for (size_t k = low + i; carry; k++) {
        ENGINE_ASSERT("BIGNUM", k < 2 * n);
        carry += r[k];
        r[k] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
}

mpnum mpnum_mul(const_mpnum a, const_mpnum b)
{
    return mpnum_mul_add(a, b, nullptr);
}

mpnum mpnum_mul_add(const_mpnum a, const_mpnum b, const_mpnum c)
{
    size_t na = significant_words(a), nb = significant_words(b);
    // Sized from the stored counts, with one word more than the product or c needs, so that adding
    // c cannot carry out of the top.
    size_t length = size_t(a[0]) + b[0] + 1;
    if (c && c[0] + 1 > length)
        length = c[0] + 1;
    mpnum r = mpnum_alloc(length);
    if (na && nb) {
        size_t n = na > nb ? na : nb;
        if (na == nb && n > karatsuba_threshold) {
            word_buffer product(2 * n), scratch(mpnum_scratch_words(n));
            mpnum_mul_words(product.words, a + 1, b + 1, n, scratch.words);
            std::memcpy(r + 1, product.words, 2 * n * sizeof(uint32_t));
        } else if (n > karatsuba_threshold) {
            // Karatsuba takes operands of equal length, so the shorter is extended to n words;
            // this counts on a new word_buffer holding zeros.
            word_buffer pa(n), pb(n), product(2 * n), scratch(mpnum_scratch_words(n));
            std::memcpy(pa.words, a + 1, na * sizeof(uint32_t));
            std::memcpy(pb.words, b + 1, nb * sizeof(uint32_t));
            mpnum_mul_words(product.words, pa.words, pb.words, n, scratch.words);
            // The product's words above na + nb are zero, and copying all 2n could overrun r: with
            // 60 words by 1, 2n is 120 while r may have only 62.
            std::memcpy(r + 1, product.words, (na + nb) * sizeof(uint32_t));
        } else {
            mpnum_mul_schoolbook(r + 1, a + 1, na, b + 1, nb);
        }
    }
    if (c) {
        uint64_t carry = 0;
        for (size_t i = 1; i <= length; i++) {
            carry += uint64_t(r[i]) + (i <= c[0] ? c[i] : 0);
            r[i] = static_cast<uint32_t>(carry);
            carry >>= 32;
        }
    }
    trim(r, false);
    return r;
}

mpnum mpnum_shift_right(const_mpnum a, uint32_t bits)
{
    uint32_t have = mpnum_bit_length(a);
    // The size comes from the bits that remain, so no trimming is needed: 40 bits shifted by 4
    // leave 36, which take (36 + 31) / 32 = 2 words. Shifting out every bit gives count 0.
    size_t words = have > bits ? (have - bits + 31) / 32 : 0;
    mpnum r = mpnum_alloc(words);
    size_t word_shift = bits / 32;
    int bit_shift = bits % 32;
    for (size_t i = 0; i < words; i++) {
        size_t src = i + word_shift;
        uint32_t lo = src < a[0] ? a[1 + src] : 0;
        uint32_t hi = src + 1 < a[0] ? a[2 + src] : 0;
        // A whole-word shift is handled apart, because shifting hi by 32 would be undefined.
        r[1 + i] = bit_shift ? (lo >> bit_shift) | (hi << (32 - bit_shift)) : lo;
    }
    return r;
}

// Returns a number with every bit set up to the top bit of a, so 0x14 gives 0x1F. Zero stays zero.
mpnum mpnum_fill_mask(const_mpnum a)
{
    mpnum r = mpnum_clone(a);
    size_t top = significant_words(a);
    if (top == 0)
        return r;
    uint32_t w = a[top];
    uint32_t mask = 0;
    while (mask < w)
        mask = (mask << 1) | 1;
    r[top] = mask;
    for (size_t i = 1; i < top; i++)
        r[i] = 0xFFFFFFFFu;
    return r;
}

void mpnum_decrement(mpnum a)
{
    ENGINE_ASSERT("BIGNUM", !mpnum_is_zero(a));
    for (size_t i = 1; i <= a[0]; i++) {
        // The test sees the word before it is decremented: a 0 wraps and the borrow moves on,
        // while a non-zero word ends the loop. {2, 0, 1} becomes {2, 0xFFFFFFFF, 0}, with its
        // count unchanged.
        if (a[i]--)
            break;
    }
}

void mpnum_divmod(const_mpnum a, const_mpnum b, mpnum remainder, mpnum quotient)
{
    size_t na = significant_words(a), nb = significant_words(b);
    ENGINE_ASSERT("BIGNUM", nb > 0);
    size_t nq = na >= nb ? na - nb + 1 : 0;
    word_buffer q(nq), r(nb);
    divmod_words(a + 1, na, b + 1, nb, quotient ? q.words : nullptr, r.words);
    if (remainder) {
        // The caller's count decides how many words are delivered: spare ones are zeroed, and
        // words beyond it are dropped.
        for (size_t i = 0; i < remainder[0]; i++)
            remainder[1 + i] = i < nb ? r[i] : 0;
    }
    if (quotient) {
        uint64_t carry = 0;
        for (size_t i = 0; i < quotient[0]; i++) {
            // The quotient is added to what `quotient` already holds, so a caller who wants it
            // alone must pass a zeroed number, as mpnum_alloc returns.
            carry += uint64_t(quotient[1 + i]) + (i < nq ? q[i] : 0);
            quotient[1 + i] = static_cast<uint32_t>(carry);
            carry >>= 32;
        }
    }
}

mpnum mpnum_mod(const_mpnum a, const_mpnum m)
{
    // The result keeps m's stored count, leading zeros included; callers that need a tight count
    // trim it themselves.
    mpnum r = mpnum_alloc(m[0]);
    mpnum_divmod(a, m, r, nullptr);
    return r;
}

mpnum mpnum_modmul(const_mpnum a, const_mpnum b, const_mpnum m)
{
    mpnum product = mpnum_mul(a, b);
    mpnum r = mpnum_mod(product, m);
    mpnum_destroy(product);
    trim(r, true);
    return r;
}

mpnum mpnum_modexp(const_mpnum base, const_mpnum exponent, const_mpnum m)
{
    size_t n = significant_words(m);
    ENGINE_ASSERT("BIGNUM", n > 0);
    word_buffer reduced(n);
    divmod_words(base + 1, significant_words(base), m + 1, n, nullptr, reduced.words);
    // Modulo 1 the answer is always 0, whatever the exponent, so it is returned without entering
    // either exponentiation.
    if (n == 1 && m[1] == 1)
        return mpnum_alloc(1);
    // Montgomery reduction needs an inverse of the modulus modulo a power of two, which only odd
    // moduli have.
    if (m[1] & 1)
        return mpnum_montgomery_modexp(reduced.words, exponent, m + 1, n, false);
    return modexp_plain(reduced.words, exponent, m + 1, n);
}

void mpnum_modexp_pair(const const_mpnum base[2], const const_mpnum exponent[2], const const_mpnum m[2],
                       mpnum result[2])
{
    size_t n = significant_words(m[0]);
    // The order of the tests matters: the lengths are compared first, so that m[0][1] and m[1][1]
    // are read only when both moduli have a word. A modulus of 1 goes to mpnum_modexp, which has
    // its own answer for it.
    bool together = n > 0 && n == significant_words(m[1]) && (m[0][1] & 1) && (m[1][1] & 1) &&
                    !(n == 1 && (m[0][1] == 1 || m[1][1] == 1)) && mpnum_ifma_pair_fits(n) &&
                    crypto_use_ifma_instructions();
    if (!together) {
        result[0] = mpnum_modexp(base[0], exponent[0], m[0]);
        result[1] = mpnum_modexp(base[1], exponent[1], m[1]);
        return;
    }
    word_buffer reduced0(n), reduced1(n);
    divmod_words(base[0] + 1, significant_words(base[0]), m[0] + 1, n, nullptr, reduced0.words);
    divmod_words(base[1] + 1, significant_words(base[1]), m[1] + 1, n, nullptr, reduced1.words);
    const uint32_t* const bases[2] = {reduced0.words, reduced1.words};
    const uint32_t* const moduli[2] = {m[0] + 1, m[1] + 1};
    mpnum_ifma_modexp_pair(bases, exponent, moduli, n, result);
}

mpnum mpnum_modexp_word32(const_mpnum base, const_mpnum exponent, const_mpnum m)
{
    size_t n = significant_words(m);
    // Even moduli are refused here, since there is no fallback to plain square-and-multiply as in
    // mpnum_modexp.
    ENGINE_ASSERT("BIGNUM", n > 0 && (m[1] & 1));
    word_buffer reduced(n);
    divmod_words(base + 1, significant_words(base), m + 1, n, nullptr, reduced.words);
    if (n == 1 && m[1] == 1)
        return mpnum_alloc(1);
    return mpnum_montgomery_modexp(reduced.words, exponent, m + 1, n, true);
}

mpnum mpnum_modinv(const_mpnum a, const_mpnum m)
{
    if (mpnum_compare(m, mpnum_one) <= 0)
        return nullptr;
    if (m[1] & 1)
        return mpnum_modinv_odd(a, m);
    mpnum current = mpnum_mod(a, m);
    trim(current, false);
    if (mpnum_is_zero(current)) {
        mpnum_destroy(current);
        return nullptr;
    }
    // Extended Euclid on unsigned numbers. Modulo m, current equals coefficient times a, negated
    // when `positive` is false, and previous equals coefficient_prev times a with the opposite
    // sign. The signs alternate, so the magnitudes are only ever added. For 3 modulo 10, 10 = 3 *
    // 3 + 1 gives coefficient 3 and a negative sign, hence 10 - 3 = 7, and 3 * 7 = 21 is 1 modulo
    // 10.
    mpnum previous = mpnum_clone(m);
    mpnum coefficient_prev = mpnum_clone(mpnum_zero);
    mpnum coefficient = mpnum_clone(mpnum_one);
    bool positive = true;
    bool invertible = true;
    while (mpnum_compare(current, mpnum_one) != 0) {
        // Reaching 0 without passing 1 means that a and m share a factor: 4 modulo 10 leaves 2,
        // then 0.
        if (mpnum_is_zero(current)) {
            invertible = false;
            break;
        }
        mpnum rem = mpnum_alloc(current[0]);
        mpnum quo = mpnum_alloc(previous[0]);
        mpnum_divmod(previous, current, rem, quo);
        trim(rem, false);
        mpnum next = mpnum_mul_add(quo, coefficient, coefficient_prev);
        mpnum_destroy(quo);
        mpnum_destroy(previous);
        mpnum_destroy(coefficient_prev);
        // Ownership moves along with the pointers: the two oldest numbers were destroyed above, so
        // each of the four variables again owns one number for the cleanup at the end.
        previous = current;
        current = rem;
        coefficient_prev = coefficient;
        coefficient = next;
        positive = !positive;
    }
    mpnum result = nullptr;
    if (invertible) {
        mpnum reduced = mpnum_mod(coefficient, m);
        // A zero must not be negated, as m - 0 would give m itself, which is not reduced.
        if (positive || mpnum_is_zero(reduced)) {
            result = reduced;
        } else {
            result = mpnum_sub(m, reduced);
            mpnum_destroy(reduced);
        }
        trim(result, true);
    }
    mpnum_destroy(current);
    mpnum_destroy(previous);
    mpnum_destroy(coefficient_prev);
    mpnum_destroy(coefficient);
    return result;
}
