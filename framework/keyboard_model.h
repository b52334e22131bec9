// What the keyboard manager decides without windows: the names of keys, the
// tables of key assignments with their bounds, and how a changed table is
// kept in the profile and read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/profile.h"

// The bits of an accelerator entry's flags, as the system defines them.
enum : uint8_t {
    FW_KEY_VIRTKEY = 0x01,
    FW_KEY_SHIFT = 0x04,
    FW_KEY_CONTROL = 0x08,
    FW_KEY_ALT = 0x10,
};

struct fw_key_entry {
    uint8_t virt = FW_KEY_VIRTKEY;
    uint16_t key = 0;
    unsigned command = 0;
    bool operator==(const fw_key_entry&) const = default;
};

// More keys than any table of ours holds; a stored table beyond it is cut.
constexpr size_t FW_KEY_TABLE_LIMIT = 256;
// Commands are 16-bit menu identifiers below the window-list range.
constexpr unsigned FW_KEY_COMMAND_LIMIT = 0xFF00;

// "Ctrl+Shift+N", "Alt+Backspace", "F6".
std::string fw_key_text(uint8_t virt, uint16_t key);
// A key the user may assign: a virtual key that is not itself a modifier,
// with no flags beyond the modifiers.
bool fw_key_assignable(uint8_t virt, uint16_t key);
// `text` with the part after its tab replaced by `key_name` (removed when
// the name is empty).
std::string fw_menu_text_with_key(const std::string& text, const std::string& key_name);

// The key tables of a frame: each starts as its resource and changes as the
// user assigns keys; changed tables persist in the profile.
class FwKeyTableSet {
public:
    using KnownCommand = std::function<bool(unsigned command)>;

    // `profile` may be null (nothing persists); it must outlive the set.
    FwKeyTableSet(const FwProfile* profile, KnownCommand known);

    // Adds table `id` with its resource's keys, then takes the stored
    // assignments when there are any.
    void AddTable(unsigned id, std::vector<fw_key_entry> resource);
    std::vector<unsigned> Tables() const;
    bool HasTable(unsigned id) const;
    // Empty for a table that does not exist.
    std::vector<fw_key_entry> Entries(unsigned id) const;
    // The first key of `command` in the table, or null.
    const fw_key_entry* FirstKey(unsigned id, unsigned command) const;

    // False when the table, the key or the command is not acceptable or the
    // table is full; what the key ran before is replaced.
    bool Assign(unsigned id, const fw_key_entry& entry);
    bool Remove(unsigned id, uint8_t virt, uint16_t key);
    void ResetAll();

    // The profile's form of a table, and the bounded reading of it.
    static std::string Format(const std::vector<fw_key_entry>& entries);
    // Entries that are malformed, not assignable, for unknown commands, a
    // second binding of the same key, or beyond the limit are dropped;
    // false when the text is not a stored table at all.
    static bool Parse(const std::string& text, const KnownCommand& known, std::vector<fw_key_entry>* entries);

private:
    struct Table {
        unsigned id;
        std::vector<fw_key_entry> resource;
        std::vector<fw_key_entry> current;
    };
    const FwProfile* profile_;
    KnownCommand known_;
    std::vector<Table> tables_;

    Table* Find(unsigned id);
    const Table* Find(unsigned id) const;
    void Store(const Table& table) const;
};
