#!/bin/bash
# Runs the cryptography benchmark three times: OpenSSL as it is, with AES-NI
# (and carry-less multiply) masked off, and with the SHA extensions masked
# off. Each run prints our MB/s, OpenSSL's and the ratio.
#   bench/crypto/crypto_bench.sh [path to crypto_bench]   (default: build/bench/bench/crypto/crypto_bench)
set -eu
bench="${1:-build/bench/bench/crypto/crypto_bench}"
echo "== OpenSSL as it is"
env -u OPENSSL_ia32cap "$bench"
echo
echo "== AES-NI off"
OPENSSL_ia32cap="~0x200000200000000:~0" "$bench"
echo
echo "== SHA extensions off"
OPENSSL_ia32cap="~0:~0x20000000" "$bench"
