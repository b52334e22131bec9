// The identification-line exchange on hostile bytes: the first byte picks
// the "SshProt" setting and how the rest is cut into deliveries. Every input
// must end in a chosen protocol, a clear error or a wait for more bytes,
// never a crash or unbounded memory.
#include "tests/fuzz/ssh_fuzz_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    int32_t ssh_prot = data[0] & 3;
    size_t cut = 1 + (data[0] >> 2);
    fuzz_connection c(ssh_prot);
    for (size_t i = 1; i < size && c.open(); i += cut)
        c.feed(data + i, size - i < cut ? size - i : cut);
    return 0;
}
