/*
 * Matches typed letters to menu items by their "&" marks, and maps dock sides to and from stored
 * names through one shared table, so both directions agree.
 */
#include "framework/menu_bar_layout.h"

#include <cctype>

namespace {

const struct {
    FwToolbarSide side;
    const char* name;
} side_names[] = {
    {FwToolbarSide::top, "top"},
    {FwToolbarSide::bottom, "bottom"},
    {FwToolbarSide::left, "left"},
    {FwToolbarSide::right, "right"},
};

char mnemonic_of(const std::string& text)
{
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&')
            continue;
        if (text[i + 1] != '&')
            return text[i + 1];
        // Steps over the second half of "&&"; otherwise in "A&&B" that second "&" would mark B.
        ++i;
    }
    return '\0';
}

}  // namespace

std::string_view fw_dock_side_name(FwToolbarSide side)
{
    for (const auto& entry : side_names)
        if (entry.side == side)
            return entry.name;
    return "top";
}

std::optional<FwToolbarSide> fw_dock_side_parse(std::string_view text)
{
    for (const auto& entry : side_names)
        if (text == entry.name)
            return entry.side;
    return std::nullopt;
}

int fw_menu_mnemonic_index(const std::vector<std::string>& item_texts, char key)
{
    // The cast is needed because tolower is undefined for most negative values.
    auto fold = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    if (key == '\0')
        return -1;
    for (size_t i = 0; i < item_texts.size(); ++i) {
        char mnemonic = mnemonic_of(item_texts[i]);
        // When two items share a letter, the first one wins.
        if (mnemonic != '\0' && fold(mnemonic) == fold(key))
            return int(i);
    }
    return -1;
}
