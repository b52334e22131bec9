/*
 * Turns the layout's groups into category tree rows in one pass, comparing each path with the last
 * one added so that a panel of several groups gets one row.
 */
#include "dialogs/settings_dialog.h"

#include <cstring>

#include "foundation/fatal.h"

std::vector<settings_tree_entry> settings_tree_entries(const dialog_layout* layout)
{
    std::vector<settings_tree_entry> entries;
    const char* last = "";
    for (int32_t i = 0; i < layout->group_count; ++i) {
        const char* path = layout->groups[i]->pathname;
        if (!*path)
            continue;
        int32_t shared = path_common_elements(path, last);
        if (shared == PATHS_EQUAL)
            continue;
        // After "A/B", the path "A/C" shares 1 of its 2 elements, so its depth is 1.
        ENGINE_ASSERT("settings dialog", shared == ctrl_path_elements(path) - 1);
        const char* slash = std::strrchr(path, '/');
        entries.push_back({shared, slash ? slash + 1 : path, path});
        last = path;
    }
    return entries;
}
