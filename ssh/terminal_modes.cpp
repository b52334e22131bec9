// Terminal modes: the table of the SSH-2 opcodes, the setting's walker and
// the value parsers.
#include "ssh/terminal_modes.h"

#include <cstdlib>
#include <cstring>

#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "foundation/wire.h"

namespace {

// Selects which of the two value parsers an encoder applies to the setting's text.
enum mode_kind { MODE_CHAR, MODE_BOOL };

struct terminal_mode {
    const char* name;
    uint8_t opcode;
    mode_kind kind;
};

// Both encoders search this table by exact, case-sensitive name and send the same opcodes, so a
// change here affects both protocol versions.
const terminal_mode mode_table[] = {
    {"INTR", 1, MODE_CHAR},     {"QUIT", 2, MODE_CHAR},     {"ERASE", 3, MODE_CHAR},   {"KILL", 4, MODE_CHAR},
    {"EOF", 5, MODE_CHAR},      {"EOL", 6, MODE_CHAR},      {"EOL2", 7, MODE_CHAR},    {"START", 8, MODE_CHAR},
    {"STOP", 9, MODE_CHAR},     {"SUSP", 10, MODE_CHAR},    {"DSUSP", 11, MODE_CHAR},  {"REPRINT", 12, MODE_CHAR},
    {"WERASE", 13, MODE_CHAR},  {"LNEXT", 14, MODE_CHAR},   {"FLUSH", 15, MODE_CHAR},  {"SWTCH", 16, MODE_CHAR},
    {"STATUS", 17, MODE_CHAR},  {"DISCARD", 18, MODE_CHAR}, {"IGNPAR", 30, MODE_BOOL}, {"PARMRK", 31, MODE_BOOL},
    {"INPCK", 32, MODE_BOOL},   {"ISTRIP", 33, MODE_BOOL},  {"INLCR", 34, MODE_BOOL},  {"IGNCR", 35, MODE_BOOL},
    {"ICRNL", 36, MODE_BOOL},   {"IUCLC", 37, MODE_BOOL},   {"IXON", 38, MODE_BOOL},   {"IXANY", 39, MODE_BOOL},
    {"IXOFF", 40, MODE_BOOL},   {"IMAXBEL", 41, MODE_BOOL}, {"ISIG", 50, MODE_BOOL},   {"ICANON", 51, MODE_BOOL},
    {"XCASE", 52, MODE_BOOL},   {"ECHO", 53, MODE_BOOL},    {"ECHOE", 54, MODE_BOOL},  {"ECHOK", 55, MODE_BOOL},
    {"ECHONL", 56, MODE_BOOL},  {"NOFLSH", 57, MODE_BOOL},  {"TOSTOP", 58, MODE_BOOL}, {"IEXTEN", 59, MODE_BOOL},
    {"ECHOCTL", 60, MODE_BOOL}, {"ECHOKE", 61, MODE_BOOL},  {"PENDIN", 62, MODE_BOOL}, {"OPOST", 70, MODE_BOOL},
    {"OLCUC", 71, MODE_BOOL},   {"ONLCR", 72, MODE_BOOL},   {"OCRNL", 73, MODE_BOOL},  {"ONOCR", 74, MODE_BOOL},
    {"ONLRET", 75, MODE_BOOL},  {"CS7", 90, MODE_BOOL},     {"CS8", 91, MODE_BOOL},    {"PARENB", 92, MODE_BOOL},
    {"PARODD", 93, MODE_BOOL},
};

// Compares without regard to ASCII case by setting bit 0x20 on both sides, which turns 'Y' (0x59)
// into 'y' (0x79).
bool same_word(const char* a, const char* b)
{
    for (; *a && *b; a++, b++)
        if ((*a | 0x20) != (*b | 0x20))
            return false;
    // The loop stops at the end of the shorter word, so both must have ended here: "on" does not
    // match "one".
    return *a == *b;
}

}  // namespace

void ssh_walk_terminal_modes(ssh_connection*, const char* modes, terminal_mode_writer writer, void* context)
{
    // The setting is a run of NUL-terminated entries closed by an empty one, so the last entry
    // needs a second NUL after it. An entry is a name, a tab, a flag character and the value text.
    for (const char* entry = modes; *entry; entry += std::strlen(entry) + 1) {
        const char* tab = std::strchr(entry, '\t');
        if (!tab)
            continue;
        // The name is copied because the tab, not a NUL, ends it inside the entry.
        char* name = checked_alloc_array<char>(static_cast<size_t>(tab - entry) + 1);
        std::memcpy(name, entry, static_cast<size_t>(tab - entry));
        name[tab - entry] = '\0';
        char* value = nullptr;
        // The flag must be tested before tab + 2 is used: when nothing follows the tab, tab + 2
        // would already lie beyond the entry's terminator. Such an entry gets an empty value.
        if (tab[1] == 'A')
            value = frontend_pty_mode_text(name);
        else if (tab[1])
            value = copy_string(tab + 2);
        else
            value = copy_string("");
        // A null answer from the terminal leaves the mode out of the request altogether, whereas
        // an empty string still reaches the writer.
        if (value)
            writer(context, name, value);
        checked_free(name);
        checked_free(value);
    }
}

void ssh2_encode_terminal_mode(void* context, const char* name, const char* value)
{
    auto* out = static_cast<wire_writer*>(context);
    for (const terminal_mode& mode : mode_table) {
        if (std::strcmp(mode.name, name) != 0)
            continue;
        out->put_u8(mode.opcode);
        // SSH-2 values take four bytes: ECHO with "yes" becomes 53, 0, 0, 0, 1.
        out->put_u32(mode.kind == MODE_CHAR ? terminal_mode_char_value(value) : terminal_mode_bool_value(value));
        return;
    }
}

void ssh1_encode_terminal_mode(void* context, const char* name, const char* value)
{
    auto* out = static_cast<wire_writer*>(context);
    for (const terminal_mode& mode : mode_table) {
        if (std::strcmp(mode.name, name) != 0)
            continue;
        out->put_u8(mode.opcode);
        // Both parsers stay within 0 to 255, so the narrowing loses nothing. ECHO with "yes" is
        // here just 53, 1.
        out->put_u8(static_cast<uint8_t>(mode.kind == MODE_CHAR ? terminal_mode_char_value(value)
                                                                : terminal_mode_bool_value(value)));
        return;
    }
}

uint32_t terminal_mode_char_value(const char* text)
{
    // In the SSH protocol 255 stands for a control character that is switched off.
    if (!text[0])
        return 255;
    const char* end = nullptr;
    unsigned char c = parse_control_notation(text, &end);
    // The end pointer stays null unless the parser recognised a notation. "^C" gives 3, while a
    // plain "x" falls through to its own code, 120.
    if (end)
        return c;
    // The cast keeps bytes above 127 from being sign-extended into huge 32-bit values.
    return static_cast<unsigned char>(text[0]);
}

uint32_t terminal_mode_bool_value(const char* text)
{
    // The words come before the number because atoi turns "yes" into 0.
    for (const char* yes : {"yes", "on", "true", "+"})
        if (same_word(text, yes))
            return 1;
    for (const char* no : {"no", "off", "false", "-"})
        if (same_word(text, no))
            return 0;
    // Text that is neither a known word nor a number counts as off, as does an empty one; "2"
    // gives 1.
    return std::atoi(text) != 0 ? 1 : 0;
}
