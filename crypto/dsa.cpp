#include "crypto/dsa.h"

#include <cstring>
#include <string>

#include "crypto/crypto_bytes.h"
#include "crypto/key_type.h"
#include "crypto/mpnum_wire.h"
#include "foundation/fatal.h"
#include "foundation/misc.h"
#include "foundation/wire.h"

namespace {

// Labels the derivation of the per-signature secret; fixed for every build.
const char k_label[] = "Tolvane DSA signature secret k";
static_assert(sizeof k_label - 1 == 30);

const char dss_name[] = "ssh-dss";

// A signature is r and s, 20 bytes each; the private blob may carry a
// check string of the SHA-1 of p, q and g.
constexpr size_t DSA_VALUE_BYTES = 20;
constexpr size_t SIGNATURE_BYTES = 2 * DSA_VALUE_BYTES;
constexpr size_t SHA1_DIGEST_SIZE = 20;

using owned = mpnum_owner;

dsa_key_record* as_key(void* key)
{
    return static_cast<dsa_key_record*>(key);
}

const dsa_key_record* as_key(const void* key)
{
    return static_cast<const dsa_key_record*>(key);
}

key_numbers dsa_numbers(void* key, key_part part)
{
    dsa_key_record* k = as_key(key);
    switch (part) {
    case key_part::public_blob: return {&k->p, &k->q, &k->g, &k->y};
    case key_part::private_blob: return {&k->x};
    case key_part::agent: return {&k->p, &k->q, &k->g, &k->y, &k->x};
    }
    return {};
}

// p and q may not be zero (every operation reduces by them), nor q one.
bool dsa_public_usable(const void* key)
{
    const dsa_key_record* k = as_key(key);
    return !mpnum_is_zero(k->p) && !mpnum_is_zero(k->q) && mpnum_compare(k->q, mpnum_one) > 0;
}

uint32_t dsa_bits(const void* key)
{
    return mpnum_bit_length(as_key(key)->p);
}

// SHA-1 of p, q and g as SSH-2 mpints.
void group_digest(const dsa_key_record* k, unsigned char digest[SHA1_DIGEST_SIZE])
{
    wire_writer group;
    for (const_mpnum n : {k->p, k->q, k->g})
        wire_put_mpnum(group, n);
    ENGINE_ASSERT("DSA", group.ok());
    sha1_oneshot(group.data(), group.size(), digest);
}

// After x the private blob may hold the check string of the group (a
// string of any other length, or padding, is not one); then g^x mod p must
// be y.
bool dsa_accept_private(void* key, wire_reader& rest)
{
    dsa_key_record* k = as_key(key);
    wire_bytes check = rest.get_string(SHA1_DIGEST_SIZE);
    if (rest.ok() && check.size() == SHA1_DIGEST_SIZE) {
        unsigned char digest[SHA1_DIGEST_SIZE];
        group_digest(k, digest);
        if (std::memcmp(digest, check.data(), SHA1_DIGEST_SIZE) != 0)
            return false;
    }
    owned y(mpnum_modexp(k->g, k->x, k->p));
    return mpnum_compare(y, k->y) == 0;
}

const key_type dsa_type = {
    dss_name, false, key_new_record<dsa_key_record>, ssh_dss_destroy, dsa_numbers, dsa_public_usable, dsa_bits, dsa_accept_private,
};

// r and s of a signature: the bare 40 bytes some servers send, or a blob
// with the type name and a string whose stated length is not checked (they
// differ in what they put there); its first 40 bytes are r and s.
bool read_signature_values(const unsigned char* signature, size_t length, wire_bytes* rs)
{
    wire_reader r(signature, length);
    if (length != SIGNATURE_BYTES) {
        if (!key_read_type_name(r, dsa_type))
            return false;
        r.skip(4);
    }
    *rs = r.get_bytes(SIGNATURE_BYTES);
    return r.ok();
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
    return key_from_public_blob(dsa_type, blob, length);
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
    if (!as_key(key)->p)
        return nullptr;
    return key_cache_text(dsa_type, key);
}

unsigned char* ssh_dss_public_blob(void* key, size_t* out_length)
{
    return key_public_blob(dsa_type, key, out_length);
}

unsigned char* ssh_dss_private_blob(void* key, size_t* out_length)
{
    return key_private_blob(dsa_type, key, out_length);
}

void* ssh_dss_from_blobs(const unsigned char* public_blob, size_t public_length, const unsigned char* private_blob,
                         size_t private_length)
{
    return key_from_blobs(dsa_type, public_blob, public_length, private_blob, private_length);
}

void* ssh_dss_from_agent_format(wire_reader& r)
{
    return key_from_agent_format(dsa_type, r);
}

void ssh_dss_to_agent_format(void* key, wire_writer& w)
{
    key_to_agent_format(dsa_type, key, w);
}

int ssh_dss_blob_bits(const unsigned char* blob, size_t length)
{
    return key_blob_bits(dsa_type, blob, length);
}

char* ssh_dss_fingerprint_text(void* key)
{
    return key_fingerprint_text(dsa_type, key);
}

int ssh_dss_check_signature(void* key, const unsigned char* signature, size_t signature_length,
                            const unsigned char* data, size_t data_length)
{
    auto* k = static_cast<dsa_key_record*>(key);
    if (!k || !k->p || mpnum_is_zero(k->p) || mpnum_is_zero(k->q))
        return 0;
    wire_bytes rs;
    if (!read_signature_values(signature, signature_length, &rs))
        return 0;
    owned r(mpnum_from_be_bytes(rs.data(), DSA_VALUE_BYTES));
    owned s(mpnum_from_be_bytes(rs.subspan(DSA_VALUE_BYTES).data(), DSA_VALUE_BYTES));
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

    unsigned char values[SIGNATURE_BYTES];
    mpnum_write_be_fixed(values, DSA_VALUE_BYTES, r);
    mpnum_write_be_fixed(values + DSA_VALUE_BYTES, DSA_VALUE_BYTES, sig_s);
    return key_signature_blob(dsa_type, wire_bytes(values, SIGNATURE_BYTES), out_length);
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
