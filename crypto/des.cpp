// DES. The round function is eight look-ups in tables that combine each
// S-box with the P permutation (built at compile time); the initial and final
// permutations are sequences of masked swaps, which leave both halves rotated
// left by one bit, the form the tables are built for.
#include "crypto/des.h"

#include <cstring>

#include "crypto/block_modes.h"
#include "crypto/crypto_bytes.h"
#include "foundation/fatal.h"
#include "foundation/misc.h"

namespace {

// Encrypts and decrypts 8-byte DES blocks, alone or in CBC and counter mode, with one key schedule
// and one chaining value per des_context. des_expand_key builds the sixteen round keys and also
// clears the chaining value, so the key has to be set before the IV. The mode functions hand a
// block over as two 32-bit words to des_block or des3_block, which run des_ip, then one or three
// passes of des_rounds, then des_fp. SSH-2 triple DES chains once around all three passes, using
// the first context's iv; SSH-1 and key-file triple DES make three separate CBC passes over the
// data, with a context for each.
constexpr uint8_t des_sbox[8][64] = {
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7,
     0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
     4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0,
     15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10,
     3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15,
     13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8,
     13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
     13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7,
     1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15,
     13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
     10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4,
     3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9,
     14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
     4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14,
     11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11,
     10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
     9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6,
     4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1,
     13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
     1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2,
     6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7,
     1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
     7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8,
     2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11},
};

// Bit positions count from 1 at the most significant end, as the standard does.
constexpr uint8_t des_p[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
                               2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25};
// The first 28 entries fill C and the last 28 fill D. No entry is a multiple of 8, so the low bit
// of a key byte never affects the schedule.
constexpr uint8_t des_pc1[56] = {57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18,
                                 10, 2, 59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36,
                                 63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22,
                                 14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4};
// Positions in the 56-bit C:D pair. The first 24 entries are all 28 or less and the rest are
// above, so S-boxes 1 to 4 get key bits from C alone and 5 to 8 from D alone.
constexpr uint8_t des_pc2[48] = {14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10, 23, 19, 12, 4,
                                 26, 8, 16, 7, 27, 20, 13, 2, 41, 52, 31, 37, 47, 55, 30, 40,
                                 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, so C and D are back at their starting values after the last round.
constexpr uint8_t des_shifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

struct des_sp_tables {
    // Indexed by S-box, then by its six input bits. The four output bits of one box land on
    // positions no other box uses, so des_f can join the eight look-ups with OR.
    uint32_t sp[8][64];
};

constexpr des_sp_tables make_des_sp()
{
    des_sp_tables t{};
    for (int box = 0; box < 8; box++) {
        for (int x = 0; x < 64; x++) {
            // The outer two of the six bits choose the row and the middle four the column: x = 37
            // (100101) gives row 3, column 2, which in box 0 is entry 50, the value 8.
            int row = ((x >> 4) & 2) | (x & 1);
            int col = (x >> 1) & 15;
            uint32_t s_out = uint32_t(des_sbox[box][row * 16 + col]) << (28 - 4 * box);
            uint32_t p_out = 0;
            // Output bit k comes from input bit des_p[k]. The 8 from box 0 becomes 0x80000000,
            // which is bit 1; des_p[8] is 1, so p_out is 0x00800000.
            for (int k = 0; k < 32; k++) {
                if (s_out & (0x80000000u >> (des_p[k] - 1)))
                    p_out |= 0x80000000u >> k;
            }
            // Rotated to match the halves as des_ip leaves them, so the result can be XORed
            // straight in: 0x00800000 is stored as 0x01000000.
            t.sp[box][x] = (p_out << 1) | (p_out >> 31);
        }
    }
    return t;
}

constexpr des_sp_tables SP = make_des_sp();

inline void des_ip(uint32_t& left, uint32_t& right)
{
    uint32_t work;
    // work marks the bits in which the two fields differ, and XORing it into both exchanges them.
    // With left = 0xF0 and right = 0, work is 0x0F, right becomes 0x0F and left becomes 0.
    work = ((left >> 4) ^ right) & 0x0F0F0F0F, right ^= work, left ^= work << 4;
    work = ((left >> 16) ^ right) & 0x0000FFFF, right ^= work, left ^= work << 16;
    work = ((right >> 2) ^ left) & 0x33333333, left ^= work, right ^= work << 2;
    work = ((right >> 8) ^ left) & 0x00FF00FF, left ^= work, right ^= work << 8;
    // Turning right first lines up the bits of the final one-bit exchange, so that swap needs no
    // shift; left is turned only afterwards. Both halves end up rotated by one.
    right = crypto_rotl32(right, 1);
    work = (left ^ right) & 0xAAAAAAAA, left ^= work, right ^= work;
    left = crypto_rotl32(left, 1);
}

// Takes the halves in the order of the next stage's input (the rounds end
// with a swap) and turns them into the output block.
inline void des_fp(uint32_t& left, uint32_t& right)
{
    // Undoes des_ip step by step in reverse order, with r in the role of its left and l in that of
    // its right. A change to one function needs the mirrored change in the other.
    uint32_t l = right, r = left, work;
    r = crypto_rotr32(r, 1);
    work = (l ^ r) & 0xAAAAAAAA, l ^= work, r ^= work;
    l = crypto_rotr32(l, 1);
    work = ((l >> 8) ^ r) & 0x00FF00FF, r ^= work, l ^= work << 8;
    work = ((l >> 2) ^ r) & 0x33333333, r ^= work, l ^= work << 2;
    work = ((r >> 16) ^ l) & 0x0000FFFF, l ^= work, r ^= work << 16;
    work = ((r >> 4) ^ l) & 0x0F0F0F0F, l ^= work, r ^= work << 4;
    left = r;
    right = l;
}

inline uint32_t des_f(uint32_t r, uint32_t k0, uint32_t k1)
{
    // Because r is already rotated left by one, the overlapping six-bit groups of the DES
    // expansion lie in it contiguously. r itself has the inputs of S-boxes 2, 4, 6 and 8 at the
    // bottom of its bytes; rotating by 4 brings those of 1, 3, 5 and 7 there. The subkey words use
    // the same layout, and the 0x3F masks drop the two spare bits of a byte.
    uint32_t w0 = crypto_rotr32(r, 4) ^ k0;
    uint32_t w1 = r ^ k1;
    return SP.sp[6][w0 & 0x3F] | SP.sp[4][(w0 >> 8) & 0x3F] | SP.sp[2][(w0 >> 16) & 0x3F] |
           SP.sp[0][(w0 >> 24) & 0x3F] | SP.sp[7][w1 & 0x3F] | SP.sp[5][(w1 >> 8) & 0x3F] |
           SP.sp[3][(w1 >> 16) & 0x3F] | SP.sp[1][(w1 >> 24) & 0x3F];
}

// Sixteen rounds on the permuted halves; the halves come out swapped back so
// that rounds of the three triple-DES stages chain without permutations.
inline void des_rounds(uint32_t& left, uint32_t& right, const des_context* ctx, bool decrypt)
{
    const uint32_t* k = ctx->subkeys;
    if (!decrypt) {
        // Two rounds per pass, with the halves taking turns as target, which saves a swap after
        // each round.
        for (int r = 0; r < 16; r += 2) {
            left ^= des_f(right, k[r], k[16 + r]);
            right ^= des_f(left, k[r + 1], k[17 + r]);
        }
    } else {
        // The same rounds with the subkeys backwards: r = 15 uses k[15] and k[31], then k[14] and
        // k[30], and the last pass ends with k[0] and k[16].
        for (int r = 15; r > 0; r -= 2) {
            left ^= des_f(right, k[r], k[16 + r]);
            right ^= des_f(left, k[r - 1], k[15 + r]);
        }
    }
    uint32_t t = left;
    left = right;
    right = t;
}

inline void des_block(uint32_t& left, uint32_t& right, const des_context* ctx, bool decrypt)
{
    des_ip(left, right);
    des_rounds(left, right, ctx, decrypt);
    des_fp(left, right);
}

// E_K3(D_K2(E_K1(x))) or its inverse D_K1(E_K2(D_K3(x))), with one IP and FP.
inline void des3_block(uint32_t& left, uint32_t& right, const des_context* k, bool decrypt)
{
    des_ip(left, right);
    // The middle pass runs the opposite way, so three equal keys reduce this to single DES.
    if (!decrypt) {
        des_rounds(left, right, &k[0], false);
        des_rounds(left, right, &k[1], true);
        des_rounds(left, right, &k[2], false);
    } else {
        des_rounds(left, right, &k[2], true);
        des_rounds(left, right, &k[1], false);
        des_rounds(left, right, &k[0], true);
    }
    des_fp(left, right);
}

des_context* as_des(void* ctx) { return static_cast<des_context*>(ctx); }

void des_key_from_bytes(des_context* ctx, const unsigned char* key)
{
    des_expand_key(crypto_load_be32(key), crypto_load_be32(key + 4), ctx);
}

// Inverse of a CBC encrypt, decrypt, encrypt sequence: the last pass is undone first, over the
// whole buffer, before the next begins. Hence the keys are passed as k3, k2, k1.
void des_inner_cbc_decrypt_3(unsigned char* data, size_t len, des_context* k3, des_context* k2, des_context* k1)
{
    des_cbc_decrypt_run(data, len, k3);
    des_cbc_encrypt_run(data, len, k2);
    des_cbc_decrypt_run(data, len, k1);
}

} // namespace

// The count has to cover the highest index used on the context: three keys for SSH-2 triple DES,
// one context per direction for SSH-1 single DES, and three per direction for SSH-1 triple DES.
void* des_context_new() { return crypto_context_run_new(sizeof(des_context), 1); }
void* des3_context_new() { return crypto_context_run_new(sizeof(des_context), 3); }
void* des_ssh1_context_new() { return crypto_context_run_new(sizeof(des_context), 2); }
void* des3_ssh1_context_new() { return crypto_context_run_new(sizeof(des_context), 6); }
void des_context_free(void* ctx) { crypto_context_run_free(ctx); }

void des_expand_key(uint32_t key_high, uint32_t key_low, des_context* ctx)
{
    // Position n of the tables counts from the top, so it is read with a shift of 64 - n here and
    // of 56 - n in the 56-bit C:D value below.
    uint64_t key = (uint64_t(key_high) << 32) | key_low;
    uint32_t c = 0, d = 0;
    for (int i = 0; i < 28; i++) {
        c = (c << 1) | uint32_t((key >> (64 - des_pc1[i])) & 1);
        d = (d << 1) | uint32_t((key >> (64 - des_pc1[28 + i])) & 1);
    }
    for (int round = 0; round < 16; round++) {
        int s = des_shifts[round];
        // A rotation within 28 bits; the mask removes what was shifted past bit 27, which would
        // otherwise spill from D into C when they are joined.
        c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFF;
        d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFF;
        uint64_t cd = (uint64_t(c) << 28) | d;
        uint32_t groups[8] = {};
        for (int k = 0; k < 48; k++) {
            uint32_t bit = uint32_t((cd >> (56 - des_pc2[k])) & 1);
            groups[k / 6] = (groups[k / 6] << 1) | bit;
        }
        // Odd-numbered S-boxes go in one word and even-numbered in the other, one six-bit group
        // per byte, as des_f reads them.
        ctx->subkeys[round] = (groups[0] << 24) | (groups[2] << 16) | (groups[4] << 8) | groups[6];
        ctx->subkeys[16 + round] = (groups[1] << 24) | (groups[3] << 16) | (groups[5] << 8) | groups[7];
    }
    // Rekeying restarts the chain from zero. The key-file and XDM decryptions rely on this, as
    // they set no IV.
    ctx->iv[0] = ctx->iv[1] = 0;
}

void des_set_key(void* ctx, const unsigned char* key) { des_key_from_bytes(as_des(ctx), key); }

// Reads 24 key bytes, eight per context.
void des3_set_key(void* ctx, const unsigned char* key)
{
    des_context* k = as_des(ctx);
    des_key_from_bytes(&k[0], key);
    des_key_from_bytes(&k[1], key + 8);
    des_key_from_bytes(&k[2], key + 16);
}

// Sets only the first context's iv, which is the one the SSH-2 triple-DES modes chain with.
void des_set_iv(void* ctx, const unsigned char* iv)
{
    as_des(ctx)->iv[0] = crypto_load_be32(iv);
    as_des(ctx)->iv[1] = crypto_load_be32(iv + 4);
}

// Works on copies of the two words and leaves the context's chaining value untouched.
void des_encrypt_block(uint32_t out[2], uint32_t left, uint32_t right, const des_context* ctx)
{
    des_block(left, right, ctx, false);
    out[0] = left;
    out[1] = right;
}

void des_decrypt_block(uint32_t out[2], uint32_t left, uint32_t right, const des_context* ctx)
{
    des_block(left, right, ctx, true);
    out[0] = left;
    out[1] = right;
}

void des_cbc_encrypt_run(unsigned char* data, size_t len, des_context* ctx)
{
    // Only whole blocks are accepted; a length of 0 passes, 12 does not.
    ENGINE_ASSERT("SSHDES", (len & 7) == 0);
    block_cbc_encrypt<2>(ctx->iv, data, len, [ctx](uint32_t* w) { des_block(w[0], w[1], ctx, false); });
}

void des_cbc_decrypt_run(unsigned char* data, size_t len, des_context* ctx)
{
    ENGINE_ASSERT("SSHDES", (len & 7) == 0);
    block_cbc_decrypt<2>(ctx->iv, data, len, [ctx](uint32_t* w) { des_block(w[0], w[1], ctx, true); });
}

void des3_ssh2_cbc_encrypt(void* ctx, unsigned char* data, size_t len)
{
    ENGINE_ASSERT("SSHDES", (len & 7) == 0);
    des_context* k = as_des(ctx);
    block_cbc_encrypt<2>(k->iv, data, len, [k](uint32_t* w) { des3_block(w[0], w[1], k, false); });
}

void des3_ssh2_cbc_decrypt(void* ctx, unsigned char* data, size_t len)
{
    ENGINE_ASSERT("SSHDES", (len & 7) == 0);
    des_context* k = as_des(ctx);
    block_cbc_decrypt<2>(k->iv, data, len, [k](uint32_t* w) { des3_block(w[0], w[1], k, true); });
}

void des3_ssh2_ctr_crypt(void* ctx, unsigned char* data, size_t len)
{
    ENGINE_ASSERT("SSHDES", (len & 7) == 0);
    des_context* k = as_des(ctx);
    // Counter mode runs the cipher forwards in both directions, so this one function encrypts and
    // decrypts.
    block_sdctr_crypt<2>(k->iv, data, len, [k](uint32_t* w) { des3_block(w[0], w[1], k, false); });
}

void des_ssh2_cbc_encrypt(void* ctx, unsigned char* data, size_t len) { des_cbc_encrypt_run(data, len, as_des(ctx)); }
void des_ssh2_cbc_decrypt(void* ctx, unsigned char* data, size_t len) { des_cbc_decrypt_run(data, len, as_des(ctx)); }

void des3_ssh1_set_session_key(void* ctx, const unsigned char* key)
{
    des_context* k = as_des(ctx);
    // The same three keys are loaded twice: contexts 0 to 2 serve sending and 3 to 5 receiving, so
    // the directions keep separate chaining values.
    for (int set = 0; set < 2; set++) {
        for (int i = 0; i < 3; i++)
            des_key_from_bytes(&k[3 * set + i], key + 8 * i);
    }
}

void des3_ssh1_encrypt(void* ctx, unsigned char* data, size_t len)
{
    des_context* k = as_des(ctx);
    des_cbc_encrypt_run(data, len, &k[0]);
    des_cbc_decrypt_run(data, len, &k[1]);
    des_cbc_encrypt_run(data, len, &k[2]);
}

void des3_ssh1_decrypt(void* ctx, unsigned char* data, size_t len)
{
    des_context* k = as_des(ctx);
    des_inner_cbc_decrypt_3(data, len, &k[5], &k[4], &k[3]);
}

void des_ssh1_set_session_key(void* ctx, const unsigned char* key)
{
    des_context* k = as_des(ctx);
    des_key_from_bytes(&k[0], key);
    // Context 1 holds the same key for decryption, so that its chain does not mix with the
    // encrypting one.
    des_key_from_bytes(&k[1], key);
}

void des_ssh1_encrypt(void* ctx, unsigned char* data, size_t len) { des_cbc_encrypt_run(data, len, &as_des(ctx)[0]); }
void des_ssh1_decrypt(void* ctx, unsigned char* data, size_t len) { des_cbc_decrypt_run(data, len, &as_des(ctx)[1]); }

void des3_keyfile_decrypt(const unsigned char key[16], unsigned char* data, size_t len)
{
    des_context k[3];
    des_key_from_bytes(&k[0], key);
    des_key_from_bytes(&k[1], key + 8);
    // Two-key triple DES: the first eight bytes serve as both the first and the third key.
    des_key_from_bytes(&k[2], key);
    des_inner_cbc_decrypt_3(data, len, &k[2], &k[1], &k[0]);
    // The schedules consist of key bits, so they must not stay on the stack.
    memory_wipe(k, sizeof k);
}

void xdm_auth_decrypt(const unsigned char key[7], unsigned char* data, size_t len)
{
    // 56 key bits, seven to a byte in the top bits; the low (parity) bit is 0.
    uint64_t bits = 0;
    for (int i = 0; i < 7; i++)
        bits = (bits << 8) | key[i];
    // Spreads 56 bits over eight bytes. If the key is 0xFF followed by zeros, the first byte
    // becomes 0xFE and the second 0x80, holding the eighth bit.
    unsigned char spread[8];
    for (int i = 0; i < 8; i++)
        spread[i] = static_cast<unsigned char>(((bits >> (49 - 7 * i)) & 0x7F) << 1);
    des_context ctx;
    des_key_from_bytes(&ctx, spread);
    des_cbc_decrypt_run(data, 24, &ctx);
    memory_wipe(&ctx, sizeof ctx);
    memory_wipe(spread, sizeof spread);
}
