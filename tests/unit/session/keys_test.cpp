// Key translation against tables of keys and the bytes the host receives.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/config/config.h"
#include "session/keys.h"

namespace {

// Bits to combine in hold. SHIFT to RALT stand for keys held down, NUMLOCK and CAPS for toggles
// that are on.
enum : int { SHIFT = 1, CTRL = 2, ALT = 4, RALT = 8, NUMLOCK = 16, CAPS = 32 };

// Bytes and UTF-16 units are kept apart so a test can tell which route a character took. press
// empties typed after use, but wide and actions keep growing until the fixture goes.
struct recorder {
    std::string typed;            // bytes sent in the keyboard code page
    std::u16string wide;          // UTF-16 units sent
    std::vector<std::string> actions;
    int key_pressed = 0;
    // The fake layout's answer on a key-up (the system's Alt+keypad character).
    uint16_t char_on_release = 0;
    bool dead_key = false;
};

// Plays the system's keyboard layout with the return values of ToUnicode: the number of units
// written, 0 for no character, -1 for a dead key.
int32_t us_layout(void* context, int32_t vk, uint32_t scan, const uint8_t* ks, uint16_t chars[3])
{
    recorder& r = *static_cast<recorder*>(context);
    // Bit 15 of the scan code marks a key-up. The one character a release can give is the answer
    // to Alt+keypad digits, which the test sets beforehand.
    if (scan & 0x8000) {
        if (r.char_on_release) {
            chars[0] = r.char_on_release;
            return 1;
        }
        return 0;
    }
    if (r.dead_key)
        return -1;
    // The high bit of a key state byte means the key is down; the low bit would be its toggle.
    const bool shift = ks[KEY_VK_SHIFT] & 0x80, ctrl = ks[KEY_VK_CONTROL] & 0x80;
    const bool altgr = (ks[KEY_VK_RMENU] & 0x80) && ctrl;
    if (vk >= 'A' && vk <= 'Z') {
        // This comes before the Ctrl test, or an AltGr letter would turn into a control code.
        if (altgr)
            return 0;
        if (ctrl) {
            // Ctrl+C gives 67 - 65 + 1 = 3.
            chars[0] = uint16_t(vk - 'A' + 1);
            return 1;
        }
        chars[0] = uint16_t(shift ? vk : vk - 'A' + 'a');
        return 1;
    }
    // Shift is ignored for digits. Ctrl with a digit falls through to 0, so the codes expected for
    // Ctrl+2, Ctrl+3 and Ctrl+8 have to come from key_translate itself.
    if (vk >= '0' && vk <= '9' && !ctrl) {
        chars[0] = uint16_t(vk);
        return 1;
    }
    if (vk == KEY_VK_SPACE) {
        chars[0] = ' ';
        return 1;
    }
    if (vk == KEY_VK_OEM_7) {
        chars[0] = uint16_t(shift ? '"' : '\'');
        return 1;
    }
    return 0;
}

int32_t cursor_key(void* context, char* out, char key, int32_t shift_state)
{
    (void)context;
    // The terminal's own formatter is tested with the terminal; this one only
    // shows the shift state reached it.
    return std::sprintf(out, shift_state ? "\033O%c" : "\033[%c", key);
}

void act(void* context, const char* what)
{
    static_cast<recorder*>(context)->actions.push_back(what);
}

key_services services_for(recorder& r)
{
    // Value initialisation leaves a service not set below as null. The context is the recorder's
    // address, so the recorder has to outlive the call.
    key_services s{};
    s.context = &r;
    s.system_translate = us_layout;
    s.cursor_key = cursor_key;
    s.scroll = [](void* c, int32_t code) { act(c, ("scroll " + std::to_string(code)).c_str()); };
    s.show_selection_end = [](void* c, int32_t which) { act(c, which ? "selection end" : "selection start"); };
    s.paste = [](void* c) { act(c, "paste"); };
    s.system_menu = [](void* c) { act(c, "system menu"); };
    s.flip_full_screen = [](void* c) { act(c, "full screen"); };
    s.toggle_app_keypad = [](void* c) { act(c, "app keypad"); };
    s.send_break = [](void* c) { act(c, "break"); };
    s.key_pressed = [](void* c) { static_cast<recorder*>(c)->key_pressed++; };
    s.paste_discard = [](void*) {};
    // The count is used instead of a terminator, so a zero byte sent by a key is kept.
    s.send_codepage = [](void* c, const char* b, int32_t n) { static_cast<recorder*>(c)->typed.append(b, size_t(n)); };
    s.send_utf16 = [](void* c, const uint16_t* u, int32_t n) {
        static_cast<recorder*>(c)->wide.append(reinterpret_cast<const char16_t*>(u), size_t(n));
    };
    s.error_beep = [](void* c) { act(c, "beep"); };
    s.hide_pointer = [](void*) {};
    return s;
}

// The translation state lives as long as the fixture, which lets a compose sequence or an
// Alt+keypad number span several calls. keystate, in contrast, is rebuilt by hold for every press
// and release.
struct key_fixture {
    session_config config{};
    key_terminal_modes modes{};
    key_translation_state state{};
    recorder rec;
    uint8_t keystate[256] = {};

    // Backspace therefore sends 0x7f unless a test clears the setting.
    key_fixture() { config.BackspaceIsDelete = 1; }

    void hold(int mods)
    {
        // Nothing stays held from the call before; a test names its modifiers anew each time.
        std::memset(keystate, 0, sizeof keystate);
        if (mods & SHIFT)
            keystate[KEY_VK_SHIFT] = 0x80;
        if (mods & CTRL)
            keystate[KEY_VK_CONTROL] = 0x80;
        // Windows marks the general Alt entry as well when the right Alt is down, so RALT sets
        // both.
        if (mods & (ALT | RALT))
            keystate[KEY_VK_MENU] = 0x80;
        if (mods & RALT)
            keystate[KEY_VK_RMENU] = 0x80;
        // Toggles use the low bit, so Num Lock counts as on without being held down.
        if (mods & NUMLOCK)
            keystate[KEY_VK_NUMLOCK] = 1;
        if (mods & CAPS)
            keystate[KEY_VK_CAPITAL] = 1;
    }

    // What one key press sends: the bytes of the result, or what went
    // through the line discipline, as one string.
    std::string press(int vk, int mods = 0, uint32_t extra_flags = 0, int32_t* result = nullptr)
    {
        hold(mods);
        uint32_t flags = extra_flags;
        // Just ALT adds the flag and the system message. A press with RALT alone goes as an
        // ordinary key-down, and the caller passes the flag itself where it matters.
        if (mods & ALT)
            flags |= KEY_FLAG_ALT;
        char out[KEY_OUTPUT_SIZE] = {};
        int32_t r = key_translate(state, config, modes, services_for(rec), (mods & ALT) ? KEY_MSG_SYSDOWN : KEY_MSG_DOWN,
                                  vk, flags, keystate, out);
        if (result)
            *result = r;
        // A positive result is a length, and the bytes may include zero. A result of -2 means text
        // that ends at a zero byte. With 0 or -1 nothing is taken from out, and the bytes come
        // from the recorder.
        if (r > 0)
            return std::string(out, size_t(r));
        if (r == -2)
            return std::string(out);
        std::string sent = rec.typed;
        // Emptied so the next press does not return these bytes again.
        rec.typed.clear();
        return sent;
    }

    int32_t release(int vk, int mods = 0, uint32_t extra_flags = 0)
    {
        hold(mods);
        // A key-up message in Windows also carries the bit for a key that was down before, so both
        // flags are set. Unlike press, this returns the raw result and leaves sent text in the
        // recorder.
        uint32_t flags = extra_flags | KEY_FLAG_UP | KEY_FLAG_REPEAT;
        if (mods & ALT)
            flags |= KEY_FLAG_ALT;
        char out[KEY_OUTPUT_SIZE] = {};
        return key_translate(state, config, modes, services_for(rec), KEY_MSG_UP, vk, flags, keystate, out);
    }
};

// funky is the value for LinuxFunctionKeys, and bytes is the whole sequence expected.
struct function_case {
    int32_t funky;
    int vk;
    int mods;
    const char* bytes;
};

TEST(KeyTranslation, FunctionAndEditingKeysInEveryMode)
{
    // KEY_VK_F1 + 4 is F5. In mode 0 Shift moves F5 ten keys on, to the code of F15. Mode 1
    // changes F1 to F5 and mode 2 F1 to F4; the next key up in each returns to the numbered form.
    // Mode 4 counts letters from P, so F12 is P + 11 = "[". Mode 5 starts at M; Shift moves 12
    // places on, giving Y, Ctrl 24, giving k, and both 36 more minus one for F12's own 11, ending
    // at "{". F13 wraps back to M.
    const function_case cases[] = {
        {0, KEY_VK_F1 + 4, 0, "\033[15~"},   {0, KEY_VK_F1 + 4, SHIFT, "\033[28~"},
        {0, KEY_VK_F1 + 10, 0, "\033[23~"},  {0, KEY_VK_F1 + 11, 0, "\033[24~"},
        {0, KEY_VK_F1, 0, "\033[11~"},       {0, KEY_VK_HOME, 0, "\033[1~"},
        {0, KEY_VK_INSERT, 0, "\033[2~"},    {0, KEY_VK_DELETE, 0, "\033[3~"},
        {0, KEY_VK_END, 0, "\033[4~"},       {0, KEY_VK_PRIOR, 0, "\033[5~"},
        {0, KEY_VK_NEXT, 0, "\033[6~"},      {1, KEY_VK_F1, 0, "\033[[A"},
        {1, KEY_VK_F1 + 4, 0, "\033[[E"},    {1, KEY_VK_F1 + 5, 0, "\033[17~"},
        {2, KEY_VK_F1, 0, "\033OP"},         {2, KEY_VK_F1 + 3, 0, "\033OS"},
        {2, KEY_VK_F1 + 4, 0, "\033[15~"},   {3, KEY_VK_HOME, 0, "\033[2~"},
        {3, KEY_VK_INSERT, 0, "\033[1~"},    {3, KEY_VK_DELETE, 0, "\033[4~"},
        {3, KEY_VK_END, 0, "\033[5~"},       {3, KEY_VK_PRIOR, 0, "\033[3~"},
        {4, KEY_VK_F1, 0, "\033OP"},         {4, KEY_VK_F1 + 11, 0, "\033O["},
        {4, KEY_VK_F1 + 5, 0, "\033OU"},     {5, KEY_VK_F1, 0, "\033[M"},
        {5, KEY_VK_F1, SHIFT, "\033[Y"},     {5, KEY_VK_F1, CTRL, "\033[k"},
        {5, KEY_VK_F1 + 11, SHIFT | CTRL, "\033[{"}, {5, KEY_VK_F1 + 12, 0, "\033[M"},
        {5, KEY_VK_DELETE, 0, "\x7f"},       {5, KEY_VK_HOME, 0, "\033[H"},
        {5, KEY_VK_INSERT, 0, "\033[L"},     {5, KEY_VK_NEXT, 0, "\033[G"},
    };
    for (const function_case& c : cases) {
        // A new fixture per case keeps the translation state of one key from reaching the next.
        key_fixture f;
        f.config.LinuxFunctionKeys = c.funky;
        // The editing block's keys are extended keys (not the keypad's).
        EXPECT_EQ(f.press(c.vk, c.mods, KEY_FLAG_EXTENDED), c.bytes) << "mode " << c.funky << " key " << c.vk << " mods " << c.mods;
    }
}

TEST(KeyTranslation, Vt52AndRxvtHomeEnd)
{
    key_fixture f;
    f.modes.vt52_mode = 1;
    EXPECT_EQ(f.press(KEY_VK_HOME), "\033H");
    EXPECT_EQ(f.press(KEY_VK_NEXT), "\033G");
    EXPECT_EQ(f.press(KEY_VK_F1), "\033P");
    // A second fixture, so VT52 mode is off again for the rxvt codes.
    key_fixture g;
    g.config.RXVTHomeEnd = 1;
    EXPECT_EQ(g.press(KEY_VK_HOME), "\033[H");
    EXPECT_EQ(g.press(KEY_VK_END), "\033Ow");
    // Ctrl takes the editing keys out of the function-key codes.
    EXPECT_EQ(g.press(KEY_VK_INSERT, CTRL), "");
}

TEST(KeyTranslation, CursorKeysPassTheShiftState)
{
    key_fixture f;
    EXPECT_EQ(f.press(KEY_VK_UP), "\033[A");
    // The O form is the fake formatter's sign that a non-zero shift state arrived.
    EXPECT_EQ(f.press(KEY_VK_LEFT, SHIFT), "\033OD");
    // Alt prefixes ESC to whatever the key sends.
    EXPECT_EQ(f.press(KEY_VK_DOWN, ALT, KEY_FLAG_EXTENDED), "\033\033[B");
    // Extended arrows stay arrows even with the application keypad on.
    f.modes.app_keypad = 1;
    EXPECT_EQ(f.press(KEY_VK_RIGHT, 0, KEY_FLAG_EXTENDED), "\033[C");
}

TEST(KeyTranslation, KeypadModes)
{
    key_fixture f;
    f.modes.app_keypad = 1;
    // Keypad 5 without Num Lock arrives as Clear.
    EXPECT_EQ(f.press(KEY_VK_CLEAR), "\033Ou");
    // Digits count from p: 1 gives q here and 2 gives r further down.
    EXPECT_EQ(f.press(KEY_VK_NUMPAD0 + 1, NUMLOCK), "\033Oq");
    EXPECT_EQ(f.press(KEY_VK_DECIMAL, NUMLOCK), "\033On");
    EXPECT_EQ(f.press(KEY_VK_RETURN, 0, KEY_FLAG_EXTENDED), "\033OM");
    EXPECT_EQ(f.press(KEY_VK_ADD, NUMLOCK), "\033Ol");
    EXPECT_EQ(f.press(KEY_VK_ADD, NUMLOCK | SHIFT), "\033Om");
    EXPECT_EQ(f.press(KEY_VK_DIVIDE, NUMLOCK), "\033OQ");
    f.modes.vt52_mode = 1;
    // In VT52 mode the function keys on the keypad drop the O, while digits replace it with a
    // question mark.
    EXPECT_EQ(f.press(KEY_VK_DIVIDE, NUMLOCK), "\033Q");
    EXPECT_EQ(f.press(KEY_VK_NUMPAD0 + 2, NUMLOCK), "\033?r");
    f.modes.vt52_mode = 0;
    // Num Lock is the keypad's P key; its light is kept as it was.
    uint8_t before = 0;
    f.hold(0);
    before = f.keystate[KEY_VK_NUMLOCK];
    char out[KEY_OUTPUT_SIZE];
    int32_t r = key_translate(f.state, f.config, f.modes, services_for(f.rec), KEY_MSG_DOWN, KEY_VK_NUMLOCK, 0,
                              f.keystate, out);
    ASSERT_EQ(r, 3);
    EXPECT_EQ(std::string(out, 3), "\033OP");
    // The caller's key state array is written to: the entry hold had cleared is changed by the
    // call. The array must therefore be writable.
    EXPECT_NE(f.keystate[KEY_VK_NUMLOCK], before);

    key_fixture x;
    x.modes.app_keypad = 1;
    x.config.LinuxFunctionKeys = 2;
    // In this mode the operator keys send codes of their own: plus gives k where it gave l above,
    // and divide gives o instead of the Q sequence.
    EXPECT_EQ(x.press(KEY_VK_MULTIPLY, NUMLOCK), "\033Oj");
    EXPECT_EQ(x.press(KEY_VK_ADD, NUMLOCK), "\033Ok");
    EXPECT_EQ(x.press(KEY_VK_DIVIDE, NUMLOCK), "\033Oo");
    // The application keypad switched off in the settings.
    key_fixture n;
    n.modes.app_keypad = 1;
    n.config.NoApplicationKeys = 1;
    // The setting wins over the mode the host asked for. us_layout has no character for keypad
    // keys, so nothing is sent.
    EXPECT_EQ(n.press(KEY_VK_NUMPAD0 + 1, NUMLOCK), "");
}

TEST(KeyTranslation, NetHackKeypad)
{
    key_fixture f;
    f.config.NetHackKeypad = 1;
    // Keypad digits become movement letters. Shift makes them capitals, so 8 gives K, and Ctrl
    // keeps the low five bits, so 9 turns u, 0x75, into 0x15. The full stop on 5 stays as it is
    // under Ctrl.
    EXPECT_EQ(f.press(KEY_VK_NUMPAD0 + 1, NUMLOCK), "b");
    EXPECT_EQ(f.press(KEY_VK_NUMPAD0 + 8, NUMLOCK | SHIFT), "K");
    EXPECT_EQ(f.press(KEY_VK_NUMPAD0 + 9, NUMLOCK | CTRL), "\x15");
    EXPECT_EQ(f.press(KEY_VK_NUMPAD0 + 5, NUMLOCK | CTRL), ".");
    // Without Num Lock the keypad's Home is keypad 7.
    EXPECT_EQ(f.press(KEY_VK_HOME), "y");
}

TEST(KeyTranslation, FixedCodesAndControlCombinations)
{
    struct fixed_case {
        int vk;
        int mods;
        const char* bytes;
        int32_t result;
    };
    // The result tells how to read the bytes: -2 for zero-terminated text, otherwise a length.
    // Ctrl+2 needs the length form, because its single zero byte would look like empty text in the
    // other.
    const fixed_case cases[] = {
        {KEY_VK_BACK, 0, "\x7f", -2},      {KEY_VK_BACK, SHIFT, "\x08", -2}, {KEY_VK_BACK, ALT, "\033\x7f", -2},
        {KEY_VK_TAB, SHIFT, "\033[Z", 3},  {KEY_VK_PAUSE, 0, "\x1a", -2},   {KEY_VK_RETURN, 0, "\r", -2},
        {'2', CTRL, "", 1}, {'3', CTRL, "\033", 1}, {'8', CTRL, "\x7f", 1},
        {KEY_VK_OEM_MINUS, CTRL, "\x1f", 1}, {KEY_VK_OEM_5, CTRL, "\x1c", 1}, {KEY_VK_OEM_7, CTRL | SHIFT, "\x1e", 1},
        {KEY_VK_SPACE, CTRL | SHIFT, "\xa0", 1},
    };
    for (const fixed_case& c : cases) {
        key_fixture f;
        int32_t r = 0;
        std::string got = f.press(c.vk, c.mods, 0, &r);
        EXPECT_EQ(r, c.result) << c.vk;
        // The table's empty literal cannot express a zero byte, so this case is compared with a
        // string of length one.
        if (c.result == 1 && c.vk == '2')
            EXPECT_EQ(got, std::string("\0", 1));
        else
            EXPECT_EQ(got, c.bytes) << c.vk;
    }
    key_fixture b;
    b.config.BackspaceIsDelete = 0;
    EXPECT_EQ(b.press(KEY_VK_BACK), "\x08");
    key_fixture nl;
    // In newline mode Return sends a line feed after the carriage return.
    nl.modes.newline_mode = 1;
    EXPECT_EQ(nl.press(KEY_VK_RETURN), "\r\n");
}

TEST(KeyTranslation, LetterKeysGoThroughTheLayout)
{
    key_fixture f;
    // Starts at 1 so the check for 0 shows that the call set it. A result of 0 means the letter
    // went out through send_codepage and not through out.
    int32_t r = 1;
    EXPECT_EQ(f.press('X', 0, 0, &r), "x");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(f.press('X', SHIFT), "X");
    EXPECT_EQ(f.press('C', CTRL), "\x03");
    EXPECT_EQ(f.press('X', ALT), "\033x");
    EXPECT_GT(f.rec.key_pressed, 0);
    // Ctrl+Alt acts as AltGr: the layout has nothing there.
    EXPECT_EQ(f.press('Q', CTRL | ALT, 0, &r), "");
    EXPECT_EQ(r, -1);
    // With this setting the two keys act separately: Ctrl+C gives 3 and Alt puts ESC before it.
    f.config.CtrlAltKeys = 1;
    EXPECT_EQ(f.press('C', CTRL | ALT), "\033\x03");
}

TEST(KeyTranslation, LocalKeys)
{
    struct local_case {
        int vk;
        int mods;
        const char* action;
        int32_t result;
    };
    // Each key must cause exactly one local action and give its listed result. Those with 0 are
    // finished here, while the Alt combinations run their action and still return -1.
    const local_case cases[] = {
        {KEY_VK_PRIOR, SHIFT, "scroll 2", 0}, {KEY_VK_NEXT, SHIFT, "scroll 3", 0},
        {KEY_VK_PRIOR, CTRL, "scroll 0", 0},  {KEY_VK_NEXT, CTRL, "scroll 1", 0},
        {KEY_VK_PRIOR, CTRL | SHIFT, "selection start", 0}, {KEY_VK_INSERT, SHIFT, "paste", 0},
        {KEY_VK_PAUSE, CTRL, "app keypad", 0}, {KEY_VK_CANCEL, CTRL, "break", 0},
        {KEY_VK_SPACE, ALT, "system menu", -1}, {KEY_VK_RETURN, ALT, "full screen", -1},
    };
    for (const local_case& c : cases) {
        key_fixture f;
        f.config.AltSpace = 1;
        f.config.FullScreenOnAltEnter = 1;
        // No case expects 99, so an unset result would show.
        int32_t r = 99;
        f.press(c.vk, c.mods, 0, &r);
        EXPECT_EQ(r, c.result) << c.action;
        ASSERT_EQ(f.rec.actions.size(), 1u) << c.action;
        EXPECT_EQ(f.rec.actions[0], c.action);
    }
    key_fixture f;
    // Alt+F4 returns -1 like the Alt keys above; this check looks at the result alone.
    f.config.AltF4 = 1;
    int32_t r = 0;
    f.press(KEY_VK_F1 + 3, ALT, 0, &r);
    EXPECT_EQ(r, -1);
    // Alt+Enter does nothing to the window while resizing is forbidden.
    key_fixture locked;
    locked.config.FullScreenOnAltEnter = 1;
    locked.config.LockSize = 1;
    locked.press(KEY_VK_RETURN, ALT, 0, &r);
    EXPECT_TRUE(locked.rec.actions.empty());
}

TEST(KeyTranslation, ComposeKeySendsThePairAsOneUnit)
{
    key_fixture f;
    // Pressing and releasing the key with nothing in between starts a sequence. A and the double
    // quote are then held back, sending nothing themselves, until the pair is looked up and goes
    // out as the single unit U+00C4. The state returns to 0, so the next key is ordinary again.
    f.press(KEY_VK_APPS);
    f.release(KEY_VK_APPS);
    EXPECT_EQ(f.press('A', SHIFT), "");
    EXPECT_EQ(f.press(KEY_VK_OEM_7, SHIFT), "");
    EXPECT_EQ(f.rec.wide, u"\u00c4");
    EXPECT_EQ(f.state.compose_state, 0);

    key_fixture bad;
    bad.press(KEY_VK_APPS);
    bad.release(KEY_VK_APPS);
    // Q with Q forms no character: the pair is dropped with one beep and neither letter is sent.
    bad.press('Q', SHIFT);
    bad.press('Q', SHIFT);
    EXPECT_TRUE(bad.rec.wide.empty());
    ASSERT_EQ(bad.rec.actions.size(), 1u);
    EXPECT_EQ(bad.rec.actions[0], "beep");

    // Right Alt composes only when the setting says so.
    key_fixture ralt;
    ralt.config.ComposeKey = 1;
    // The extended flag tells the right Alt from the left. After the release the state is 2,
    // waiting for the first character of the pair.
    ralt.press(KEY_VK_MENU, RALT, KEY_FLAG_EXTENDED | KEY_FLAG_ALT);
    ralt.release(KEY_VK_MENU, 0, KEY_FLAG_EXTENDED);
    EXPECT_EQ(ralt.state.compose_state, 2);
}

TEST(KeyTranslation, AltNumpadSum)
{
    key_fixture f;
    // Each digit multiplies the sum by ten and adds itself: 6, then 6 * 10 + 5 = 65, the code of
    // A.
    f.press(KEY_VK_NUMPAD0 + 6, ALT | NUMLOCK);
    f.press(KEY_VK_NUMPAD0 + 5, ALT | NUMLOCK);
    EXPECT_EQ(f.state.alt_numpad_sum, 65);
    f.rec.char_on_release = 0xBF;  // what the layout made of the digits
    // Releasing Alt sends the collected sum and not the layout's 0xBF, then clears it for the next
    // number.
    f.release(KEY_VK_MENU);
    EXPECT_EQ(f.rec.typed, "A");
    EXPECT_EQ(f.state.alt_numpad_sum, 0);

    key_fixture w;
    w.modes.wide_alt_numpad = 1;
    // The sum runs 9, 96, 967, 9670, which is 0x25C6. It does not fit in a byte, so it goes out as
    // one UTF-16 unit and the layout's question mark is ignored.
    for (int d : {9, 6, 7, 0})
        w.press(KEY_VK_NUMPAD0 + d, ALT | NUMLOCK);
    w.rec.char_on_release = '?';
    w.release(KEY_VK_MENU);
    EXPECT_EQ(w.rec.wide, u"\u25c6");
    // Any other key clears the sum.
    key_fixture c;
    c.press(KEY_VK_NUMPAD0 + 6, ALT | NUMLOCK);
    c.press('X', 0);
    EXPECT_EQ(c.state.alt_numpad_sum, 0);
}

TEST(KeyTranslation, RepeatDeadKeysAltAloneAndCyrillic)
{
    key_fixture f;
    f.modes.no_auto_repeat = 1;
    int32_t r = 1;
    // With auto-repeat off, a repeated key-down is swallowed: no bytes and a result of 0.
    EXPECT_EQ(f.press(KEY_VK_F1, 0, KEY_FLAG_REPEAT, &r), "");
    EXPECT_EQ(r, 0);
    f.modes.no_auto_repeat = 0;
    // The layout now answers -1 for a dead key, and the translation must pass that on as its own
    // -1.
    f.rec.dead_key = true;
    f.press(KEY_VK_OEM_7, 0, 0, &r);
    EXPECT_EQ(r, -1);
    f.rec.dead_key = false;
    f.press(KEY_VK_MENU, ALT, 0, &r);
    EXPECT_EQ(r, 0);
    // Alt pressed alone gives 0 by default; this setting turns the result into -1.
    f.config.AltOnly = 1;
    f.press(KEY_VK_MENU, ALT, 0, &r);
    EXPECT_EQ(r, -1);

    key_fixture cyr;
    cyr.config.CapsLockCyr = 1;
    // Caps Lock switches the letter to Cyrillic, whose Unicode block starts at 0x400. It has to
    // travel as UTF-16, so typed stays empty.
    cyr.press('F', CAPS);
    ASSERT_EQ(cyr.rec.wide.size(), 1u);
    EXPECT_GE(int(cyr.rec.wide[0]), 0x400);
    EXPECT_EQ(cyr.rec.typed, "");
}

}  // namespace
