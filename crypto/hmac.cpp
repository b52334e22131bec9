// HMAC over MD5 and SHA-1. Both share one implementation, parameterised by
// the digest.
#include "crypto/hmac.h"

#include <cstring>

#include "crypto/crypto_bytes.h"
#include "foundation/misc.h"

namespace {

// Gives the templates below one shape for MD5: state and context types, digest length and the
// three digest steps. Its finish swaps the arguments, because md5_finish takes the output first.
struct md5_traits {
    using state = md5_state;
    using context = hmac_md5_state;
    static constexpr size_t length = 16;
    static void begin(state* s) { md5_begin(s); }
    static void feed(state* s, const void* p, size_t n) { md5_feed(s, p, n); }
    static void finish(state* s, unsigned char* out) { md5_finish(out, s); }
};

// The same shape for SHA-1. A further digest would need a 64-byte block as well, since
// hmac_set_key builds its pads at that size.
struct sha1_traits {
    using state = sha1_state;
    using context = hmac_sha1_state;
    static constexpr size_t length = 20;
    static void begin(state* s) { sha1_begin(s); }
    static void feed(state* s, const void* p, size_t n) { sha1_feed(s, p, n); }
    static void finish(state* s, unsigned char* out) { sha1_finish(s, out); }
};

// The zeroed context holds no usable digest states yet: a key must be set before the first MAC.
template <class H>
typename H::context* hmac_new()
{
    auto* ctx = checked_alloc_array<typename H::context>(1);
    std::memset(ctx, 0, sizeof *ctx);
    return ctx;
}

// Accepts null. The keyed states are as good as the key for making MACs, so they are wiped before
// the memory is released.
template <class H>
void hmac_free(typename H::context* ctx)
{
    if (!ctx)
        return;
    memory_wipe(ctx, sizeof *ctx);
    checked_free(ctx);
}

// Computes the two keyed states once per key by feeding each digest one full 64-byte block of key
// XOR pad. Later MACs copy these states instead of hashing the key again.
template <class H>
void hmac_set_key(typename H::context* ctx, const unsigned char* key, size_t key_length)
{
    unsigned char digest[H::length];
    // A key of exactly 64 bytes fills the block and is used as it is. For a longer one `key` is
    // pointed at the digest, so the XOR loops below stay within the block in either case.
    if (key_length > 64) {
        typename H::state s;
        H::begin(&s);
        H::feed(&s, key, key_length);
        H::finish(&s, digest);
        memory_wipe(&s, sizeof s);
        key = digest;
        key_length = H::length;
    }
    unsigned char block[64];
    // Filling with the pad first amounts to extending the key with zeros: a 16-byte key changes
    // block[0] to block[15] and leaves the other 48 bytes at 0x36.
    std::memset(block, 0x36, sizeof block);
    for (size_t i = 0; i < key_length; i++)
        block[i] ^= key[i];
    H::begin(&ctx->inner);
    H::feed(&ctx->inner, block, sizeof block);

    // The block is refilled rather than changed in place, so nothing of the inner pad carries over
    // into the outer one.
    std::memset(block, 0x5C, sizeof block);
    for (size_t i = 0; i < key_length; i++)
        block[i] ^= key[i];
    H::begin(&ctx->outer);
    H::feed(&ctx->outer, block, sizeof block);

    // Either of these buffers would give away the key or its digest.
    memory_wipe(block, sizeof block);
    memory_wipe(digest, sizeof digest);
    // Leaves the context ready to feed, so the first MAC after setting a key needs no hmac_start.
    ctx->working = ctx->inner;
}

// Drops whatever was fed since the last start and returns to the state just after the inner key
// block.
template <class H>
void hmac_start(typename H::context* ctx)
{
    ctx->working = ctx->inner;
}

// The working state is finished on a copy, so finishing twice gives the same
// result and the caller may keep feeding.
template <class H>
void hmac_finish(typename H::context* ctx, unsigned char* out)
{
    unsigned char inner_digest[H::length];
    // Finishing pads the state it is given, so the copy is what keeps `working` open for more
    // data.
    typename H::state s = ctx->working;
    H::finish(&s, inner_digest);
    // The outer digest resumes after its own key block and takes only the inner digest, not the
    // message.
    s = ctx->outer;
    H::feed(&s, inner_digest, sizeof inner_digest);
    H::finish(&s, out);
    memory_wipe(&s, sizeof s);
    memory_wipe(inner_digest, sizeof inner_digest);
}

// The MAC covers the sequence number as four big-endian bytes, then the data. It restarts the
// context, so a streaming MAC in progress is lost, and it leaves `working` holding this packet's
// bytes.
template <class H>
void hmac_with_sequence(typename H::context* ctx, const unsigned char* data, size_t length, uint32_t sequence,
                        unsigned char* out)
{
    unsigned char seq[4];
    crypto_store_be32(seq, sequence);
    hmac_start<H>(ctx);
    H::feed(&ctx->working, seq, 4);
    H::feed(&ctx->working, data, length);
    hmac_finish<H>(ctx, out);
}

// Compares the first `compare_length` bytes of the MAC with `expected`.
template <class H>
int hmac_finish_compare(typename H::context* ctx, const unsigned char* expected, size_t compare_length)
{
    // `compare_length` must not exceed the digest length, the size of this buffer; 12 compares
    // just the truncated 96-bit form.
    unsigned char mac[H::length];
    hmac_finish<H>(ctx, mac);
    int equal = crypto_constant_time_equal(mac, expected, compare_length);
    memory_wipe(mac, sizeof mac);
    return equal;
}

// `length` leaves out the MAC, which is read from directly behind the data, so `compare_length`
// more bytes must be readable there. Nonzero means they match.
template <class H>
int hmac_check_packet(typename H::context* ctx, const unsigned char* data, size_t length, uint32_t sequence,
                      size_t compare_length)
{
    unsigned char mac[H::length];
    hmac_with_sequence<H>(ctx, data, length, sequence, mac);
    int equal = crypto_constant_time_equal(mac, data + length, compare_length);
    memory_wipe(mac, sizeof mac);
    return equal;
}

// Writes the MAC directly behind the data, so the buffer needs `mac_length` spare bytes. With
// length 32, a 20-byte MAC fills bytes 32 to 51 and a 12-byte one bytes 32 to 43.
template <class H>
void hmac_sign_packet(typename H::context* ctx, unsigned char* data, size_t length, uint32_t sequence,
                      size_t mac_length)
{
    unsigned char mac[H::length];
    hmac_with_sequence<H>(ctx, data, length, sequence, mac);
    std::memcpy(data + length, mac, mac_length);
    memory_wipe(mac, sizeof mac);
}

} // namespace

// ---- HMAC-MD5 ----

hmac_md5_state* hmac_md5_new() { return hmac_new<md5_traits>(); }
void hmac_md5_free(hmac_md5_state* ctx) { hmac_free<md5_traits>(ctx); }

void hmac_md5_set_key_bytes(hmac_md5_state* ctx, const unsigned char* key, size_t key_length)
{
    hmac_set_key<md5_traits>(ctx, key, key_length);
}

// Sixteen bytes are under the block size, so the key goes into the pads unhashed.
void hmac_md5_set_key16(hmac_md5_state* ctx, const unsigned char* key) { hmac_set_key<md5_traits>(ctx, key, 16); }
void hmac_md5_start(hmac_md5_state* ctx) { hmac_start<md5_traits>(ctx); }
void hmac_md5_feed(hmac_md5_state* ctx, const void* data, size_t length) { md5_feed(&ctx->working, data, length); }
void hmac_md5_finish(hmac_md5_state* ctx, unsigned char out[16]) { hmac_finish<md5_traits>(ctx, out); }

int hmac_md5_finish_compare(hmac_md5_state* ctx, const unsigned char* expected)
{
    return hmac_finish_compare<md5_traits>(ctx, expected, 16);
}

// Gives the MAC of the two parts joined together. A null `data2` leaves out the second part, which
// is how the one-shot form uses it.
void hmac_md5_two_part(hmac_md5_state* ctx, const void* data1, size_t length1, const void* data2, size_t length2,
                       unsigned char out[16])
{
    hmac_md5_start(ctx);
    hmac_md5_feed(ctx, data1, length1);
    if (data2)
        hmac_md5_feed(ctx, data2, length2);
    hmac_md5_finish(ctx, out);
}

// One-shot in the data only: the key must already be set in the context.
void hmac_md5_oneshot(hmac_md5_state* ctx, const void* data, size_t length, unsigned char out[16])
{
    hmac_md5_two_part(ctx, data, length, nullptr, 0, out);
}

void hmac_md5_with_sequence(hmac_md5_state* ctx, const unsigned char* data, size_t length, uint32_t sequence,
                            unsigned char out[16])
{
    hmac_with_sequence<md5_traits>(ctx, data, length, sequence, out);
}

void hmac_md5_sign_packet(hmac_md5_state* ctx, unsigned char* data, size_t length, uint32_t sequence)
{
    hmac_sign_packet<md5_traits>(ctx, data, length, sequence, 16);
}

int hmac_md5_check_packet(hmac_md5_state* ctx, const unsigned char* data, size_t length, uint32_t sequence)
{
    return hmac_check_packet<md5_traits>(ctx, data, length, sequence, 16);
}

// ---- HMAC-SHA1 ----

hmac_sha1_state* hmac_sha1_new() { return hmac_new<sha1_traits>(); }
void hmac_sha1_free(hmac_sha1_state* ctx) { hmac_free<sha1_traits>(ctx); }

void hmac_sha1_set_key_bytes(hmac_sha1_state* ctx, const unsigned char* key, size_t key_length)
{
    hmac_set_key<sha1_traits>(ctx, key, key_length);
}

void hmac_sha1_set_key20(hmac_sha1_state* ctx, const unsigned char* key) { hmac_set_key<sha1_traits>(ctx, key, 20); }

// Reads key[0] to key[15] only; the result differs from that of hmac_sha1_set_key20 on the same
// material.
void hmac_sha1_set_key16_compat(hmac_sha1_state* ctx, const unsigned char* key)
{
    hmac_set_key<sha1_traits>(ctx, key, 16);
}

void hmac_sha1_start(hmac_sha1_state* ctx) { hmac_start<sha1_traits>(ctx); }
void hmac_sha1_feed(hmac_sha1_state* ctx, const void* data, size_t length) { sha1_feed(&ctx->working, data, length); }
void hmac_sha1_finish(hmac_sha1_state* ctx, unsigned char out[20]) { hmac_finish<sha1_traits>(ctx, out); }

int hmac_sha1_finish_compare(hmac_sha1_state* ctx, const unsigned char* expected)
{
    return hmac_finish_compare<sha1_traits>(ctx, expected, 20);
}

void hmac_sha1_with_sequence(hmac_sha1_state* ctx, const unsigned char* data, size_t length, uint32_t sequence,
                             unsigned char out[20])
{
    hmac_with_sequence<sha1_traits>(ctx, data, length, sequence, out);
}

void hmac_sha1_sign_packet(hmac_sha1_state* ctx, unsigned char* data, size_t length, uint32_t sequence)
{
    hmac_sign_packet<sha1_traits>(ctx, data, length, sequence, 20);
}

int hmac_sha1_check_packet(hmac_sha1_state* ctx, const unsigned char* data, size_t length, uint32_t sequence)
{
    return hmac_check_packet<sha1_traits>(ctx, data, length, sequence, 20);
}

namespace {

// The MACs of two packets, numbered `sequence` and the one after, with
// their blocks hashed in step.
void hmac_sha1_pair(hmac_sha1_state* ctx, const unsigned char* a, size_t a_length, const unsigned char* b,
                    size_t b_length, uint32_t sequence, unsigned char mac_a[20], unsigned char mac_b[20])
{
    unsigned char seq[4];
    // Both MACs run on local copies of the keyed states, so unlike the single-packet forms this
    // leaves `working`, and a streaming MAC in it, untouched.
    sha1_state sa = ctx->inner, sb = ctx->inner;
    crypto_store_be32(seq, sequence);
    sha1_feed(&sa, seq, 4);
    // The sum wraps as the 32-bit packet number does: after 0xFFFFFFFF comes 0. The buffer can be
    // reused because the first state has already absorbed its four bytes.
    crypto_store_be32(seq, sequence + 1);
    sha1_feed(&sb, seq, 4);
    // Each state has taken one key block and 4 bytes, so both stand at the same offset within a
    // block and can go forward in step. The lengths may differ.
    sha1_feed_two(&sa, a, a_length, &sb, b, b_length);
    unsigned char inner_a[20], inner_b[20];
    sha1_finish(&sa, inner_a);
    sha1_finish(&sb, inner_b);
    // The second pass mirrors hmac_finish: the outer keyed state, then the 20-byte inner digest.
    sa = ctx->outer, sb = ctx->outer;
    sha1_feed(&sa, inner_a, 20);
    sha1_feed(&sb, inner_b, 20);
    sha1_finish(&sa, mac_a);
    sha1_finish(&sb, mac_b);
    memory_wipe(&sa, sizeof sa);
    memory_wipe(&sb, sizeof sb);
    memory_wipe(inner_a, sizeof inner_a);
    memory_wipe(inner_b, sizeof inner_b);
}

} // namespace

// Both MACs are computed before either is written. If `b` lies behind `a` in one buffer, it must
// start no earlier than a + a_length + mac_length, or the first MAC would overwrite it.
void hmac_sha1_sign_packet_pair(hmac_sha1_state* ctx, unsigned char* a, size_t a_length, unsigned char* b,
                                size_t b_length, uint32_t sequence, size_t mac_length)
{
    unsigned char mac_a[20], mac_b[20];
    hmac_sha1_pair(ctx, a, a_length, b, b_length, sequence, mac_a, mac_b);
    std::memcpy(a + a_length, mac_a, mac_length);
    std::memcpy(b + b_length, mac_b, mac_length);
    memory_wipe(mac_a, sizeof mac_a);
    memory_wipe(mac_b, sizeof mac_b);
}

int hmac_sha1_check_packet_pair(hmac_sha1_state* ctx, const unsigned char* a, size_t a_length,
                                const unsigned char* b, size_t b_length, uint32_t sequence, size_t compare_length)
{
    unsigned char mac_a[20], mac_b[20];
    hmac_sha1_pair(ctx, a, a_length, b, b_length, sequence, mac_a, mac_b);
    // The bitwise OR makes both comparisons run whatever the first one gives. A result of 3 means
    // both match, 2 only the second, 0 neither.
    int result = (crypto_constant_time_equal(mac_a, a + a_length, compare_length) ? 1 : 0) |
                 (crypto_constant_time_equal(mac_b, b + b_length, compare_length) ? 2 : 0);
    memory_wipe(mac_a, sizeof mac_a);
    memory_wipe(mac_b, sizeof mac_b);
    return result;
}

// The 96-bit form is the first 12 bytes of the full 20-byte MAC, so the full one is built aside
// and `out` needs room for 12 only.
void hmac_sha1_96_finish(hmac_sha1_state* ctx, unsigned char out[12])
{
    unsigned char full[20];
    hmac_sha1_finish(ctx, full);
    std::memcpy(out, full, 12);
    memory_wipe(full, sizeof full);
}

int hmac_sha1_96_finish_compare(hmac_sha1_state* ctx, const unsigned char* expected)
{
    return hmac_finish_compare<sha1_traits>(ctx, expected, 12);
}

void hmac_sha1_96_sign_packet(hmac_sha1_state* ctx, unsigned char* data, size_t length, uint32_t sequence)
{
    hmac_sign_packet<sha1_traits>(ctx, data, length, sequence, 12);
}

int hmac_sha1_96_check_packet(hmac_sha1_state* ctx, const unsigned char* data, size_t length, uint32_t sequence)
{
    return hmac_check_packet<sha1_traits>(ctx, data, length, sequence, 12);
}

// The context needs no zeroing, since setting the key assigns its three states, and no start,
// since that also readies `working`. It is wiped because it holds key-derived states.
void hmac_sha1_oneshot(const unsigned char* key, size_t key_length, const void* data, size_t length,
                       unsigned char out[20])
{
    hmac_sha1_state ctx;
    hmac_set_key<sha1_traits>(&ctx, key, key_length);
    hmac_sha1_feed(&ctx, data, length);
    hmac_sha1_finish(&ctx, out);
    memory_wipe(&ctx, sizeof ctx);
}
