// The native stand-ins of the Windows helpers, for the portable tests.
#include <cstdlib>

#include "foundation/misc.h"
#include "foundation/platform_helpers.h"

char* user_name_get()
{
    const char* name = std::getenv("USER");
    return name && *name ? copy_string(name) : nullptr;
}
