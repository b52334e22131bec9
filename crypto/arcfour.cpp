// Arcfour (RC4) with the discarded initial keystream of RFC 4345.
#include <cstring>

#include "crypto/arcfour.h"
#include "foundation/fatal.h"
#include "foundation/misc.h"

namespace {

// Holds an RC4 stream cipher behind an untyped context pointer: the state is allocated zeroed, a
// key fills its permutation, and keystream is then XORed into data in place. A key must be set
// before data is processed, since an all-zero table yields only zero keystream. Each call resumes
// where the last one stopped, so data must be passed in stream order.
arcfour_context* as_rc4(void* ctx) { return static_cast<arcfour_context*>(ctx); }

} // namespace

void* arcfour_context_new()
{
    auto* ctx = checked_alloc_array<arcfour_context>(1);
    std::memset(ctx, 0, sizeof *ctx);
    return ctx;
}

void arcfour_context_free(void* ctx)
{
    if (!ctx)
        return;
    memory_wipe(ctx, sizeof(arcfour_context));
    checked_free(ctx);
}

void arcfour_schedule_key(arcfour_context* ctx, const unsigned char* key, size_t keybytes)
{
    ENGINE_ASSERT("SSHARCF", keybytes <= 256);
    // An empty key would make `k % keybytes` below divide by zero.
    ENGINE_ASSERT("SSHARCF", keybytes > 0);
    for (int k = 0; k < 256; k++)
        ctx->s[k] = static_cast<unsigned char>(k);
    unsigned j = 0;
    for (unsigned k = 0; k < 256; k++) {
        j = (j + ctx->s[k] + key[k % keybytes]) & 0xFF;
        unsigned char t = ctx->s[k];
        ctx->s[k] = ctx->s[j];
        ctx->s[j] = t;
    }
    ctx->i = ctx->j = 0;
}

void arcfour_skip_1536(arcfour_context* ctx)
{
    unsigned char* junk = checked_alloc_array<unsigned char>(1536);
    std::memset(junk, 0, 1536);
    arcfour_xor_keystream(ctx, junk, 1536);
    // XORed into zeros, the buffer now holds raw keystream, so it is wiped before being freed.
    memory_wipe(junk, 1536);
    checked_free(junk);
}

void arcfour_set_key_128(void* ctx, const unsigned char* key)
{
    arcfour_schedule_key(as_rc4(ctx), key, 16);
    arcfour_skip_1536(as_rc4(ctx));
}

void arcfour_set_key_256(void* ctx, const unsigned char* key)
{
    arcfour_schedule_key(as_rc4(ctx), key, 32);
    arcfour_skip_1536(as_rc4(ctx));
}

void arcfour_set_iv_ignored(void*, const unsigned char*) {}

void arcfour_xor_keystream(void* ctx_, unsigned char* data, size_t len)
{
    arcfour_context* ctx = as_rc4(ctx_);
    unsigned char* s = ctx->s;
    unsigned i = ctx->i, j = ctx->j;
    for (size_t n = 0; n < len; n++) {
        i = (i + 1) & 0xFF;
        unsigned si = s[i];
        j = (j + si) & 0xFF;
        unsigned sj = s[j];
        s[i] = static_cast<unsigned char>(sj);
        s[j] = static_cast<unsigned char>(si);
        // The index sums the two values read before the swap, but the table is read after it.
        data[n] ^= s[(si + sj) & 0xFF];
    }
    ctx->i = static_cast<unsigned char>(i);
    ctx->j = static_cast<unsigned char>(j);
}
