/*
 * Turns RSA key records into the blobs, signatures and encrypted blocks that SSH-1 and SSH-2 need.
 * Keys come in through the SSH-1 readers or through the shared key code, which reaches RSA by way
 * of one table of callbacks; private blobs pass rsa_verify before they are accepted. Private
 * operations run through a blinded exponentiation built on the Chinese remainder theorem, which
 * relies on the prime order that rsa_verify sets up. Public operations build or check a padded
 * block and use plain modular exponentiation. Records own their numbers and comment and are
 * released through ssh_rsa_destroy.
 */
#include "crypto/rsa.h"

#include <cstdio>
#include <cstring>

#include "crypto/crypto_bytes.h"
#include "crypto/dsa.h"
#include "crypto/hashes.h"
#include "crypto/key_type.h"
#include "crypto/mpnum_wire.h"
#include "crypto/random_pool.h"
#include "foundation/fatal.h"
#include "foundation/misc.h"
#include "foundation/wire.h"

namespace {

// The zero separator and the DER DigestInfo header for SHA-1.
const unsigned char asn1_sha1_prefix[16] = {0x00, 0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B,
                                            0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
constexpr size_t ASN1_LEN = 16;

// Labels the deterministic blinding stream; fixed for every build.
const char blinding_label[] = "Tolvane RSA blinding label";
// refill hashes the label with a literal length of 26, which leaves out the terminating zero. A
// label of another length stops the build here instead of being cut short or read past its end.
static_assert(sizeof blinding_label - 1 == 26);

const char rsa_name[] = "ssh-rsa";

// The signature block (PKCS #1 v1.5): 01, FF bytes, the prefix with its
// zero separator and the SHA-1 digest; the fixed part is 37 bytes.
constexpr size_t SHA1_DIGEST_SIZE = 20;
constexpr size_t PADDING_FIXED_BYTES = 1 + ASN1_LEN + SHA1_DIGEST_SIZE;

using owned = mpnum_owner;

rsa_key_record* as_key(void* key)
{
    return static_cast<rsa_key_record*>(key);
}

const rsa_key_record* as_key(const void* key)
{
    return static_cast<const rsa_key_record*>(key);
}

// Hands out the addresses of the record's fields, so shared code can fill them as well as read
// them. The order inside each list is the order on the wire, so changing it breaks the format:
// public is e, n; private is d, p, q, iqmp; the agent form puts iqmp before the primes.
key_numbers rsa_numbers(void* key, key_part part)
{
    rsa_key_record* k = as_key(key);
    switch (part) {
    case key_part::public_blob: return {&k->exponent, &k->modulus};
    case key_part::private_blob: return {&k->private_exponent, &k->p, &k->q, &k->iqmp};
    case key_part::agent: return {&k->modulus, &k->exponent, &k->private_exponent, &k->iqmp, &k->p, &k->q};
    }
    return {};
}

// A zero modulus leaves nothing to reduce by, and a zero exponent would turn every input into 1.
bool rsa_public_usable(const void* key)
{
    return !mpnum_is_zero(as_key(key)->modulus) && !mpnum_is_zero(as_key(key)->exponent);
}

uint32_t rsa_bits(const void* key)
{
    return mpnum_bit_length(as_key(key)->modulus);
}

// The private blob of a key file is padded to the cipher's block size:
// nothing after d, p, q and iqmp is read.
bool rsa_accept_private(void* key, wire_reader&)
{
    // More than a test: rsa_verify may also swap p and q and replace iqmp, so the accepted key is
    // ready for rsa_crt_exp.
    return rsa_verify(as_key(key)) != 0;
}

const key_type rsa_type = {
    rsa_name, true, key_new_record<rsa_key_record>, ssh_rsa_destroy, rsa_numbers, rsa_public_usable, rsa_bits, rsa_accept_private,
};

// The deterministic blinding stream: 64-byte blocks of
// SHA-512(SHA-512(label, counter, d), m).
struct blinding_stream {
    const rsa_key_record* key;
    const_mpnum message;
    uint32_t counter = 0;
    unsigned char block[64];
    // Starts at the end of the block, so the first byte asked for triggers refill before the
    // uninitialised block is read.
    int used = 64;

    // Hands out the current byte from its lowest bit up. bit_index returns to 0 after eight bits,
    // and that is the signal to fetch another byte on the next call.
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
        // The number is an array with its word count at index 0 and its least significant word at
        // index 1, hence the 1 + i / 32 below. With 10 bits, the first byte fills bits 9 to 2 and
        // two single bits of the next byte fill bits 1 and 0. A later draw carries on inside that
        // byte, so bits are taken singly until a byte boundary returns.
        mpnum r = mpnum_alloc(words);
        uint32_t i = bits;
        while (i > 0) {
            if (at_byte_start() && i >= 8) {
                // Taken singly, the byte's lowest bit would land in the highest place; reversing
                // the byte gives the same result in one step.
                uint32_t reversed = reverse_byte(next_byte_whole());
                i -= 8;
                r[1 + i / 32] |= reversed << (i % 32);
                // Eight bits placed at i % 32 above 24 cross into the next word. At i = 30 the low
                // two bits stay in this word and the shift right by 2 puts the other six at the
                // bottom of the next.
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

    // Hashing the private exponent makes the stream unpredictable without the key, and hashing the
    // message makes it differ between inputs. The counter gives a new block each time, also when
    // several candidates are drawn. The same key and message give the same stream, so no random
    // pool is needed.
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
        // Stream bytes reveal the blinding factor, so they are cleared when the stream goes out of
        // scope.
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

bool rsa_read_ssh1_pubkey(wire_reader& r, rsa_key_record* key, rsa_ssh1_order order, size_t* modulus_offset)
{
    // An SSH-1 number starts with a two-byte bit count, followed by its value bytes.
    constexpr size_t BIT_COUNT_SIZE = 2;
    uint32_t bits = r.get_u32();
    size_t first_at = r.position();
    wire_bytes first = r.get_mpint_ssh1(WIRE_MPNUM_MAX_BITS);
    size_t second_at = r.position();
    wire_bytes second = r.get_mpint_ssh1(WIRE_MPNUM_MAX_BITS);
    size_t end = r.position();
    if (r.failed())
        return false;
    bool modulus_first = order == rsa_ssh1_order::modulus_first;
    wire_bytes modulus = modulus_first ? first : second;
    wire_bytes exponent = modulus_first ? second : first;
    // Steps over the bit count to the first value byte. From a reader at 0 with the exponent
    // first, a 17-bit exponent takes positions 4 to 8, a 1024-bit modulus has its count at 9, its
    // value at 11 and its end at 139, which makes key->bytes 128.
    size_t modulus_at = (modulus_first ? first_at : second_at) + BIT_COUNT_SIZE;
    size_t modulus_end = modulus_first ? second_at : end;
    if (modulus_offset)
        *modulus_offset = modulus_at;
    if (!key)
        return true;
    if (modulus.empty())
        return false;
    key->bits = static_cast<int32_t>(bits);
    // The pointers are overwritten, not destroyed first, so the record passed in should not
    // already own a modulus or exponent.
    key->modulus = mpnum_from_be_bytes(modulus.data(), modulus.size());
    key->exponent = mpnum_from_be_bytes(exponent.data(), exponent.size());
    key->bytes = static_cast<int32_t>(modulus_end - modulus_at);
    return true;
}

long rsa_parse_ssh1_pubkey(const unsigned char* data, size_t length, rsa_key_record* key,
                           const unsigned char** modulus_bytes, int order)
{
    wire_reader r(data, length);
    size_t modulus_offset = 0;
    if (!rsa_read_ssh1_pubkey(r, key, static_cast<rsa_ssh1_order>(order), &modulus_offset))
        return -1;
    if (modulus_bytes)
        *modulus_bytes = data + modulus_offset;
    return static_cast<long>(r.position());
}

bool rsa_read_ssh1_private_exponent(wire_reader& r, rsa_key_record* key)
{
    mpnum d = wire_get_mpnum_ssh1(r, WIRE_MPNUM_MAX_BITS);
    if (!d)
        return false;
    // The old exponent goes only after the new one has been read, so a failed read leaves the key
    // as it was. The field must hold null or a valid number beforehand.
    mpnum_destroy(key->private_exponent);
    key->private_exponent = d;
    return true;
}

long rsa_parse_ssh1_private_exponent(const unsigned char* data, size_t length, rsa_key_record* key)
{
    wire_reader r(data, length);
    return rsa_read_ssh1_private_exponent(r, key) ? static_cast<long>(r.position()) : -1;
}

// Writes the exponent before the modulus, the order that rsa_read_ssh1_pubkey reads back as
// exponent_first.
unsigned char* rsa_make_ssh1_blob(const rsa_key_record* key, size_t* out_length)
{
    wire_writer w;
    w.put_u32(mpnum_bit_length(key->modulus));
    wire_put_mpnum_ssh1(w, key->exponent);
    wire_put_mpnum_ssh1(w, key->modulus);
    return key_copy_out(w, out_length);
}

// Encrypts in place: the buffer holds the message on entry and key->bytes bytes of result on
// return, so it must be that large from the start. The block is 00 02, nonzero random bytes, 00,
// message. With a 128-byte modulus and a 32-byte message, random bytes fill 2 to 94, the zero sits
// at 95 and the message starts at 96. Returns 0, with the buffer untouched, when there is no room
// for at least one random byte.
int rsa_pad_type2_encrypt(unsigned char* buffer, size_t length, const rsa_key_record* key)
{
    size_t b = key->bytes > 0 ? size_t(key->bytes) : 0;
    if (b < length + 4 || !key->modulus || mpnum_is_zero(key->modulus))
        return 0;
    // Source and destination may overlap, and the message has to move before the header and
    // padding are written over its old place.
    std::memmove(buffer + b - length, buffer, length);
    buffer[0] = 0;
    buffer[1] = 2;
    for (size_t i = 2; i < b - length - 1; i++) {
        int byte;
        // The receiver finds the message by the first zero after the 02, so a zero inside the
        // padding would end it too early.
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

// Raises base to the exponent modulo p and modulo q separately, then joins the halves; numbers of
// half the length make this much faster than working modulo n. It needs p greater than q and iqmp
// as the inverse of q modulo p, which rsa_verify arranges.
mpnum rsa_crt_exp(const_mpnum base, const_mpnum exponent, const_mpnum n, const_mpnum p, const_mpnum q,
                  const_mpnum iqmp)
{
    owned p1(mpnum_clone(p)), q1(mpnum_clone(q));
    mpnum_decrement(p1.n);
    mpnum_decrement(q1.n);
    // By Fermat's little theorem, powers modulo a prime repeat with period prime - 1, so the
    // exponent can be reduced by that first.
    owned xp(mpnum_mod(exponent, p1)), xq(mpnum_mod(exponent, q1));
    const const_mpnum bases[2] = {base, base}, exponents[2] = {xp, xq}, moduli[2] = {p, q};
    mpnum powers[2];
    mpnum_modexp_pair(bases, exponents, moduli, powers);
    owned mp(powers[0]), mq(powers[1]);
    mpnum mp_adjusted = mpnum_clone(mp);
    // The subtraction below must not go under zero. One addition of p is enough, because mq is
    // below q and q is below p.
    if (mpnum_compare(mp, mq) < 0) {
        mpnum sum = mpnum_add(mp, p);
        mpnum_destroy(mp_adjusted);
        mp_adjusted = sum;
    }
    owned adjusted(mp_adjusted);
    owned diff(mpnum_sub(adjusted, mq));
    owned iqmp_q(mpnum_mul(iqmp, q));
    // Computes (mp - mq) * iqmp * q + mq, which equals mp modulo p and mq modulo q. With p = 5, q
    // = 3, iqmp = 2, base 11 and exponent 1, mp = 1 and mq = 2; mp becomes 6, the difference is 4,
    // and 4 * 6 + 2 = 26, which is 11 modulo 15.
    owned combined(mpnum_mul_add(diff, iqmp_q, mq));
    mpnum result = mpnum_mod(combined, n);
    return result;
}

// Computes input^d modulo n without raising the input itself to d. It multiplies the input by r^e,
// raises the product to d, which gives input^d * r, and multiplies by the inverse of r. The timing
// of the private exponentiation therefore follows a value that an outsider cannot predict. The
// caller owns the returned number.
mpnum rsa_private_blinded(const_mpnum input, const rsa_key_record* key)
{
    ENGINE_ASSERT("RSA", key_has_private_parts(key));
    const_mpnum n = key->modulus;
    blinding_stream stream{key, input};
    uint32_t bits = mpnum_bit_length(n);
    mpnum r = nullptr, r_inverse = nullptr;
    for (;;) {
        r = stream.draw(n[0], bits);
        // The draw has as many bits as n and may still be zero or not below n. Drawing again keeps
        // r evenly spread over the range, where a reduction modulo n would favour small values.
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

// Checks that the private parts belong together and puts them in the form rsa_crt_exp needs, so it
// can change the key. It returns nonzero when n = p * q, when e * d leaves 1 modulo both p - 1 and
// q - 1, and when iqmp * q leaves 1 modulo p.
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
    // Swapping the primes makes the stored iqmp meaningless, so it is computed anew. For p = 3 and
    // q = 5 the key ends with p = 5, q = 3 and iqmp = 2, since 2 * 3 = 6 is 1 modulo 5. Equal
    // primes have no inverse and fail here.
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

// Counts four hex digits for every started 16 bits of both numbers, plus 20 for everything else. A
// 2048-bit modulus with a 17-bit exponent gives (128 + 2) * 4 + 20 = 540.
size_t rsa_cache_string_size(const rsa_key_record* key)
{
    return ((mpnum_bit_length(key->modulus) + 15) / 16 + (mpnum_bit_length(key->exponent) + 15) / 16) * 4 + 20;
}

// Copies without a length check: the buffer must have at least rsa_cache_string_size bytes for the
// same key.
void rsa_cache_string_write(char* buffer, const rsa_key_record* key)
{
    char* text = key_cache_text(rsa_type, key);
    std::memcpy(buffer, text, std::strlen(text) + 1);
    checked_free(text);
}

// MD5 over the modulus bytes and then the exponent bytes, most significant first and without
// lengths between them. The text is the bit count, a space and sixteen hex pairs joined by colons,
// cut to fit the buffer. The key's comment follows only if there is room left after that.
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

// Nulls each pointer after freeing it, so clearing a record again does not free the same memory
// twice. The record itself stays allocated.
void rsa_key_clear(rsa_key_record* key)
{
    for (mpnum* n : {&key->modulus, &key->exponent, &key->private_exponent, &key->p, &key->q, &key->iqmp}) {
        mpnum_destroy(*n);
        *n = nullptr;
    }
    checked_free(key->comment);
    key->comment = nullptr;
}

void* ssh_rsa_from_public_blob(const unsigned char* blob, size_t length)
{
    return key_from_public_blob(rsa_type, blob, length);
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
    return key_public_blob(rsa_type, key, out_length);
}

unsigned char* ssh_rsa_private_blob(void* key, size_t* out_length)
{
    return key_private_blob(rsa_type, key, out_length);
}

void* ssh_rsa_from_blobs(const unsigned char* public_blob, size_t public_length, const unsigned char* private_blob,
                         size_t private_length)
{
    return key_from_blobs(rsa_type, public_blob, public_length, private_blob, private_length);
}

// n, e, d, iqmp, p and q, with no consistency check.
void* ssh_rsa_from_agent_format(wire_reader& r)
{
    return key_from_agent_format(rsa_type, r);
}

void ssh_rsa_to_agent_format(void* key, wire_writer& w)
{
    key_to_agent_format(rsa_type, key, w);
}

int ssh_rsa_blob_bits(const unsigned char* blob, size_t length)
{
    return key_blob_bits(rsa_type, blob, length);
}

char* ssh_rsa_fingerprint_text(void* key)
{
    return key_fingerprint_text(rsa_type, key);
}

namespace {

// The signature value of a blob: the type name, then s as a string read as
// an unsigned number.
mpnum read_signature_value(const unsigned char* signature, size_t length)
{
    // Null for a wrong type name or for bytes left over after the value, so one signature cannot
    // be dressed up as several blobs.
    wire_reader r(signature, length);
    if (!key_read_type_name(r, rsa_type))
        return nullptr;
    mpnum s = wire_get_unsigned_mpnum(r, WIRE_MPNUM_MAX_BITS);
    if (!r.expect_end()) {
        mpnum_destroy(s);
        return nullptr;
    }
    return s;
}

// Compares every byte of the padded block, whatever the first difference.
bool padding_matches(const_mpnum m, size_t kbytes, const unsigned char hash[SHA1_DIGEST_SIZE])
{
    // Differences are gathered with OR and judged at the end. Index 0 is the lowest byte of the
    // number: the digest takes 19 to 0 and the prefix 35 to 20. For a 256-byte modulus, byte 255
    // must be 00, byte 254 must be 01 and bytes 253 to 36 must be FF. The caller guarantees at
    // least 37 bytes, so kbytes - 3 cannot wrap.
    unsigned bad = 0;
    bad |= mpnum_byte_at(m, kbytes - 1) ^ 0x00;
    bad |= mpnum_byte_at(m, kbytes - 2) ^ 0x01;
    for (size_t i = kbytes - 3; i >= ASN1_LEN + SHA1_DIGEST_SIZE; i--)
        bad |= mpnum_byte_at(m, i) ^ 0xFF;
    for (size_t i = 0; i < ASN1_LEN; i++)
        bad |= mpnum_byte_at(m, ASN1_LEN + SHA1_DIGEST_SIZE - 1 - i) ^ asn1_sha1_prefix[i];
    for (size_t i = 0; i < SHA1_DIGEST_SIZE; i++)
        bad |= mpnum_byte_at(m, SHA1_DIGEST_SIZE - 1 - i) ^ hash[i];
    return bad == 0;
}

} // namespace

int ssh_rsa_check_signature(void* key, const unsigned char* signature, size_t signature_length,
                            const unsigned char* data, size_t data_length)
{
    auto* k = static_cast<rsa_key_record*>(key);
    if (!k || !k->modulus || mpnum_is_zero(k->modulus))
        return 0;
    owned s(read_signature_value(signature, signature_length));
    // A value of s + n would give the same power as s, so anything not below the modulus is
    // refused.
    if (!s.n || mpnum_compare(s, k->modulus) >= 0)
        return 0;
    size_t kbytes = (mpnum_bit_length(k->modulus) + 7) / 8;
    if (kbytes < PADDING_FIXED_BYTES)
        return 0;
    owned m(mpnum_modexp(s, k->exponent, k->modulus));
    unsigned char hash[SHA1_DIGEST_SIZE];
    sha1_oneshot(data, data_length, hash);
    return padding_matches(m, kbytes, hash);
}

unsigned char* ssh_rsa_make_signature(void* key, const unsigned char* data, size_t length, size_t* out_length)
{
    auto* k = static_cast<rsa_key_record*>(key);
    // Leaves out the block's leading zero byte, which also keeps the value below the modulus. For
    // 2048 bits this is 255 bytes: 01, 218 bytes of FF, the prefix at 219 and the digest at 235.
    size_t nbytes = (mpnum_bit_length(k->modulus) - 1) / 8;
    if (nbytes < PADDING_FIXED_BYTES || !key_has_private_parts(k))
        return nullptr;
    unsigned char hash[SHA1_DIGEST_SIZE];
    sha1_oneshot(data, length, hash);
    auto* block = static_cast<unsigned char*>(checked_alloc(nbytes, 1));
    block[0] = 1;
    std::memset(block + 1, 0xFF, nbytes - PADDING_FIXED_BYTES);
    std::memcpy(block + nbytes - (ASN1_LEN + SHA1_DIGEST_SIZE), asn1_sha1_prefix, ASN1_LEN);
    std::memcpy(block + nbytes - SHA1_DIGEST_SIZE, hash, SHA1_DIGEST_SIZE);
    owned in(mpnum_from_be_bytes(block, nbytes));
    checked_free(block);
    owned s(rsa_private_blinded(in, k));
    // The value is as long as the modulus, leading zero bytes kept: a server
    // may refuse a shorter one (about one signature in 256 starts with zero).
    size_t sbytes = (mpnum_bit_length(k->modulus) + 7) / 8;
    wire_writer value;
    unsigned char* out = value.reserve(sbytes);
    ENGINE_ASSERT("RSA", out != nullptr);
    mpnum_write_be_fixed(out, sbytes, s);
    return key_signature_blob(rsa_type, value.bytes(), out_length);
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

// Null for a blob that does not parse or a modulus that is too short. The caller owns the key and
// gives it back through rsa_kex_key_free.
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

// XORs the target with hash(seed, counter) for counter 0, 1, 2 and so on, cutting the last digest
// to fit. A 223-byte target with a 32-byte hash takes seven rounds, the last using 31 bytes.
// Applying it again with the same seed removes the mask.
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
    // Two hashes, the leading zero and the 01 marker take 2 * hlen + 2 bytes. A 2048-bit key with
    // a 32-byte hash leaves 256 - 66 = 190 bytes for the message.
    if (outlen != k || k < 2 * hlen + 2 || inlen == 0 || inlen > k - 2 * hlen - 2)
        return 0;
    // Clearing gives the leading zero and the zero run before the marker. The message must lie
    // outside out, since it is copied after this.
    std::memset(out, 0, k);
    for (size_t i = 1; i <= hlen; i++)
        out[i] = static_cast<unsigned char>(entropy_pool_byte());
    // Finishing without feeding gives the hash of the empty label, which goes right after the
    // seed.
    void* s = hash->begin();
    hash->finish(s, out + hlen + 1);
    out[k - inlen - 1] = 0x01;
    std::memcpy(out + k - inlen, message, inlen);
    // The order matters: the data part is masked from the plain seed, then the seed from the
    // masked data. The receiver undoes it backwards, recovering the seed first.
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
// The count must match the number of entries in rsa_kex_list.
const kex_method_family kex_family_rsa = {2, rsa_kex_list};
