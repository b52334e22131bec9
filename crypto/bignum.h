// Multi-precision non-negative integers for the public-key code.
//
// A number is an array of 32-bit words: word 0 holds the count of value
// words that follow, least significant first. Every operation that returns a
// number returns a new one that the caller releases with mpnum_destroy, which
// wipes it first: numbers hold private exponents, primes and shared secrets.
// Scratch memory is wiped likewise before it is released.
#pragma once

#include <cstddef>
#include <cstdint>

using mpnum = uint32_t*;
using const_mpnum = const uint32_t*;

// 0 (length 0) and 1 (length 1); read-only for the life of the process.
extern const_mpnum const mpnum_zero;
extern const_mpnum const mpnum_one;

mpnum mpnum_alloc(size_t words);
mpnum mpnum_clone(const_mpnum a);
void mpnum_destroy(mpnum a);
mpnum mpnum_power_of_two(uint32_t bit);
// Big-endian bytes; an empty string gives a zero of length 0, otherwise the
// result is trimmed to at least one word.
mpnum mpnum_from_be_bytes(const unsigned char* bytes, size_t count);

uint32_t mpnum_bit_length(const_mpnum a);
unsigned mpnum_byte_at(const_mpnum a, size_t index);
void mpnum_put_bit(mpnum a, uint32_t index, unsigned value);
bool mpnum_is_zero(const_mpnum a);

// The sizes of the wire forms (crypto/mpnum_wire.h reads and writes them).
// SSH-1: a 2-byte bit count and (bits + 7) / 8 value bytes. SSH-2 mpint: a
// 4-byte length, then the shortest big-endian form whose top bit is clear
// (zero is one zero byte).
size_t mpnum_ssh1_size(const_mpnum a);
size_t mpnum_ssh2_size(const_mpnum a);
size_t mpnum_ssh2_value_length(const_mpnum a);
// Exactly `count` big-endian bytes of the value (the low ones when it is longer).
void mpnum_write_be_fixed(unsigned char* out, size_t count, const_mpnum a);
// Lowercase hexadecimal, no leading zeros, at least one digit; a new string.
char* mpnum_hex_text(const_mpnum a);

int mpnum_compare(const_mpnum a, const_mpnum b);
mpnum mpnum_add(const_mpnum a, const_mpnum b);
// a - b, or null when b > a.
mpnum mpnum_sub(const_mpnum a, const_mpnum b);
mpnum mpnum_mul(const_mpnum a, const_mpnum b);
// a * b + c; c may be null.
mpnum mpnum_mul_add(const_mpnum a, const_mpnum b, const_mpnum c);
mpnum mpnum_shift_right(const_mpnum a, uint32_t bits);
mpnum mpnum_fill_mask(const_mpnum a);
void mpnum_decrement(mpnum a);
// Fills the remainder (as many words as its length holds) and adds the
// quotient into `quotient` (which starts at zero and holds len(a) words).
// Either output may be null. The divisor must be non-zero.
void mpnum_divmod(const_mpnum a, const_mpnum b, mpnum remainder, mpnum quotient);
mpnum mpnum_mod(const_mpnum a, const_mpnum m);
mpnum mpnum_modmul(const_mpnum a, const_mpnum b, const_mpnum m);
// The modulus must be non-zero.
mpnum mpnum_modexp(const_mpnum base, const_mpnum exponent, const_mpnum m);
// Two exponentiations, each as mpnum_modexp gives it; where the processor
// can interleave the two (moduli of one size) they run together.
void mpnum_modexp_pair(const const_mpnum base[2], const const_mpnum exponent[2], const const_mpnum m[2],
                       mpnum result[2]);
// The Montgomery exponentiation on 32-bit words that builds where the
// compiler has no 128-bit products (the 32-bit program); odd m only. The
// tests hold it to the same results as mpnum_modexp.
mpnum mpnum_modexp_word32(const_mpnum base, const_mpnum exponent, const_mpnum m);
// The inverse of a modulo m in 0..m-1, or null when none exists (a and m not
// coprime, or m below 2). Numbers from a peer reach this: never a loop or a
// division by zero.
mpnum mpnum_modinv(const_mpnum a, const_mpnum m);

// Word-array kernels (least significant word first), exposed for the tests
// that compare Karatsuba with schoolbook products.
size_t mpnum_scratch_words(size_t n);
void mpnum_mul_words(uint32_t* r, const uint32_t* a, const uint32_t* b, size_t n, uint32_t* scratch);
void mpnum_mul_schoolbook(uint32_t* r, const uint32_t* a, size_t na, const uint32_t* b, size_t nb);

// Owns a number for the length of a scope and releases it wiped.
struct mpnum_owner {
    mpnum n;
    explicit mpnum_owner(mpnum v) : n(v) {}
    ~mpnum_owner() { mpnum_destroy(n); }
    mpnum_owner(const mpnum_owner&) = delete;
    mpnum_owner& operator=(const mpnum_owner&) = delete;
    operator const_mpnum() const { return n; }
};
