#include "session/keys.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "foundation/config/keyboard_tables.h"
#include "session/session_exchange.h"

namespace {

using mode = function_keys_mode;

// What the steps of a translation know of the key.
struct key_event {
    int32_t vk;
    uint32_t flags;
    bool up;
    bool repeat;
    bool extended;
    bool left_alt = false;
    // 1 Shift, 2 Ctrl, 3 both.
    int32_t shift_state = 0;
};

// A step's answer: the translation's result, or nothing when the next step
// is to look at the key.
using step_result = std::optional<int32_t>;

bool down(const uint8_t* keystate, int32_t vk)
{
    return (keystate[vk] & 0x80) != 0;
}

int32_t put(char* out, int32_t at, const char* text)
{
    int32_t n = int32_t(std::strlen(text));
    std::memcpy(out + at, text, size_t(n));
    return at + n;
}

bool application_keypad(const session_config& config, const key_terminal_modes& modes)
{
    return modes.app_keypad && !config.NoApplicationKeys;
}

// The modes in which Num Lock and the keypad's / * - are PF1-PF4.
bool keypad_has_pf_keys(mode funky, bool app_keypad)
{
    return funky == mode::vt400 || ((funky == mode::esc_n_tilde || funky == mode::linux_console) && app_keypad);
}

// Keypad application letter, or 0.
char application_keypad_letter(const session_config& config, const key_terminal_modes& modes, int32_t vk,
                               uint32_t flags, int32_t shift_state)
{
    const mode funky = function_keys_of(config);
    const bool app = application_keypad(config, modes);
    char letter = 0;
    if (keypad_has_pf_keys(funky, app)) {
        switch (vk) {
        case KEY_VK_EXECUTE: letter = 'P'; break;
        case KEY_VK_DIVIDE: letter = 'Q'; break;
        case KEY_VK_MULTIPLY: letter = 'R'; break;
        case KEY_VK_SUBTRACT: letter = 'S'; break;
        default: break;
        }
    }
    if (!app)
        return letter;
    if (vk >= KEY_VK_NUMPAD0 && vk <= KEY_VK_NUMPAD9)
        return char('p' + (vk - KEY_VK_NUMPAD0));
    const bool xterm = funky == mode::xterm_r6;
    switch (vk) {
    case KEY_VK_DECIMAL: return 'n';
    case KEY_VK_RETURN: return (flags & KEY_FLAG_EXTENDED) ? 'M' : letter;
    case KEY_VK_ADD:
        if (xterm)
            return shift_state ? 'l' : 'k';
        return shift_state ? 'm' : 'l';
    case KEY_VK_DIVIDE: return xterm ? 'o' : letter;
    case KEY_VK_MULTIPLY: return xterm ? 'j' : letter;
    case KEY_VK_SUBTRACT: return xterm ? 'm' : letter;
    default: return letter;
    }
}

// The code of a function or editing key (0 for none).
int32_t function_key_code(int32_t vk, const uint8_t* keystate, int32_t shift_state)
{
    static const int32_t plain[10] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21};
    static const int32_t shifted[10] = {23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
    if (vk >= KEY_VK_F1 && vk < KEY_VK_F1 + 10)
        return down(keystate, KEY_VK_SHIFT) ? shifted[vk - KEY_VK_F1] : plain[vk - KEY_VK_F1];
    if (vk >= KEY_VK_F1 + 10 && vk <= KEY_VK_F20)
        return shifted[vk - KEY_VK_F1 - 10];
    if ((shift_state & 2) == 0) {
        switch (vk) {
        case KEY_VK_HOME: return 1;
        case KEY_VK_INSERT: return 2;
        case KEY_VK_DELETE: return 3;
        case KEY_VK_END: return 4;
        case KEY_VK_PRIOR: return 5;
        case KEY_VK_NEXT: return 6;
        default: break;
        }
    }
    return 0;
}

// The function and editing keys; returns the new end of `out`, or -1 when
// the key is none of them.
int32_t function_key(const session_config& config, const key_terminal_modes& modes, int32_t vk,
                     const uint8_t* keystate, int32_t shift_state, char* out, int32_t p)
{
    int32_t code = function_key_code(vk, keystate, shift_state);
    const mode funky = function_keys_of(config);
    if (funky == mode::vt400 && code >= 1 && code <= 6) {
        static const int32_t physical[7] = {0, 2, 1, 4, 5, 3, 6};
        code = physical[code];
    }
    if (code == 0)
        return -1;
    if (modes.vt52_mode && code <= 6)
        return p + std::snprintf(out + p, 4, "\033%c", "HLMEIG"[code - 1]);
    if (funky == mode::sco && code >= 11 && code <= 34) {
        static const char letters[] = "MNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz@[\\]^_`{";
        int32_t index = vk >= KEY_VK_F1 && vk < KEY_VK_F1 + 12 ? vk - KEY_VK_F1 : 0;
        if (down(keystate, KEY_VK_SHIFT))
            index += 12;
        if (down(keystate, KEY_VK_CONTROL))
            index += 24;
        return p + std::snprintf(out + p, 4, "\033[%c", letters[index]);
    }
    if (funky == mode::sco && code <= 6) {
        if (code == 3) {
            out[p] = 0x7F;
            return p + 1;
        }
        return p + std::snprintf(out + p, 4, "\033[%c", "HL.FIG"[code - 1]);
    }
    if ((modes.vt52_mode || funky == mode::vt100_plus) && code >= 11 && code <= 24) {
        char letter = char(code + 0x45 - (code > 15) - (code > 21));
        return p + std::snprintf(out + p, 4, modes.vt52_mode ? "\033%c" : "\033O%c", letter);
    }
    if (funky == mode::linux_console && code >= 11 && code <= 15)
        return p + std::snprintf(out + p, 5, "\033[[%c", char(code + 0x36));
    if (funky == mode::xterm_r6 && code >= 11 && code <= 14)
        return p + std::snprintf(out + p, 4, modes.vt52_mode ? "\033%c" : "\033O%c", char(code + 0x45));
    if (config.RXVTHomeEnd && (code == 1 || code == 4))
        return put(out, p, code == 1 ? "\033[H" : "\033Ow");
    return p + std::snprintf(out + p, 8, "\033[%d~", code);
}

void send_codepage(const key_services& s, const char* bytes, int32_t length)
{
    s.key_pressed(s.context);
    s.send_codepage(s.context, bytes, length);
}

void send_utf16(const key_services& s, const uint16_t* units, int32_t count)
{
    s.key_pressed(s.context);
    s.send_utf16(s.context, units, count);
}

// --- the steps of a translation --------------------------------------------

// Right Alt takes Alt's state. Where the keypad has PF keys, Num Lock
// without Shift is PF1, and a fresh press flips its toggle back.
void take_right_alt_and_num_lock(const session_config& config, const key_terminal_modes& modes, key_event& k,
                                 uint8_t* keystate)
{
    if (k.vk == KEY_VK_MENU && k.extended)
        keystate[KEY_VK_RMENU] = keystate[KEY_VK_MENU];
    const bool pf_keys = keypad_has_pf_keys(function_keys_of(config), application_keypad(config, modes));
    if (pf_keys && k.vk == KEY_VK_NUMLOCK && !down(keystate, KEY_VK_SHIFT)) {
        k.vk = KEY_VK_EXECUTE;
        if (!k.up && !k.repeat)
            keystate[KEY_VK_NUMLOCK] ^= 1;
    }
}

// Left Alt, unless Ctrl with it makes AltGr (or, with the setting, Ctrl
// and Alt both reach the host); then the shift state.
void take_left_alt_and_shift(const session_config& config, key_event& k, uint8_t* keystate)
{
    k.left_alt = (k.flags & KEY_FLAG_ALT) && !down(keystate, KEY_VK_RMENU);
    if (k.left_alt && down(keystate, KEY_VK_CONTROL)) {
        if (config.CtrlAltKeys) {
            keystate[KEY_VK_MENU] = 0;
        } else {
            keystate[KEY_VK_RMENU] = 0x80;
            k.left_alt = false;
        }
    }
    k.shift_state = (down(keystate, KEY_VK_SHIFT) ? 1 : 0) + (down(keystate, KEY_VK_CONTROL) ? 2 : 0);
}

// The compose key (the menu key, or right Alt with the setting): pressed and
// released alone, it makes the next two characters one.
void track_compose_key(key_translation_state& state, const session_config& config, const key_event& k)
{
    if (state.compose_state == 0) {
        state.compose_key = 0x100;
        if (config.ComposeKey && k.vk == KEY_VK_MENU && k.extended)
            state.compose_key = k.vk;
        if (k.vk == KEY_VK_APPS)
            state.compose_key = k.vk;
    }
    if (k.vk == state.compose_key) {
        if (state.compose_state == 0 && !k.up && !k.repeat)
            state.compose_state = 1;
        else if (state.compose_state == 1 && k.up)
            state.compose_state = 2;
        else
            state.compose_state = 0;
    } else if (state.compose_state == 1 && k.vk != KEY_VK_CONTROL) {
        state.compose_state = 0;
    }
    if (state.compose_state > 1 && k.left_alt)
        state.compose_state = 0;
}

// Without Num Lock the keypad's keys arrive as editing keys; where the
// keypad is wanted as a keypad they are taken back, Shift standing for Num
// Lock.
void keypad_without_num_lock(const session_config& config, const key_terminal_modes& modes,
                             const key_translation_state& state, key_event& k, const uint8_t* keystate)
{
    const mode funky = function_keys_of(config);
    const bool wanted = k.left_alt || (application_keypad(config, modes) && funky != mode::xterm_r6) ||
                        funky == mode::vt400 || config.NetHackKeypad || state.compose_state;
    if (k.extended || !wanted)
        return;
    int32_t keypad = 0;
    switch (k.vk) {
    case KEY_VK_INSERT: keypad = KEY_VK_NUMPAD0; break;
    case KEY_VK_END: keypad = KEY_VK_NUMPAD0 + 1; break;
    case KEY_VK_DOWN: keypad = KEY_VK_NUMPAD0 + 2; break;
    case KEY_VK_NEXT: keypad = KEY_VK_NUMPAD0 + 3; break;
    case KEY_VK_LEFT: keypad = KEY_VK_NUMPAD0 + 4; break;
    case KEY_VK_CLEAR: keypad = KEY_VK_NUMPAD0 + 5; break;
    case KEY_VK_RIGHT: keypad = KEY_VK_NUMPAD0 + 6; break;
    case KEY_VK_HOME: keypad = KEY_VK_NUMPAD0 + 7; break;
    case KEY_VK_UP: keypad = KEY_VK_NUMPAD0 + 8; break;
    case KEY_VK_PRIOR: keypad = KEY_VK_NUMPAD0 + 9; break;
    case KEY_VK_DELETE: keypad = KEY_VK_DECIMAL; break;
    default: break;
    }
    if (keypad) {
        if (keystate[KEY_VK_NUMLOCK] & 1)
            k.shift_state |= 1;
        k.vk = keypad;
    }
}

// Keys the session acts on itself: scrolling, the selection's ends, paste,
// the system menu, full screen, the application keypad's switch, and Alt+F4
// left to the system.
step_result local_key(const session_config& config, const key_services& services, const key_event& k)
{
    if (k.vk == KEY_VK_PRIOR || k.vk == KEY_VK_NEXT) {
        const bool back = k.vk == KEY_VK_PRIOR;
        if (k.shift_state == 1) {
            services.scroll(services.context, back ? KEY_SCROLL_PAGE_UP : KEY_SCROLL_PAGE_DOWN);
            return 0;
        }
        if (k.shift_state == 2) {
            services.scroll(services.context, back ? KEY_SCROLL_LINE_UP : KEY_SCROLL_LINE_DOWN);
            return 0;
        }
        if (k.shift_state == 3) {
            services.show_selection_end(services.context, back ? 0 : 1);
            return 0;
        }
    }
    if (k.vk == KEY_VK_INSERT && k.shift_state == 1) {
        services.paste(services.context);
        return 0;
    }
    if (k.left_alt && k.vk == KEY_VK_F1 + 3 && config.AltF4)
        return -1;
    if (k.left_alt && k.vk == KEY_VK_SPACE && config.AltSpace) {
        services.system_menu(services.context);
        return -1;
    }
    if (k.left_alt && k.vk == KEY_VK_RETURN && config.FullScreenOnAltEnter && config.LockSize != RESIZE_DISABLED) {
        if (!k.repeat)
            services.flip_full_screen(services.context);
        return -1;
    }
    if (k.vk == KEY_VK_PAUSE && k.shift_state == 2) {
        services.toggle_app_keypad(services.context);
        return 0;
    }
    return std::nullopt;
}

// The keypad's digits as NetHack moves, or its application letters.
step_result keypad_key(const session_config& config, const key_terminal_modes& modes, const key_event& k, char* out,
                       int32_t p)
{
    if (k.left_alt)
        return std::nullopt;
    if (config.NetHackKeypad && k.vk > KEY_VK_NUMPAD0 && k.vk <= KEY_VK_NUMPAD9) {
        static const char* const moves[9] = {"bB\002\002", "jJ\012\012", "nN\016\016",
                                             "hH\010\010", "....",       "lL\014\014",
                                             "yY\031\031", "kK\013\013", "uU\025\025"};
        out[p++] = moves[k.vk - KEY_VK_NUMPAD0 - 1][k.shift_state & 3];
        return p;
    }
    char letter = application_keypad_letter(config, modes, k.vk, k.flags, k.shift_state);
    if (!letter)
        return std::nullopt;
    const char* form = modes.vt52_mode ? (letter >= 'P' && letter <= 'S' ? "\033%c" : "\033?%c") : "\033O%c";
    return p + std::snprintf(out + p, 4, form, letter);
}

// Keys with fixed codes: Backspace, back-tab, Ctrl+Space and the other
// control combinations, Break, Pause, and Return in newline mode.
step_result fixed_code_key(const session_config& config, const key_terminal_modes& modes,
                           const key_services& services, const key_event& k, char* out, int32_t p)
{
    const int32_t vk = k.vk, shift = k.shift_state;
    if (vk == KEY_VK_BACK && (shift == 0 || shift == 1)) {
        bool del = config.BackspaceIsDelete != 0;
        if (shift == 1)
            del = !del;
        out[p++] = del ? 0x7F : 0x08;
        out[p] = 0;
        return -2;
    }
    if (vk == KEY_VK_TAB && shift == 1)
        return put(out, p, "\033[Z");
    if (vk == KEY_VK_SPACE && shift == 2) {
        out[p++] = 0;
        return p;
    }
    if (vk == KEY_VK_SPACE && shift == 3) {
        out[p++] = char(0xA0);
        return p;
    }
    if (vk == KEY_VK_CANCEL && shift == 2) {
        services.send_break(services.context);
        return 0;
    }
    if (vk == KEY_VK_PAUSE) {
        out[p++] = 0x1A;
        out[p] = 0;
        return -2;
    }
    if (shift == 2 && vk >= '2' && vk <= '8') {
        out[p++] = "\000\033\034\035\036\037\177"[vk - '2'];
        return p;
    }
    if (shift == 2 && (vk == KEY_VK_OEM_MINUS || vk == KEY_VK_OEM_2)) {
        out[p++] = 0x1F;
        return p;
    }
    if (shift == 2 && (vk == KEY_VK_OEM_8 || vk == KEY_VK_OEM_5)) {
        out[p++] = 0x1C;
        return p;
    }
    if (shift == 3 && vk == KEY_VK_OEM_7) {
        out[p++] = 0x1E;
        return p;
    }
    if (shift == 0 && vk == KEY_VK_RETURN && modes.newline_mode)
        return put(out, p, "\r\n");
    return std::nullopt;
}

// Function, editing and cursor keys, and Return.
step_result sequence_key(const session_config& config, const key_terminal_modes& modes,
                         const key_services& services, const key_event& k, const uint8_t* keystate, char* out,
                         int32_t p)
{
    int32_t end = function_key(config, modes, k.vk, keystate, k.shift_state, out, p);
    if (end >= 0)
        return end;
    char arrow = 0;
    switch (k.vk) {
    case KEY_VK_UP: arrow = 'A'; break;
    case KEY_VK_DOWN: arrow = 'B'; break;
    case KEY_VK_RIGHT: arrow = 'C'; break;
    case KEY_VK_LEFT: arrow = 'D'; break;
    case KEY_VK_CLEAR: arrow = 'G'; break;
    default: break;
    }
    if (arrow)
        return p + services.cursor_key(services.context, out + p, arrow, k.shift_state);
    if (k.vk == KEY_VK_RETURN) {
        out[p++] = 0x0D;
        out[p] = 0;
        return -2;
    }
    return std::nullopt;
}

// Alt and the keypad digits build a character code; any other key ends it.
void add_alt_numpad_digit(key_translation_state& state, const key_event& k)
{
    if (k.left_alt && k.vk >= KEY_VK_NUMPAD0 && k.vk <= KEY_VK_NUMPAD9) {
        int32_t sum = state.alt_numpad_sum * 10 + (k.vk - KEY_VK_NUMPAD0);
        // No character is larger than one UTF-16 unit; a longer run of
        // digits keeps its last value rather than overflowing.
        if (sum <= 0xFFFF)
            state.alt_numpad_sum = sum;
    } else {
        state.alt_numpad_sum = 0;
    }
}

// The keys that send sequences of their own (Alt putting ESC before them).
step_result special_key(key_translation_state& state, const session_config& config, const key_terminal_modes& modes,
                        const key_services& services, const key_event& k, const uint8_t* keystate, char* out)
{
    int32_t p = 0;
    if (k.left_alt)
        out[p++] = '\033';
    if (step_result r = local_key(config, services, k))
        return r;
    if (step_result r = keypad_key(config, modes, k, out, p))
        return r;
    if (step_result r = fixed_code_key(config, modes, services, k, out, p))
        return r;
    if (step_result r = sequence_key(config, modes, services, k, keystate, out, p))
        return r;
    add_alt_numpad_digit(state, k);
    return std::nullopt;
}

// Sends one character of the system's translation: part of a compose, the
// end of an Alt+keypad code, or the character itself (ESC before it with
// Alt). Returns false when a compose failed and the rest is dropped.
bool send_translated_char(key_translation_state& state, const key_terminal_modes& modes,
                          const key_services& services, const key_event& k, bool cyrillic, int32_t c)
{
    if (state.compose_state == 2 && c >= 0x21 && c <= 0x7F) {
        state.compose_first_char = c;
        state.compose_state = 3;
        return true;
    }
    if (state.compose_state == 3 && c >= 0x21 && c <= 0x7F) {
        state.compose_state = 0;
        int32_t composed = compose_pair(state.compose_first_char, c);
        if (composed < 0) {
            services.error_beep(services.context);
            return false;
        }
        uint16_t unit = uint16_t(composed);
        send_utf16(services, &unit, 1);
        return true;
    }
    state.compose_state = 0;
    if (k.up) {
        if (state.alt_numpad_sum) {
            if (modes.wide_alt_numpad) {
                uint16_t unit = uint16_t(state.alt_numpad_sum);
                send_utf16(services, &unit, 1);
            } else {
                char byte = char(state.alt_numpad_sum);
                send_codepage(services, &byte, 1);
            }
            state.alt_numpad_sum = 0;
        } else {
            char byte = char(c);
            send_codepage(services, &byte, 1);
        }
    } else if (cyrillic && c < 0x80) {
        uint16_t units[2] = {0x1B, cyrillic_for_us_key(c)};
        send_utf16(services, units + (k.left_alt ? 0 : 1), k.left_alt ? 2 : 1);
    } else {
        char bytes[2] = {'\033', char(c)};
        send_codepage(services, bytes + (k.left_alt ? 0 : 1), k.left_alt ? 2 : 1);
    }
    services.hide_pointer(services.context);
    return true;
}

// The system's translation of the key (with Caps Lock as the Cyrillic
// switch when the setting says so), and what its characters send.
int32_t system_characters(key_translation_state& state, const session_config& config,
                          const key_terminal_modes& modes, const key_services& services, const key_event& k,
                          uint8_t* keystate)
{
    bool cyrillic = false;
    if (config.CapsLockCyr && keystate[KEY_VK_CAPITAL] != 0) {
        keystate[KEY_VK_CAPITAL] = 0;
        cyrillic = !k.left_alt;
    }
    const uint32_t scan = (k.flags >> 16) & 0x81FF;
    uint16_t chars[3] = {};
    int32_t count = services.system_translate(services.context, k.vk, scan, keystate, chars);
    if (count > 3)
        count = 3;
    if (count <= 0) {
        // Alt alone is the system's (its menu) only with the setting.
        if (k.vk == KEY_VK_MENU && !config.AltOnly)
            return 0;
        return -1;
    }
    services.paste_discard(services.context);
    for (int32_t i = 0; i < count; i++) {
        if (!send_translated_char(state, modes, services, k, cyrillic, chars[i] & 0xFF))
            return 0;
    }
    return 0;
}

}  // namespace

uint32_t window_keys_of(const session_config& config)
{
    uint32_t keys = 0;
    if (config.AltF4)
        keys |= WINDOW_KEY_ALT_F4;
    if (config.AltSpace)
        keys |= WINDOW_KEY_ALT_SPACE;
    if (config.AltOnly)
        keys |= WINDOW_KEY_ALT_ALONE;
    return keys;
}

function_keys_mode function_keys_of(const session_config& config)
{
    const int32_t value = config.LinuxFunctionKeys;
    if (value < int32_t(mode::esc_n_tilde) || value > int32_t(mode::sco))
        return mode::esc_n_tilde;
    return mode(value);
}

int32_t key_translate(key_translation_state& state, const session_config& config, const key_terminal_modes& modes,
                      const key_services& services, int32_t message, int32_t vk, uint32_t flags, uint8_t* keystate,
                      char* out)
{
    (void)message;
    key_event k{vk, flags, (flags & KEY_FLAG_UP) != 0, (flags & KEY_FLAG_REPEAT) != 0,
                (flags & KEY_FLAG_EXTENDED) != 0};
    take_right_alt_and_num_lock(config, modes, k, keystate);
    // A held key repeats only when the terminal allows it.
    if (modes.no_auto_repeat && k.repeat && !k.up)
        return 0;
    take_left_alt_and_shift(config, k, keystate);
    track_compose_key(state, config, k);
    keypad_without_num_lock(config, modes, state, k, keystate);
    if (!k.up && !down(keystate, KEY_VK_RMENU) && !state.compose_state) {
        if (step_result r = special_key(state, config, modes, services, k, keystate, out))
            return *r;
    }
    return system_characters(state, config, modes, services, k, keystate);
}
