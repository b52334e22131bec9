/*
 * Holds the parts of the session's commands that need no window: mapping menu codes to commands
 * and list positions, quoting a command-line argument, deciding what changed settings must redo,
 * and passing the settings to a duplicate session as one block. Packing writes a header and the
 * raw bytes of the record; unpacking takes them only if the header matches, and wipes the block
 * either way.
 */
#include "session/commands.h"

#include <cstring>

#include "foundation/misc.h"
#include "foundation/config/settings.h"
#include "session/session_exchange.h"

namespace {

constexpr uint32_t DUPLICATE_MAGIC = 0x4B44550A;  // not a text: catches a stray handle's contents
constexpr uint32_t DUPLICATE_VERSION = 1;

struct duplicate_header {
    uint32_t magic;
    uint32_t version;
    // Programs whose session_config differs in size refuse each other's blocks even when the
    // version is the same.
    uint64_t record_size;
};

bool same_font(const font_setting& a, const font_setting& b)
{
    return std::strcmp(a.name, b.name) == 0 && a.isbold == b.isbold && a.height == b.height &&
           a.charset == b.charset;
}

}  // namespace

session_command session_command_of(uint32_t code)
{
    switch (session_command_code(code)) {
    case SESSION_CMD_EVENT_LOG: return session_command::event_log;
    case SESSION_CMD_NEW: return session_command::new_session;
    case SESSION_CMD_DUPLICATE: return session_command::duplicate;
    case SESSION_CMD_SAVED_SESSION: return session_command::saved_session;
    case SESSION_CMD_RESTART: return session_command::restart;
    case SESSION_CMD_SETTINGS: return session_command::settings;
    case SESSION_CMD_CLEAR_SCROLLBACK: return session_command::clear_scrollback;
    case SESSION_CMD_RESET: return session_command::reset;
    case SESSION_CMD_HELP: return session_command::help;
    case SESSION_CMD_ABOUT: return session_command::about;
    case SESSION_CMD_COPY_ALL: return session_command::copy_all;
    case SESSION_CMD_FULL_SCREEN: return session_command::full_screen;
    case SESSION_CMD_PASTE: return session_command::paste;
    case SESSION_CMD_MOUSE_MENU: return session_command::mouse_menu;
    case SESSION_CMD_KEY_MENU: return session_command::key_menu;
    default: return session_command::none;
    }
}

int32_t session_saved_index(uintptr_t code, int32_t count)
{
    if (code < SESSION_CMD_SAVED_FIRST || code > SESSION_CMD_SAVED_LAST)
        return -1;
    // The first code gives 1, so entry 0 is never returned; two steps further gives 3, which needs
    // a count of at least 4.
    int32_t i = int32_t((code - SESSION_CMD_SAVED_FIRST) / SESSION_CMD_STEP) + 1;
    return i < count ? i : -1;
}

int32_t session_special_index(uint32_t code, int32_t count)
{
    if (code < IDM_SPECIAL_MIN || code > IDM_SPECIAL_MAX)
        return -1;
    // Here the first code is entry 0, and codes within a step round down to it.
    int32_t i = int32_t((code - IDM_SPECIAL_MIN) / SESSION_CMD_STEP);
    return i < count ? i : -1;
}

std::string command_line_quote(const std::string& argument)
{
    std::string out = "\"";
    // Backslashes are held back until the next character is known, because they are literal unless
    // a quote follows. One backslash before a quote becomes three; before a letter it stays one.
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

bool settings_need_terminal_resize(const session_config& before, const session_config& after, bool zoomed)
{
    // The LockSize tests look at the new settings alone, so they can ask for a resize when nothing
    // has changed.
    return before.TermHeight != after.TermHeight || before.TermWidth != after.TermWidth ||
           before.ScrollbackLines != after.ScrollbackLines || after.LockSize == RESIZE_FONT ||
           (after.LockSize == RESIZE_EITHER && zoomed) || after.LockSize == RESIZE_DISABLED;
}

relayout_mode settings_relayout_mode(const session_config& before, const session_config& after)
{
    // RESIZE_DISABLED and RESIZE_EITHER bring new fonts even without a change; RESIZE_FONT does so
    // only when something listed here differs.
    if (!same_font(before.Font, after.Font) || before.FontQuality != after.FontQuality ||
        std::strcmp(before.LineCodePage, after.LineCodePage) != 0 || before.FontVTMode != after.FontVTMode ||
        before.BoldAsColour != after.BoldAsColour || before.LockSize != after.LockSize || after.LockSize == RESIZE_DISABLED ||
        after.LockSize == RESIZE_EITHER)
        return relayout_mode::new_fonts;
    return relayout_mode::keep_fonts;
}

size_t duplicate_block_size()
{
    return sizeof(duplicate_header) + sizeof(session_config);
}

// The block must have room for duplicate_block_size() bytes. The record is copied as it lies in
// memory, pointers included.
void duplicate_pack(const session_config& config, void* block)
{
    duplicate_header header{DUPLICATE_MAGIC, DUPLICATE_VERSION, sizeof(session_config)};
    std::memcpy(block, &header, sizeof header);
    std::memcpy(static_cast<char*>(block) + sizeof header, &config, sizeof config);
}

bool duplicate_unpack(void* block, size_t size, session_config* config)
{
    bool ok = false;
    // Tested first, so that the header is not read from a block too short for it; a larger block
    // passes.
    if (size >= duplicate_block_size()) {
        duplicate_header header;
        std::memcpy(&header, block, sizeof header);
        if (header.magic == DUPLICATE_MAGIC && header.version == DUPLICATE_VERSION &&
            header.record_size == sizeof(session_config)) {
            std::memcpy(static_cast<void*>(config), static_cast<char*>(block) + sizeof header,
                        sizeof(session_config));
            // Pointers in the copied bytes belong to the sender and mean nothing here, so they are
            // cleared before session_config_check sees the record.
            config->RemoteCommandText = nullptr;
            config->FallbackCommandText = nullptr;
            config->script_runner = script_runner{};
            session_config_check(config);
            ok = true;
        }
    }
    // Refused blocks are wiped too, so a block can be unpacked only once.
    memory_wipe(block, size);
    return ok;
}
