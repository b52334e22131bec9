// Montgomery exponentiation for odd moduli, on 64-bit limbs where the
// compiler has 128-bit products and on 32-bit ones elsewhere (the 32-bit
// program), from one template.
//
// A product a * b * R^-1 mod m is formed column by column (product
// scanning): each column of the product and of the reduction multiple is
// summed into one accumulator of three limbs, so the carries run in the
// accumulator rather than along rows, and one pass gives the reduced result.
#include <cstring>

#include "crypto/bignum_kernels.h"
#include "crypto/cpu_features.h"
#include "foundation/fatal.h"

namespace {

template <class Limb>
struct limb_traits;

template <>
struct limb_traits<uint32_t> {
    using wide = uint64_t;
};

#if defined(__SIZEOF_INT128__)
template <>
struct limb_traits<uint64_t> {
    using wide = unsigned __int128;
};
using widest_limb = uint64_t;
#else
using widest_limb = uint32_t;
#endif

// Three limbs: `low` holds the lower two, `high` the carries above them.
template <class Limb>
struct column_sum {
    using wide = typename limb_traits<Limb>::wide;
    static constexpr int bits = 8 * sizeof(Limb);
    wide low = 0;
    Limb high = 0;

    void add_product(Limb x, Limb y) { high += __builtin_add_overflow(low, wide(x) * y, &low); }
    Limb bottom() const { return static_cast<Limb>(low); }
    // Moves to the next column: the accumulator drops its lowest limb.
    void shift()
    {
        low = (low >> bits) | (wide(high) << bits);
        high = 0;
    }
};

// Packs 32-bit words into limbs (n32 words into limbs_for(n32) limbs).
template <class Limb>
size_t limbs_for(size_t n32)
{
    return (n32 * 32 + 8 * sizeof(Limb) - 1) / (8 * sizeof(Limb));
}

template <class Limb>
void pack(Limb* out, const uint32_t* in, size_t n32)
{
    std::memset(out, 0, limbs_for<Limb>(n32) * sizeof(Limb));
    constexpr size_t per = sizeof(Limb) / 4;
    for (size_t i = 0; i < n32; i++)
        out[i / per] |= Limb(in[i]) << (32 * (i % per));
}

template <class Limb>
void unpack(uint32_t* out, const Limb* in, size_t n32)
{
    constexpr size_t per = sizeof(Limb) / 4;
    for (size_t i = 0; i < n32; i++)
        out[i] = static_cast<uint32_t>(in[i / per] >> (32 * (i % per)));
}

template <class Limb>
class montgomery {
public:
    montgomery(const Limb* m, size_t n) : m_(m), n_(n), q_(n), t_(n)
    {
        Limb inv = m[0];  // right to 3 bits for an odd number; each step doubles that
        for (int i = 0; i < 6; i++)
            inv *= 2 - m[0] * inv;
        minv_ = Limb(0) - inv;
    }

    // out := a * b * R^-1 mod m for a, b below m; out may be a or b.
    void multiply(Limb* out, const Limb* a, const Limb* b)
    {
        // The common sizes get loops with fixed bounds, which the compiler
        // schedules better: 512 to 2048, 3072 and 4096 bits.
        switch (n_ * sizeof(Limb)) {
        case 64:
            return multiply_fixed<64 / sizeof(Limb)>(out, a, b);
        case 128:
            return multiply_fixed<128 / sizeof(Limb)>(out, a, b);
        case 192:
            return multiply_fixed<192 / sizeof(Limb)>(out, a, b);
        case 256:
            return multiply_fixed<256 / sizeof(Limb)>(out, a, b);
        case 384:
            return multiply_fixed<384 / sizeof(Limb)>(out, a, b);
        case 512:
            return multiply_fixed<512 / sizeof(Limb)>(out, a, b);
        default:
            return multiply_fixed<0>(out, a, b);
        }
    }

    // x := 2x mod m for x below m.
    void double_modulo(Limb* x)
    {
        constexpr int bits = 8 * sizeof(Limb);
        Limb carry = 0;
        for (size_t j = 0; j < n_; j++) {
            Limb top = x[j] >> (bits - 1);
            x[j] = (x[j] << 1) | carry;
            carry = top;
        }
        subtract_once(x, x, carry);
    }

private:
    template <size_t Fixed>
    void multiply_fixed(Limb* out, const Limb* a, const Limb* b)
    {
        const size_t n = Fixed ? Fixed : n_;
        const Limb* m = m_;
        Limb* q = q_.words;
        Limb* t = t_.words;
        column_sum<Limb> c;
        for (size_t k = 0; k < n; k++) {
            for (size_t i = 0; i < k; i++) {
                c.add_product(a[i], b[k - i]);
                c.add_product(q[i], m[k - i]);
            }
            c.add_product(a[k], b[0]);
            // The multiple of m that clears this column's lowest limb.
            q[k] = c.bottom() * minv_;
            c.add_product(q[k], m[0]);
            c.shift();
        }
        for (size_t k = n; k < 2 * n - 1; k++) {
            for (size_t i = k - n + 1; i < n; i++) {
                c.add_product(a[i], b[k - i]);
                c.add_product(q[i], m[k - i]);
            }
            t[k - n] = c.bottom();
            c.shift();
        }
        t[n - 1] = c.bottom();
        c.shift();
        subtract_once(out, t, c.bottom());
    }

    // out := t (with `top` above it) less m once when it is not below m.
    void subtract_once(Limb* out, const Limb* t, Limb top)
    {
        const size_t n = n_;
        bool subtract = top != 0;
        if (!subtract) {
            subtract = true;
            for (size_t j = n; j-- > 0;) {
                if (t[j] != m_[j]) {
                    subtract = t[j] > m_[j];
                    break;
                }
            }
        }
        if (!subtract) {
            if (out != t)
                std::memcpy(out, t, n * sizeof(Limb));
            return;
        }
        Limb borrow = 0;
        for (size_t j = 0; j < n; j++) {
            Limb d = t[j] - m_[j];
            Limb b1 = d > t[j];
            out[j] = d - borrow;
            borrow = b1 | (out[j] > d);
        }
    }

    const Limb* m_;
    size_t n_;
    Limb minv_;
    wiped_array<Limb> q_, t_;
};

// True when the n words hold a value below 2^32.
bool fits_one_word(const uint32_t* x, size_t n)
{
    for (size_t i = 1; i < n; i++) {
        if (x[i])
            return false;
    }
    return true;
}

// x * R mod m, through the long division on words (R = 2^(limb bits * n)).
template <class Limb>
void to_montgomery(Limb* out, const uint32_t* x, const uint32_t* m, size_t n32)
{
    size_t shift = limbs_for<Limb>(n32) * sizeof(Limb) / 4;
    wiped_array<uint32_t> wide(shift + n32), reduced(n32);
    std::memcpy(wide.words + shift, x, n32 * sizeof(uint32_t));
    mpnum_divmod_words(wide.words, shift + n32, m, n32, nullptr, reduced.words);
    pack(out, reduced.words, n32);
}

template <class Limb>
mpnum modexp(const uint32_t* base, const_mpnum exponent, const uint32_t* m32, size_t n32)
{
    size_t n = limbs_for<Limb>(n32);
    wiped_array<Limb> m(n), one_m(n), base_m(n);
    pack(m.words, m32, n32);
    montgomery<Limb> mont(m.words, n);
    wiped_array<uint32_t> one(n32);
    one[0] = 1;
    to_montgomery(one_m.words, one.words, m32, n32);
    to_montgomery(base_m.words, base, m32, n32);

    uint32_t bits = mpnum_bit_length(exponent);
    wiped_array<Limb> acc(n);
    std::memcpy(acc.words, one_m.words, n * sizeof(Limb));
    if (base[0] == 2 && fits_one_word(base, n32)) {
        // The generator of the fixed Diffie-Hellman groups: multiplying by
        // 2 is a doubling, far cheaper than a product, so bit by bit.
        for (uint32_t bit = bits; bit-- > 0;) {
            mont.multiply(acc.words, acc.words, acc.words);
            if ((exponent[1 + bit / 32] >> (bit % 32)) & 1)
                mont.double_modulo(acc.words);
        }
    } else {
        int window = exponent_window(bits);
        size_t entries = size_t(1) << window;
        wiped_array<Limb> table(entries * n);
        std::memcpy(table.words, one_m.words, n * sizeof(Limb));
        std::memcpy(table.words + n, base_m.words, n * sizeof(Limb));
        for (size_t i = 2; i < entries; i++)
            mont.multiply(table.words + i * n, table.words + (i - 1) * n, base_m.words);
        exponent_windows(
            exponent, bits, window, [&] { mont.multiply(acc.words, acc.words, acc.words); },
            [&](uint32_t digit) { mont.multiply(acc.words, acc.words, table.words + digit * n); });
    }
    // Out of Montgomery form: a product with 1.
    wiped_array<Limb> plain_one(n);
    plain_one[0] = 1;
    mont.multiply(acc.words, acc.words, plain_one.words);
    wiped_array<uint32_t> result(n32);
    unpack(result.words, acc.words, n32);
    return mpnum_from_words(result.words, n32);
}

} // namespace

mpnum mpnum_montgomery_modexp(const uint32_t* base, const_mpnum exponent, const uint32_t* m, size_t n, bool word32)
{
    ENGINE_ASSERT("BIGNUM", n > 0 && (m[0] & 1) && m[n - 1] != 0);
    // Powers of 2 keep their doublings on the general code.
    bool power_of_two = base[0] == 2 && fits_one_word(base, n);
    if (!word32 && !power_of_two && mpnum_ifma_modexp_fits(n) && crypto_use_ifma_instructions())
        return mpnum_ifma_modexp(base, exponent, m, n);
    return word32 ? modexp<uint32_t>(base, exponent, m, n) : modexp<widest_limb>(base, exponent, m, n);
}
