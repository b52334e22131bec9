// The inverse modulo an odd number by the binary extended Euclidean
// algorithm, taken many steps at a time.
//
// The one-step algorithm keeps a = u * y and b = v * y (mod m), b odd:
// when a is even it halves a and u; otherwise it orders a >= b (swapping the
// pairs) and replaces a by (a - b) / 2 and u by (u - v) / 2 mod m. When a
// reaches 0, b is gcd(y, m) and v the inverse when that is 1.
//
// Every step looks only at the low bits of a and b and at which one is the
// larger, so a pass runs `pass_steps` steps on 64-bit approximations (the
// top 33 and the low 31 bits of each) while recording what they do to a and
// b as factors: a' = (f0 * a + g0 * b) / 2^steps and b' likewise with f1,
// g1. Those are then applied once to the whole numbers, and to u and v
// modulo m. An approximate comparison may go the wrong way; then a' or b'
// comes out negative and is negated with its factors, and the lengths still
// shrink. Numbers from a peer reach this, so a pass that shrinks nothing
// (none should) is followed by one exact step, and the loop always ends.
//
// With at most 29 steps |f| + |g| <= 2^29, so each word of a combination
// fits a signed 64-bit sum with room for the carries.
#include <algorithm>
#include <cstring>
#include <utility>

#include "crypto/bignum_kernels.h"

namespace {

constexpr int pass_steps = 29;

size_t bit_length(const uint32_t* x, size_t n)
{
    while (n > 0 && x[n - 1] == 0)
        n--;
    if (n == 0)
        return 0;
    return 32 * n - __builtin_clz(x[n - 1]);
}

bool is_zero(const uint32_t* x, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (x[i])
            return false;
    }
    return true;
}

// 64 bits of x starting at bit `at` (bits past the top read as 0).
uint64_t bits_at(const uint32_t* x, size_t n, size_t at)
{
    uint64_t v = 0;
    size_t word = at / 32;
    for (size_t k = 0; k < 3 && word + k < n; k++) {
        uint64_t w = x[word + k];
        int shift = int(32 * k) - int(at % 32);
        v |= shift >= 0 ? (shift < 64 ? w << shift : 0) : w >> -shift;
    }
    return v;
}

// The low 31 bits of x under its bits `length - 33` to `length - 1`.
uint64_t approximate(const uint32_t* x, size_t n, size_t length)
{
    uint64_t top = bits_at(x, n, length - 33) & ((uint64_t(1) << 33) - 1);
    return (top << 31) | (x[0] & 0x7FFFFFFFu);
}

struct pass_factors {
    int64_t f0 = 1, g0 = 0, f1 = 0, g1 = 1;
};

pass_factors run_steps(uint64_t a, uint64_t b)
{
    pass_factors p;
    for (int i = 0; i < pass_steps; i++) {
        if (a & 1) {
            if (a < b) {
                std::swap(a, b);
                std::swap(p.f0, p.f1);
                std::swap(p.g0, p.g1);
            }
            a -= b;
            p.f0 -= p.f1;
            p.g0 -= p.g1;
        }
        a >>= 1;
        p.f1 *= 2;
        p.g1 *= 2;
    }
    return p;
}

// w (n + 1 words, two's complement) := f * x + g * y + t * m, where t is
// 0 or below 2^29.
void combine(uint32_t* w, const uint32_t* x, const uint32_t* y, size_t n, int64_t f, int64_t g, const uint32_t* m,
             uint32_t t)
{
    int64_t carry = 0;
    for (size_t i = 0; i < n; i++) {
        int64_t sum = f * int64_t(x[i]) + g * int64_t(y[i]) + carry;
        if (m)
            sum += int64_t(t) * int64_t(m[i]);
        w[i] = static_cast<uint32_t>(sum);
        carry = sum >> 32;
    }
    w[n] = static_cast<uint32_t>(carry);
}

bool negative(const uint32_t* w, size_t n) { return w[n] >> 31; }

void negate(uint32_t* w, size_t words)
{
    uint32_t carry = 1;
    for (size_t i = 0; i < words; i++) {
        uint32_t v = ~w[i] + carry;
        carry = carry && v == 0;
        w[i] = v;
    }
}

// out (n words) := w (n + 1 words) >> pass_steps, sign bits shifted in.
void shift_down(uint32_t* out, const uint32_t* w, size_t n)
{
    for (size_t i = 0; i < n; i++)
        out[i] = (w[i] >> pass_steps) | (w[i + 1] << (32 - pass_steps));
}

// out := |f * x + g * y| / 2^steps; f and g are negated when the sum is
// negative, so that they give out itself.
void apply_to_value(uint32_t* out, const uint32_t* x, const uint32_t* y, size_t n, int64_t& f, int64_t& g,
                    uint32_t* w)
{
    combine(w, x, y, n, f, g, nullptr, 0);
    if (negative(w, n)) {
        negate(w, n + 1);
        f = -f;
        g = -g;
    }
    shift_down(out, w, n);
}

uint32_t add_words(uint32_t* x, const uint32_t* y, size_t n) { return mpnum_add_words(x, x, y, n); }
uint32_t sub_words(uint32_t* x, const uint32_t* y, size_t n) { return mpnum_sub_words(x, x, y, n); }

bool below(const uint32_t* x, const uint32_t* y, size_t n)
{
    for (size_t i = n; i-- > 0;) {
        if (x[i] != y[i])
            return x[i] < y[i];
    }
    return false;
}

struct inverse_state {
    size_t n;
    const uint32_t* m;
    uint32_t minv;  // -m^-1 mod 2^32
    wiped_array<uint32_t> a, b, u, v, next_a, next_b, next_u, next_v, w;

    inverse_state(const uint32_t* mod, size_t words)
        : n(words), m(mod), minv(0), a(words), b(words), u(words), v(words), next_a(words), next_b(words),
          next_u(words), next_v(words), w(words + 1)
    {
        uint32_t inv = m[0];
        for (int i = 0; i < 5; i++)
            inv *= 2 - m[0] * inv;
        minv = 0u - inv;
    }

    // out := (f * x + g * y) / 2^steps mod m, for x and y in 0..m-1.
    void apply_modulo(uint32_t* out, const uint32_t* x, const uint32_t* y, int64_t f, int64_t g)
    {
        // The multiple of m that makes the sum divisible by 2^steps.
        uint32_t low = static_cast<uint32_t>(f * int64_t(x[0]) + g * int64_t(y[0]));
        uint32_t t = (low * minv) & ((uint32_t(1) << pass_steps) - 1);
        combine(w.words, x, y, n, f, g, m, t);
        bool below_zero = negative(w.words, n);
        shift_down(out, w.words, n);
        // The result lies between -m and 2m, so it may need the word above
        // the n words (when m fills them): that word is 1 or the sign. The
        // sum or difference with m fits the n words again.
        uint32_t above = w[n] >> pass_steps;
        if (below_zero)
            add_words(out, m, n);
        else if (above || !below(out, m, n))
            sub_words(out, m, n);
    }

    void pass()
    {
        size_t length = std::max({bit_length(a.words, n), bit_length(b.words, n), size_t(64)});
        pass_factors p = run_steps(approximate(a.words, n, length), approximate(b.words, n, length));
        apply_to_value(next_a.words, a.words, b.words, n, p.f0, p.g0, w.words);
        apply_to_value(next_b.words, a.words, b.words, n, p.f1, p.g1, w.words);
        apply_modulo(next_u.words, u.words, v.words, p.f0, p.g0);
        apply_modulo(next_v.words, u.words, v.words, p.f1, p.g1);
        std::swap(a.words, next_a.words);
        std::swap(b.words, next_b.words);
        std::swap(u.words, next_u.words);
        std::swap(v.words, next_v.words);
    }

    // x := x / 2 mod m.
    void halve_modulo(uint32_t* x)
    {
        uint32_t carry = (x[0] & 1) ? add_words(x, m, n) : 0;
        for (size_t i = 0; i < n; i++)
            x[i] = (x[i] >> 1) | (i + 1 < n ? x[i + 1] << 31 : carry << 31);
    }

    // One step of the one-step algorithm, on the whole numbers.
    void exact_step()
    {
        if (a[0] & 1) {
            if (below(a.words, b.words, n)) {
                std::swap(a.words, b.words);
                std::swap(u.words, v.words);
            }
            sub_words(a.words, b.words, n);
            if (sub_words(u.words, v.words, n))
                add_words(u.words, m, n);
        }
        for (size_t i = 0; i < n; i++)
            a[i] = (a[i] >> 1) | (i + 1 < n ? a[i + 1] << 31 : 0);
        halve_modulo(u.words);
    }
};

} // namespace

mpnum mpnum_modinv_odd(const_mpnum a, const_mpnum m)
{
    size_t n = mpnum_significant_words(m);
    inverse_state s(m + 1, n);
    mpnum_divmod_words(a + 1, mpnum_significant_words(a), m + 1, n, nullptr, s.a.words);
    std::memcpy(s.b.words, m + 1, n * sizeof(uint32_t));
    s.u[0] = 1;
    while (!is_zero(s.a.words, n)) {
        size_t before = bit_length(s.a.words, n) + bit_length(s.b.words, n);
        s.pass();
        if (bit_length(s.a.words, n) + bit_length(s.b.words, n) >= before)
            s.exact_step();
    }
    if (bit_length(s.b.words, n) != 1)
        return nullptr;  // a common factor
    return mpnum_from_words(s.v.words, n);
}
