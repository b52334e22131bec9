// The frame's stored toolbar layout, read back from any text. A layout that
// is taken must keep the bounds the frame relies on (the standard bar, at
// most the ten user bars, each id once, valid names, at most 32 buttons of
// known commands), and writing it out and reading it again must give it
// back unchanged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

#include "framework/toolbars_layout.h"
#include "tests/fuzz/fuzz_check.h"

namespace {


// Every fifth command is one the frame does not have.
bool known(unsigned command)
{
    return command % 5 != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<FwToolbarLayout> layout = fw_toolbar_layout_decode(text, known);
    if (!layout)
        return 0;
    fuzz_check(layout->Find(FW_TOOLBAR_STANDARD_ID) != nullptr);
    fuzz_check(layout->bars.size() <= FW_TOOLBAR_USER_MAX + 1);
    std::set<unsigned> ids;
    for (const FwToolbarState& bar : layout->bars) {
        fuzz_check(ids.insert(bar.id).second);
        fuzz_check(bar.id == FW_TOOLBAR_STANDARD_ID || fw_toolbar_is_user(bar.id));
        fuzz_check(fw_toolbar_name_valid(bar.name));
        fuzz_check(bar.items.size() <= FW_TOOLBAR_MAX_BUTTONS);
        for (const FwToolbarItem& item : bar.items) {
            fuzz_check(item.command == 0 || known(item.command));
            fuzz_check(item.command <= FW_TOOLBAR_COMMAND_LAST);
            fuzz_check(item.user_image >= -1 && item.user_image < int(FW_TOOLBAR_USER_IMAGE_MAX));
        }
    }
    std::optional<FwToolbarLayout> again = fw_toolbar_layout_decode(fw_toolbar_layout_encode(*layout), known);
    fuzz_check(again.has_value());
    fuzz_check(again->bars == layout->bars);
    return 0;
}
