/*
 * Keeps one table pointer per thread, so installing a table on one thread leaves the other
 * threads' pointers unchanged.
 */
#include "network/forwarding_services.h"

#include "foundation/fatal.h"

namespace {

thread_local const forwarding_services* installed = nullptr;

}  // namespace

void forwarding_services_install(const forwarding_services* services)
{
    installed = services;
}

const forwarding_services& forwarding_services_current()
{
    ENGINE_ASSERT("PORTFWD", installed != nullptr);
    return *installed;
}
