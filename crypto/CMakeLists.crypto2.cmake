# Public-key arithmetic, key files, the random pool with its noise sources,
# and the packet compressor and decompressor.
tolvane_library(tv_crypto2
  SOURCES
    bignum.cpp
    deflate.cpp
    inflate.cpp
    random_pool.cpp
    dh.cpp
    rsa.cpp
    dsa.cpp
    keyfile.cpp
    mpnum_wire.cpp
    ../network/entropy.cpp
  NATIVE_SOURCES
    ../network/entropy_native.cpp
  WIN32_SOURCES
    ../network/entropy_win32.cpp
  DEPS tv_crypto tv_config tv_foundation
  WIN32_DEPS bcrypt
)
