#include "peer_crypto.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/core_names.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

uint32_t peer_crc32(const uint8_t* data, size_t length)
{
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    uint32_t crc = 0;
    for (size_t i = 0; i < length; i++)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

bool peer_crypto_init()
{
    // Kept for the life of the process.
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
    return legacy && standard;
}

void peer_random(uint8_t* out, size_t length)
{
    if (length && RAND_bytes(out, static_cast<int>(length)) != 1)
        throw std::runtime_error("no random bytes");
}

bytes peer_md5(const bytes& data)
{
    bytes out(16);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_md5(), nullptr);
    return out;
}

namespace {

// One CBC chain of one block cipher in one direction, kept across calls.
class cbc_pass {
public:
    cbc_pass(const EVP_CIPHER* cipher, const uint8_t* key, int key_length, bool encrypting)
        : ctx_(EVP_CIPHER_CTX_new())
    {
        static const uint8_t zero_iv[8] = {};
        if (!ctx_ || !EVP_CipherInit_ex(ctx_, cipher, nullptr, nullptr, nullptr, encrypting ? 1 : 0) ||
            !EVP_CIPHER_CTX_set_key_length(ctx_, key_length) ||
            !EVP_CipherInit_ex(ctx_, nullptr, nullptr, key, zero_iv, encrypting ? 1 : 0))
            throw std::runtime_error("cipher set-up failed (is the legacy provider there?)");
        EVP_CIPHER_CTX_set_padding(ctx_, 0);
    }
    ~cbc_pass() { EVP_CIPHER_CTX_free(ctx_); }
    cbc_pass(const cbc_pass&) = delete;
    cbc_pass& operator=(const cbc_pass&) = delete;

    void run(uint8_t* data, size_t length)
    {
        bytes out(length + 8);
        int written = 0;
        if (!EVP_CipherUpdate(ctx_, out.data(), &written, data, static_cast<int>(length)) ||
            static_cast<size_t>(written) != length)
            throw std::runtime_error("cipher run failed");
        std::memcpy(data, out.data(), length);
    }

private:
    EVP_CIPHER_CTX* ctx_;
};

class des_cipher : public session_cipher {
public:
    explicit des_cipher(const uint8_t* key)
        : enc_(EVP_des_cbc(), key, 8, true), dec_(EVP_des_cbc(), key, 8, false) {}
    void encrypt(uint8_t* data, size_t length) override { enc_.run(data, length); }
    void decrypt(uint8_t* data, size_t length) override { dec_.run(data, length); }

private:
    cbc_pass enc_, dec_;
};

// Three whole CBC passes over the buffer, each with its own chain.
class des3_inner_cipher : public session_cipher {
public:
    explicit des3_inner_cipher(const uint8_t* key)
        : e1_(EVP_des_cbc(), key, 8, true), e2_(EVP_des_cbc(), key + 8, 8, false),
          e3_(EVP_des_cbc(), key + 16, 8, true), d3_(EVP_des_cbc(), key + 16, 8, false),
          d2_(EVP_des_cbc(), key + 8, 8, true), d1_(EVP_des_cbc(), key, 8, false) {}
    void encrypt(uint8_t* data, size_t length) override
    {
        e1_.run(data, length);
        e2_.run(data, length);
        e3_.run(data, length);
    }
    void decrypt(uint8_t* data, size_t length) override
    {
        d3_.run(data, length);
        d2_.run(data, length);
        d1_.run(data, length);
    }

private:
    cbc_pass e1_, e2_, e3_, d3_, d2_, d1_;
};

// Blowfish CBC with each 32-bit half read least significant byte first:
// the standard cipher over every 4-byte group reversed, in and out.
void reverse_groups(uint8_t* data, size_t length)
{
    for (size_t i = 0; i + 4 <= length; i += 4) {
        std::swap(data[i], data[i + 3]);
        std::swap(data[i + 1], data[i + 2]);
    }
}

class blowfish_le_cipher : public session_cipher {
public:
    explicit blowfish_le_cipher(const uint8_t* key)
        : enc_(EVP_bf_cbc(), key, 32, true), dec_(EVP_bf_cbc(), key, 32, false) {}
    void encrypt(uint8_t* data, size_t length) override { swapped(enc_, data, length); }
    void decrypt(uint8_t* data, size_t length) override { swapped(dec_, data, length); }

private:
    static void swapped(cbc_pass& pass, uint8_t* data, size_t length)
    {
        reverse_groups(data, length);
        pass.run(data, length);
        reverse_groups(data, length);
    }
    cbc_pass enc_, dec_;
};

}  // namespace

std::unique_ptr<session_cipher> make_session_cipher(int number, const uint8_t key[32])
{
    peer_crypto_init();
    switch (number) {
    case CIPHER_DES:
        return std::make_unique<des_cipher>(key);
    case CIPHER_3DES:
        return std::make_unique<des3_inner_cipher>(key);
    case CIPHER_BLOWFISH:
        return std::make_unique<blowfish_le_cipher>(key);
    default:
        return nullptr;
    }
}

const char* cipher_name(int number)
{
    switch (number) {
    case CIPHER_DES:
        return "des";
    case CIPHER_3DES:
        return "3des";
    case CIPHER_BLOWFISH:
        return "blowfish";
    default:
        return "unknown";
    }
}

namespace {

bignum pkey_number(EVP_PKEY* pkey, const char* name)
{
    BIGNUM* n = nullptr;
    if (!EVP_PKEY_get_bn_param(pkey, name, &n))
        return nullptr;
    return bignum(n);
}

bool numbers_of(EVP_PKEY* pkey, rsa_numbers* key)
{
    key->n = pkey_number(pkey, OSSL_PKEY_PARAM_RSA_N);
    key->e = pkey_number(pkey, OSSL_PKEY_PARAM_RSA_E);
    key->d = pkey_number(pkey, OSSL_PKEY_PARAM_RSA_D);
    return key->n && key->e;
}

// The public part of the binary key file: magic line and NUL, cipher byte,
// 4 reserved bytes, bit count, n and e as 16-bit-counted numbers, comment.
bool ssh1_file_public(const bytes& file, rsa_numbers* key)
{
    static const char magic[] = "SSH PRIVATE KEY FILE FORMAT 1.1\n";
    size_t at = sizeof magic;  // includes the NUL after the line feed
    if (file.size() < at + 9 || std::memcmp(file.data(), magic, sizeof magic) != 0)
        return false;
    at += 1 + 4 + 4;
    auto number = [&](bignum* out) {
        if (at + 2 > file.size())
            return false;
        size_t length = ((size_t{file[at]} << 8 | file[at + 1]) + 7) / 8;
        at += 2;
        if (at + length > file.size())
            return false;
        out->reset(BN_bin2bn(file.data() + at, static_cast<int>(length), nullptr));
        at += length;
        return true;
    };
    if (!number(&key->n) || !number(&key->e))
        return false;
    if (at + 4 <= file.size()) {
        size_t length = size_t{file[at]} << 24 | size_t{file[at + 1]} << 16 | size_t{file[at + 2]} << 8 | file[at + 3];
        if (at + 4 + length <= file.size())
            key->comment.assign(file.begin() + at + 4, file.begin() + at + 4 + length);
    }
    return true;
}

}  // namespace

rsa_numbers rsa_generate(int bits)
{
    EVP_PKEY* pkey = EVP_RSA_gen(static_cast<unsigned>(bits));
    rsa_numbers key;
    if (!pkey || !numbers_of(pkey, &key))
        throw std::runtime_error("RSA key generation failed");
    EVP_PKEY_free(pkey);
    return key;
}

bool rsa_load(const std::string& path, rsa_numbers* key, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (ssh1_file_public(file, key))
        return true;
    BIO* bio = BIO_new_mem_buf(file.data(), static_cast<int>(file.size()));
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    if (!pkey) {
        BIO_free(bio);
        bio = BIO_new_mem_buf(file.data(), static_cast<int>(file.size()));
        pkey = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    }
    BIO_free(bio);
    bool ok = pkey && numbers_of(pkey, key);
    EVP_PKEY_free(pkey);
    if (!ok)
        *error = path + " holds no RSA key the peer reads";
    return ok;
}

bytes bn_bytes(const BIGNUM* n, size_t length)
{
    bytes out(length);
    BN_bn2binpad(n, out.data(), static_cast<int>(length));
    return out;
}

bytes bn_bytes(const BIGNUM* n)
{
    return bn_bytes(n, static_cast<size_t>(BN_num_bytes(n)));
}

namespace {

bytes mod_exp(const bytes& block, const BIGNUM* exponent, const rsa_numbers& key)
{
    BN_CTX* ctx = BN_CTX_new();
    bignum m(BN_bin2bn(block.data(), static_cast<int>(block.size()), nullptr));
    bignum r(BN_new());
    BN_mod_exp(r.get(), m.get(), exponent, key.n.get(), ctx);
    BN_CTX_free(ctx);
    return bn_bytes(r.get(), static_cast<size_t>(key.byte_count()));
}

}  // namespace

bytes rsa_public_op(const rsa_numbers& key, const bytes& block)
{
    return mod_exp(block, key.e.get(), key);
}

bytes rsa_private_op(const rsa_numbers& key, const bytes& block)
{
    if (!key.d)
        throw std::runtime_error("the key has no private part");
    return mod_exp(block, key.d.get(), key);
}

bytes pkcs1_type2_pad(const rsa_numbers& key, const bytes& data)
{
    size_t total = static_cast<size_t>(key.byte_count());
    if (total < data.size() + 11)
        throw std::runtime_error("key too short for its data");
    bytes block(total);
    block[1] = 2;
    size_t pad_end = total - data.size() - 1;
    for (size_t i = 2; i < pad_end; i++)
        do
            peer_random(&block[i], 1);
        while (block[i] == 0);
    std::copy(data.begin(), data.end(), block.begin() + static_cast<long>(pad_end + 1));
    return block;
}

bool pkcs1_type2_unpad(const bytes& block, bytes* data)
{
    if (block.size() < 11 || block[0] != 0 || block[1] != 2)
        return false;
    size_t zero = 2;
    while (zero < block.size() && block[zero] != 0)
        zero++;
    if (zero == block.size() || zero < 3)
        return false;
    data->assign(block.begin() + static_cast<long>(zero + 1), block.end());
    return true;
}
