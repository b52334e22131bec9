// Processor features through CPUID (leaf 1 for AES, SSSE3/SSE4.1 and AVX,
// leaf 7 for SHA, AVX2, BMI and AVX-512; XGETBV for the register state the
// system saves).
// Other architectures report none and always run portable code.
#include "crypto/cpu_features.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define TV_CRYPTO_X86 1
#endif

namespace {

#if TV_CRYPTO_X86
// XCR0 bits of register state: SSE and AVX (bits 1 and 2), and all of
// AVX-512's (5 to 7).
constexpr unsigned long long xcr0_avx = 0x06, xcr0_avx512 = 0xE6;

// The system saves all the register state in `bits`: without it those
// registers may not be used. Ask only where CPUID reports OSXSAVE.
__attribute__((target("xsave"))) bool system_saves(unsigned long long bits)
{
    return (_xgetbv(0) & bits) == bits;
}
#endif

crypto_cpu_features detect()
{
    crypto_cpu_features f{};
#if TV_CRYPTO_X86
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return f;
    bool ssse3 = ecx & bit_SSSE3, sse41 = ecx & bit_SSE4_1;
    bool osxsave = ecx & bit_OSXSAVE;
    bool avx = (ecx & bit_AVX) && osxsave && system_saves(xcr0_avx);
    f.aes = (ecx & bit_AES) && ssse3;
    f.ssse3 = ssse3;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
        f.sha = (ebx & bit_SHA) && ssse3 && sse41;
        f.avx2 = (ebx & bit_AVX2) && (ebx & bit_BMI) && (ebx & bit_BMI2) && avx;
#if defined(__x86_64__)
        f.ifma = (ebx & bit_AVX512F) && (ebx & bit_AVX512IFMA) && osxsave && system_saves(xcr0_avx512);
#endif
    }
#endif
    return f;
}

bool portable_from_environment()
{
    const char* value = std::getenv("TOLVANE_CRYPTO_PORTABLE");
    return value && std::strcmp(value, "1") == 0;
}

std::atomic<bool>& forced()
{
    static std::atomic<bool> flag(portable_from_environment());
    return flag;
}

unsigned mask_from_environment()
{
    const char* value = std::getenv("TOLVANE_CRYPTO_MASK");
    return value ? crypto_parse_instruction_mask(value) : 0;
}

std::atomic<unsigned>& mask()
{
    static std::atomic<unsigned> sets(mask_from_environment());
    return sets;
}

bool allowed(bool present, unsigned set)
{
    return present && !forced().load(std::memory_order_relaxed) && !(mask().load(std::memory_order_relaxed) & set);
}

} // namespace

const crypto_cpu_features& crypto_cpu()
{
    static const crypto_cpu_features features = detect();
    return features;
}

void crypto_force_portable(bool on)
{
    forced().store(on, std::memory_order_relaxed);
}

bool crypto_portable_forced()
{
    return forced().load(std::memory_order_relaxed);
}

unsigned crypto_parse_instruction_mask(const char* list)
{
    static const struct {
        const char* name;
        unsigned set;
    } names[] = {{"aes", crypto_set_aes}, {"sha", crypto_set_sha}, {"ifma", crypto_set_ifma},
                 {"avx2", crypto_set_avx2}, {"ssse3", crypto_set_ssse3}};
    unsigned sets = 0;
    while (*list) {
        size_t length = std::strcspn(list, ",");
        for (const auto& n : names)
            if (std::strlen(n.name) == length && std::strncmp(list, n.name, length) == 0)
                sets |= n.set;
        list += length;
        if (*list == ',')
            list++;
    }
    return sets;
}

void crypto_mask_instructions(unsigned sets)
{
    mask().store(sets, std::memory_order_relaxed);
}

unsigned crypto_masked_instructions()
{
    return mask().load(std::memory_order_relaxed);
}

bool crypto_use_aes_instructions()
{
    return allowed(crypto_cpu().aes, crypto_set_aes);
}

bool crypto_use_ssse3_instructions()
{
    return allowed(crypto_cpu().ssse3, crypto_set_ssse3);
}

bool crypto_use_sha_instructions()
{
    return allowed(crypto_cpu().sha, crypto_set_sha);
}

bool crypto_use_avx2_instructions()
{
    return allowed(crypto_cpu().avx2, crypto_set_avx2);
}

bool crypto_use_ifma_instructions()
{
    return allowed(crypto_cpu().ifma, crypto_set_ifma);
}
