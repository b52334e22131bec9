// The SSH-1 packet reader, the SSH-1 message dispatch and the first step of
// the login on hostile bytes after a valid SSH-1 identification line. The
// first byte picks the state of the stream (no cipher, triple DES with the
// CRC compensation attack detector, Blowfish with the detector, or no
// cipher with zlib) and how the rest is cut into deliveries.
#include "crypto/crc32.h"
#include "crypto/inflate.h"
#include "ssh/ssh1_packet_reader.h"
#include "tests/fuzz/ssh_fuzz_connection.h"

namespace {

void install_cipher(ssh_connection* ssh, const ssh1_cipher_ops* cipher)
{
    static const unsigned char key[32] = {0x42};
    ssh->v1_cipher = cipher;
    ssh->v1_cipher_ctx = cipher->create();
    cipher->set_session_key(ssh->v1_cipher_ctx, key);
    ssh->crc_detector = crc_attack_detector_new();
}

void install_mode(ssh_connection* ssh, int mode)
{
    if (mode == 1)
        install_cipher(ssh, &ssh1_cipher_3des);
    else if (mode == 2)
        install_cipher(ssh, &ssh1_cipher_blowfish);
    else if (mode == 3) {
        ssh->v1_compressing = 1;
        ssh->sc_comp_ctx = zlib_decompressor_new();
        zlib_decompressor_set_limit(ssh->sc_comp_ctx, SSH1_MAX_INFLATED_PACKET);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_packet_stream(1, "SSH-1.5-fuzz\n", data, size, install_mode);
    return 0;
}
