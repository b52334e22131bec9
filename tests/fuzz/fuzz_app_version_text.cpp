// Reads the download site's version file from the input. Reading must never
// fail; a text that reads as a version must come back the same when written
// out again, and must compare as equal to itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<program_version> version = parse_program_version(text);
    update_is_newer("1.2", text);
    if (!version)
        return 0;
    std::string written;
    for (uint32_t part : version->parts)
        written += (written.empty() ? "" : ".") + std::to_string(part);
    std::optional<program_version> again = parse_program_version(written);
    if (!again || compare_program_versions(*again, *version) != 0 || compare_program_versions(*version, *version) != 0)
        abort();
    return 0;
}
