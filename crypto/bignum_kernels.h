// Word-array kernels shared by the files of the multi-precision module
// (bignum.cpp, bignum_montgomery.cpp, bignum_inverse.cpp); not for use
// outside it. Arrays hold the least significant word first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/bignum.h"
#include "foundation/misc.h"

// A zero-filled scratch array, wiped before it is released: scratch holds
// private exponents, primes and secrets as often as not.
template <class T>
struct wiped_array {
    T* words = nullptr;
    size_t count = 0;
    explicit wiped_array(size_t n) : words(n ? checked_alloc_array<T>(n) : nullptr), count(n)
    {
        if (n)
            std::memset(words, 0, n * sizeof(T));
    }
    ~wiped_array()
    {
        if (words) {
            memory_wipe(words, count * sizeof(T));
            checked_free(words);
        }
    }
    wiped_array(const wiped_array&) = delete;
    wiped_array& operator=(const wiped_array&) = delete;
    T& operator[](size_t i) { return words[i]; }
    const T& operator[](size_t i) const { return words[i]; }
};

// Long division of u (nu words) by v (nv words, top word non-zero): the
// quotient (nu - nv + 1 words) and the remainder (nv words), either null.
void mpnum_divmod_words(const uint32_t* u, size_t nu, const uint32_t* v, size_t nv, uint32_t* q, uint32_t* r);

// r := a + b and r := a - b over n words (r may be a or b); the carry or
// borrow out of the top word is returned.
uint32_t mpnum_add_words(uint32_t* r, const uint32_t* a, const uint32_t* b, size_t n);
uint32_t mpnum_sub_words(uint32_t* r, const uint32_t* a, const uint32_t* b, size_t n);

// Words up to the highest non-zero one.
size_t mpnum_significant_words(const_mpnum a);

// A new number from n words, trimmed to at least one word.
mpnum mpnum_from_words(const uint32_t* words, size_t n);

// base^exponent mod m by Montgomery multiplication, for an odd m of n words
// whose top word is non-zero and a base already reduced below m (n words).
// The limbs are 64 bits where the compiler has 128-bit products and 32 bits
// otherwise; `word32` takes the 32-bit limbs everywhere.
mpnum mpnum_montgomery_modexp(const uint32_t* base, const_mpnum exponent, const uint32_t* m, size_t n, bool word32);

// The same on the processor's 52-bit vector multiply-add (bignum_ifma.cpp),
// for moduli of n words where mpnum_ifma_modexp_fits(n); call only where
// crypto_use_ifma_instructions() is true.
bool mpnum_ifma_modexp_fits(size_t n);
mpnum mpnum_ifma_modexp(const uint32_t* base, const_mpnum exponent, const uint32_t* m, size_t n);
// Two exponentiations with moduli of the same n words, interleaved, where
// mpnum_ifma_pair_fits(n).
bool mpnum_ifma_pair_fits(size_t n);
void mpnum_ifma_modexp_pair(const uint32_t* const base[2], const const_mpnum exponent[2], const uint32_t* const m[2],
                            size_t n, mpnum result[2]);

// The inverse of a modulo an odd m of at least 3, in 0..m-1, or null when a
// and m have a common factor.
mpnum mpnum_modinv_odd(const_mpnum a, const_mpnum m);

// The window width for an exponent of `bits` bits.
inline int exponent_window(uint32_t bits)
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
