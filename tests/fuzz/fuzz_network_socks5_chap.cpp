// SOCKS 5 CHAP on hostile proxy messages: the proxy has chosen CHAP, and the
// input is what it sends from there on (see proxy_fuzz.h).
#include "tests/fuzz/proxy_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    proxy_fuzz::run({PROXY_SOCKS5, true, std::string("\x05\x03", 2)}, data, size);
    return 0;
}
