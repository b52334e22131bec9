#include "foundation/frontend.h"

namespace {
thread_local const frontend_operations* installed_ops = nullptr;
}

void frontend_install(const frontend_operations* ops)
{
    installed_ops = ops;
}

const frontend_operations* frontend_installed()
{
    return installed_ops;
}

void frontend_schedule_wakeup(uint32_t due_tick)
{
    if (installed_ops && installed_ops->schedule_wakeup)
        installed_ops->schedule_wakeup(due_tick);
}
