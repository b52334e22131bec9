# Public-key arithmetic, key files, the random pool with its noise sources,
# and the packet compressor and decompressor.
tolvane_library(tv_crypto2
  SOURCES
    bignum.cpp
    deflate.cpp
    inflate.cpp
  DEPS tv_crypto tv_foundation
)
