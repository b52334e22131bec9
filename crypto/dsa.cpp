#include "crypto/dsa.h"

#include <cstring>
#include <string>

#include "crypto/crypto_bytes.h"
#include "crypto/rsa.h"
#include "foundation/fatal.h"
#include "foundation/misc.h"

namespace {

// Labels the derivation of the per-signature secret; fixed for every build.
const char k_label[] = "Tolvane DSA signature secret k";
static_assert(sizeof k_label - 1 == 30);

const char dss_name[] = "ssh-dss";

using owned = mpnum_owner;

dsa_key_record* new_key()
{
    auto* k = static_cast<dsa_key_record*>(checked_alloc(1, sizeof(dsa_key_record)));
    std::memset(k, 0, sizeof *k);
    return k;
}

// p, q, g, y in order; none may be missing, negative, and p and q may not
// be zero (every operation reduces by them).
bool take_group(ssh_blob_reader& r, dsa_key_record* k)
{
    mpnum* order[] = {&k->p, &k->q, &k->g, &k->y};
    return r.take_mpints(order, 4, true) && !mpnum_is_zero(k->p) && !mpnum_is_zero(k->q) && mpnum_compare(k->q, mpnum_one) > 0;
}

dsa_key_record* parse_public(ssh_blob_reader& r)
{
    if (!r.take_name(dss_name))
        return nullptr;
    dsa_key_record* k = new_key();
    if (!take_group(r, k)) {
        ssh_dss_destroy(k);
        return nullptr;
    }
    return k;
}

} // namespace

void dss_sha512_feed_mpint(sha512_state* s, const_mpnum n)
{
    size_t length = mpnum_ssh2_value_length(n);
    unsigned char header[4];
    crypto_store_be32(header, static_cast<uint32_t>(length));
    sha512_feed(s, header, 4);
    for (size_t i = length; i-- > 0;) {
        unsigned char b = static_cast<unsigned char>(mpnum_byte_at(n, i));
        sha512_feed(s, &b, 1);
    }
}

void* ssh_dss_from_public_blob(const unsigned char* blob, size_t length)
{
    ssh_blob_reader r{blob, length};
    return parse_public(r);
}

void ssh_dss_destroy(void* key)
{
    auto* k = static_cast<dsa_key_record*>(key);
    if (!k)
        return;
    for (mpnum n : {k->p, k->q, k->g, k->y, k->x})
        mpnum_destroy(n);
    memory_wipe(k, sizeof *k);
    checked_free(k);
}

char* ssh_dss_cache_string(void* key)
{
    auto* k = static_cast<dsa_key_record*>(key);
    if (!k->p)
        return nullptr;
    std::string text;
    for (const_mpnum n : {k->p, k->q, k->g, k->y}) {
        char* hex = mpnum_hex_text(n);
        text += text.empty() ? "0x" : ",0x";
        text += hex;
        checked_free(hex);
    }
    return copy_string(text.c_str());
}

unsigned char* ssh_dss_public_blob(void* key, size_t* out_length)
{
    auto* k = static_cast<dsa_key_record*>(key);
    size_t length = mpnum_ssh2_value_length(k->p) + mpnum_ssh2_value_length(k->q) + mpnum_ssh2_value_length(k->g) +
                    mpnum_ssh2_value_length(k->y) + 27;
    auto* blob = static_cast<unsigned char*>(checked_alloc(length, 1));
    ssh_blob_writer w{blob};
    w.put_string(dss_name, 7);
    for (const_mpnum n : {k->p, k->q, k->g, k->y})
        w.put_mpint(n);
    ENGINE_ASSERT("DSA", w.p == blob + length);
    *out_length = length;
    return blob;
}

unsigned char* ssh_dss_private_blob(void* key, size_t* out_length)
{
    auto* k = static_cast<dsa_key_record*>(key);
    size_t length = mpnum_ssh2_size(k->x);
    auto* blob = static_cast<unsigned char*>(checked_alloc(length, 1));
    ssh_blob_writer w{blob};
    w.put_mpint(k->x);
    ENGINE_ASSERT("DSA", w.p == blob + length);
    *out_length = length;
    return blob;
}

void* ssh_dss_from_blobs(const unsigned char* public_blob, size_t public_length, const unsigned char* private_blob,
                         size_t private_length)
{
    ssh_blob_reader pub{public_blob, public_length};
    dsa_key_record* k = parse_public(pub);
    if (!k)
        return nullptr;
    ssh_blob_reader priv{private_blob, private_length};
    k->x = priv.take_mpint(true);
    bool ok = k->x != nullptr;
    const unsigned char* check;
    size_t check_length;
    if (ok && priv.take_string(&check, &check_length) && check_length == 20) {
        sha1_state s;
        sha1_begin(&s);
        for (const_mpnum n : {k->p, k->q, k->g}) {
            size_t size = mpnum_ssh2_size(n);
            auto* buffer = static_cast<unsigned char*>(checked_alloc(size, 1));
            mpnum_write_ssh2(buffer, n);
            sha1_feed(&s, buffer, size);
            checked_free(buffer);
        }
        unsigned char digest[20];
        sha1_finish(&s, digest);
        ok = std::memcmp(digest, check, 20) == 0;
    }
    if (ok) {
        owned y(mpnum_modexp(k->g, k->x, k->p));
        ok = mpnum_compare(y, k->y) == 0;
    }
    if (!ok) {
        ssh_dss_destroy(k);
        return nullptr;
    }
    return k;
}

void* ssh_dss_from_agent_format(const unsigned char** cursor, size_t* remaining)
{
    ssh_blob_reader r{*cursor, *remaining};
    dsa_key_record* k = new_key();
    if (!take_group(r, k) || !(k->x = r.take_mpint(true))) {
        ssh_dss_destroy(k);
        return nullptr;
    }
    *cursor = r.p;
    *remaining = r.left;
    return k;
}

size_t ssh_dss_to_agent_format(void* key, unsigned char* buffer, size_t capacity)
{
    auto* k = static_cast<dsa_key_record*>(key);
    const_mpnum order[] = {k->p, k->q, k->g, k->y, k->x};
    return mpnum_write_ssh2_list(order, 5, buffer, capacity);
}

int ssh_dss_blob_bits(const unsigned char* blob, size_t length)
{
    auto* k = static_cast<dsa_key_record*>(ssh_dss_from_public_blob(blob, length));
    if (!k)
        return -1;
    int bits = static_cast<int>(mpnum_bit_length(k->p));
    ssh_dss_destroy(k);
    return bits;
}

char* ssh_dss_fingerprint_text(void* key)
{
    auto* k = static_cast<dsa_key_record*>(key);
    size_t length;
    unsigned char* blob = ssh_dss_public_blob(k, &length);
    char* text = ssh2_key_fingerprint(dss_name, mpnum_bit_length(k->p), blob, length);
    checked_free(blob);
    return text;
}

int ssh_dss_check_signature(void* key, const unsigned char* signature, size_t signature_length,
                            const unsigned char* data, size_t data_length)
{
    auto* k = static_cast<dsa_key_record*>(key);
    if (!k || !k->p || mpnum_is_zero(k->p) || mpnum_is_zero(k->q))
        return 0;
    const unsigned char* rs;
    if (signature_length == 40) {
        rs = signature;
    } else {
        ssh_blob_reader r{signature, signature_length};
        if (!r.take_name(dss_name))
            return 0;
        if (r.left < 4 + 40)
            return 0;
        rs = r.p + 4;
    }
    owned r(mpnum_from_be_bytes(rs, 20)), s(mpnum_from_be_bytes(rs + 20, 20));
    // r and s must lie in 1..q-1.
    if (mpnum_is_zero(r) || mpnum_is_zero(s) || mpnum_compare(r, k->q) >= 0 || mpnum_compare(s, k->q) >= 0)
        return 0;
    owned w(mpnum_modinv(s, k->q));
    if (!w.n)
        return 0;
    unsigned char digest[20];
    sha1_oneshot(data, data_length, digest);
    owned h(mpnum_from_be_bytes(digest, 20));
    owned u1(mpnum_modmul(h, w, k->q)), u2(mpnum_modmul(r, w, k->q));
    owned gu1(mpnum_modexp(k->g, u1, k->p)), yu2(mpnum_modexp(k->y, u2, k->p));
    owned product(mpnum_modmul(gu1, yu2, k->p));
    owned v(mpnum_mod(product, k->q));
    return mpnum_compare(v, r) == 0;
}

unsigned char* ssh_dss_make_signature(void* key, const unsigned char* data, size_t length, size_t* out_length)
{
    auto* k = static_cast<dsa_key_record*>(key);
    ENGINE_ASSERT("DSA", k->x != nullptr);
    unsigned char digest[20];
    sha1_oneshot(data, length, digest);

    sha512_state s;
    unsigned char h1[64], h2[64];
    sha512_begin(&s);
    sha512_feed(&s, k_label, 30);
    dss_sha512_feed_mpint(&s, k->x);
    sha512_finish(&s, h1);
    sha512_begin(&s);
    sha512_feed(&s, h1, 64);
    sha512_feed(&s, digest, 20);
    sha512_finish(&s, h2);
    memory_wipe(&s, sizeof s);
    memory_wipe(h1, sizeof h1);
    owned wide(mpnum_from_be_bytes(h2, 64));
    memory_wipe(h2, sizeof h2);
    owned kk(mpnum_mod(wide, k->q));

    owned gk(mpnum_modexp(k->g, kk, k->p));
    owned r(mpnum_mod(gk, k->q));
    owned kinv(mpnum_modinv(kk, k->q));
    owned d(mpnum_from_be_bytes(digest, 20));
    owned xr(mpnum_mul_add(k->x, r, d));
    // k is below a prime q and non-zero but for a 2^-160 chance; a zero k
    // would have no inverse and leak nothing, so it signs with s = 0.
    owned sig_s(kinv.n ? mpnum_modmul(kinv, xr, k->q) : mpnum_alloc(1));

    const size_t total = 4 + 7 + 4 + 40;
    auto* blob = static_cast<unsigned char*>(checked_alloc(total, 1));
    ssh_blob_writer w{blob};
    w.put_string(dss_name, 7);
    w.put_u32(40);
    mpnum_write_be_fixed(w.p, 20, r);
    mpnum_write_be_fixed(w.p + 20, 20, sig_s);
    *out_length = total;
    return blob;
}

const pubkey_ops pubkey_ssh_dss = {
    ssh_dss_from_public_blob,
    ssh_dss_destroy,
    ssh_dss_cache_string,
    ssh_dss_public_blob,
    ssh_dss_private_blob,
    ssh_dss_from_blobs,
    ssh_dss_from_agent_format,
    ssh_dss_to_agent_format,
    ssh_dss_blob_bits,
    ssh_dss_fingerprint_text,
    ssh_dss_check_signature,
    ssh_dss_make_signature,
    "ssh-dss",
    "dss",
};
