// Multi-precision arithmetic: schoolbook and Karatsuba products, long
// division, Montgomery exponentiation for odd moduli and square-and-multiply
// for even ones, and the extended Euclidean inverse.
//
// The kernels work on word arrays held least significant word first, the
// same order as the numbers themselves, so operands are used in place
// wherever their lengths allow.
#include "crypto/bignum.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/fatal.h"
#include "foundation/misc.h"

namespace {

constexpr size_t karatsuba_threshold = 50;

const uint32_t zero_words[1] = {0};
const uint32_t one_words[2] = {1, 1};

// Scratch arrays that may have held secrets are wiped before release.
struct word_buffer {
    uint32_t* words = nullptr;
    size_t count = 0;
    explicit word_buffer(size_t n) : words(n ? checked_alloc_array<uint32_t>(n) : nullptr), count(n)
    {
        if (n)
            std::memset(words, 0, n * sizeof(uint32_t));
    }
    ~word_buffer()
    {
        if (words) {
            memory_wipe(words, count * sizeof(uint32_t));
            checked_free(words);
        }
    }
    word_buffer(const word_buffer&) = delete;
    word_buffer& operator=(const word_buffer&) = delete;
    uint32_t& operator[](size_t i) { return words[i]; }
};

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
        uint64_t d = uint64_t(a[i]) - b[i] - borrow;
        r[i] = static_cast<uint32_t>(d);
        borrow = static_cast<uint32_t>(d >> 63);
    }
    return borrow;
}

int compare_words(const uint32_t* a, const uint32_t* b, size_t n)
{
    for (size_t i = n; i-- > 0;) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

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
    if (nu < nv) {
        if (r) {
            std::memset(r, 0, nv * sizeof(uint32_t));
            if (nu)
                std::memcpy(r, u, nu * sizeof(uint32_t));
        }
        return;
    }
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
    int s = leading_zeros(v[nv - 1]);
    word_buffer vn(nv), un(nu + 1);
    for (size_t i = nv; i-- > 0;)
        vn[i] = (v[i] << s) | (s && i ? v[i - 1] >> (32 - s) : 0);
    un[nu] = s ? u[nu - 1] >> (32 - s) : 0;
    for (size_t i = nu; i-- > 0;)
        un[i] = (u[i] << s) | (s && i ? u[i - 1] >> (32 - s) : 0);

    const uint64_t base = uint64_t(1) << 32;
    for (size_t j = nu - nv + 1; j-- > 0;) {
        uint64_t num = (uint64_t(un[j + nv]) << 32) | un[j + nv - 1];
        uint64_t qhat = num / vn[nv - 1];
        uint64_t rhat = num % vn[nv - 1];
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
            int64_t t = int64_t(un[i + j]) - borrow - int64_t(p & 0xFFFFFFFFu);
            un[i + j] = static_cast<uint32_t>(t);
            borrow = t < 0 ? 1 : 0;
        }
        int64_t t = int64_t(un[j + nv]) - borrow - int64_t(carry);
        un[j + nv] = static_cast<uint32_t>(t);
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
        for (size_t i = 0; i < nv; i++)
            r[i] = (un[i] >> s) | (s ? un[i + 1] << (32 - s) : 0);
    }
}

// Montgomery arithmetic over an n-word odd modulus.
struct montgomery {
    const uint32_t* m;
    size_t n;
    uint32_t minv;  // -m^-1 mod 2^32
    word_buffer product;
    word_buffer scratch;

    montgomery(const uint32_t* mod, size_t words)
        : m(mod), n(words), minv(0), product(2 * words + 1), scratch(mpnum_scratch_words(words))
    {
        uint32_t inv = m[0];  // correct to 3 bits for an odd number
        for (int i = 0; i < 5; i++)
            inv *= 2 - m[0] * inv;
        minv = 0u - inv;
    }

    // out := t * R^-1 mod m, t held in `product` (2n + 1 words, top word 0).
    void reduce(uint32_t* out)
    {
        uint32_t* t = product.words;
        t[2 * n] = 0;
        for (size_t i = 0; i < n; i++) {
            uint32_t u = t[i] * minv;
            uint64_t carry = 0;
            for (size_t j = 0; j < n; j++) {
                carry += uint64_t(u) * m[j] + t[i + j];
                t[i + j] = static_cast<uint32_t>(carry);
                carry >>= 32;
            }
            for (size_t k = i + n; carry && k <= 2 * n; k++) {
                carry += t[k];
                t[k] = static_cast<uint32_t>(carry);
                carry >>= 32;
            }
        }
        if (t[2 * n] || compare_words(t + n, m, n) >= 0)
            sub_words(out, t + n, m, n);
        else
            std::memcpy(out, t + n, n * sizeof(uint32_t));
    }

    void multiply(uint32_t* out, const uint32_t* a, const uint32_t* b)
    {
        mpnum_mul_words(product.words, a, b, n, scratch.words);
        reduce(out);
    }
};

// Reduces a word array of `na` words modulo m (nm words, top non-zero).
void reduce_words(uint32_t* out, const uint32_t* a, size_t na, const uint32_t* m, size_t nm)
{
    divmod_words(a, na, m, nm, nullptr, out);
}

// The window width for an exponent of `bits` bits.
int exponent_window(uint32_t bits)
{
    return bits > 512 ? 5 : bits > 32 ? 4 : 1;
}

// Fixed windows of the exponent from the top, the first one possibly short:
// a squaring for every bit, then a multiplication by the table entry of the
// window's digit when it is not zero.
template <class Square, class Multiply>
void exponent_windows(const_mpnum exponent, uint32_t bits, int window, Square square, Multiply multiply)
{
    int32_t bit = static_cast<int32_t>(bits) - 1;
    while (bit >= 0) {
        int take = (bit + 1) % window;
        if (take == 0)
            take = window;
        uint32_t digit = 0;
        for (int i = 0; i < take; i++, bit--) {
            square();
            digit = (digit << 1) | ((exponent[1 + bit / 32] >> (bit % 32)) & 1);
        }
        if (digit)
            multiply(digit);
    }
}

mpnum modexp_montgomery(const uint32_t* base, const_mpnum exponent, const uint32_t* m, size_t n)
{
    montgomery mont(m, n);
    // R mod m and the base in Montgomery form, base * R mod m.
    word_buffer wide(2 * n + 1);
    wide[n] = 1;
    word_buffer one_m(n);
    reduce_words(one_m.words, wide.words, n + 1, m, n);
    std::memset(wide.words, 0, wide.count * sizeof(uint32_t));
    std::memcpy(wide.words + n, base, n * sizeof(uint32_t));
    word_buffer base_m(n);
    reduce_words(base_m.words, wide.words, 2 * n, m, n);

    uint32_t bits = mpnum_bit_length(exponent);
    int window = exponent_window(bits);
    size_t entries = size_t(1) << window;
    word_buffer table(entries * n);
    std::memcpy(table.words, one_m.words, n * sizeof(uint32_t));
    std::memcpy(table.words + n, base_m.words, n * sizeof(uint32_t));
    for (size_t i = 2; i < entries; i++)
        mont.multiply(table.words + i * n, table.words + (i - 1) * n, base_m.words);

    word_buffer acc(n);
    std::memcpy(acc.words, one_m.words, n * sizeof(uint32_t));
    exponent_windows(
        exponent, bits, window, [&] { mont.multiply(acc.words, acc.words, acc.words); },
        [&](uint32_t digit) { mont.multiply(acc.words, acc.words, table.words + digit * n); });
    // Out of Montgomery form: reduce acc * 1.
    std::memset(mont.product.words, 0, mont.product.count * sizeof(uint32_t));
    std::memcpy(mont.product.words, acc.words, n * sizeof(uint32_t));
    word_buffer result(n);
    mont.reduce(result.words);
    return from_words(result.words, n, true);
}

#if defined(__SIZEOF_INT128__)
// Where the compiler has 128-bit products, Montgomery multiplication runs on
// 64-bit limbs (coarsely integrated operand scanning): a quarter of the
// word products of the 32-bit form.
using u128 = unsigned __int128;

struct montgomery64 {
    const uint64_t* m;
    size_t n;
    uint64_t minv;  // -m^-1 mod 2^64
    std::vector<uint64_t> t;

    montgomery64(const uint64_t* mod, size_t limbs) : m(mod), n(limbs), minv(0), t(limbs + 2)
    {
        uint64_t inv = m[0];
        for (int i = 0; i < 6; i++)
            inv *= 2 - m[0] * inv;
        minv = 0 - inv;
    }
    ~montgomery64() { memory_wipe(t.data(), t.size() * sizeof(uint64_t)); }

    // out := a * b * R^-1 mod m; out may alias a or b.
    void multiply(uint64_t* out, const uint64_t* a, const uint64_t* b)
    {
        std::fill(t.begin(), t.end(), 0);
        for (size_t i = 0; i < n; i++) {
            u128 c = 0;
            uint64_t bi = b[i];
            for (size_t j = 0; j < n; j++) {
                c += u128(a[j]) * bi + t[j];
                t[j] = uint64_t(c);
                c >>= 64;
            }
            c += t[n];
            t[n] = uint64_t(c);
            t[n + 1] = uint64_t(c >> 64);
            uint64_t u = t[0] * minv;
            c = (u128(u) * m[0] + t[0]) >> 64;
            for (size_t j = 1; j < n; j++) {
                c += u128(u) * m[j] + t[j];
                t[j - 1] = uint64_t(c);
                c >>= 64;
            }
            c += t[n];
            t[n - 1] = uint64_t(c);
            t[n] = t[n + 1] + uint64_t(c >> 64);
        }
        bool subtract = t[n] != 0;
        if (!subtract) {
            subtract = true;
            for (size_t j = n; j-- > 0;) {
                if (t[j] != m[j]) {
                    subtract = t[j] > m[j];
                    break;
                }
            }
        }
        if (subtract) {
            uint64_t borrow = 0;
            for (size_t j = 0; j < n; j++) {
                u128 d = u128(t[j]) - m[j] - borrow;
                out[j] = uint64_t(d);
                borrow = uint64_t(d >> 64) & 1;
            }
        } else {
            std::copy(t.begin(), t.begin() + n, out);
        }
    }
};

struct limb_buffer {
    std::vector<uint64_t> v;
    explicit limb_buffer(size_t n) : v(n, 0) {}
    ~limb_buffer() { memory_wipe(v.data(), v.size() * sizeof(uint64_t)); }
    uint64_t* data() { return v.data(); }
};

void pack64(uint64_t* out, const uint32_t* in, size_t words)
{
    for (size_t i = 0; i < words; i++)
        out[i / 2] |= uint64_t(in[i]) << (32 * (i % 2));
}

mpnum modexp_montgomery64(const uint32_t* base, const_mpnum exponent, const uint32_t* m, size_t n32)
{
    size_t n = (n32 + 1) / 2, w = 2 * n;
    limb_buffer m64(n);
    pack64(m64.data(), m, n32);
    montgomery64 mont(m64.data(), n);

    // R = 2^(64n): R mod m and base * R mod m.
    word_buffer wide(w + n32 + 1), reduced(n32);
    wide[w] = 1;
    reduce_words(reduced.words, wide.words, w + 1, m, n32);
    limb_buffer one_m(n), base_m(n);
    pack64(one_m.data(), reduced.words, n32);
    std::memset(wide.words, 0, wide.count * sizeof(uint32_t));
    std::memcpy(wide.words + w, base, n32 * sizeof(uint32_t));
    reduce_words(reduced.words, wide.words, w + n32, m, n32);
    pack64(base_m.data(), reduced.words, n32);

    uint32_t bits = mpnum_bit_length(exponent);
    int window = exponent_window(bits);
    size_t entries = size_t(1) << window;
    limb_buffer table(entries * n);
    std::copy(one_m.v.begin(), one_m.v.end(), table.data());
    std::copy(base_m.v.begin(), base_m.v.end(), table.data() + n);
    for (size_t i = 2; i < entries; i++)
        mont.multiply(table.data() + i * n, table.data() + (i - 1) * n, base_m.data());

    limb_buffer acc(n);
    std::copy(one_m.v.begin(), one_m.v.end(), acc.data());
    exponent_windows(
        exponent, bits, window, [&] { mont.multiply(acc.data(), acc.data(), acc.data()); },
        [&](uint32_t digit) { mont.multiply(acc.data(), acc.data(), table.data() + digit * n); });
    limb_buffer one(n);
    one.v[0] = 1;
    mont.multiply(acc.data(), acc.data(), one.data());
    mpnum r = mpnum_alloc(n32);
    for (size_t i = 0; i < n32; i++)
        r[1 + i] = uint32_t(acc.v[i / 2] >> (32 * (i % 2)));
    trim(r, true);
    return r;
}
#endif

mpnum modexp_plain(const uint32_t* base, const_mpnum exponent, const uint32_t* m, size_t n)
{
    word_buffer acc(n), product(2 * n), scratch(mpnum_scratch_words(n));
    acc[0] = 1;
    reduce_words(acc.words, acc.words, n, m, n);  // 1 mod m
    uint32_t bits = mpnum_bit_length(exponent);
    for (uint32_t bit = bits; bit-- > 0;) {
        mpnum_mul_words(product.words, acc.words, acc.words, n, scratch.words);
        reduce_words(acc.words, product.words, 2 * n, m, n);
        if ((exponent[1 + bit / 32] >> (bit % 32)) & 1) {
            mpnum_mul_words(product.words, acc.words, base, n, scratch.words);
            reduce_words(acc.words, product.words, 2 * n, m, n);
        }
    }
    return from_words(acc.words, n, true);
}

// x := x / 2 mod m for odd m; x < m, arrays of n + 1 words.
void halve_mod(uint32_t* x, const uint32_t* m, size_t n)
{
    if (x[0] & 1)
        add_words(x, x, m, n + 1);
    for (size_t i = 0; i < n + 1; i++)
        x[i] = (x[i] >> 1) | (i + 1 < n + 1 ? x[i + 1] << 31 : 0);
}

// x := x - y mod m; x, y < m.
void sub_mod(uint32_t* x, const uint32_t* y, const uint32_t* m, size_t n)
{
    if (sub_words(x, x, y, n + 1))
        add_words(x, x, m, n + 1);
}

bool words_equal_small(const uint32_t* a, size_t n, uint32_t value)
{
    if (a[0] != value)
        return false;
    for (size_t i = 1; i < n; i++) {
        if (a[i])
            return false;
    }
    return true;
}

// The binary extended Euclidean algorithm for an odd modulus: no division
// and no allocation inside the loop, which runs at most 2 * bits(m) times.
mpnum modinv_odd(const_mpnum a, const_mpnum m)
{
    size_t n = significant_words(m);
    word_buffer mod(n + 1), u(n + 1), v(n + 1), x1(n + 1), x2(n + 1);
    std::memcpy(mod.words, m + 1, n * sizeof(uint32_t));
    divmod_words(a + 1, significant_words(a), m + 1, n, nullptr, u.words);
    std::memcpy(v.words, m + 1, n * sizeof(uint32_t));
    x1[0] = 1;
    if (words_equal_small(u.words, n + 1, 0))
        return nullptr;
    while (!words_equal_small(u.words, n + 1, 1) && !words_equal_small(v.words, n + 1, 1)) {
        if (words_equal_small(u.words, n + 1, 0) || words_equal_small(v.words, n + 1, 0))
            return nullptr;  // a common factor
        while (!(u[0] & 1)) {
            for (size_t i = 0; i < n + 1; i++)
                u[i] = (u[i] >> 1) | (i + 1 < n + 1 ? u[i + 1] << 31 : 0);
            halve_mod(x1.words, mod.words, n);
        }
        while (!(v[0] & 1)) {
            for (size_t i = 0; i < n + 1; i++)
                v[i] = (v[i] >> 1) | (i + 1 < n + 1 ? v[i + 1] << 31 : 0);
            halve_mod(x2.words, mod.words, n);
        }
        if (compare_words(u.words, v.words, n + 1) >= 0) {
            sub_words(u.words, u.words, v.words, n + 1);
            sub_mod(x1.words, x2.words, mod.words, n);
        } else {
            sub_words(v.words, v.words, u.words, n + 1);
            sub_mod(x2.words, x1.words, mod.words, n);
        }
    }
    const uint32_t* x = words_equal_small(u.words, n + 1, 1) ? x1.words : x2.words;
    return from_words(x, n, true);
}

} // namespace

const_mpnum const mpnum_zero = zero_words;
const_mpnum const mpnum_one = one_words;

mpnum mpnum_alloc(size_t words)
{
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
    return static_cast<uint32_t>(32 * n - leading_zeros(a[n]));
}

unsigned mpnum_byte_at(const_mpnum a, size_t index)
{
    if (index >= 4 * size_t(a[0]))
        return 0;
    return (a[1 + index / 4] >> (8 * (index % 4))) & 0xFF;
}

void mpnum_put_bit(mpnum a, uint32_t index, unsigned value)
{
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
    return (mpnum_bit_length(a) + 7) / 8 + 2;
}

size_t mpnum_ssh2_value_length(const_mpnum a)
{
    return (mpnum_bit_length(a) + 8) / 8;
}

size_t mpnum_ssh2_size(const_mpnum a)
{
    return mpnum_ssh2_value_length(a) + 4;
}

void mpnum_write_be_fixed(unsigned char* out, size_t count, const_mpnum a)
{
    for (size_t i = 0; i < count; i++)
        out[i] = static_cast<unsigned char>(mpnum_byte_at(a, count - 1 - i));
}

char* mpnum_hex_text(const_mpnum a)
{
    static const char digits[] = "0123456789abcdef";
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
    r[n + 1] = static_cast<uint32_t>(carry);
    trim(r, false);
    return r;
}

mpnum mpnum_sub(const_mpnum a, const_mpnum b)
{
    if (mpnum_compare(a, b) < 0)
        return nullptr;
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

size_t mpnum_scratch_words(size_t n)
{
    if (n <= karatsuba_threshold)
        return 0;
    size_t m = n - n / 2 + 1;
    return 4 * m + mpnum_scratch_words(m);
}

void mpnum_mul_schoolbook(uint32_t* r, const uint32_t* a, size_t na, const uint32_t* b, size_t nb)
{
    std::memset(r, 0, (na + nb) * sizeof(uint32_t));
    for (size_t i = 0; i < na; i++) {
        uint64_t carry = 0;
        uint64_t ai = a[i];
        for (size_t j = 0; j < nb; j++) {
            carry += ai * b[j] + r[i + j];
            r[i + j] = static_cast<uint32_t>(carry);
            carry >>= 32;
        }
        r[i + nb] = static_cast<uint32_t>(carry);
    }
}

void mpnum_mul_words(uint32_t* r, const uint32_t* a, const uint32_t* b, size_t n, uint32_t* scratch)
{
    if (n <= karatsuba_threshold) {
        mpnum_mul_schoolbook(r, a, n, b, n);
        return;
    }
    size_t low = n - n / 2, high = n / 2, m = low + 1;
    mpnum_mul_words(r, a, b, low, scratch);
    mpnum_mul_words(r + 2 * low, a + low, b + low, high, scratch);

    uint32_t* sa = scratch;
    uint32_t* sb = scratch + m;
    uint32_t* middle = scratch + 2 * m;
    std::memset(sa, 0, 2 * m * sizeof(uint32_t));
    std::memcpy(sa, a + low, high * sizeof(uint32_t));
    std::memcpy(sb, b + low, high * sizeof(uint32_t));
    sa[low] = add_words(sa, sa, a, low);
    sb[low] = add_words(sb, sb, b, low);
    mpnum_mul_words(middle, sa, sb, m, scratch + 4 * m);

    // middle -= low product, middle -= high product.
    uint32_t borrow = sub_words(middle, middle, r, 2 * low);
    for (size_t i = 2 * low; i < 2 * m && borrow; i++) {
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
            word_buffer pa(n), pb(n), product(2 * n), scratch(mpnum_scratch_words(n));
            std::memcpy(pa.words, a + 1, na * sizeof(uint32_t));
            std::memcpy(pb.words, b + 1, nb * sizeof(uint32_t));
            mpnum_mul_words(product.words, pa.words, pb.words, n, scratch.words);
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
    size_t words = have > bits ? (have - bits + 31) / 32 : 0;
    mpnum r = mpnum_alloc(words);
    size_t word_shift = bits / 32;
    int bit_shift = bits % 32;
    for (size_t i = 0; i < words; i++) {
        size_t src = i + word_shift;
        uint32_t lo = src < a[0] ? a[1 + src] : 0;
        uint32_t hi = src + 1 < a[0] ? a[2 + src] : 0;
        r[1 + i] = bit_shift ? (lo >> bit_shift) | (hi << (32 - bit_shift)) : lo;
    }
    return r;
}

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
        for (size_t i = 0; i < remainder[0]; i++)
            remainder[1 + i] = i < nb ? r[i] : 0;
    }
    if (quotient) {
        uint64_t carry = 0;
        for (size_t i = 0; i < quotient[0]; i++) {
            carry += uint64_t(quotient[1 + i]) + (i < nq ? q[i] : 0);
            quotient[1 + i] = static_cast<uint32_t>(carry);
            carry >>= 32;
        }
    }
}

mpnum mpnum_mod(const_mpnum a, const_mpnum m)
{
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
    if (n == 1 && m[1] == 1)
        return mpnum_alloc(1);
#if defined(__SIZEOF_INT128__)
    if (m[1] & 1)
        return modexp_montgomery64(reduced.words, exponent, m + 1, n);
#else
    if (m[1] & 1)
        return modexp_montgomery(reduced.words, exponent, m + 1, n);
#endif
    return modexp_plain(reduced.words, exponent, m + 1, n);
}

mpnum mpnum_modexp_word32(const_mpnum base, const_mpnum exponent, const_mpnum m)
{
    size_t n = significant_words(m);
    ENGINE_ASSERT("BIGNUM", n > 0 && (m[1] & 1));
    word_buffer reduced(n);
    divmod_words(base + 1, significant_words(base), m + 1, n, nullptr, reduced.words);
    if (n == 1 && m[1] == 1)
        return mpnum_alloc(1);
    return modexp_montgomery(reduced.words, exponent, m + 1, n);
}

mpnum mpnum_modinv(const_mpnum a, const_mpnum m)
{
    if (mpnum_compare(m, mpnum_one) <= 0)
        return nullptr;
    if (m[1] & 1)
        return modinv_odd(a, m);
    mpnum current = mpnum_mod(a, m);
    trim(current, false);
    if (mpnum_is_zero(current)) {
        mpnum_destroy(current);
        return nullptr;
    }
    mpnum previous = mpnum_clone(m);
    mpnum coefficient_prev = mpnum_clone(mpnum_zero);
    mpnum coefficient = mpnum_clone(mpnum_one);
    bool positive = true;
    bool invertible = true;
    while (mpnum_compare(current, mpnum_one) != 0) {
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
        previous = current;
        current = rem;
        coefficient_prev = coefficient;
        coefficient = next;
        positive = !positive;
    }
    mpnum result = nullptr;
    if (invertible) {
        mpnum reduced = mpnum_mod(coefficient, m);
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
