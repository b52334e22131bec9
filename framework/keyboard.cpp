/*
 * Names keys for display and keeps tables of key assignments, each as two lists: the resource's
 * keys and the current ones. AddTable fills both from the resource, then replaces the current list
 * if Parse accepts the profile's text. Assign and Remove edit the current list and write the whole
 * of it back through Store and Format, while ResetAll copies the resource list over it again.
 * Parse and Assign both test keys with fw_key_assignable, so that rule governs stored and newly
 * chosen keys alike.
 */
#include "framework/keyboard_model.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

const char keyboard_section[] = "Workspace\\Keyboard";
// Marks a stored table; an empty value means "the resource's keys".
const char stored_table_mark[] = "v1";

// The id is part of the stored name, 128 giving "Table128", so a table that gets another resource
// number no longer finds its saved keys.
std::string table_entry_name(unsigned id) { return "Table" + std::to_string(id); }

// Virtual-key codes of the keys that have names of their own.
const struct {
    uint16_t key;
    const char* name;
} named_keys[] = {
    {0x03, "Break"},     {0x08, "Backspace"}, {0x09, "Tab"},      {0x0C, "Clear"},  {0x0D, "Enter"},
    {0x13, "Pause"},     {0x14, "Caps Lock"}, {0x1B, "Esc"},      {0x20, "Space"},  {0x21, "PgUp"},
    {0x22, "PgDn"},      {0x23, "End"},       {0x24, "Home"},     {0x25, "Left"},   {0x26, "Up"},
    {0x27, "Right"},     {0x28, "Down"},      {0x2C, "PrtScr"},   {0x2D, "Insert"}, {0x2E, "Delete"},
    {0x5D, "Apps"},      {0x6A, "Num *"},     {0x6B, "Num +"},    {0x6D, "Num -"},  {0x6E, "Num ."},
    {0x6F, "Num /"},     {0x90, "Num Lock"},  {0x91, "Scroll Lock"}, {0xBA, ";"},   {0xBB, "="},
    {0xBC, ","},         {0xBD, "-"},         {0xBE, "."},        {0xBF, "/"},      {0xC0, "`"},
    {0xDB, "["},         {0xDC, "\\"},        {0xDD, "]"},        {0xDE, "'"},
};

bool is_modifier_key(uint16_t key)
{
    // Shift, Ctrl, Alt, the windows keys and their left and right forms.
    return key == 0x10 || key == 0x11 || key == 0x12 || key == 0x5B || key == 0x5C || (key >= 0xA0 && key <= 0xA5);
}

bool parse_entry(const std::string& token, fw_key_entry* entry)
{
    // "virt:key:command"
    size_t first = token.find(':');
    size_t second = first == std::string::npos ? first : token.find(':', first + 1);
    if (second == std::string::npos)
        return false;
    std::string_view text(token);
    std::optional<unsigned> virt = fw_parse_stored_number(text.substr(0, first), 0xFF);
    std::optional<unsigned> key = fw_parse_stored_number(text.substr(first + 1, second - first - 1), 0xFFFF);
    std::optional<unsigned> command = fw_parse_stored_number(text.substr(second + 1), FW_KEY_COMMAND_LIMIT - 1);
    if (!virt || !key || !command)
        return false;
    entry->virt = uint8_t(*virt);
    entry->key = uint16_t(*key);
    entry->command = *command;
    return true;
}

bool same_key(const fw_key_entry& a, uint8_t virt, uint16_t key) { return a.virt == virt && a.key == key; }

}  // namespace

// Modifiers come in a fixed order whatever the bits: virt 0x0D (0x01 + 0x04 + 0x08) with key 0x4E
// gives "Ctrl+Shift+N".
std::string fw_key_text(uint8_t virt, uint16_t key)
{
    std::string text;
    if (virt & FW_KEY_CONTROL)
        text += "Ctrl+";
    if (virt & FW_KEY_SHIFT)
        text += "Shift+";
    if (virt & FW_KEY_ALT)
        text += "Alt+";
    if (!(virt & FW_KEY_VIRTKEY)) {
        // A character entry.
        if (key > 0x20 && key < 0x7F)
            return text + char(key);
        // Space, control characters and codes from 0x7F up are shown by number, so 27 becomes
        // "#27".
        char code[16];
        snprintf(code, sizeof code, "#%u", unsigned(key));
        return text + code;
    }
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z'))
        return text + char(key);
    // 0x70 is F1 and 0x87 is F24; 0x75 gives 0x75 - 0x70 + 1 = 6, so "F6".
    if (key >= 0x70 && key <= 0x87)
        return text + "F" + std::to_string(key - 0x70 + 1);
    if (key >= 0x60 && key <= 0x69)
        return text + "Num " + char('0' + (key - 0x60));
    for (const auto& named : named_keys)
        if (named.key == key)
            return text + named.name;
    char code[16];
    snprintf(code, sizeof code, "Key %02X", unsigned(key));
    return text + code;
}

bool fw_key_assignable(uint8_t virt, uint16_t key)
{
    // A flag bit outside these four refuses the key outright: 0x0B fails because of 0x02, though
    // its other bits are allowed.
    if (!(virt & FW_KEY_VIRTKEY) || (virt & ~(FW_KEY_VIRTKEY | FW_KEY_SHIFT | FW_KEY_CONTROL | FW_KEY_ALT)))
        return false;
    // The mouse buttons have key codes too, but are no keys.
    bool mouse = key == 0x01 || key == 0x02 || (key >= 0x04 && key <= 0x06);
    return key >= 0x03 && key <= 0xFE && !mouse && !is_modifier_key(key);
}

std::string fw_menu_text_with_key(const std::string& text, const std::string& key_name)
{
    // Without a tab, find returns npos and substr keeps the whole text. "Open\tCtrl+O" with "F3"
    // becomes "Open\tF3".
    std::string label = text.substr(0, text.find('\t'));
    if (!key_name.empty())
        label += "\t" + key_name;
    return label;
}

// ---------------------------------------------------------------------------

FwKeyTableSet::FwKeyTableSet(const FwProfile* profile, KnownCommand known)
    : profile_(profile), known_(std::move(known))
{
}

// The pointer refers into tables_, so it holds only until AddTable appends another table.
FwKeyTableSet::Table* FwKeyTableSet::Find(unsigned id)
{
    for (Table& table : tables_)
        if (table.id == id)
            return &table;
    return nullptr;
}

const FwKeyTableSet::Table* FwKeyTableSet::Find(unsigned id) const
{
    return const_cast<FwKeyTableSet*>(this)->Find(id);
}

void FwKeyTableSet::AddTable(unsigned id, std::vector<fw_key_entry> resource)
{
    if (resource.size() > FW_KEY_TABLE_LIMIT)
        resource.resize(FW_KEY_TABLE_LIMIT);
    Table* table = Find(id);
    if (table == nullptr) {
        tables_.push_back({id, {}, {}});
        table = &tables_.back();
    }
    table->resource = std::move(resource);
    // Set before the profile is read, so a null profile or refused text leaves the resource's keys
    // in force.
    table->current = table->resource;
    if (profile_ == nullptr)
        return;
    std::string stored = profile_->GetString(keyboard_section, table_entry_name(id).c_str(), "");
    // The resource's own commands stay known even when no menu shows them.
    auto known = [this, table](unsigned command) {
        for (const fw_key_entry& entry : table->resource)
            if (entry.command == command)
                return true;
        return known_ && known_(command);
    };
    // Parse clears its output even when it fails, so it gets a separate list. A stored "v1" alone
    // succeeds with no entries, which keeps a table whose keys were all removed empty.
    std::vector<fw_key_entry> entries;
    if (Parse(stored, known, &entries))
        table->current = std::move(entries);
}

std::vector<unsigned> FwKeyTableSet::Tables() const
{
    std::vector<unsigned> ids;
    for (const Table& table : tables_)
        ids.push_back(table.id);
    return ids;
}

bool FwKeyTableSet::HasTable(unsigned id) const { return Find(id) != nullptr; }

std::vector<fw_key_entry> FwKeyTableSet::Entries(unsigned id) const
{
    const Table* table = Find(id);
    return table ? table->current : std::vector<fw_key_entry>();
}

// The pointer goes into the current list and can dangle after Assign, Remove, ResetAll or
// AddTable. Assign appends, so a command's older key stays the first one.
const fw_key_entry* FwKeyTableSet::FirstKey(unsigned id, unsigned command) const
{
    const Table* table = Find(id);
    if (table == nullptr)
        return nullptr;
    for (const fw_key_entry& entry : table->current)
        if (entry.command == command)
            return &entry;
    return nullptr;
}

bool FwKeyTableSet::Assign(unsigned id, const fw_key_entry& entry)
{
    Table* table = Find(id);
    if (table == nullptr || !fw_key_assignable(entry.virt, entry.key) || entry.command == 0 ||
        entry.command >= FW_KEY_COMMAND_LIMIT)
        return false;
    auto& keys = table->current;
    // Dropping the key's old entry first leaves the key with one command and lets a full table of
    // 256 still rebind a key it has. If the size test then fails, nothing was dropped, so the
    // table is unchanged.
    keys.erase(std::remove_if(keys.begin(), keys.end(),
                              [&](const fw_key_entry& e) { return same_key(e, entry.virt, entry.key); }),
               keys.end());
    if (keys.size() >= FW_KEY_TABLE_LIMIT)
        return false;
    keys.push_back(entry);
    Store(*table);
    return true;
}

bool FwKeyTableSet::Remove(unsigned id, uint8_t virt, uint16_t key)
{
    Table* table = Find(id);
    if (table == nullptr)
        return false;
    auto& keys = table->current;
    auto end = std::remove_if(keys.begin(), keys.end(), [&](const fw_key_entry& e) { return same_key(e, virt, key); });
    if (end == keys.end())
        return false;
    keys.erase(end, keys.end());
    Store(*table);
    return true;
}

void FwKeyTableSet::ResetAll()
{
    // Goes over each table, changed or not; the resource list is not touched by Assign or Remove,
    // so no reload is needed.
    for (Table& table : tables_) {
        table.current = table.resource;
        if (profile_)
            profile_->WriteString(keyboard_section, table_entry_name(table.id).c_str(), "");
    }
}

// Saves the full list rather than the differences, so once a table is stored, keys later added to
// its resource do not show until a reset.
void FwKeyTableSet::Store(const Table& table) const
{
    if (profile_)
        profile_->WriteString(keyboard_section, table_entry_name(table.id).c_str(), Format(table.current));
}

// Keeps the entries' order, which FirstKey depends on. Ctrl+N for command 500 has virt 9 and key
// 78, giving "v1 9:78:500".
std::string FwKeyTableSet::Format(const std::vector<fw_key_entry>& entries)
{
    std::string text = stored_table_mark;
    for (const fw_key_entry& entry : entries) {
        text += ' ';
        text += std::to_string(entry.virt) + ":" + std::to_string(entry.key) + ":" + std::to_string(entry.command);
    }
    return text;
}

bool FwKeyTableSet::Parse(const std::string& text, const KnownCommand& known, std::vector<fw_key_entry>* entries)
{
    entries->clear();
    const size_t mark = sizeof stored_table_mark - 1;
    // The mark must be followed by a space or the end of the text, so "v12 9:78:500" is refused
    // while "v1" passes.
    if (text.compare(0, mark, stored_table_mark) != 0 || (text.size() > mark && text[mark] != ' '))
        return false;
    size_t at = mark;
    while (at < text.size()) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        std::string token = text.substr(at, end - at);
        // Moved on before the checks, since a continue below would otherwise read the same token
        // forever.
        at = end;
        fw_key_entry entry;
        // Counts kept entries only, so dropped ones do not use up the limit.
        if (entries->size() >= FW_KEY_TABLE_LIMIT)
            break;
        // An empty known function refuses every command, leaving no entries.
        if (!parse_entry(token, &entry) || !fw_key_assignable(entry.virt, entry.key) || entry.command == 0 ||
            !(known && known(entry.command)))
            continue;
        // Here the first binding wins, unlike in Assign: "v1 9:78:500 9:78:501" keeps 500.
        bool taken = std::any_of(entries->begin(), entries->end(),
                                 [&](const fw_key_entry& e) { return same_key(e, entry.virt, entry.key); });
        if (!taken)
            entries->push_back(entry);
    }
    return true;
}
