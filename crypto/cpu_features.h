// Which instruction-set extensions the ciphers and digests may use.
//
// AES and the SHA-1 and SHA-256 compressions have code for the processor's
// AES and SHA instructions, AES a second tier on the SSSE3 byte shuffle for
// processors without the AES instructions, the SHA compressions a second
// tier on AVX2 with BMI1 and BMI2 for processors without the SHA
// instructions, and the Montgomery multiplication of the public-key code
// for the 52-bit vector multiply-add, chosen at run time; the portable code
// stays for processors without them. Every path gives the same bytes, so the
// choice is invisible to callers.
//
// For tests and benchmarks, the portable code can be forced for everything
// (crypto_force_portable, or TOLVANE_CRYPTO_PORTABLE=1 in the environment),
// or single instruction sets masked (crypto_mask_instructions, or
// TOLVANE_CRYPTO_MASK with a comma list of aes, ssse3, sha, avx2 and ifma):
// masking aes puts AES on the SSSE3 tier where the processor has it,
// "aes,ssse3" on the portable code; masking sha puts SHA-1 and SHA-256 on
// the AVX2 tier where the processor has it, "sha,avx2" on the portable code.
// A mask turns off the tier of its set alone (ssse3 only AES's byte-shuffle
// tier, although the tiers above it shuffle bytes too). Both variables are
// read once, at the first use.
#pragma once

struct crypto_cpu_features {
    bool aes;  // AES round instructions with the SSSE3 byte shuffle
    bool ssse3;  // the SSSE3 byte shuffle (AES's tier without the AES instructions)
    bool sha;  // SHA-1 and SHA-256 instructions with SSSE3 and SSE4.1
    // AVX2, BMI1 and BMI2 with the operating system saving the 256-bit
    // registers.
    bool avx2;
    // 52-bit multiply-add on 512-bit registers (AVX-512 F and IFMA) with the
    // operating system saving those registers; 64-bit programs only.
    bool ifma;
};

// What this processor offers, asked once.
const crypto_cpu_features& crypto_cpu();

// On: every later call takes the portable code, even where the processor
// has the instructions. Contexts keyed before the switch stay valid.
void crypto_force_portable(bool on);
bool crypto_portable_forced();

// Instruction sets that can be masked, as bits of a mask.
enum crypto_instruction_set : unsigned {
    crypto_set_aes = 1,
    crypto_set_sha = 2,
    crypto_set_ifma = 4,
    crypto_set_avx2 = 8,
    crypto_set_ssse3 = 16,
};

// The sets named in a comma list ("aes,sha"); names it does not know are
// left out.
unsigned crypto_parse_instruction_mask(const char* list);

// Replaces the mask: the sets in it are not used from the next call on.
void crypto_mask_instructions(unsigned sets);
unsigned crypto_masked_instructions();

bool crypto_use_aes_instructions();
bool crypto_use_ssse3_instructions();
bool crypto_use_sha_instructions();
bool crypto_use_avx2_instructions();
bool crypto_use_ifma_instructions();
