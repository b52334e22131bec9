// Display texts from the settings or the environment: any text either fails
// or gives a display number whose TCP port exists (or -1 for a path) and a
// screen number that is not negative.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "network/x11fwd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    x11_display_name name;
    if (!x11_parse_display(text.c_str(), &name))
        return 0;
    bool path = !name.socket_path.empty();
    bool sane = name.screen >= 0 && (path ? name.number == -1 : name.number >= 0 && name.number + 6000 <= 65535);
    if (!sane)
        std::abort();
    return 0;
}
