// The RSA and DSA key blobs and signatures on hostile bytes. The input is
// read as: one byte choosing the algorithm, then three strings with 16-bit
// lengths (a public blob, a signature, a private blob) and the signed data.
// A key that parses writes a blob that parses again to the same blob; a
// signature check answers 0 or 1; reading the agent form of the input never
// reads past it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/dsa.h"
#include "crypto/rsa.h"
#include "foundation/misc.h"
#include "foundation/wire.h"

namespace {

void abort_unless(bool condition)
{
    if (!condition)
        std::abort();
}

// Checking a signature with numbers far larger than any key in use costs
// seconds; the fuzzer spends its time on the parsing instead.
constexpr int FUZZ_MAX_KEY_BITS = 4096;
constexpr size_t FUZZ_MAX_ARITHMETIC_BLOB = 1536;

const pubkey_ops* const algorithms[] = {&pubkey_ssh_rsa, &pubkey_ssh_dss};

void check_key(const pubkey_ops* alg, void* key, wire_bytes signature, wire_bytes private_blob, wire_bytes message)
{
    size_t length;
    unsigned char* blob = alg->public_blob(key, &length);
    abort_unless(alg->blob_bits(blob, length) >= 0);
    void* again = alg->from_public_blob(blob, length);
    abort_unless(again != nullptr);
    size_t again_length;
    unsigned char* again_blob = alg->public_blob(again, &again_length);
    abort_unless(again_length == length && std::memcmp(blob, again_blob, length) == 0);
    checked_free(again_blob);
    alg->destroy(again);
    checked_free(alg->fingerprint(key));
    checked_free(alg->cache_string(key));

    if (alg->blob_bits(blob, length) <= FUZZ_MAX_KEY_BITS && length <= FUZZ_MAX_ARITHMETIC_BLOB) {
        int valid = alg->check_signature(key, signature.data(), signature.size(), message.data(), message.size());
        abort_unless(valid == 0 || valid == 1);
        if (void* full = alg->createkey(blob, length, private_blob.data(), private_blob.size()))
            alg->destroy(full);
    }
    checked_free(blob);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    wire_reader input(data, size);
    const pubkey_ops* alg = algorithms[input.get_u8() % 2];
    wire_bytes public_blob = input.get_string16(UINT16_MAX);
    wire_bytes signature = input.get_string16(UINT16_MAX);
    wire_bytes private_blob = input.get_string16(UINT16_MAX);
    wire_bytes message = input.get_rest();

    if (void* key = alg->from_public_blob(public_blob.data(), public_blob.size())) {
        check_key(alg, key, signature, private_blob, message);
        alg->destroy(key);
    } else {
        abort_unless(alg->blob_bits(public_blob.data(), public_blob.size()) == -1);
    }

    wire_reader agent(public_blob);
    if (void* key = alg->from_agent_format(agent)) {
        abort_unless(agent.ok() && agent.position() <= public_blob.size());
        alg->destroy(key);
    }
    return 0;
}
