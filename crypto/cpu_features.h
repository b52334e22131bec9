// Which instruction-set extensions the ciphers and digests may use.
//
// AES and the SHA-1 and SHA-256 compressions have code for the processor's
// AES and SHA instructions, and the Montgomery multiplication of the
// public-key code for its 52-bit vector multiply-add, chosen at run time; the portable code stays for
// processors without them. Either path gives the same bytes, so the choice
// is invisible to callers. The portable path can be forced, for tests and
// benchmarks, by crypto_force_portable or by setting the environment
// variable TOLVANE_CRYPTO_PORTABLE to 1 before the first use.
#pragma once

struct crypto_cpu_features {
    bool aes;  // AES round instructions with the SSSE3 byte shuffle
    bool sha;  // SHA-1 and SHA-256 instructions with SSSE3 and SSE4.1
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

bool crypto_use_aes_instructions();
bool crypto_use_sha_instructions();
bool crypto_use_ifma_instructions();
