/*
 * Holds what the back ends share: two special-command menus, the default operations that fill
 * unset entries of a back end's table, and the list of available tables. The list belongs to the
 * calling thread and ends in null; both lookups walk it to that null and return null when nothing
 * matches.
 */
#include "foundation/backend.h"

#include <cstring>

// Separators and the end entry both have a null label, so a reader must tell them apart by code
// and stop only at SPECIAL_MENU_END.
const special_menu_entry telnet_special_menu_table[] = {
    {"Are You There", SPECIAL_ARE_YOU_THERE},
    {"Break", SPECIAL_BREAK},
    {"Synch", SPECIAL_SYNCH},
    {"Erase Character", SPECIAL_ERASE_CHAR},
    {"Erase Line", SPECIAL_ERASE_LINE},
    {"Go Ahead", SPECIAL_GO_AHEAD},
    {"No Operation", SPECIAL_NOP},
    {nullptr, SPECIAL_MENU_SEPARATOR},
    {"Abort Process", SPECIAL_ABORT_PROCESS},
    {"Abort Output", SPECIAL_ABORT_OUTPUT},
    {"Interrupt Process", SPECIAL_INTERRUPT_PROCESS},
    {"Suspend Process", SPECIAL_SUSPEND_PROCESS},
    {nullptr, SPECIAL_MENU_SEPARATOR},
    {"End Of Record", SPECIAL_END_OF_RECORD},
    {"End Of File", SPECIAL_END_OF_FILE},
    {nullptr, SPECIAL_MENU_END},
};

const special_menu_entry serial_special_menu_table[] = {
    {"Break", SPECIAL_BREAK},
    {nullptr, SPECIAL_MENU_END},
};

void backend_default_apply_config(void*, const session_config*) {}

int32_t backend_default_queued_bytes(void*)
{
    return 0;
}

void backend_default_resize(void*, int32_t, int32_t) {}
void backend_default_special_command(void*, int32_t) {}

const special_menu_entry* backend_default_special_menu(void*)
{
    return nullptr;
}

bool backend_default_is_connected(void*)
{
    return true;
}

int32_t backend_default_exit_status(void*)
{
    return BACKEND_STILL_RUNNING;
}

bool backend_default_ready_to_send(void*)
{
    return true;
}

bool backend_default_line_option(void*, int32_t)
{
    return false;
}

void backend_default_attach_line_discipline(void*, line_discipline*) {}
void backend_default_attach_log_context(void*, session_log*) {}
void backend_default_output_drained(void*, int32_t) {}

int32_t backend_default_settings_info(void*)
{
    return 0;
}

namespace {
// The extra slot keeps a terminating null even when all the back ends are present. A thread's list
// starts out all null, so lookups made before it is filled find nothing.
thread_local const session_backend_ops* backend_list[BACKEND_COUNT + 1] = {};
}

const session_backend_ops** available_backends()
{
    return backend_list;
}

void backends_set_available(const session_backend_ops* const tables[BACKEND_COUNT])
{
    int n = 0;
    for (int i = 0; i < BACKEND_COUNT; i++)
        if (tables[i])
            backend_list[n++] = tables[i];
    // Clears the remaining slots too, so a second call with fewer tables leaves no old entries.
    // With three tables, slots 3 to 5 become null.
    while (n <= BACKEND_COUNT)
        backend_list[n++] = nullptr;
}

const session_backend_ops* find_backend_by_name(const char* name)
{
    for (const session_backend_ops** b = backend_list; *b; b++)
        if (std::strcmp((*b)->protocol_name, name) == 0)
            return *b;
    return nullptr;
}

const session_backend_ops* find_backend_by_protocol(int32_t protocol)
{
    for (const session_backend_ops** b = backend_list; *b; b++)
        if ((*b)->protocol_code == protocol)
            return *b;
    return nullptr;
}
