/*
 * A thread-local pointer holds the installed record, and each lookup falls back to a constant
 * default record while that pointer is null.
 */
#include "dialogs/settings_services.h"

#include "foundation/platform_helpers.h"
#include "foundation/config/settings.h"

namespace {

// Leaves the printer list with its NO_PRINTER_TEXT row alone.
std::vector<std::string> no_printers()
{
    return {};
}

const settings_services default_services = {
    "Fennick",
    user_name_get,
    no_printers,
    session_config_save,
    nullptr,
    nullptr,
};

thread_local const settings_services* installed_services = nullptr;

}  // namespace

void settings_services_install(const settings_services* services)
{
    installed_services = services;
}

const settings_services& current_settings_services()
{
    return installed_services ? *installed_services : default_services;
}
