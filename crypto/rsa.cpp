#include "crypto/rsa.h"

#include <cstdio>
#include <cstring>

#include "crypto/crypto_bytes.h"
#include "crypto/dsa.h"
#include "crypto/hashes.h"
#include "crypto/random_pool.h"
#include "foundation/fatal.h"
#include "foundation/misc.h"

namespace {

// The zero separator and the DER DigestInfo header for SHA-1.
const unsigned char asn1_sha1_prefix[16] = {0x00, 0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B,
                                            0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
constexpr size_t ASN1_LEN = 16;

// Labels the deterministic blinding stream; fixed for every build.
const char blinding_label[] = "Tolvane RSA blinding label";
static_assert(sizeof blinding_label - 1 == 26);

const char rsa_name[] = "ssh-rsa";

using owned = mpnum_owner;

rsa_key_record* new_key()
{
    auto* k = static_cast<rsa_key_record*>(checked_alloc(1, sizeof(rsa_key_record)));
    std::memset(k, 0, sizeof *k);
    return k;
}

// Reads string "ssh-rsa", e and n into a new key; null when anything is
// missing or the modulus is zero.
rsa_key_record* parse_public(ssh_blob_reader& r)
{
    if (!r.take_name(rsa_name))
        return nullptr;
    rsa_key_record* k = new_key();
    mpnum* order[] = {&k->exponent, &k->modulus};
    if (!r.take_mpints(order, 2, false) || mpnum_is_zero(k->modulus) || mpnum_is_zero(k->exponent)) {
        ssh_rsa_destroy(k);
        return nullptr;
    }
    return k;
}

// The deterministic blinding stream: 64-byte blocks of
// SHA-512(SHA-512(label, counter, d), m).
struct blinding_stream {
    const rsa_key_record* key;
    const_mpnum message;
    uint32_t counter = 0;
    unsigned char block[64];
    int used = 64;

    unsigned next_bit()
    {
        if (bit_index == 0)
            current = next_byte_whole();
        unsigned bit = (current >> bit_index) & 1;
        bit_index = (bit_index + 1) % 8;
        return bit;
    }

    bool at_byte_start() const { return bit_index == 0; }

    // The next byte when no bit of it has been taken yet.
    unsigned next_byte_whole()
    {
        if (used == 64)
            refill();
        return block[used++];
    }

    // A candidate below 2^bits: the stream's bits, each byte least
    // significant bit first, fill it from bit bits - 1 down. Whole bytes
    // fill eight places at once.
    mpnum draw(size_t words, uint32_t bits)
    {
        mpnum r = mpnum_alloc(words);
        uint32_t i = bits;
        while (i > 0) {
            if (at_byte_start() && i >= 8) {
                uint32_t reversed = reverse_byte(next_byte_whole());
                i -= 8;
                r[1 + i / 32] |= reversed << (i % 32);
                if (i % 32 > 24)
                    r[2 + i / 32] |= reversed >> (32 - i % 32);
                continue;
            }
            i--;
            if (next_bit())
                r[1 + i / 32] |= uint32_t(1) << (i % 32);
        }
        return r;
    }

    void refill()
    {
        sha512_state s;
        unsigned char h1[64], counter_bytes[4];
        sha512_begin(&s);
        sha512_feed(&s, blinding_label, 26);
        crypto_store_be32(counter_bytes, counter++);
        sha512_feed(&s, counter_bytes, 4);
        dss_sha512_feed_mpint(&s, key->private_exponent);
        sha512_finish(&s, h1);
        sha512_begin(&s);
        sha512_feed(&s, h1, 64);
        dss_sha512_feed_mpint(&s, message);
        sha512_finish(&s, block);
        memory_wipe(&s, sizeof s);
        memory_wipe(h1, sizeof h1);
        used = 0;
    }

    ~blinding_stream()
    {
        memory_wipe(block, sizeof block);
        current = 0;
    }

    static uint32_t reverse_byte(unsigned b)
    {
        uint32_t r = 0;
        for (int k = 0; k < 8; k++)
            r |= ((b >> k) & 1u) << (7 - k);
        return r;
    }

    unsigned current = 0;
    int bit_index = 0;
};

bool key_has_private_parts(const rsa_key_record* key)
{
    return key->modulus && key->exponent && key->private_exponent && key->p && key->q && key->iqmp;
}

} // namespace

long rsa_parse_ssh1_pubkey(const unsigned char* data, size_t length, rsa_key_record* key,
                           const unsigned char** modulus_bytes, int order)
{
    if (length < 4)
        return -1;
    long bits = static_cast<long>(crypto_load_be32(data));
    const unsigned char* p = data + 4;
    size_t left = length - 4;
    mpnum first = nullptr, second = nullptr;
    long n1 = mpnum_read_ssh1(p, left, key ? &first : nullptr);
    if (n1 < 0)
        return -1;
    const unsigned char* second_start = p + n1;
    long n2 = mpnum_read_ssh1(second_start, left - n1, key ? &second : nullptr);
    if (n2 < 0) {
        mpnum_destroy(first);
        return -1;
    }
    const unsigned char* modulus_at = order == 0 ? second_start : p;
    if (key) {
        mpnum modulus = order == 0 ? second : first;
        mpnum exponent = order == 0 ? first : second;
        if (mpnum_is_zero(modulus)) {
            mpnum_destroy(first);
            mpnum_destroy(second);
            return -1;
        }
        key->bits = static_cast<int32_t>(bits);
        key->modulus = modulus;
        key->exponent = exponent;
        key->bytes = static_cast<int32_t>(((size_t(modulus_at[0]) << 8 | modulus_at[1]) + 7) / 8);
    }
    if (modulus_bytes)
        *modulus_bytes = modulus_at + 2;
    return 4 + n1 + n2;
}

long rsa_parse_ssh1_private_exponent(const unsigned char* data, size_t length, rsa_key_record* key)
{
    mpnum d = nullptr;
    long n = mpnum_read_ssh1(data, length, &d);
    if (n < 0)
        return -1;
    mpnum_destroy(key->private_exponent);
    key->private_exponent = d;
    return n;
}

unsigned char* rsa_make_ssh1_blob(const rsa_key_record* key, size_t* out_length)
{
    size_t length = 4 + mpnum_ssh1_size(key->exponent) + mpnum_ssh1_size(key->modulus);
    auto* blob = static_cast<unsigned char*>(checked_alloc(length, 1));
    crypto_store_be32(blob, mpnum_bit_length(key->modulus));
    size_t at = 4 + mpnum_write_ssh1(blob + 4, key->exponent);
    mpnum_write_ssh1(blob + at, key->modulus);
    *out_length = length;
    return blob;
}

int rsa_pad_type2_encrypt(unsigned char* buffer, size_t length, const rsa_key_record* key)
{
    size_t b = key->bytes > 0 ? size_t(key->bytes) : 0;
    if (b < length + 4 || !key->modulus || mpnum_is_zero(key->modulus))
        return 0;
    std::memmove(buffer + b - length, buffer, length);
    buffer[0] = 0;
    buffer[1] = 2;
    for (size_t i = 2; i < b - length - 1; i++) {
        int byte;
        do {
            byte = entropy_pool_byte();
        } while (byte == 0);
        buffer[i] = static_cast<unsigned char>(byte);
    }
    buffer[b - length - 1] = 0;
    owned block(mpnum_from_be_bytes(buffer, b));
    owned result(mpnum_modexp(block, key->exponent, key->modulus));
    mpnum_write_be_fixed(buffer, b, result);
    return 1;
}

mpnum rsa_crt_exp(const_mpnum base, const_mpnum exponent, const_mpnum n, const_mpnum p, const_mpnum q,
                  const_mpnum iqmp)
{
    owned p1(mpnum_clone(p)), q1(mpnum_clone(q));
    mpnum_decrement(p1.n);
    mpnum_decrement(q1.n);
    owned xp(mpnum_mod(exponent, p1)), xq(mpnum_mod(exponent, q1));
    owned mp(mpnum_modexp(base, xp, p)), mq(mpnum_modexp(base, xq, q));
    mpnum mp_adjusted = mpnum_clone(mp);
    if (mpnum_compare(mp, mq) < 0) {
        mpnum sum = mpnum_add(mp, p);
        mpnum_destroy(mp_adjusted);
        mp_adjusted = sum;
    }
    owned adjusted(mp_adjusted);
    owned diff(mpnum_sub(adjusted, mq));
    owned iqmp_q(mpnum_mul(iqmp, q));
    owned combined(mpnum_mul_add(diff, iqmp_q, mq));
    mpnum result = mpnum_mod(combined, n);
    return result;
}

mpnum rsa_private_blinded(const_mpnum input, const rsa_key_record* key)
{
    ENGINE_ASSERT("RSA", key_has_private_parts(key));
    const_mpnum n = key->modulus;
    blinding_stream stream{key, input};
    uint32_t bits = mpnum_bit_length(n);
    mpnum r = nullptr, r_inverse = nullptr;
    for (;;) {
        r = stream.draw(n[0], bits);
        if (mpnum_compare(r, mpnum_zero) > 0 && mpnum_compare(r, n) < 0) {
            r_inverse = mpnum_modinv(r, n);
            if (r_inverse)
                break;  // a factor of n would have no inverse: draw again
        }
        mpnum_destroy(r);
    }
    owned r_owned(r), r_inverse_owned(r_inverse);
    owned s1(rsa_crt_exp(r, key->exponent, n, key->p, key->q, key->iqmp));
    owned blinded(mpnum_modmul(input, s1, n));
    owned signed_blinded(rsa_crt_exp(blinded, key->private_exponent, n, key->p, key->q, key->iqmp));
    return mpnum_modmul(signed_blinded, r_inverse, n);
}

mpnum rsa_private_decrypt(const_mpnum input, const rsa_key_record* key)
{
    return rsa_private_blinded(input, key);
}

int rsa_verify(rsa_key_record* key)
{
    if (!key_has_private_parts(key) || mpnum_compare(key->p, mpnum_one) <= 0 ||
        mpnum_compare(key->q, mpnum_one) <= 0)
        return 0;
    {
        owned n(mpnum_mul(key->p, key->q));
        if (mpnum_compare(n, key->modulus) != 0)
            return 0;
    }
    owned ed(mpnum_mul(key->exponent, key->private_exponent));
    for (const_mpnum prime : {const_mpnum(key->p), const_mpnum(key->q)}) {
        owned prime1(mpnum_clone(prime));
        mpnum_decrement(prime1.n);
        owned residue(mpnum_mod(ed, prime1));
        if (mpnum_compare(residue, mpnum_one) != 0)
            return 0;
    }
    if (mpnum_compare(key->p, key->q) <= 0) {
        mpnum t = key->p;
        key->p = key->q;
        key->q = t;
        mpnum fresh = mpnum_modinv(key->q, key->p);
        if (!fresh)
            return 0;
        mpnum_destroy(key->iqmp);
        key->iqmp = fresh;
    }
    owned check(mpnum_modmul(key->iqmp, key->q, key->p));
    return mpnum_compare(check, mpnum_one) == 0;
}

size_t rsa_cache_string_size(const rsa_key_record* key)
{
    return ((mpnum_bit_length(key->modulus) + 15) / 16 + (mpnum_bit_length(key->exponent) + 15) / 16) * 4 + 20;
}

void rsa_cache_string_write(char* buffer, const rsa_key_record* key)
{
    char* e = mpnum_hex_text(key->exponent);
    char* n = mpnum_hex_text(key->modulus);
    std::sprintf(buffer, "0x%s,0x%s", e, n);
    checked_free(e);
    checked_free(n);
}

void rsa_ssh1_fingerprint_text(char* buffer, size_t buffer_length, const rsa_key_record* key)
{
    if (buffer_length == 0)
        return;
    md5_state s;
    md5_begin(&s);
    size_t nbytes = (mpnum_bit_length(key->modulus) + 7) / 8;
    size_t ebytes = (mpnum_bit_length(key->exponent) + 7) / 8;
    for (size_t i = nbytes; i-- > 0;) {
        unsigned char b = static_cast<unsigned char>(mpnum_byte_at(key->modulus, i));
        md5_feed(&s, &b, 1);
    }
    for (size_t i = ebytes; i-- > 0;) {
        unsigned char b = static_cast<unsigned char>(mpnum_byte_at(key->exponent, i));
        md5_feed(&s, &b, 1);
    }
    unsigned char digest[16];
    md5_finish(digest, &s);
    char text[128];
    int at = std::snprintf(text, sizeof text, "%u", mpnum_bit_length(key->modulus));
    for (int i = 0; i < 16; i++)
        at += std::snprintf(text + at, sizeof text - at, "%s%02x", i ? ":" : " ", digest[i]);
    std::snprintf(buffer, buffer_length, "%s", text);
    size_t used = std::strlen(buffer);
    if (key->comment && used < buffer_length - 1)
        std::snprintf(buffer + used, buffer_length - used, " %s", key->comment);
}

void rsa_key_clear(rsa_key_record* key)
{
    for (mpnum* n : {&key->modulus, &key->exponent, &key->private_exponent, &key->p, &key->q, &key->iqmp}) {
        mpnum_destroy(*n);
        *n = nullptr;
    }
    checked_free(key->comment);
    key->comment = nullptr;
}

char* ssh2_key_fingerprint(const char* name, uint32_t bits, const unsigned char* blob, size_t length)
{
    unsigned char digest[16];
    md5_oneshot(blob, length, digest);
    char text[160];
    int at = std::snprintf(text, sizeof text, "%s %u ", name, bits);
    for (int i = 0; i < 16; i++)
        at += std::snprintf(text + at, sizeof text - at, "%s%02x", i ? ":" : "", digest[i]);
    return copy_string(text);
}

void* ssh_rsa_from_public_blob(const unsigned char* blob, size_t length)
{
    ssh_blob_reader r{blob, length};
    return parse_public(r);
}

void ssh_rsa_destroy(void* key)
{
    auto* k = static_cast<rsa_key_record*>(key);
    if (!k)
        return;
    rsa_key_clear(k);
    memory_wipe(k, sizeof *k);
    checked_free(k);
}

char* ssh_rsa_cache_string(void* key)
{
    auto* k = static_cast<rsa_key_record*>(key);
    char* text = static_cast<char*>(checked_alloc(rsa_cache_string_size(k), 1));
    rsa_cache_string_write(text, k);
    return text;
}

unsigned char* ssh_rsa_public_blob(void* key, size_t* out_length)
{
    auto* k = static_cast<rsa_key_record*>(key);
    size_t length = mpnum_ssh2_value_length(k->exponent) + mpnum_ssh2_value_length(k->modulus) + 19;
    auto* blob = static_cast<unsigned char*>(checked_alloc(length, 1));
    ssh_blob_writer w{blob};
    w.put_string(rsa_name, 7);
    w.put_mpint(k->exponent);
    w.put_mpint(k->modulus);
    ENGINE_ASSERT("RSA", w.p == blob + length);
    *out_length = length;
    return blob;
}

unsigned char* ssh_rsa_private_blob(void* key, size_t* out_length)
{
    auto* k = static_cast<rsa_key_record*>(key);
    size_t length = mpnum_ssh2_size(k->private_exponent) + mpnum_ssh2_size(k->p) + mpnum_ssh2_size(k->q) +
                    mpnum_ssh2_size(k->iqmp);
    auto* blob = static_cast<unsigned char*>(checked_alloc(length, 1));
    ssh_blob_writer w{blob};
    w.put_mpint(k->private_exponent);
    w.put_mpint(k->p);
    w.put_mpint(k->q);
    w.put_mpint(k->iqmp);
    ENGINE_ASSERT("RSA", w.p == blob + length);
    *out_length = length;
    return blob;
}

void* ssh_rsa_from_blobs(const unsigned char* public_blob, size_t public_length, const unsigned char* private_blob,
                         size_t private_length)
{
    ssh_blob_reader pub{public_blob, public_length};
    rsa_key_record* k = parse_public(pub);
    if (!k)
        return nullptr;
    ssh_blob_reader priv{private_blob, private_length};
    mpnum* order[] = {&k->private_exponent, &k->p, &k->q, &k->iqmp};
    if (!priv.take_mpints(order, 4, false) || !rsa_verify(k)) {
        ssh_rsa_destroy(k);
        return nullptr;
    }
    return k;
}

void* ssh_rsa_from_agent_format(const unsigned char** cursor, size_t* remaining)
{
    ssh_blob_reader r{*cursor, *remaining};
    rsa_key_record* k = new_key();
    mpnum* order[] = {&k->modulus, &k->exponent, &k->private_exponent, &k->iqmp, &k->p, &k->q};
    if (!r.take_mpints(order, 6, false) || mpnum_is_zero(k->modulus)) {
        ssh_rsa_destroy(k);
        return nullptr;
    }
    *cursor = r.p;
    *remaining = r.left;
    return k;
}

size_t ssh_rsa_to_agent_format(void* key, unsigned char* buffer, size_t capacity)
{
    auto* k = static_cast<rsa_key_record*>(key);
    const_mpnum order[] = {k->modulus, k->exponent, k->private_exponent, k->iqmp, k->p, k->q};
    return mpnum_write_ssh2_list(order, 6, buffer, capacity);
}

int ssh_rsa_blob_bits(const unsigned char* blob, size_t length)
{
    auto* k = static_cast<rsa_key_record*>(ssh_rsa_from_public_blob(blob, length));
    if (!k)
        return -1;
    int bits = static_cast<int>(mpnum_bit_length(k->modulus));
    ssh_rsa_destroy(k);
    return bits;
}

char* ssh_rsa_fingerprint_text(void* key)
{
    auto* k = static_cast<rsa_key_record*>(key);
    size_t length;
    unsigned char* blob = ssh_rsa_public_blob(k, &length);
    char* text = ssh2_key_fingerprint(rsa_name, mpnum_bit_length(k->modulus), blob, length);
    checked_free(blob);
    return text;
}

int ssh_rsa_check_signature(void* key, const unsigned char* signature, size_t signature_length,
                            const unsigned char* data, size_t data_length)
{
    auto* k = static_cast<rsa_key_record*>(key);
    if (!k || !k->modulus || mpnum_is_zero(k->modulus))
        return 0;
    ssh_blob_reader r{signature, signature_length};
    if (!r.take_name(rsa_name))
        return 0;
    owned s(r.take_mpint(false));
    if (!s.n || mpnum_compare(s, k->modulus) >= 0)
        return 0;
    size_t kbytes = (mpnum_bit_length(k->modulus) + 7) / 8;
    if (kbytes < 37)
        return 0;
    owned m(mpnum_modexp(s, k->exponent, k->modulus));
    unsigned char hash[20];
    sha1_oneshot(data, data_length, hash);
    unsigned bad = 0;
    bad |= mpnum_byte_at(m, kbytes - 1) ^ 0x00;
    bad |= mpnum_byte_at(m, kbytes - 2) ^ 0x01;
    for (size_t i = kbytes - 3; i >= 36; i--)
        bad |= mpnum_byte_at(m, i) ^ 0xFF;
    for (size_t i = 0; i < ASN1_LEN; i++)
        bad |= mpnum_byte_at(m, 35 - i) ^ asn1_sha1_prefix[i];
    for (size_t i = 0; i < 20; i++)
        bad |= mpnum_byte_at(m, 19 - i) ^ hash[i];
    return bad == 0;
}

unsigned char* ssh_rsa_make_signature(void* key, const unsigned char* data, size_t length, size_t* out_length)
{
    auto* k = static_cast<rsa_key_record*>(key);
    size_t nbytes = (mpnum_bit_length(k->modulus) - 1) / 8;
    if (nbytes < 37 || !key_has_private_parts(k))
        return nullptr;
    unsigned char hash[20];
    sha1_oneshot(data, length, hash);
    auto* block = static_cast<unsigned char*>(checked_alloc(nbytes, 1));
    block[0] = 1;
    std::memset(block + 1, 0xFF, nbytes - 37);
    std::memcpy(block + nbytes - 36, asn1_sha1_prefix, ASN1_LEN);
    std::memcpy(block + nbytes - 20, hash, 20);
    owned in(mpnum_from_be_bytes(block, nbytes));
    checked_free(block);
    owned s(rsa_private_blinded(in, k));
    size_t sbytes = (mpnum_bit_length(s) + 7) / 8;
    size_t total = 4 + 7 + 4 + sbytes;
    auto* blob = static_cast<unsigned char*>(checked_alloc(total, 1));
    ssh_blob_writer w{blob};
    w.put_string(rsa_name, 7);
    w.put_u32(static_cast<uint32_t>(sbytes));
    mpnum_write_be_fixed(w.p, sbytes, s);
    *out_length = total;
    return blob;
}

const pubkey_ops pubkey_ssh_rsa = {
    ssh_rsa_from_public_blob,
    ssh_rsa_destroy,
    ssh_rsa_cache_string,
    ssh_rsa_public_blob,
    ssh_rsa_private_blob,
    ssh_rsa_from_blobs,
    ssh_rsa_from_agent_format,
    ssh_rsa_to_agent_format,
    ssh_rsa_blob_bits,
    ssh_rsa_fingerprint_text,
    ssh_rsa_check_signature,
    ssh_rsa_make_signature,
    "ssh-rsa",
    "rsa2",
};

rsa_key_record* rsa_kex_key_from_blob(const unsigned char* blob, size_t length)
{
    auto* k = static_cast<rsa_key_record*>(ssh_rsa_from_public_blob(blob, length));
    if (k && mpnum_bit_length(k->modulus) < rsa_kex_min_bits) {
        ssh_rsa_destroy(k);
        return nullptr;
    }
    return k;
}

uint32_t rsa_kex_modulus_bits(const rsa_key_record* key)
{
    return mpnum_bit_length(key->modulus);
}

namespace {

void oaep_mgf1_xor(const hash_ops* hash, const unsigned char* seed, size_t seed_length, unsigned char* target,
                   size_t target_length)
{
    unsigned char digest[SSH2_KEX_MAX_HASH_LEN];
    for (uint32_t counter = 0; target_length > 0; counter++) {
        unsigned char counter_bytes[4];
        crypto_store_be32(counter_bytes, counter);
        void* s = hash->begin();
        hash->feed(s, seed, seed_length);
        hash->feed(s, counter_bytes, 4);
        hash->finish(s, digest);
        size_t n = target_length < hash->hlen ? target_length : hash->hlen;
        for (size_t i = 0; i < n; i++)
            target[i] ^= digest[i];
        target += n;
        target_length -= n;
    }
    memory_wipe(digest, sizeof digest);
}

} // namespace

int rsa_kex_oaep_encrypt(const hash_ops* hash, const unsigned char* message, size_t inlen, unsigned char* out,
                         size_t outlen, const rsa_key_record* key)
{
    ENGINE_ASSERT("RSA", hash->hlen <= SSH2_KEX_MAX_HASH_LEN);
    size_t k = (mpnum_bit_length(key->modulus) + 7) / 8;
    size_t hlen = hash->hlen;
    if (outlen != k || k < 2 * hlen + 2 || inlen == 0 || inlen > k - 2 * hlen - 2)
        return 0;
    std::memset(out, 0, k);
    for (size_t i = 1; i <= hlen; i++)
        out[i] = static_cast<unsigned char>(entropy_pool_byte());
    void* s = hash->begin();
    hash->finish(s, out + hlen + 1);
    out[k - inlen - 1] = 0x01;
    std::memcpy(out + k - inlen, message, inlen);
    oaep_mgf1_xor(hash, out + 1, hlen, out + hlen + 1, k - hlen - 1);
    oaep_mgf1_xor(hash, out + hlen + 1, k - hlen - 1, out + 1, hlen);
    owned block(mpnum_from_be_bytes(out, k));
    owned result(mpnum_modexp(block, key->exponent, key->modulus));
    mpnum_write_be_fixed(out, k, result);
    return 1;
}

void rsa_kex_key_free(rsa_key_record* key)
{
    ssh_rsa_destroy(key);
}

const kex_method_info kex_rsa2048_sha256 = {"rsa2048-sha256", nullptr, KEX_KIND_RSA, nullptr, nullptr, 0, 0,
                                            &hash_sha256};
const kex_method_info kex_rsa1024_sha1 = {"rsa1024-sha1", nullptr, KEX_KIND_RSA, nullptr, nullptr, 0, 0,
                                          &hash_sha1};
namespace {
const kex_method_info* const rsa_kex_list[] = {&kex_rsa2048_sha256, &kex_rsa1024_sha1};
}
const kex_method_family kex_family_rsa = {2, rsa_kex_list};
