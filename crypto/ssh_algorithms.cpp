// The instances of the cipher, hash, MAC and null-compressor descriptors and
// the families and lists that the SSH engine offers from.
#include "crypto/ssh_algorithms.h"

#include "crypto/aes.h"
#include "crypto/arcfour.h"
#include "crypto/blowfish.h"
#include "crypto/des.h"
#include "crypto/hashes.h"
#include "crypto/hmac.h"

namespace {

// Aliases registered under outside parties' domains, kept exactly as peers
// send them.
constexpr const char* aes256_cbc_alias_name = "rijndael-cbc@lysator.liu.se";
constexpr const char* des_cbc_alias_name = "des-cbc@ssh.com";

// The MAC operations take typed contexts; the descriptors take opaque ones.
template <class Ctx, Ctx* (*New)()>
void* mac_create()
{
    return New();
}
// The typed function is a template argument, so each instantiation is a plain function with the
// void* signature a mac_ops slot needs, and the target is fixed at compile time. The cast cannot
// be checked: all entries of one descriptor must name the same Ctx, the type its create function
// made.
template <class Ctx, void (*Free)(Ctx*)>
void mac_destroy(void* ctx)
{
    Free(static_cast<Ctx*>(ctx));
}
// No key length travels with the pointer, so the bound function alone decides how many bytes it
// reads; the caller must supply a key long enough for the descriptor in use.
template <class Ctx, void (*Op)(Ctx*, const unsigned char*)>
void mac_key(void* ctx, const unsigned char* key)
{
    Op(static_cast<Ctx*>(ctx), key);
}
// `length` counts the data without the MAC, which lands at data + length, so the buffer needs room
// for the descriptor's `len` bytes more: 100 bytes of data under mac_hmac_sha1 need 120.
template <class Ctx, void (*Op)(Ctx*, unsigned char*, size_t, uint32_t)>
void mac_sign(void* ctx, unsigned char* data, size_t length, uint32_t sequence)
{
    Op(static_cast<Ctx*>(ctx), data, length, sequence);
}
template <class Ctx, int (*Op)(Ctx*, const unsigned char*, size_t, uint32_t)>
int mac_check(void* ctx, const unsigned char* data, size_t length, uint32_t sequence)
{
    return Op(static_cast<Ctx*>(ctx), data, length, sequence);
}
// The streaming calls go start, then feed as often as needed, then finish or finish_compare. No
// sequence number is passed here, unlike the packet forms.
template <class Ctx, void (*Op)(Ctx*)>
void mac_start(void* ctx)
{
    Op(static_cast<Ctx*>(ctx));
}
template <class Ctx, void (*Op)(Ctx*, const void*, size_t)>
void mac_feed(void* ctx, const void* data, size_t length)
{
    Op(static_cast<Ctx*>(ctx), data, length);
}
// The slot in mac_ops has no parameter for the MAC's size while the shared pair function wants
// one, so the size is bound here. It must equal the `len` of the descriptor that uses the
// instance, 20 or 12, or the pair form would disagree with the single-packet form.
template <size_t MacLength>
void sha1_sign_pair(void* ctx, unsigned char* a, size_t a_length, unsigned char* b, size_t b_length, uint32_t sequence)
{
    hmac_sha1_sign_packet_pair(static_cast<hmac_sha1_state*>(ctx), a, a_length, b, b_length, sequence, MacLength);
}
// The result is a bit mask, not a yes or no: 3 means both MACs are right, 1 only the first, 2 only
// the second. A caller that tests merely for nonzero would accept a pair with one bad packet.
template <size_t MacLength>
int sha1_check_pair(void* ctx, const unsigned char* a, size_t a_length, const unsigned char* b, size_t b_length,
                    uint32_t sequence)
{
    return hmac_sha1_check_packet_pair(static_cast<hmac_sha1_state*>(ctx), a, a_length, b, b_length, sequence,
                                       MacLength);
}
// `out` must hold the descriptor's `len` bytes, for instance 12 for the truncated SHA-1 entries.
template <class Ctx, void (*Op)(Ctx*, unsigned char*)>
void mac_finish(void* ctx, unsigned char* out)
{
    Op(static_cast<Ctx*>(ctx), out);
}
template <class Ctx, int (*Op)(Ctx*, const unsigned char*)>
int mac_compare(void* ctx, const unsigned char* expected)
{
    return Op(static_cast<Ctx*>(ctx), expected);
}

using M5 = hmac_md5_state;
using S1 = hmac_sha1_state;

} // namespace

// ---- SSH-2 ciphers ----

const ssh2_cipher_ops cipher_aes128_ctr = {aes_context_new, aes_context_free, aes_set_iv, aes_set_key_128,
                                           aes_ssh2_ctr_crypt, aes_ssh2_ctr_crypt, "aes128-ctr", 16, 128, 0,
                                           "AES-128 SDCTR", aes_ssh2_ctr_crypt_into};
// Counter mode exclusive-ors the data with a keystream, so encrypting and decrypting are the same
// operation and one function fills both slots. The key setter has to agree with the keylen beside
// it, 192 bits here.
const ssh2_cipher_ops cipher_aes192_ctr = {aes_context_new, aes_context_free, aes_set_iv, aes_set_key_192,
                                           aes_ssh2_ctr_crypt, aes_ssh2_ctr_crypt, "aes192-ctr", 16, 192, 0,
                                           "AES-192 SDCTR", aes_ssh2_ctr_crypt_into};
const ssh2_cipher_ops cipher_aes256_ctr = {aes_context_new, aes_context_free, aes_set_iv, aes_set_key_256,
                                           aes_ssh2_ctr_crypt, aes_ssh2_ctr_crypt, "aes256-ctr", 16, 256, 0,
                                           "AES-256 SDCTR", aes_ssh2_ctr_crypt_into};
// CBC needs separate functions for the two directions. The initialiser stops at the display name,
// which leaves decrypt_into null, so a caller has to test that slot before using it and otherwise
// decrypt in place.
const ssh2_cipher_ops cipher_aes128_cbc = {aes_context_new, aes_context_free, aes_set_iv, aes_set_key_128,
                                           aes_ssh2_cbc_encrypt, aes_ssh2_cbc_decrypt, "aes128-cbc", 16, 128,
                                           CIPHER_FLAG_CBC, "AES-128 CBC"};
const ssh2_cipher_ops cipher_aes192_cbc = {aes_context_new, aes_context_free, aes_set_iv, aes_set_key_192,
                                           aes_ssh2_cbc_encrypt, aes_ssh2_cbc_decrypt, "aes192-cbc", 16, 192,
                                           CIPHER_FLAG_CBC, "AES-192 CBC"};
const ssh2_cipher_ops cipher_aes256_cbc = {aes_context_new, aes_context_free, aes_set_iv, aes_set_key_256,
                                           aes_ssh2_cbc_encrypt, aes_ssh2_cbc_decrypt, "aes256-cbc", 16, 256,
                                           CIPHER_FLAG_CBC, "AES-256 CBC"};
// Same operations and sizes as cipher_aes256_cbc; only the wire name differs, so a peer that knows
// just the alias still gets the same cipher.
const ssh2_cipher_ops cipher_aes256_cbc_alt = {aes_context_new, aes_context_free, aes_set_iv, aes_set_key_256,
                                               aes_ssh2_cbc_encrypt, aes_ssh2_cbc_decrypt, aes256_cbc_alias_name,
                                               16, 256, CIPHER_FLAG_CBC, "AES-256 CBC"};
// Arcfour is a stream cipher: the block size of 1 means that it imposes no padding of its own. It
// takes no IV, yet set_iv holds a function, so the engine can call the slot for any cipher without
// a null test.
const ssh2_cipher_ops cipher_arcfour128 = {arcfour_context_new, arcfour_context_free, arcfour_set_iv_ignored,
                                           arcfour_set_key_128, arcfour_xor_keystream, arcfour_xor_keystream,
                                           "arcfour128", 1, 128, 0, "Arcfour-128"};
const ssh2_cipher_ops cipher_arcfour256 = {arcfour_context_new, arcfour_context_free, arcfour_set_iv_ignored,
                                           arcfour_set_key_256, arcfour_xor_keystream, arcfour_xor_keystream,
                                           "arcfour256", 1, 256, 0, "Arcfour-256"};
const ssh2_cipher_ops cipher_blowfish_cbc = {blowfish_context_new, blowfish_context_free, blowfish_set_iv,
                                             blowfish_set_key_128, blowfish_ssh2_cbc_encrypt,
                                             blowfish_ssh2_cbc_decrypt, "blowfish-cbc", 8, 128, CIPHER_FLAG_CBC,
                                             "Blowfish-128 CBC"};
// The CTR entry takes a 256-bit key where the CBC one takes 128 bits, so the two differ in set_key
// and keylen as well as in mode, while context, destroy and set_iv are shared.
const ssh2_cipher_ops cipher_blowfish_ctr = {blowfish_context_new, blowfish_context_free, blowfish_set_iv,
                                             blowfish_set_key_256, blowfish_ssh2_ctr_crypt,
                                             blowfish_ssh2_ctr_crypt, "blowfish-ctr", 8, 256, 0,
                                             "Blowfish-256 SDCTR"};
// keylen is the strength, 3 x 56 = 168 bits, not the size of the key in memory. Dividing by 8
// gives 21 bytes, but three DES keys with their parity bits take 24; single DES likewise has 56
// bits in 8 bytes.
const ssh2_cipher_ops cipher_3des_cbc = {des3_context_new, des_context_free, des_set_iv, des3_set_key,
                                         des3_ssh2_cbc_encrypt, des3_ssh2_cbc_decrypt, "3des-cbc", 8, 168,
                                         CIPHER_FLAG_CBC, "triple-DES CBC"};
const ssh2_cipher_ops cipher_3des_ctr = {des3_context_new, des_context_free, des_set_iv, des3_set_key,
                                         des3_ssh2_ctr_crypt, des3_ssh2_ctr_crypt, "3des-ctr", 8, 168, 0,
                                         "triple-DES SDCTR"};
const ssh2_cipher_ops cipher_des_cbc = {des_context_new, des_context_free, des_set_iv, des_set_key,
                                        des_ssh2_cbc_encrypt, des_ssh2_cbc_decrypt, "des-cbc", 8, 56,
                                        CIPHER_FLAG_CBC, "single-DES CBC"};
const ssh2_cipher_ops cipher_des_cbc_alt = {des_context_new, des_context_free, des_set_iv, des_set_key,
                                            des_ssh2_cbc_encrypt, des_ssh2_cbc_decrypt, des_cbc_alias_name, 8, 56,
                                            CIPHER_FLAG_CBC, "single-DES CBC"};

namespace {
// Larger keys come first, and within one key size CTR precedes CBC. The alias follows directly
// after the standard name of the same cipher.
const ssh2_cipher_ops* const aes_members[] = {&cipher_aes256_ctr, &cipher_aes256_cbc, &cipher_aes256_cbc_alt,
                                              &cipher_aes192_ctr, &cipher_aes192_cbc, &cipher_aes128_ctr,
                                              &cipher_aes128_cbc};
const ssh2_cipher_ops* const blowfish_members[] = {&cipher_blowfish_ctr, &cipher_blowfish_cbc};
const ssh2_cipher_ops* const des3_members[] = {&cipher_3des_ctr, &cipher_3des_cbc};
const ssh2_cipher_ops* const des_members[] = {&cipher_des_cbc, &cipher_des_cbc_alt};
const ssh2_cipher_ops* const arcfour_members[] = {&cipher_arcfour256, &cipher_arcfour128};

// Taking the array by reference lets the compiler deduce N, so the count follows the list by
// itself: aes_members gives 7. The family keeps only a pointer to the array, which therefore must
// have static storage.
template <size_t N>
constexpr ssh2_cipher_family family_of(const ssh2_cipher_ops* const (&members)[N])
{
    return {static_cast<uint32_t>(N), members};
}
} // namespace

// family_of is constexpr and its argument a static array, so these families are constants before
// any dynamic initialisation runs, and other files' static initialisers may use them.
const ssh2_cipher_family aes_cipher_family = family_of(aes_members);
const ssh2_cipher_family blowfish_cipher_family = family_of(blowfish_members);
const ssh2_cipher_family des3_cipher_family = family_of(des3_members);
const ssh2_cipher_family des_cipher_family = family_of(des_members);
const ssh2_cipher_family arcfour_cipher_family = family_of(arcfour_members);

// ---- SSH-1 ciphers ----

const ssh1_cipher_ops ssh1_cipher_blowfish = {blowfish_ssh1_context_new, blowfish_context_free,
                                              blowfish_ssh1_set_session_key, blowfish_ssh1_encrypt,
                                              blowfish_ssh1_decrypt, 8, "Blowfish-128 CBC"};
// Inner CBC chains each of the three DES passes separately, whereas SSH-2's 3des-cbc chains once
// around the whole triple. The outputs differ, so this needs its own functions; only the destroy
// function is shared.
const ssh1_cipher_ops ssh1_cipher_3des = {des3_ssh1_context_new, des_context_free, des3_ssh1_set_session_key,
                                          des3_ssh1_encrypt, des3_ssh1_decrypt, 8, "triple-DES inner-CBC"};
const ssh1_cipher_ops ssh1_cipher_des = {des_ssh1_context_new, des_context_free, des_ssh1_set_session_key,
                                         des_ssh1_encrypt, des_ssh1_decrypt, 8, "single-DES CBC"};

// ---- Hashes ----

const hash_ops hash_sha1 = {sha1_hash_new, sha1_hash_feed, sha1_hash_finish, 20, "SHA-1"};
// hlen is in bytes: the buffer given to finish must hold 32 here and 20 for SHA-1.
const hash_ops hash_sha256 = {sha256_hash_new, sha256_hash_feed, sha256_hash_finish, 32, "SHA-256"};

// ---- MACs ----

const mac_ops mac_hmac_md5 = {
    mac_create<M5, hmac_md5_new>, mac_destroy<M5, hmac_md5_free>, mac_key<M5, hmac_md5_set_key16>,
    mac_sign<M5, hmac_md5_sign_packet>, mac_check<M5, hmac_md5_check_packet>, mac_start<M5, hmac_md5_start>,
    mac_feed<M5, hmac_md5_feed>, mac_finish<M5, hmac_md5_finish>, mac_compare<M5, hmac_md5_finish_compare>,
    "hmac-md5", 16, "HMAC-MD5"};

// The last two entries let two packets be hashed in step. mac_hmac_md5 leaves them out, so they
// are null there and its packets go one at a time.
const mac_ops mac_hmac_sha1 = {
    mac_create<S1, hmac_sha1_new>, mac_destroy<S1, hmac_sha1_free>, mac_key<S1, hmac_sha1_set_key20>,
    mac_sign<S1, hmac_sha1_sign_packet>, mac_check<S1, hmac_sha1_check_packet>, mac_start<S1, hmac_sha1_start>,
    mac_feed<S1, hmac_sha1_feed>, mac_finish<S1, hmac_sha1_finish>, mac_compare<S1, hmac_sha1_finish_compare>,
    "hmac-sha1", 20, "HMAC-SHA1",
    sha1_sign_pair<20>, sha1_check_pair<20>};

// Same hash, key setter and streaming start as mac_hmac_sha1; only the functions that emit or
// compare the MAC differ, as 96 bits / 8 = 12 bytes are sent.
const mac_ops mac_hmac_sha1_96 = {
    mac_create<S1, hmac_sha1_new>, mac_destroy<S1, hmac_sha1_free>, mac_key<S1, hmac_sha1_set_key20>,
    mac_sign<S1, hmac_sha1_96_sign_packet>, mac_check<S1, hmac_sha1_96_check_packet>,
    mac_start<S1, hmac_sha1_start>, mac_feed<S1, hmac_sha1_feed>, mac_finish<S1, hmac_sha1_96_finish>,
    mac_compare<S1, hmac_sha1_96_finish_compare>, "hmac-sha1-96", 12, "HMAC-SHA1-96",
    sha1_sign_pair<12>, sha1_check_pair<12>};

// Differs from mac_hmac_sha1 in the key setter alone and carries the same wire name, so
// negotiation by name cannot tell the two apart. Which one is used depends on the list that was
// offered.
const mac_ops mac_hmac_sha1_compat = {
    mac_create<S1, hmac_sha1_new>, mac_destroy<S1, hmac_sha1_free>, mac_key<S1, hmac_sha1_set_key16_compat>,
    mac_sign<S1, hmac_sha1_sign_packet>, mac_check<S1, hmac_sha1_check_packet>, mac_start<S1, hmac_sha1_start>,
    mac_feed<S1, hmac_sha1_feed>, mac_finish<S1, hmac_sha1_finish>, mac_compare<S1, hmac_sha1_finish_compare>,
    "hmac-sha1", 20, "bug-compatible HMAC-SHA1",
    sha1_sign_pair<20>, sha1_check_pair<20>};

const mac_ops mac_hmac_sha1_96_compat = {
    mac_create<S1, hmac_sha1_new>, mac_destroy<S1, hmac_sha1_free>, mac_key<S1, hmac_sha1_set_key16_compat>,
    mac_sign<S1, hmac_sha1_96_sign_packet>, mac_check<S1, hmac_sha1_96_check_packet>,
    mac_start<S1, hmac_sha1_start>, mac_feed<S1, hmac_sha1_feed>, mac_finish<S1, hmac_sha1_96_finish>,
    mac_compare<S1, hmac_sha1_96_finish_compare>, "hmac-sha1-96", 12, "bug-compatible HMAC-SHA1-96",
    sha1_sign_pair<12>, sha1_check_pair<12>};

namespace {
const mac_ops* const normal_macs[] = {&mac_hmac_sha1, &mac_hmac_sha1_96, &mac_hmac_md5};
// Parallel to normal_macs, with both SHA-1 entries swapped for their compat forms; the MD5 entry
// is the same object in both lists.
const mac_ops* const hmac_bug_macs[] = {&mac_hmac_sha1_compat, &mac_hmac_sha1_96_compat, &mac_hmac_md5};
} // namespace

// Unlike the cipher families, the counts here are written by hand. A MAC added to an array is not
// offered until its count is raised, and a count above the array's size would read past its end.
const ssh2_mac_list_t ssh2_mac_list = {3, normal_macs};
const ssh2_mac_list_t ssh2_hmac_bug_mac_list = {3, hmac_bug_macs};

// ---- No compression ----

namespace {
// Null is the normal context here, not a failed creation; the other functions ignore their
// context.
void* nocomp_create() { return nullptr; }
void nocomp_destroy(void*) {}
// Returning 0 tells the caller to go on with its own data. The two out parameters are not written,
// so they must be neither read nor freed after a 0.
int nocomp_process(void*, const unsigned char*, size_t, unsigned char**, size_t*) { return 0; }
int nocomp_suspend(void*) { return 0; }
} // namespace

// The same functions serve both directions, as neither keeps state. The nulls are the delayed wire
// name, since there is no delayed variant, and the display name, which a caller must test before
// printing.
const compressor_ops compressor_none = {"none", nullptr, nocomp_create, nocomp_destroy, nocomp_process,
                                        nocomp_create, nocomp_destroy, nocomp_process, nocomp_suspend, nullptr};
