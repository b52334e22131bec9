// The settings dialog's category tree, worked out from the layout: one entry
// per panel, in layout order, at the depth of its parent path plus one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dialogs/dialog_model.h"

struct settings_tree_entry {
    int32_t depth;     // 0 for a top-level panel
    std::string text;  // what the tree shows: the path's last element
    const char* path;  // the panel's path, owned by the layout
};

// A path whose parent panel does not come before it is a programming error.
std::vector<settings_tree_entry> settings_tree_entries(const dialog_layout* layout);
