// The SOCKS 4 and 4A negotiation on hostile proxy replies (see proxy_fuzz.h).
#include "tests/fuzz/proxy_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    proxy_fuzz::run({PROXY_SOCKS4}, data, size);
    return 0;
}
