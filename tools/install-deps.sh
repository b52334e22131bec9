#!/bin/bash
# Installs the Debian 12 packages that building and testing Tolvane needs, and
# only those that are missing (apt-get update runs once, and only then).
set -euo pipefail

packages=(
    # native build, sanitizers, fuzzing
    build-essential cmake ninja-build ccache clang libclang-rt-14-dev python3
    googletest libbenchmark-dev
    # Windows cross build (posix thread model) and its resource and IDL tools
    mingw-w64 mingw-w64-tools g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
    # the system's interface definitions that widl compiles the type library against
    libwine-dev
    # running and seeing the Windows program
    wine wine64 xvfb xauth x11-utils xdotool imagemagick tesseract-ocr
    # side-by-side peers of the benchmarks
    libvterm-dev libssl-dev zlib1g-dev
    # the Unicode data the width and bidi tables are checked against
    unicode-data
    # ss, which the end-to-end scripts ask whether a peer listens yet
    iproute2
    # network peers of the socket and proxy tests
    socat tinyproxy dante-server microsocks
    # programs the terminal tests run in a pty
    vttest
    # peers of the Telnet and rlogin tests
    inetutils-telnetd rsh-redone-server
    # peers of the SSH tests: sshd and dropbear, and our own test server's crypto
    openssh-server openssh-client dropbear-bin python3-cryptography
    # the test certificates and signed programs of the update tests
    openssl osslsigncode
)
if [ -n "${TOLVANE_EXTRA_PACKAGES:-}" ]; then
    read -r -a extra <<<"$TOLVANE_EXTRA_PACKAGES"
    packages+=("${extra[@]}")
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
