// The SSH-2 packet reader and the message dispatch on hostile bytes after a
// valid identification line. The first byte picks the keys in force (none,
// a counter-mode cipher with a MAC, a CBC cipher with a MAC, which takes the
// careful way, or no cipher with zlib) and how the rest is cut into
// deliveries.
#include "crypto/deflate.h"
#include "crypto/inflate.h"
#include "ssh/packet_reader.h"
#include "tests/fuzz/ssh_fuzz_connection.h"

namespace {

void install_keys(ssh_connection* ssh, const ssh2_cipher_ops* cipher, const mac_ops* mac)
{
    static const unsigned char key[32] = {0x42};
    ssh->sccipher = cipher;
    ssh->sc_cipher_ctx = cipher->create();
    cipher->set_key(ssh->sc_cipher_ctx, key);
    cipher->set_iv(ssh->sc_cipher_ctx, key);
    ssh->scmac = mac;
    ssh->sc_mac_ctx = mac->create();
    mac->set_key(ssh->sc_mac_ctx, key);
}

void install_mode(ssh_connection* ssh, int mode)
{
    if (mode == 1)
        install_keys(ssh, &cipher_aes128_ctr, &mac_hmac_sha1);
    else if (mode == 2)
        install_keys(ssh, &cipher_aes128_cbc, &mac_hmac_sha1_96);
    else if (mode == 3) {
        ssh->sccomp = &compressor_zlib;
        ssh->sc_comp_ctx = compressor_zlib.decompress_create();
        zlib_decompressor_set_limit(ssh->sc_comp_ctx, SSH2_MAX_INFLATED_PAYLOAD);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_packet_stream(3, "SSH-2.0-fuzz\r\n", data, size, install_mode);
    return 0;
}
