// What the frame remembers of its toolbars between runs: which bars exist,
// on which side each is docked, whether it is shown, its buttons and the
// names of the user's own bars. The text form is what the profile stores;
// reading it back trusts nothing in it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum : unsigned {
    FW_TOOLBAR_STANDARD_ID = 59392,
    FW_TOOLBAR_USER_FIRST = 59432,
    FW_TOOLBAR_USER_LAST = 59441,
    FW_TOOLBAR_USER_MAX = FW_TOOLBAR_USER_LAST - FW_TOOLBAR_USER_FIRST + 1,
    // Bounds that keep a stored layout well inside one profile value.
    FW_TOOLBAR_MAX_BUTTONS = 32,
    FW_TOOLBAR_NAME_MAX = 48,
    FW_TOOLBAR_USER_IMAGE_MAX = 256,
    // Commands a button may carry; the window list's ids lie above.
    FW_TOOLBAR_COMMAND_LAST = 0xFEFF,
};

enum class FwToolbarSide : uint8_t { top, bottom, left, right };

struct FwToolbarItem {
    unsigned command = 0;  // 0: separator
    int user_image = -1;   // an image of the user's set, or -1
    bool operator==(const FwToolbarItem&) const = default;
};

struct FwToolbarState {
    unsigned id = 0;
    std::string name;
    FwToolbarSide side = FwToolbarSide::top;
    bool visible = true;
    std::vector<FwToolbarItem> items;
    bool operator==(const FwToolbarState&) const = default;
};

struct FwToolbarLayout {
    std::vector<FwToolbarState> bars;  // docking order within each side
    FwToolbarState* Find(unsigned id);
    const FwToolbarState* Find(unsigned id) const;
};

bool fw_toolbar_is_user(unsigned id);
// The lowest user toolbar id not in use, 0 when all ten exist.
unsigned fw_toolbar_free_user_id(const FwToolbarLayout& layout);
// A name the user may give a toolbar: not empty, not too long, no control
// characters.
bool fw_toolbar_name_valid(std::string_view name);

std::string fw_toolbar_layout_encode(const FwToolbarLayout& layout);
// Nothing when the text is not a layout this program writes (the caller
// keeps its default layout); buttons whose command `known` refuses are
// dropped, the rest of the layout stays.
std::optional<FwToolbarLayout> fw_toolbar_layout_decode(std::string_view text,
                                                        const std::function<bool(unsigned)>& known);

// A menu item's text as a command list shows it: "&Open...\tCtrl+O" gives
// "Open..." ("&&" stays one "&").
std::string fw_menu_command_text(std::string_view menu_text);
