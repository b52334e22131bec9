#!/bin/bash
# Runs the cryptography benchmarks in the configurations the comparison
# asks for, each side by side in one run:
#   1. both sides as they are: the engine and OpenSSL on the processor's AES
#      and SHA instructions where it has them;
#   2. AES instructions off on both sides (OpenSSL's capability mask and the
#      engine's; both then run their SSSE3 byte-shuffle code, the engine's
#      CBC encryption its tables), the AES rows only; the engine's tables
#      alone are TOLVANE_CRYPTO_PORTABLE=1 in place of its mask;
#   3. SHA instructions off on both sides (OpenSSL's capability mask and the
#      engine's; both then run their AVX2 code where the processor has it),
#      the SHA-1, SHA-256 and HMAC-SHA1 rows only;
#   4. the public-key and compression benchmark as it is, and once more with
#      OpenSSL's AVX-512 multiply-add (IFMA) code for RSA masked off.
#   bench/crypto/crypto_bench.sh [build folder]   (default: build/bench)
set -eu
build="${1:-build/bench}"
ciphers="$build/bench/crypto/crypto_bench"
pubkey="$build/bench/crypto/pubkey_zlib_bench"
echo "== 1. both sides as they are"
env -u OPENSSL_ia32cap -u TOLVANE_CRYPTO_PORTABLE -u TOLVANE_CRYPTO_MASK "$ciphers"
echo
echo "== 2. AES instructions off on both sides"
OPENSSL_ia32cap="~0x200000200000000:~0" TOLVANE_CRYPTO_MASK=aes "$ciphers" aes
echo
echo "== 3. SHA instructions off on both sides"
OPENSSL_ia32cap="~0:~0x20000000" TOLVANE_CRYPTO_MASK=sha "$ciphers" sha1 sha256 hmac-sha1
echo
echo "== 4. public keys and compression, OpenSSL as it is"
env -u OPENSSL_ia32cap "$pubkey"
echo
echo "== 4b. RSA signing with OpenSSL's AVX-512 IFMA code masked off"
OPENSSL_ia32cap=":~0x200000" "$pubkey" rsa
