// Walking the items of a menu: the one place that reads an item's kind and
// sets its look from the command chain.
#pragma once

#include <windows.h>

#include <functional>

class FwCommandTarget;

// Calls `visit` with the position and command of each command item of
// `menu` (separators and pop-ups left out); with `into_popups`, those of its
// pop-ups too, each with its own menu.
void fw_menu_for_each_command(HMENU menu, bool into_popups,
                              const std::function<void(HMENU menu, int position, unsigned command)>& visit);
// Enables, greys and checks the items as `target`'s command chain says.
// Window-list entries are the MDI client's and stay as they are.
void fw_menu_update_items(HMENU menu, FwCommandTarget& target, bool into_popups);
