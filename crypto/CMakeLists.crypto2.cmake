# Public-key arithmetic, key files, the random pool with its noise sources,
# and the packet compressor and decompressor.
tolvane_library(tv_crypto2
  SOURCES
    bignum.cpp
    bignum_montgomery.cpp
    bignum_inverse.cpp
    deflate.cpp
    inflate.cpp
    random_pool.cpp
    dh.cpp
    rsa.cpp
    dsa.cpp
    keyfile.cpp
    ../network/entropy.cpp
  NATIVE_SOURCES
    ../network/entropy_native.cpp
  WIN32_SOURCES
    ../network/entropy_win32.cpp
  DEPS tv_crypto tv_config tv_foundation
  WIN32_DEPS bcrypt
)
