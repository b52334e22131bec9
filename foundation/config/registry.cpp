/*
 * Hands out the process-wide registry object: the one installed last, or the platform's default
 * while none, or null, is installed.
 */
#include "foundation/config/registry.h"

#include <atomic>

registry_ops& registry_platform_default();  // registry_win32.cpp / registry_native.cpp

namespace {
std::atomic<registry_ops*> installed_registry{nullptr};
}

registry_ops& registry()
{
    registry_ops* ops = installed_registry.load();
    return ops ? *ops : registry_platform_default();
}

void registry_install(registry_ops* ops)
{
    installed_registry.store(ops);
}
