// Entries of the "PortForwardings" setting, as the registry hands them
// over: any text is read or refused, and every part read keeps to its
// 255-character bound.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ssh/port_forwarding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    forward_entry_text entry;
    if (!parse_forward_entry(text.c_str(), &entry))
        return 0;
    bool bounded = entry.source_port.size() <= 255 && entry.dest_host.size() <= 255 &&
                   entry.dest_port.size() <= 255 && (!entry.source_address || entry.source_address->size() <= 255);
    bool known = (entry.type == 'L' || entry.type == 'R' || entry.type == 'D') && entry.address_family >= 0 &&
                 entry.address_family <= 2 && !entry.source_port.empty();
    if (!bounded || !known)
        std::abort();
    return 0;
}
