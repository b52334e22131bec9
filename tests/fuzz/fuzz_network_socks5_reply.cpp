// The SOCKS 5 negotiation on hostile proxy replies: method choice, password
// login status and connect reply (see proxy_fuzz.h).
#include "tests/fuzz/proxy_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    proxy_fuzz::run({PROXY_SOCKS5}, data, size);
    return 0;
}
