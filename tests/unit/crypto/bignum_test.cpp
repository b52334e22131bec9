// Multi-precision integers: byte forms, the edge cases of each operation, and
// a differential run against results computed with Python's integers
// (make_mpnum_vectors.py writes data/mpnum_vectors.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "crypto/bignum.h"
#include "crypto/cpu_features.h"
#include "tests/unit/crypto/test_support.h"

namespace {

TEST(Mpnum, ByteEncodingsAndLengths)
{
    mpnum_ptr empty(mpnum_from_be_bytes(nullptr, 0));
    EXPECT_EQ(empty.get()[0], 0u);
    const unsigned char one[] = {0, 0, 1};
    mpnum_ptr n1(mpnum_from_be_bytes(one, 3));
    EXPECT_EQ(n1.get()[0], 1u);
    EXPECT_EQ(n1.get()[1], 1u);
    const unsigned char padded[] = {0, 0, 0, 0, 0, 0, 0x12, 0x34};
    mpnum_ptr n2(mpnum_from_be_bytes(padded, sizeof padded));
    EXPECT_EQ(n2.get()[0], 1u);

    EXPECT_EQ(mpnum_ssh2_size(mpnum_zero), 5u);
    EXPECT_EQ(mpnum_ssh2_size(mp_hex("80").get()), 6u);
    EXPECT_EQ(mpnum_ssh2_size(mp_hex("7f").get()), 5u);

    EXPECT_EQ(mpnum_byte_at(mp_hex("123456").get(), 1), 0x34u);
    EXPECT_EQ(mpnum_byte_at(mp_hex("123456").get(), 9), 0u);
    EXPECT_EQ(mp_to_hex(mpnum_zero), "0");
    EXPECT_EQ(mp_to_hex(mp_hex("00c5").get()), "c5");
}

TEST(Mpnum, SubtractionAndSmallCases)
{
    auto a = mp_hex("123456789abcdef0123");
    mpnum_ptr zero(mpnum_sub(a.get(), a.get()));
    EXPECT_TRUE(mpnum_is_zero(zero.get()));
    EXPECT_EQ(zero.get()[0], 0u);
    mpnum_ptr bigger(mpnum_add(a.get(), mpnum_one));
    EXPECT_EQ(mpnum_sub(a.get(), bigger.get()), nullptr);

    mpnum_ptr mask(mpnum_fill_mask(mp_hex("100000000").get()));
    EXPECT_EQ(mp_to_hex(mask.get()), "1ffffffff");
    EXPECT_EQ(mask.get()[0], 2u);
    mpnum_ptr mask0(mpnum_fill_mask(mpnum_zero));
    EXPECT_TRUE(mpnum_is_zero(mask0.get()));

    mpnum_ptr shifted(mpnum_shift_right(mp_hex("10000000000000001").get(), 1));
    EXPECT_EQ(mp_to_hex(shifted.get()), "8000000000000000");
    mpnum_ptr p2(mpnum_power_of_two(64));
    EXPECT_EQ(p2.get()[0], 3u);
    mpnum_ptr dec(mpnum_clone(p2.get()));
    mpnum_decrement(dec.get());
    EXPECT_EQ(mp_to_hex(dec.get()), "ffffffffffffffff");
}

TEST(Mpnum, ModularPowerAndInverseEdgeCases)
{
    struct pow_case { const char *base, *exp, *mod, *want; };
    const pow_case cases[] = {
        {"3", "5", "10", "3"},   // even modulus: the plain path
        {"3", "5", "11", "5"},   // odd modulus: Montgomery
        {"1234", "0", "11", "1"},
        {"1234", "0", "1", "0"},
        {"0", "5", "11", "0"},
        {"ffffffffffffffffffff", "ffff", "100000000000000000000000000000000", "fffeffffffffffffffffffff"},
    };
    for (const auto& c : cases) {
        mpnum_ptr r(mpnum_modexp(mp_hex(c.base).get(), mp_hex(c.exp).get(), mp_hex(c.mod).get()));
        EXPECT_EQ(mp_to_hex(r.get()), c.want) << c.base << "^" << c.exp << " mod " << c.mod;
    }
    // An untrimmed modulus (top word zero) is accepted.
    mpnum_ptr wide(mpnum_alloc(3));
    wide.get()[1] = 17;
    mpnum_ptr r(mpnum_modexp(mp_hex("3").get(), mp_hex("5").get(), wide.get()));
    EXPECT_EQ(mp_to_hex(r.get()), "5");

    struct inv_case { const char *a, *m, *want; };
    const inv_case inverses[] = {
        {"1", "7", "1"}, {"3", "7", "5"}, {"6", "7", "6"}, {"1", "ffffffffffffffffffff", "1"},
        {"0", "7", nullptr}, {"6", "9", nullptr}, {"7", "7", nullptr}, {"3", "1", nullptr}, {"3", "0", nullptr},
    };
    for (const auto& c : inverses) {
        mpnum_ptr inv(mpnum_modinv(mp_hex(c.a).get(), mp_hex(c.m).get()));
        if (c.want)
            EXPECT_EQ(inv ? mp_to_hex(inv.get()) : "none", c.want) << c.a << " mod " << c.m;
        else
            EXPECT_EQ(inv.get(), nullptr) << c.a << " mod " << c.m;
    }
}

TEST(Mpnum, KaratsubaAgreesWithSchoolbookAroundTheThreshold)
{
    std::mt19937 rng(7);
    for (size_t n : {49u, 50u, 51u, 52u, 101u, 128u, 200u}) {
        std::vector<uint32_t> a(n), b(n), fast(2 * n), slow(2 * n), scratch(mpnum_scratch_words(n) + 1);
        for (int round = 0; round < 3; round++) {
            for (size_t i = 0; i < n; i++) {
                a[i] = round == 0 ? 0xFFFFFFFFu : rng();
                b[i] = round == 0 ? 0xFFFFFFFFu : rng();
            }
            mpnum_mul_words(fast.data(), a.data(), b.data(), n, scratch.data());
            mpnum_mul_schoolbook(slow.data(), a.data(), n, b.data(), n);
            EXPECT_EQ(fast, slow) << "n=" << n << " round " << round;
        }
    }
}

mpnum_ptr random_number(std::mt19937& rng, uint32_t bits, bool odd)
{
    std::vector<unsigned char> b((bits + 7) / 8);
    for (auto& x : b)
        x = static_cast<unsigned char>(rng());
    b[0] &= static_cast<unsigned char>(0xFF >> (8 * b.size() - bits));
    b[0] |= static_cast<unsigned char>(0x80 >> (8 * b.size() - bits));  // exactly `bits` bits
    if (odd)
        b.back() |= 1;
    return mpnum_ptr(mpnum_from_be_bytes(b.data(), b.size()));
}

// The 64-bit limbs take loops with fixed bounds at 512, 1024, 1536, 2048,
// 3072 and 4096 bits and the general loop elsewhere; the 32-bit limbs always the general
// one. Moduli just below, at and above those sizes agree on both.
TEST(Mpnum, MontgomeryLimbWidthsAgreeAroundTheFixedSizes)
{
    std::mt19937 rng(2048);
    for (uint32_t bits : {449u, 480u, 512u, 513u, 993u, 1024u, 1025u, 1500u, 1536u, 2000u, 2048u, 2049u, 3072u, 4095u,
                          4096u}) {
        mpnum_ptr m = random_number(rng, bits, true);
        mpnum_ptr base = random_number(rng, bits - 1, false);
        mpnum_ptr exponent = random_number(rng, bits <= 1024 ? bits : 160, false);
        mpnum_ptr wide(mpnum_modexp(base.get(), exponent.get(), m.get()));
        mpnum_ptr narrow(mpnum_modexp_word32(base.get(), exponent.get(), m.get()));
        EXPECT_EQ(mp_to_hex(wide.get()), mp_to_hex(narrow.get())) << bits << " bits";
    }
}

// Powers of 2 (the generator of the fixed Diffie-Hellman groups) double
// instead of multiplying; a square-and-multiply chain of modular products
// is the reference.
TEST(Mpnum, PowersOfTwoAgreeWithProducts)
{
    std::mt19937 rng(14);
    mpnum_ptr two = mp_hex("2");
    for (uint32_t bits : {3u, 33u, 1024u, 2048u}) {
        mpnum_ptr m = random_number(rng, bits, true);
        mpnum_ptr exponent = random_number(rng, bits < 64 ? bits : 321, false);
        mpnum_ptr expected(mpnum_clone(mpnum_one));
        for (uint32_t bit = mpnum_bit_length(exponent.get()); bit-- > 0;) {
            expected.reset(mpnum_modmul(expected.get(), expected.get(), m.get()));
            if ((exponent.get()[1 + bit / 32] >> (bit % 32)) & 1)
                expected.reset(mpnum_modmul(expected.get(), two.get(), m.get()));
        }
        mpnum_ptr r(mpnum_modexp(two.get(), exponent.get(), m.get()));
        mpnum_ptr r32(mpnum_modexp_word32(two.get(), exponent.get(), m.get()));
        EXPECT_EQ(mp_to_hex(r.get()), mp_to_hex(expected.get())) << bits << " bits";
        EXPECT_EQ(mp_to_hex(r32.get()), mp_to_hex(expected.get())) << bits << " bits";
    }
}

// The portable code's result, whatever path the processor would take.
mpnum_ptr portable_modexp(const_mpnum base, const_mpnum exponent, const_mpnum m)
{
    bool was = crypto_portable_forced();
    crypto_force_portable(true);
    mpnum_ptr r(mpnum_modexp(base, exponent, m));
    crypto_force_portable(was);
    return r;
}

mpnum_ptr all_ones(uint32_t bits)
{
    mpnum_ptr r(mpnum_power_of_two(bits));
    mpnum_decrement(r.get());
    return r;
}

// The vector multiply-add path, where the processor has it, against the
// portable code: moduli on both sides of the limb and register boundaries up
// to its largest size and past it, moduli and exponents of all ones (where
// the lanes hold the most before their carries are passed on) and the
// largest base.
TEST(Mpnum, VectorPathAgreesWithThePortableCode)
{
    std::mt19937 rng(52);
    for (uint32_t bits : {20u, 52u, 53u, 384u, 385u, 800u, 801u, 1024u, 1216u, 1217u, 1632u, 1633u, 2048u, 2049u}) {
        for (int shape = 0; shape < 3; shape++) {
            mpnum_ptr m = shape == 0 ? random_number(rng, bits, true) : all_ones(bits);
            uint32_t exponent_bits = std::min(bits, 600u);
            mpnum_ptr base =
                shape == 2 ? mpnum_ptr(mpnum_sub(m.get(), mpnum_one)) : random_number(rng, bits - 1, false);
            mpnum_ptr exponent = shape == 1 ? all_ones(exponent_bits) : random_number(rng, exponent_bits, false);
            mpnum_ptr r(mpnum_modexp(base.get(), exponent.get(), m.get()));
            mpnum_ptr expected = portable_modexp(base.get(), exponent.get(), m.get());
            EXPECT_EQ(mp_to_hex(r.get()), mp_to_hex(expected.get())) << bits << " bits, shape " << shape;
        }
    }
}

// Two exponentiations run together give what each gives alone: moduli of one
// size (together on the vector path) and of two sizes (one after the other),
// exponents of different lengths, of zero and of one.
TEST(Mpnum, PairedExponentiationsMatchSingleOnes)
{
    std::mt19937 rng(2);
    struct pair_case {
        uint32_t bits0, bits1, exponent0, exponent1;
    };
    for (pair_case c : {pair_case{1024, 1024, 1024, 1023}, pair_case{1024, 1024, 1000, 17},
                        pair_case{1024, 1024, 0, 1024}, pair_case{1024, 1024, 1, 0}, pair_case{64, 64, 64, 64},
                        pair_case{1216, 1216, 700, 1216}, pair_case{1217, 1217, 64, 65},
                        pair_case{2048, 2048, 300, 301}, pair_case{1024, 992, 900, 900}}) {
        mpnum_ptr m0 = random_number(rng, c.bits0, true), m1 = random_number(rng, c.bits1, true);
        mpnum_ptr b = random_number(rng, 2 * c.bits0, false);  // above both moduli: reduced first
        auto exponent = [&](uint32_t bits) {
            return bits ? random_number(rng, bits, false) : mpnum_ptr(mpnum_alloc(0));
        };
        mpnum_ptr e0 = exponent(c.exponent0), e1 = exponent(c.exponent1);
        const const_mpnum bases[2] = {b.get(), b.get()}, exponents[2] = {e0.get(), e1.get()},
                          moduli[2] = {m0.get(), m1.get()};
        mpnum results[2];
        mpnum_modexp_pair(bases, exponents, moduli, results);
        mpnum_ptr r0(results[0]), r1(results[1]);
        EXPECT_EQ(mp_to_hex(r0.get()), mp_to_hex(portable_modexp(b.get(), e0.get(), m0.get()).get())) << c.bits0;
        EXPECT_EQ(mp_to_hex(r1.get()), mp_to_hex(portable_modexp(b.get(), e1.get(), m1.get()).get())) << c.bits1;
    }
}

// The inverse modulo an odd number works on approximations of its operands,
// whose comparisons may go the wrong way; every result is checked here by
// multiplying back, and a shared factor gives no inverse. Half the moduli
// fill their top word to its last bit and most of it with ones, where the
// intermediate values modulo m come closest to overflowing its words.
TEST(Mpnum, InverseModuloOddNumbersMultipliesBackToOne)
{
    std::mt19937 rng(117);
    for (int round = 0; round < 400; round++) {
        bool full = round % 2;
        uint32_t bits = full ? 32 * (1 + rng() % 64) : 2 + rng() % 3000;
        mpnum_ptr m = random_number(rng, bits, true);
        if (full)
            m.get()[m.get()[0]] |= 0xFFFF0000u;
        if (mpnum_compare(m.get(), mpnum_one) <= 0)
            continue;
        uint32_t abits = 1 + rng() % (bits + 64);
        mpnum_ptr a = random_number(rng, abits, rng() % 2);
        mpnum_ptr inverse(mpnum_modinv(a.get(), m.get()));
        if (inverse) {
            EXPECT_LT(mpnum_compare(inverse.get(), m.get()), 0);
            mpnum_ptr product(mpnum_modmul(a.get(), inverse.get(), m.get()));
            EXPECT_EQ(mp_to_hex(product.get()), "1") << "a " << mp_to_hex(a.get()) << " m " << mp_to_hex(m.get());
        }
        // m * k + 3k (k odd, 3 not dividing m) shares the factor k with m * k.
        mpnum_ptr k = random_number(rng, 2 + rng() % 200, true);
        mpnum_ptr mk(mpnum_mul(m.get(), k.get()));
        mpnum_ptr three_k(mpnum_mul(k.get(), mp_hex("3").get()));
        mpnum_ptr shares(mpnum_add(mk.get(), three_k.get()));
        if (mpnum_compare(k.get(), mpnum_one) > 0) {
            mpnum_ptr none(mpnum_modinv(shares.get(), mk.get()));
            EXPECT_EQ(none.get(), nullptr) << "factor " << mp_to_hex(k.get());
        }
    }
}

std::vector<std::string> split(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string word;
    while (in >> word)
        out.push_back(word);
    return out;
}

TEST(Mpnum, AgreesWithPythonIntegers)
{
    std::ifstream in(test_data_path("mpnum_vectors.txt"));
    ASSERT_TRUE(in.good());
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        auto f = split(line);
        if (f.empty())
            continue;
        const std::string& op = f[0];
        SCOPED_TRACE(op + " line " + std::to_string(checked + 1));
        if (op == "add") {
            mpnum_ptr r(mpnum_add(mp_hex(f[1]).get(), mp_hex(f[2]).get()));
            EXPECT_EQ(mp_to_hex(r.get()), f[3]);
        } else if (op == "sub") {
            mpnum_ptr r(mpnum_sub(mp_hex(f[1]).get(), mp_hex(f[2]).get()));
            ASSERT_TRUE(r);
            EXPECT_EQ(mp_to_hex(r.get()), f[3]);
        } else if (op == "mul") {
            mpnum_ptr r(mpnum_mul(mp_hex(f[1]).get(), mp_hex(f[2]).get()));
            EXPECT_EQ(mp_to_hex(r.get()), f[3]);
        } else if (op == "muladd") {
            mpnum_ptr r(mpnum_mul_add(mp_hex(f[1]).get(), mp_hex(f[2]).get(), mp_hex(f[3]).get()));
            EXPECT_EQ(mp_to_hex(r.get()), f[4]);
        } else if (op == "divmod") {
            auto a = mp_hex(f[1]), b = mp_hex(f[2]);
            mpnum_ptr q(mpnum_alloc(a.get()[0])), r(mpnum_alloc(b.get()[0]));
            mpnum_divmod(a.get(), b.get(), r.get(), q.get());
            EXPECT_EQ(mp_to_hex(q.get()), f[3]);
            EXPECT_EQ(mp_to_hex(r.get()), f[4]);
            mpnum_ptr m(mpnum_mod(a.get(), b.get()));
            EXPECT_EQ(mp_to_hex(m.get()), f[4]);
        } else if (op == "modmul") {
            mpnum_ptr r(mpnum_modmul(mp_hex(f[1]).get(), mp_hex(f[2]).get(), mp_hex(f[3]).get()));
            EXPECT_EQ(mp_to_hex(r.get()), f[4]);
        } else if (op == "modexp") {
            auto base = mp_hex(f[1]), exponent = mp_hex(f[2]), modulus = mp_hex(f[3]);
            mpnum_ptr r(mpnum_modexp(base.get(), exponent.get(), modulus.get()));
            EXPECT_EQ(mp_to_hex(r.get()), f[4]);
            // The 32-bit form is slow under the sanitizers: moduli up to 4096 bits.
            if ((modulus.get()[1] & 1) && mpnum_bit_length(modulus.get()) <= 4096) {
                mpnum_ptr r32(mpnum_modexp_word32(base.get(), exponent.get(), modulus.get()));
                EXPECT_EQ(mp_to_hex(r32.get()), f[4]) << "32-bit words";
            }
        } else if (op == "modinv") {
            mpnum_ptr r(mpnum_modinv(mp_hex(f[1]).get(), mp_hex(f[2]).get()));
            EXPECT_EQ(r ? mp_to_hex(r.get()) : "none", f[3]);
        } else {
            FAIL() << "unknown operation " << op;
        }
        checked++;
    }
    EXPECT_GT(checked, 0) << "no vectors read";
}

} // namespace
