#include "session/keys.h"

#include <cstdio>
#include <cstring>

#include "foundation/config/keyboard_tables.h"

namespace {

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

// Keypad application letter, or 0.
char application_keypad_letter(const session_config& config, const key_terminal_modes& modes, int32_t vk,
                               uint32_t flags, int32_t shift_state)
{
    const int32_t funky = config.LinuxFunctionKeys;
    const bool app = modes.app_keypad && !config.NoApplicationKeys;
    char letter = 0;
    if (funky == 3 || (funky <= 1 && app)) {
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
    switch (vk) {
    case KEY_VK_DECIMAL: return 'n';
    case KEY_VK_RETURN: return (flags & KEY_FLAG_EXTENDED) ? 'M' : letter;
    case KEY_VK_ADD:
        if (funky == 2)
            return shift_state ? 'l' : 'k';
        return shift_state ? 'm' : 'l';
    case KEY_VK_DIVIDE: return funky == 2 ? 'o' : letter;
    case KEY_VK_MULTIPLY: return funky == 2 ? 'j' : letter;
    case KEY_VK_SUBTRACT: return funky == 2 ? 'm' : letter;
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
    const int32_t funky = config.LinuxFunctionKeys;
    if (funky == 3 && code >= 1 && code <= 6) {
        static const int32_t physical[7] = {0, 2, 1, 4, 5, 3, 6};
        code = physical[code];
    }
    if (code == 0)
        return -1;
    if (modes.vt52_mode && code <= 6)
        return p + std::snprintf(out + p, 4, "\033%c", "HLMEIG"[code - 1]);
    if (funky == 5 && code >= 11 && code <= 34) {
        static const char letters[] = "MNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz@[\\]^_`{";
        int32_t index = vk >= KEY_VK_F1 && vk < KEY_VK_F1 + 12 ? vk - KEY_VK_F1 : 0;
        if (down(keystate, KEY_VK_SHIFT))
            index += 12;
        if (down(keystate, KEY_VK_CONTROL))
            index += 24;
        return p + std::snprintf(out + p, 4, "\033[%c", letters[index]);
    }
    if (funky == 5 && code <= 6) {
        if (code == 3) {
            out[p] = 0x7F;
            return p + 1;
        }
        return p + std::snprintf(out + p, 4, "\033[%c", "HL.FIG"[code - 1]);
    }
    if ((modes.vt52_mode || funky == 4) && code >= 11 && code <= 24) {
        char letter = char(code + 0x45 - (code > 15) - (code > 21));
        return p + std::snprintf(out + p, 4, modes.vt52_mode ? "\033%c" : "\033O%c", letter);
    }
    if (funky == 1 && code >= 11 && code <= 15)
        return p + std::snprintf(out + p, 5, "\033[[%c", char(code + 0x36));
    if (funky == 2 && code >= 11 && code <= 14)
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

}  // namespace

int32_t key_translate(key_translation_state& state, const session_config& config, const key_terminal_modes& modes,
                      const key_services& services, int32_t message, int32_t vk, uint32_t flags, uint8_t* keystate,
                      char* out)
{
    const bool is_up = (flags & KEY_FLAG_UP) != 0;
    const bool is_repeat = (flags & KEY_FLAG_REPEAT) != 0;
    const bool extended = (flags & KEY_FLAG_EXTENDED) != 0;
    (void)message;

    // Step 1: right Alt and the Num Lock of the application keypad.
    if (vk == KEY_VK_MENU && extended)
        keystate[KEY_VK_RMENU] = keystate[KEY_VK_MENU];
    const int32_t funky = config.LinuxFunctionKeys;
    const bool app_keypad = modes.app_keypad && !config.NoApplicationKeys;
    if ((funky == 3 || (funky <= 1 && app_keypad)) && vk == KEY_VK_NUMLOCK && !down(keystate, KEY_VK_SHIFT)) {
        vk = KEY_VK_EXECUTE;
        if (!is_up && !is_repeat)
            keystate[KEY_VK_NUMLOCK] ^= 1;
    }

    // Step 2.
    if (modes.no_auto_repeat && is_repeat && !is_up)
        return 0;

    // Step 3: left Alt, and Ctrl+Alt as AltGr.
    bool left_alt = (flags & KEY_FLAG_ALT) && !down(keystate, KEY_VK_RMENU);
    const bool key_down = !is_up;
    if (left_alt && down(keystate, KEY_VK_CONTROL)) {
        if (config.CtrlAltKeys) {
            keystate[KEY_VK_MENU] = 0;
        } else {
            keystate[KEY_VK_RMENU] = 0x80;
            left_alt = false;
        }
    }
    const uint32_t scan = (flags >> 16) & 0x81FF;
    int32_t shift_state = (down(keystate, KEY_VK_SHIFT) ? 1 : 0) + (down(keystate, KEY_VK_CONTROL) ? 2 : 0);

    // Step 4: the compose key.
    if (state.compose_state == 0) {
        state.compose_key = 0x100;
        if (config.ComposeKey && vk == KEY_VK_MENU && extended)
            state.compose_key = vk;
        if (vk == KEY_VK_APPS)
            state.compose_key = vk;
    }
    if (vk == state.compose_key) {
        if (state.compose_state == 0 && !is_up && !is_repeat)
            state.compose_state = 1;
        else if (state.compose_state == 1 && is_up)
            state.compose_state = 2;
        else
            state.compose_state = 0;
    } else if (state.compose_state == 1 && vk != KEY_VK_CONTROL) {
        state.compose_state = 0;
    }
    if (state.compose_state > 1 && left_alt)
        state.compose_state = 0;

    // Step 5: the keypad without Num Lock.
    if (!extended && (left_alt || (app_keypad && funky != 2) || funky == 3 || config.NetHackKeypad ||
                      state.compose_state)) {
        int32_t keypad = 0;
        switch (vk) {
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
                shift_state |= 1;
            vk = keypad;
        }
    }

    // Step 6: special keys.
    if (key_down && !down(keystate, KEY_VK_RMENU) && !state.compose_state) {
        int32_t p = 0;
        if (left_alt)
            out[p++] = '\033';

        // Local keys.
        if (vk == KEY_VK_PRIOR || vk == KEY_VK_NEXT) {
            const bool back = vk == KEY_VK_PRIOR;
            if (shift_state == 1) {
                services.scroll(services.context, back ? KEY_SCROLL_PAGE_UP : KEY_SCROLL_PAGE_DOWN);
                return 0;
            }
            if (shift_state == 2) {
                services.scroll(services.context, back ? KEY_SCROLL_LINE_UP : KEY_SCROLL_LINE_DOWN);
                return 0;
            }
            if (shift_state == 3) {
                services.show_selection_end(services.context, back ? 0 : 1);
                return 0;
            }
        }
        if (vk == KEY_VK_INSERT && shift_state == 1) {
            services.paste(services.context);
            return 0;
        }
        if (left_alt && vk == KEY_VK_F1 + 3 && config.AltF4)
            return -1;
        if (left_alt && vk == KEY_VK_SPACE && config.AltSpace) {
            services.system_menu(services.context);
            return -1;
        }
        if (left_alt && vk == KEY_VK_RETURN && config.FullScreenOnAltEnter && config.LockSize != 1) {
            if (!is_repeat)
                services.flip_full_screen(services.context);
            return -1;
        }
        if (vk == KEY_VK_PAUSE && shift_state == 2) {
            services.toggle_app_keypad(services.context);
            return 0;
        }

        // Keypad.
        if (config.NetHackKeypad && !left_alt && vk > KEY_VK_NUMPAD0 && vk <= KEY_VK_NUMPAD9) {
            static const char* const moves[9] = {"bB\002\002", "jJ\012\012", "nN\016\016",
                                                 "hH\010\010", "....",       "lL\014\014",
                                                 "yY\031\031", "kK\013\013", "uU\025\025"};
            out[p++] = moves[vk - KEY_VK_NUMPAD0 - 1][shift_state & 3];
            return p;
        }
        if (!left_alt) {
            char letter = application_keypad_letter(config, modes, vk, flags, shift_state);
            if (letter) {
                const char* form = modes.vt52_mode ? (letter >= 'P' && letter <= 'S' ? "\033%c" : "\033?%c")
                                                   : "\033O%c";
                return p + std::snprintf(out + p, 4, form, letter);
            }
        }

        // Keys with fixed codes.
        if (vk == KEY_VK_BACK && (shift_state == 0 || shift_state == 1)) {
            bool del = config.BackspaceIsDelete != 0;
            if (shift_state == 1)
                del = !del;
            out[p++] = del ? 0x7F : 0x08;
            out[p] = 0;
            return -2;
        }
        if (vk == KEY_VK_TAB && shift_state == 1)
            return put(out, p, "\033[Z");
        if (vk == KEY_VK_SPACE && shift_state == 2) {
            out[p++] = 0;
            return p;
        }
        if (vk == KEY_VK_SPACE && shift_state == 3) {
            out[p++] = char(0xA0);
            return p;
        }
        if (vk == KEY_VK_CANCEL && shift_state == 2) {
            services.send_break(services.context);
            return 0;
        }
        if (vk == KEY_VK_PAUSE) {
            out[p++] = 0x1A;
            out[p] = 0;
            return -2;
        }
        if (shift_state == 2 && vk >= '2' && vk <= '8') {
            out[p++] = "\000\033\034\035\036\037\177"[vk - '2'];
            return p;
        }
        if (shift_state == 2 && (vk == KEY_VK_OEM_MINUS || vk == KEY_VK_OEM_2)) {
            out[p++] = 0x1F;
            return p;
        }
        if (shift_state == 2 && (vk == KEY_VK_OEM_8 || vk == KEY_VK_OEM_5)) {
            out[p++] = 0x1C;
            return p;
        }
        if (shift_state == 3 && vk == KEY_VK_OEM_7) {
            out[p++] = 0x1E;
            return p;
        }
        if (shift_state == 0 && vk == KEY_VK_RETURN && modes.newline_mode)
            return put(out, p, "\r\n");

        // Function and editing keys.
        int32_t end = function_key(config, modes, vk, keystate, shift_state, out, p);
        if (end >= 0)
            return end;

        // Cursor keys.
        char arrow = 0;
        switch (vk) {
        case KEY_VK_UP: arrow = 'A'; break;
        case KEY_VK_DOWN: arrow = 'B'; break;
        case KEY_VK_RIGHT: arrow = 'C'; break;
        case KEY_VK_LEFT: arrow = 'D'; break;
        case KEY_VK_CLEAR: arrow = 'G'; break;
        default: break;
        }
        if (arrow)
            return p + services.cursor_key(services.context, out + p, arrow, shift_state);

        if (vk == KEY_VK_RETURN) {
            out[p++] = 0x0D;
            out[p] = 0;
            return -2;
        }

        // Step 7: Alt and the keypad digits build a character code.
        if (left_alt && vk >= KEY_VK_NUMPAD0 && vk <= KEY_VK_NUMPAD9) {
            int32_t sum = state.alt_numpad_sum * 10 + (vk - KEY_VK_NUMPAD0);
            // No character is larger than one UTF-16 unit; a longer run of
            // digits keeps its last value rather than overflowing.
            if (sum <= 0xFFFF)
                state.alt_numpad_sum = sum;
        } else {
            state.alt_numpad_sum = 0;
        }
    }

    // Step 8: the system translation.
    bool cyrillic = false;
    if (config.CapsLockCyr && keystate[KEY_VK_CAPITAL] != 0) {
        keystate[KEY_VK_CAPITAL] = 0;
        cyrillic = !left_alt;
    }
    uint16_t chars[3] = {};
    int32_t count = services.system_translate(services.context, vk, scan, keystate, chars);
    if (count > 3)
        count = 3;

    // Step 9.
    if (count <= 0) {
        if (vk == KEY_VK_MENU && !config.AltOnly)
            return 0;
        return -1;
    }

    // Step 10.
    services.paste_discard(services.context);
    for (int32_t i = 0; i < count; i++) {
        const int32_t c = chars[i] & 0xFF;
        if (state.compose_state == 2 && c >= 0x21 && c <= 0x7F) {
            state.compose_first_char = c;
            state.compose_state = 3;
            continue;
        }
        if (state.compose_state == 3 && c >= 0x21 && c <= 0x7F) {
            state.compose_state = 0;
            int32_t composed = compose_pair(state.compose_first_char, c);
            if (composed < 0) {
                services.error_beep(services.context);
                return 0;
            }
            uint16_t unit = uint16_t(composed);
            send_utf16(services, &unit, 1);
            continue;
        }
        state.compose_state = 0;
        if (!key_down) {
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
            send_utf16(services, units + (left_alt ? 0 : 1), left_alt ? 2 : 1);
        } else {
            char bytes[2] = {'\033', char(c)};
            send_codepage(services, bytes + (left_alt ? 0 : 1), left_alt ? 2 : 1);
        }
        services.hide_pointer(services.context);
    }
    return 0;
}
