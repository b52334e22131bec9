// Inflate on hostile packets: the first byte of the input chooses how the
// rest is cut into packets. Every call must end in a result, never a crash,
// a hang or unbounded memory. The compressor's output for the same bytes
// must inflate back to them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/deflate.h"
#include "crypto/inflate.h"
#include "foundation/misc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    size_t cut = 1 + data[0] % 97;
    data++;
    size--;

    void* d = zlib_decompressor_new();
    zlib_decompressor_set_limit(d, 1 << 18);
    for (size_t i = 0; i < size; i += cut) {
        size_t n = size - i < cut ? size - i : cut;
        unsigned char* out = nullptr;
        size_t out_length = 0;
        int ok = zlib_decompress_packet(d, data + i, n, &out, &out_length);
        checked_free(out);
        if (!ok)
            break;
    }
    zlib_decompressor_free(d);

    void* c = zlib_compressor_new();
    void* back = zlib_decompressor_new();
    for (size_t i = 0; i < size; i += cut) {
        size_t n = size - i < cut ? size - i : cut;
        if (data[i] == 0x55)
            zlib_suspend_compression(c);
        unsigned char* packed = nullptr;
        size_t packed_length = 0;
        zlib_compress_packet(c, data + i, n, &packed, &packed_length);
        unsigned char* out = nullptr;
        size_t out_length = 0;
        int ok = zlib_decompress_packet(back, packed, packed_length, &out, &out_length);
        if (!ok || out_length != n || std::memcmp(out, data + i, n) != 0)
            __builtin_trap();
        checked_free(out);
        checked_free(packed);
    }
    zlib_decompressor_free(back);
    zlib_compressor_free(c);
    return 0;
}
