/*
 * Compares buffers without stopping at a mismatch, and allocates zeroed context runs behind a size
 * header, so that freeing can wipe them without being given a length.
 */
#include "crypto/crypto_bytes.h"

int crypto_constant_time_equal(const void* a, const void* b, size_t length)
{
    const volatile unsigned char* x = static_cast<const volatile unsigned char*>(a);
    const volatile unsigned char* y = static_cast<const volatile unsigned char*>(b);
    // Collects differing bits: 0x41 against 0x43 leaves 2, which no later byte can clear; length 0
    // counts as equal.
    unsigned difference = 0;
    for (size_t i = 0; i < length; i++)
        difference |= x[i] ^ y[i];
    return difference == 0;
}

#include <cstring>

#include "foundation/misc.h"

namespace {

// Keeps the run's size in front of it; two words keep the contexts aligned.
struct context_run_header {
    size_t bytes;
    size_t reserved;
};

} // namespace

void* crypto_context_run_new(size_t size, size_t count)
{
    size_t bytes = size * count;
    auto* header = static_cast<context_run_header*>(checked_alloc(1, sizeof(context_run_header) + bytes));
    std::memset(header + 1, 0, bytes);
    header->bytes = bytes;
    header->reserved = 0;
    return header + 1;
}

void crypto_context_run_free(void* run)
{
    if (!run)
        return;
    // Must be the exact pointer crypto_context_run_new returned, since the size is read from just
    // before it.
    auto* header = static_cast<context_run_header*>(run) - 1;
    memory_wipe(header, sizeof *header + header->bytes);
    checked_free(header);
}
