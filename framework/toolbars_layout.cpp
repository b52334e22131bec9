/*
 * Turns a toolbar layout into text and back, one line per bar, and holds the small rules on ids,
 * names and menu texts that go with it. Decoding works from the outside in: the text is split into
 * lines, parse_bar splits a line into fields, and parse_item reads each button. A failure at any
 * level refuses the whole text, so a caller gets a complete layout or none. Commands that the
 * caller's check does not know are the exception, as they drop just their own button.
 */
#include "framework/toolbars_layout.h"

#include <algorithm>

#include "framework/profile.h"

namespace {

// Eleven bars of at most 32 buttons and a 48-character name fit in far less.
constexpr size_t LAYOUT_TEXT_LIMIT = 4000;

// Makes at most limit parts, the last of which keeps the rest with its separators: "a|b|c" with
// limit 2 gives "a" and "b|c". The parts are views, valid only while the caller's text is.
std::vector<std::string_view> split(std::string_view text, char separator, size_t limit)
{
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < limit) {
        size_t at = text.find(separator);
        if (at == std::string_view::npos)
            break;
        parts.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    parts.push_back(text);
    return parts;
}

// "100" is a command, "100:3" the same with user image 3, and "0" a separator. "0:3" is refused,
// since a separator carries no image.
std::optional<FwToolbarItem> parse_item(std::string_view text)
{
    std::vector<std::string_view> parts = split(text, ':', 2);
    std::optional<unsigned> command = fw_parse_stored_number(parts[0], FW_TOOLBAR_COMMAND_LAST);
    if (!command)
        return std::nullopt;
    FwToolbarItem item;
    item.command = *command;
    if (parts.size() == 2) {
        std::optional<unsigned> image = fw_parse_stored_number(parts[1], FW_TOOLBAR_USER_IMAGE_MAX - 1);
        if (!image || item.command == 0)
            return std::nullopt;
        item.user_image = int(*image);
    }
    return item;
}

std::optional<FwToolbarState> parse_bar(std::string_view line, const std::function<bool(unsigned)>& known)
{
    // id|side|visible|items|name; the name is last and may hold anything printable.
    std::vector<std::string_view> fields = split(line, '|', 5);
    if (fields.size() != 5)
        return std::nullopt;
    FwToolbarState bar;
    std::optional<unsigned> id = fw_parse_stored_number(fields[0], FW_TOOLBAR_USER_LAST);
    std::optional<unsigned> side = fw_parse_stored_number(fields[1], 3);
    std::optional<unsigned> visible = fw_parse_stored_number(fields[2], 1);
    if (!id || !side || !visible || (*id != FW_TOOLBAR_STANDARD_ID && !fw_toolbar_is_user(*id)))
        return std::nullopt;
    bar.id = *id;
    bar.side = FwToolbarSide(*side);
    bar.visible = *visible != 0;
    if (!fields[3].empty()) {
        // Asking for one part more than allowed makes a list that is too long show up as 33 parts,
        // where a limit of 32 would hide the excess in the last part.
        std::vector<std::string_view> items = split(fields[3], ',', FW_TOOLBAR_MAX_BUTTONS + 1);
        if (items.size() > FW_TOOLBAR_MAX_BUTTONS)
            return std::nullopt;
        for (std::string_view text : items) {
            std::optional<FwToolbarItem> item = parse_item(text);
            if (!item)
                return std::nullopt;
            // Separators stay without a question to known, which is asked about real commands
            // only.
            if (item->command == 0 || known(item->command))
                bar.items.push_back(*item);
        }
    }
    bar.name = std::string(fields[4]);
    if (!fw_toolbar_name_valid(bar.name))
        return std::nullopt;
    return bar;
}

}  // namespace

FwToolbarState* FwToolbarLayout::Find(unsigned id)
{
    auto found = std::find_if(bars.begin(), bars.end(), [id](const FwToolbarState& bar) { return bar.id == id; });
    return found == bars.end() ? nullptr : &*found;
}

const FwToolbarState* FwToolbarLayout::Find(unsigned id) const
{
    return const_cast<FwToolbarLayout*>(this)->Find(id);
}

bool fw_toolbar_is_user(unsigned id) { return id >= FW_TOOLBAR_USER_FIRST && id <= FW_TOOLBAR_USER_LAST; }

unsigned fw_toolbar_free_user_id(const FwToolbarLayout& layout)
{
    for (unsigned id = FW_TOOLBAR_USER_FIRST; id <= FW_TOOLBAR_USER_LAST; id++)
        if (layout.Find(id) == nullptr)
            return id;
    return 0;
}

bool fw_toolbar_name_valid(std::string_view name)
{
    if (name.empty() || name.size() > FW_TOOLBAR_NAME_MAX)
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::string fw_toolbar_layout_encode(const FwToolbarLayout& layout)
{
    std::string text;
    for (const FwToolbarState& bar : layout.bars) {
        // The side is stored as its number in FwToolbarSide, so reordering that enum would change
        // the meaning of layouts already stored.
        text += std::to_string(bar.id) + "|" + std::to_string(unsigned(bar.side)) + "|" + (bar.visible ? "1" : "0") + "|";
        for (size_t i = 0; i < bar.items.size(); i++) {
            if (i)
                text += ",";
            text += std::to_string(bar.items[i].command);
            if (bar.items[i].user_image >= 0)
                text += ":" + std::to_string(bar.items[i].user_image);
        }
        text += "|" + bar.name + "\n";
    }
    return text;
}

std::optional<FwToolbarLayout> fw_toolbar_layout_decode(std::string_view text,
                                                        const std::function<bool(unsigned)>& known)
{
    // The encoder ends each line, the last one too, with a line break; a text without it at the
    // end is incomplete. An empty layout encodes to empty text, which is refused here as well.
    if (text.empty() || text.size() > LAYOUT_TEXT_LIMIT || text.back() != '\n')
        return std::nullopt;
    text.remove_suffix(1);
    std::vector<std::string_view> lines = split(text, '\n', FW_TOOLBAR_USER_MAX + 2);
    if (lines.size() > FW_TOOLBAR_USER_MAX + 1)
        return std::nullopt;
    FwToolbarLayout layout;
    for (std::string_view line : lines) {
        std::optional<FwToolbarState> bar = parse_bar(line, known);
        // Find returns the first match for an id, so a second bar with the same id could never be
        // reached.
        if (!bar || layout.Find(bar->id))
            return std::nullopt;
        layout.bars.push_back(std::move(*bar));
    }
    if (layout.Find(FW_TOOLBAR_STANDARD_ID) == nullptr)
        return std::nullopt;
    return layout;
}

std::string fw_menu_command_text(std::string_view menu_text)
{
    menu_text = menu_text.substr(0, menu_text.find('\t'));
    std::string text;
    for (size_t i = 0; i < menu_text.size(); i++) {
        if (menu_text[i] == '&') {
            // A doubled ampersand gives one and skips its partner, while a single one vanishes:
            // "Save && &Close" becomes "Save & Close".
            if (i + 1 < menu_text.size() && menu_text[i + 1] == '&')
                text += '&', i++;
            continue;
        }
        text += menu_text[i];
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}
