// What the menu bar keeps and decides without windows: the side it is
// docked on, as the profile stores it, and which top-level item a key opens.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/toolbars_layout.h"

// The profile's text of a side, and back (nothing for any other text).
std::string_view fw_dock_side_name(FwToolbarSide side);
std::optional<FwToolbarSide> fw_dock_side_parse(std::string_view text);
// The index of the item whose mnemonic ("&File" has F) is `key`, compared
// without regard to case; -1 when none has it. "&&" is a plain "&".
int fw_menu_mnemonic_index(const std::vector<std::string>& item_texts, char key);
