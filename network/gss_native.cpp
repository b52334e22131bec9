// GSS-API providers of the native build: only a library the settings name,
// loaded from its absolute path.
#include <dlfcn.h>

#include "foundation/config/config.h"
#include "foundation/misc.h"
#include "network/gss.h"

namespace {

// Gives dlsym the lookup signature that gss_bind_library expects.
void* find_symbol(void* module, const char* name)
{
    return dlsym(module, name);
}

}  // namespace

gss_library_list* gss_load_libraries(const session_config* config)
{
    auto* list = new gss_library_list{};
    const char* path = file_path_text(config->GSSCustom);
    // Without a slash dlopen would search the library path, and other relative paths depend on the
    // working directory. The caller gets an empty list, not null.
    if (path[0] != '/')
        return list;
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return list;
    // The record is filled in place but belongs to the list only once count is raised, so a failed
    // binding can simply be cleared and its slot left free.
    gss_library& library = list->libraries[list->count];
    library.id = GSS_LIBRARY_CUSTOM;
    library.module = module;
    if (!gss_bind_library(&library, find_symbol)) {
        dlclose(module);
        library = gss_library{};
        return list;
    }
    library.log_text = format_string("Using GSSAPI from user-specified library '%s'", path);
    list->count++;
    return list;
}

void gss_free_libraries(gss_library_list* list)
{
    if (!list)
        return;
    for (int32_t i = 0; i < list->count; i++) {
        // Each counted record owns its module handle and its log text.
        dlclose(list->libraries[i].module);
        checked_free(list->libraries[i].log_text);
    }
    delete list;
}
