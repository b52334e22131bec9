/*
 * Forwards help requests to the calling thread's table and treats missing entries as no help.
 */
#include "foundation/help_seam.h"

namespace {
thread_local const help_operations* installed_help = nullptr;
}

void help_install(const help_operations* ops)
{
    installed_help = ops;
}

bool help_available()
{
    return installed_help && installed_help->available && installed_help->available();
}

void help_show(const char* topic)
{
    if (help_available() && installed_help->show)
        installed_help->show(topic);
}

// Does not ask help_available, so open windows can still be closed afterwards.
void help_close_all()
{
    if (installed_help && installed_help->close)
        installed_help->close();
}
