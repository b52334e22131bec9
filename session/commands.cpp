#include "session/commands.h"

#include <cstring>

#include "foundation/misc.h"

namespace {

constexpr uint32_t DUPLICATE_MAGIC = 0x4B44550A;  // not a text: catches a stray handle's contents
constexpr uint32_t DUPLICATE_VERSION = 1;

struct duplicate_header {
    uint32_t magic;
    uint32_t version;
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
    switch (code & ~0xFu) {
    case 0x10: return session_command::event_log;
    case 0x20: return session_command::new_session;
    case 0x30: return session_command::duplicate;
    case 0x160: return session_command::saved_session;
    case 0x40: return session_command::restart;
    case 0x50: return session_command::settings;
    case 0x60: return session_command::clear_scrollback;
    case 0x70: return session_command::reset;
    case 0x140: return session_command::help;
    case 0x150: return session_command::about;
    case 0x170: return session_command::copy_all;
    case 0x180: return session_command::full_screen;
    case 0x190: return session_command::paste;
    case 0xF090: return session_command::mouse_menu;
    case 0xF100: return session_command::key_menu;
    default: return session_command::none;
    }
}

int32_t session_saved_index(uintptr_t code, int32_t count)
{
    if (code < 0x1000 || code > 0x4FFF)
        return -1;
    int32_t i = int32_t((code - 0x1000) / 16) + 1;
    return i < count ? i : -1;
}

int32_t session_special_index(uint32_t code, int32_t count)
{
    if (code < 0x400 || code > 0x800)
        return -1;
    int32_t i = int32_t((code - 0x400) / 16);
    return i < count ? i : -1;
}

std::string command_line_quote(const std::string& argument)
{
    std::string out = "\"";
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
    return before.TermHeight != after.TermHeight || before.TermWidth != after.TermWidth ||
           before.ScrollbackLines != after.ScrollbackLines || after.LockSize == 2 ||
           (after.LockSize == 3 && zoomed) || after.LockSize == 1;
}

int32_t settings_relayout_mode(const session_config& before, const session_config& after)
{
    if (!same_font(before.Font, after.Font) || before.FontQuality != after.FontQuality ||
        std::strcmp(before.LineCodePage, after.LineCodePage) != 0 || before.FontVTMode != after.FontVTMode ||
        before.BoldAsColour != after.BoldAsColour || before.LockSize != after.LockSize || after.LockSize == 1 ||
        after.LockSize == 3)
        return 2;
    return 1;
}

size_t duplicate_block_size()
{
    return sizeof(duplicate_header) + sizeof(session_config);
}

void duplicate_pack(const session_config& config, void* block)
{
    duplicate_header header{DUPLICATE_MAGIC, DUPLICATE_VERSION, sizeof(session_config)};
    std::memcpy(block, &header, sizeof header);
    std::memcpy(static_cast<char*>(block) + sizeof header, &config, sizeof config);
}

bool duplicate_unpack(void* block, size_t size, session_config* config)
{
    bool ok = false;
    if (size >= duplicate_block_size()) {
        duplicate_header header;
        std::memcpy(&header, block, sizeof header);
        if (header.magic == DUPLICATE_MAGIC && header.version == DUPLICATE_VERSION &&
            header.record_size == sizeof(session_config)) {
            std::memcpy(static_cast<void*>(config), static_cast<char*>(block) + sizeof header,
                        sizeof(session_config));
            config->RemoteCommandText = nullptr;
            config->FallbackCommandText = nullptr;
            config->script_runner = script_runner{};
            ok = true;
        }
    }
    memory_wipe(block, size);
    return ok;
}
