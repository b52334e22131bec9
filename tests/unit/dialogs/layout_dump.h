// A settings layout as text, one line per group and control, and the
// inconsistencies a renderer would trip over.
#pragma once

#include <string>
#include <vector>

#include "dialogs/dialog_model.h"

std::string dump_layout(const dialog_layout* layout);

// Broken path order, titles after groups, column sets that neither split nor
// join, widths that do not add up, tab deferrals without their control, and
// shortcut letters used twice in one panel (the action area and the
// category tree's "g" count in every panel).
std::vector<std::string> layout_faults(const dialog_layout* layout);
