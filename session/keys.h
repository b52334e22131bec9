// Key translation: what the host receives for one key message of the view.
//
// The decisions are portable and take everything from their arguments: the
// key message, a 256-entry key-state table as it was when the user pressed
// the key, the keyboard settings, the terminal's modes and a table of the
// services a key can call (sending, scrolling, the system's character
// translation). The Win32 entry point (keys_win32.cpp) fills those in.
#pragma once

#include <cstdint>

#include "foundation/config/config.h"

// Virtual-key codes and key-message flags, with the platform's values.
enum : int32_t {
    KEY_VK_CANCEL = 0x03, KEY_VK_BACK = 0x08, KEY_VK_TAB = 0x09, KEY_VK_CLEAR = 0x0C, KEY_VK_RETURN = 0x0D,
    KEY_VK_SHIFT = 0x10, KEY_VK_CONTROL = 0x11, KEY_VK_MENU = 0x12, KEY_VK_PAUSE = 0x13, KEY_VK_CAPITAL = 0x14,
    KEY_VK_ESCAPE = 0x1B, KEY_VK_SPACE = 0x20, KEY_VK_PRIOR = 0x21, KEY_VK_NEXT = 0x22, KEY_VK_END = 0x23,
    KEY_VK_HOME = 0x24, KEY_VK_LEFT = 0x25, KEY_VK_UP = 0x26, KEY_VK_RIGHT = 0x27, KEY_VK_DOWN = 0x28,
    KEY_VK_EXECUTE = 0x2B, KEY_VK_INSERT = 0x2D, KEY_VK_DELETE = 0x2E, KEY_VK_APPS = 0x5D,
    KEY_VK_NUMPAD0 = 0x60, KEY_VK_NUMPAD9 = 0x69, KEY_VK_MULTIPLY = 0x6A, KEY_VK_ADD = 0x6B,
    KEY_VK_SUBTRACT = 0x6D, KEY_VK_DECIMAL = 0x6E, KEY_VK_DIVIDE = 0x6F, KEY_VK_F1 = 0x70, KEY_VK_F20 = 0x83,
    KEY_VK_NUMLOCK = 0x90, KEY_VK_RMENU = 0xA5, KEY_VK_OEM_MINUS = 0xBD, KEY_VK_OEM_2 = 0xBF,
    KEY_VK_OEM_5 = 0xDC, KEY_VK_OEM_7 = 0xDE, KEY_VK_OEM_8 = 0xDF,
};

enum : uint32_t {
    KEY_FLAG_EXTENDED = 0x01000000,
    KEY_FLAG_ALT = 0x20000000,
    KEY_FLAG_REPEAT = 0x40000000,
    KEY_FLAG_UP = 0x80000000,
};

// The four key messages.
enum : int32_t { KEY_MSG_DOWN = 0, KEY_MSG_UP = 1, KEY_MSG_SYSDOWN = 2, KEY_MSG_SYSUP = 3 };

// Scroll requests of the local keys (the platform's SB_ codes).
enum : int32_t { KEY_SCROLL_LINE_UP = 0, KEY_SCROLL_LINE_DOWN = 1, KEY_SCROLL_PAGE_UP = 2, KEY_SCROLL_PAGE_DOWN = 3 };

// The keyboard modes of the function keys and the keypad (LinuxFunctionKeys).
enum class function_keys_mode : int32_t {
    esc_n_tilde = 0,    // ESC [ n ~ for every function and editing key
    linux_console = 1,  // F1-F5 as ESC [ [ A-E
    xterm_r6 = 2,       // F1-F4 as ESC O P-S; the keypad's operators are letters too
    vt400 = 3,          // the editing keys in the physical order; Num Lock and / * - as PF1-PF4
    vt100_plus = 4,     // F1-F12 as ESC O letters
    sco = 5,            // F1-F12 with Shift and Ctrl as ESC [ letters
};
// The mode of the settings; a value outside the list counts as the first.
function_keys_mode function_keys_of(const session_config& config);
// The WINDOW_KEY_* bits (session/session_exchange.h) of the settings: the
// keys that Alt+F4, Alt+Space and Alt alone leave to the window.
uint32_t window_keys_of(const session_config& config);

// Compose and Alt+keypad state of one session; starts all zero.
struct key_translation_state {
    int32_t compose_state;
    int32_t compose_key;
    int32_t compose_first_char;
    int32_t alt_numpad_sum;
};

// The terminal modes a key depends on. `wide_alt_numpad`: the Alt+keypad
// value goes out as one UTF-16 unit (UTF-8 terminal, UTF-8 line code page or
// a double-byte font) rather than as one byte.
struct key_terminal_modes {
    bool app_keypad;
    bool vt52_mode;
    bool no_auto_repeat;
    bool newline_mode;
    bool wide_alt_numpad;
};

struct key_services {
    void* context;
    // The system translation of a key (ToAsciiEx): up to three characters,
    // the count, 0 for none, negative for a dead key held for the next key.
    int32_t (*system_translate)(void* context, int32_t vk, uint32_t scan, const uint8_t* keystate,
                                uint16_t chars[3]);
    int32_t (*cursor_key)(void* context, char* out, char key, int32_t shift_state);
    void (*scroll)(void* context, int32_t sb_code);
    void (*show_selection_end)(void* context, int32_t which);
    void (*paste)(void* context);
    void (*system_menu)(void* context);
    void (*flip_full_screen)(void* context);
    void (*toggle_app_keypad)(void* context);
    void (*send_break)(void* context);
    void (*key_pressed)(void* context);
    void (*paste_discard)(void* context);
    void (*send_codepage)(void* context, const char* bytes, int32_t length);
    void (*send_utf16)(void* context, const uint16_t* units, int32_t count);
    void (*error_beep)(void* context);
    void (*hide_pointer)(void* context);
};

// Room `out` must have.
constexpr int32_t KEY_OUTPUT_SIZE = 32;

// Translates one key message. `keystate` is adjusted in place (right Alt,
// the Num Lock toggle); the caller writes it back when it keeps one.
// Returns n > 0: send the first n bytes of `out`; -2: send the NUL-ended
// string in `out` as special keys; 0: nothing more; -1: leave the key to the
// system's default handling.
int32_t key_translate(key_translation_state& state, const session_config& config, const key_terminal_modes& modes,
                      const key_services& services, int32_t message, int32_t vk, uint32_t flags, uint8_t* keystate,
                      char* out);
