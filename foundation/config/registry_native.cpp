/*
 * Supplies one in-memory registry, created on first use, as the default.
 */
#include <memory>

#include "foundation/config/registry.h"

registry_ops& registry_platform_default()
{
    static std::unique_ptr<registry_ops> memory = registry_memory_new();
    return *memory;
}
