// Key events of any shape through the portable key translation, in every
// keyboard mode of the function keys and keypad, with the compose and
// Alt+keypad state carried from key to key. What a key sends must stay
// inside the output the caller gives, a special-keys answer must be
// NUL-ended, and the state must stay in its ranges.
//
// Input: byte 0 the keyboard mode (mod 6) and byte 1 the settings' switches;
// byte 2 the terminal's modes; then records of four bytes: the virtual key,
// the message flags (up, repeat, extended, Alt, system message), the held
// keys and what the fake layout makes of the key.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "foundation/config/config.h"
#include "session/keys.h"
#include "tests/fuzz/fuzz_check.h"

namespace {


// What the fake layout answers: nothing, a dead key, or one to three
// characters taken from the record's layout byte.
int32_t fake_layout(void* context, int32_t vk, uint32_t scan, const uint8_t* keystate, uint16_t chars[3])
{
    const uint8_t layout = *static_cast<const uint8_t*>(context);
    const int32_t kind = layout >> 6;
    if (kind == 0)
        return 0;
    if (kind == 1)
        return -1;
    const int32_t count = kind == 2 ? 1 : 1 + (layout & 3);  // up to 4: more than the three slots
    for (int32_t i = 0; i < count && i < 3; i++)
        chars[i] = uint16_t((layout + vk + int32_t(scan & 0xFF) + keystate[KEY_VK_SHIFT] + i * 7) & 0xFF);
    return count;
}

int32_t fake_cursor_key(void*, char* out, char key, int32_t shift_state)
{
    // The longest form the terminal writes: ESC [ 1 ; n letter.
    out[0] = '\033';
    out[1] = '[';
    out[2] = '1';
    out[3] = ';';
    out[4] = char('1' + (shift_state & 7));
    out[5] = key;
    return 6;
}

void ignore(void*) {}
void ignore_code(void*, int32_t) {}
void ignore_bytes(void*, const char*, int32_t length) { fuzz_check(length > 0 && length <= 2); }
void ignore_units(void*, const uint16_t*, int32_t count) { fuzz_check(count > 0 && count <= 2); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    auto config = std::make_unique<session_config>();
    config->LinuxFunctionKeys = data[0] % 6;
    const uint8_t switches = data[1];
    config->BackspaceIsDelete = switches & 1;
    config->RXVTHomeEnd = (switches >> 1) & 1;
    config->NetHackKeypad = (switches >> 2) & 1;
    config->CtrlAltKeys = (switches >> 3) & 1;
    config->ComposeKey = (switches >> 4) & 1;
    config->CapsLockCyr = (switches >> 5) & 1;
    config->AltF4 = config->AltSpace = config->FullScreenOnAltEnter = (switches >> 6) & 1;
    config->NoApplicationKeys = (switches >> 7) & 1;
    config->AltOnly = data[0] >> 7;
    key_terminal_modes modes{};
    modes.app_keypad = data[2] & 1;
    modes.vt52_mode = (data[2] >> 1) & 1;
    modes.no_auto_repeat = (data[2] >> 2) & 1;
    modes.newline_mode = (data[2] >> 3) & 1;
    modes.wide_alt_numpad = (data[2] >> 4) & 1;

    uint8_t layout = 0;
    key_services services{};
    services.context = &layout;
    services.system_translate = fake_layout;
    services.cursor_key = fake_cursor_key;
    services.scroll = ignore_code;
    services.show_selection_end = ignore_code;
    services.paste = ignore;
    services.system_menu = ignore;
    services.flip_full_screen = ignore;
    services.toggle_app_keypad = ignore;
    services.send_break = ignore;
    services.key_pressed = ignore;
    services.paste_discard = ignore;
    services.send_codepage = ignore_bytes;
    services.send_utf16 = ignore_units;
    services.error_beep = ignore;
    services.hide_pointer = ignore;

    key_translation_state state{};
    for (size_t at = 3; at + 4 <= size; at += 4) {
        const int32_t vk = data[at];
        const uint8_t how = data[at + 1], held = data[at + 2];
        layout = data[at + 3];
        uint32_t flags = uint32_t(held & 0x3F) << 16;  // a scan code
        if (how & 1)
            flags |= KEY_FLAG_UP;
        if (how & 2)
            flags |= KEY_FLAG_REPEAT;
        if (how & 4)
            flags |= KEY_FLAG_EXTENDED;
        if (how & 8)
            flags |= KEY_FLAG_ALT;
        const int32_t message = ((how >> 4) & 1 ? KEY_MSG_SYSDOWN : KEY_MSG_DOWN) + ((how & 1) ? 1 : 0);
        uint8_t keystate[256] = {};
        const int32_t held_keys[6] = {KEY_VK_SHIFT, KEY_VK_CONTROL, KEY_VK_MENU, KEY_VK_RMENU, KEY_VK_NUMLOCK,
                                      KEY_VK_CAPITAL};
        for (int i = 0; i < 6; i++)
            if (held & (1 << i))
                keystate[held_keys[i]] = i < 4 ? 0x80 : 1;
        keystate[vk] |= (how & 0x20) ? 0x80 : 0;

        // Room for the output and a guard behind it that nothing may touch.
        char out[KEY_OUTPUT_SIZE + 16];
        std::memset(out, 0x5A, sizeof out);
        const int32_t r = key_translate(state, *config, modes, services, message, vk, flags, keystate, out);
        for (size_t i = KEY_OUTPUT_SIZE; i < sizeof out; i++)
            fuzz_check(out[i] == 0x5A);
        fuzz_check(r >= -2 && r < KEY_OUTPUT_SIZE);
        if (r == -2)
            fuzz_check(std::memchr(out, 0, KEY_OUTPUT_SIZE) != nullptr);
        fuzz_check(state.compose_state >= 0 && state.compose_state <= 3);
        fuzz_check(state.alt_numpad_sum >= 0 && state.alt_numpad_sum <= 0xFFFF);
    }
    return 0;
}
