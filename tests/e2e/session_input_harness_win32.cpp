// Drives real session threads the way the view does, for the session's
// keyboard, mouse and clipboard: keys are posted with the user's keyboard
// state set on this (the view's) thread, mouse presses at cells, and copies
// and pastes go through the real clipboard. The peers record what reached
// them; the script compares.
//
//   session_input_harness keys LINE           the key table (peer records the bytes)
//   session_input_harness mouse LINE          clicks while the host reports the mouse
//   session_input_harness clipboard LINE      copy all, the automation's screen text, a paste
//   session_input_harness long-paste LINE FILE SIZE   a paste of SIZE bytes, line by line
//   session_input_harness edited-lines LINE   lines typed with local editing after the host's level switches
//
// LINE is the session command line ("@name" of a saved session).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "session/session_engine.h"
#include "session/session_exchange_win32.h"
#include "foundation/config/config.h"
#include "foundation/misc.h"
#include "tests/e2e/session_harness_common_win32.h"

namespace {

struct harness {
    SessionExchange exchange;
    HWND view = nullptr;
    HANDLE thread = nullptr;
    int replays = 0;
};

LRESULT CALLBACK view_proc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    auto* h = reinterpret_cast<harness*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (h && msg == WM_SESSION_DRAW) {
        for (TextRunSlot& slot : h->exchange.text_runs)
            slot.used.store(0, std::memory_order_release);
        h->replays++;
        SetEvent(exchange_handle(h->exchange.draw_done_event));
        return 0;
    }
    return DefWindowProcA(window, msg, wparam, lparam);
}

bool pump_until(const std::function<bool()>& done, DWORD timeout_ms)
{
    return harness_pump_until(done, timeout_ms, 20);
}

std::unique_ptr<harness> start(const std::string& line)
{
    auto h = std::make_unique<harness>();
    harness_start_session(h->exchange, "Session2View", h.get(), line, &h->view, &h->thread);
    return h;
}

HWND session_window(const harness& h)
{
    return exchange_hwnd(h.exchange.session_hwnd.load());
}

bool connected(harness& h)
{
    // The runner's first-prompt watch may already have moved 3 on to 1.
    auto up = [&] {
        int32_t status = h.exchange.session_status.load();
        return status == SESSION_STATUS_RUNNING || status == SESSION_STATUS_PROMPT_SEEN;
    };
    return pump_until([&] { return up() && session_window(h) && h.replays > 0; },
                      20000);
}

enum : int { SHIFT = 1, CTRL = 2, ALT = 4 };

// One key as the view forwards it: the user's keyboard state rides in the
// high bits of wParam.
void press(harness& h, int vk, int mods, bool extended = false)
{
    WPARAM state = VIEW_KEY_STATE_PRESENT;
    if (mods & SHIFT)
        state |= VIEW_KEY_SHIFT;
    if (mods & CTRL)
        state |= VIEW_KEY_CONTROL;
    if (mods & ALT)
        state |= VIEW_KEY_LEFT_ALT;
    UINT scan = MapVirtualKeyA(UINT(vk), MAPVK_VK_TO_VSC);
    LPARAM flags = 1 | LPARAM(scan << 16) | (extended ? 0x01000000 : 0) | ((mods & ALT) ? 0x20000000 : 0);
    // Alt travels in the flags; Wine's queue holds posted WM_SYSKEY messages
    // for its menu handling, so the copies are plain key messages.
    UINT down = WM_KEYDOWN, up = WM_KEYUP;
    PostMessageA(session_window(h), down, WPARAM(vk) | state, flags);
    PostMessageA(session_window(h), up, WPARAM(vk) | state, flags | LPARAM(0xC0000000));
}

int scenario_keys(const std::string& port)
{
    auto h = start(port);
    if (!connected(*h)) {
        std::printf("FAIL: no connection\n");
        return 1;
    }
    struct key {
        int vk, mods;
        bool extended;
    };
    // Each key's bytes are checked by the script, in this order.
    const key keys[] = {
        {'A', 0, false},          {'A', SHIFT, false},      {'C', CTRL, false},      {'X', ALT, false},
        {VK_F5, 0, false},        {VK_F5, SHIFT, false},    {VK_F11, 0, false},      {VK_UP, 0, true},
        {VK_HOME, 0, true},       {VK_DELETE, 0, true},     {VK_BACK, 0, false},     {VK_BACK, ALT, false},
        {VK_TAB, SHIFT, false},   {'2', CTRL, false},       {VK_RETURN, 0, false},
    };
    for (const key& k : keys)
        press(*h, k.vk, k.mods, k.extended);
    pump_until([] { return false; }, 500);
    std::printf("keys: sent\n");
    return 0;
}

int scenario_mouse(const std::string& port)
{
    auto h = start(port);
    if (!connected(*h)) {
        std::printf("FAIL: no connection\n");
        return 1;
    }
    pump_until([] { return false; }, 1000);  // the peer's mode switch arrives
    // Pixel (2, 2) is inside the first cell whatever the font.
    HWND w = session_window(*h);
    PostMessageA(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    PostMessageA(w, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    pump_until([] { return false; }, 800);
    std::printf("mouse: sent\n");
    return 0;
}

// The clipboard is shared with every program on the display, and Wine's
// bridge to the X selection opens it after each change: an open that fails
// is tried again for a while, never taken for an empty clipboard.
bool open_clipboard()
{
    for (int attempt = 0; attempt < 200; attempt++) {
        if (OpenClipboard(nullptr))
            return true;
        Sleep(10);
    }
    std::printf("FAIL: the clipboard stayed busy (error %lu)\n", GetLastError());
    return false;
}

// The clipboard's text; empty when it holds none.
std::string clipboard_text()
{
    std::string text;
    if (!open_clipboard())
        return text;
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        if (const char* p = static_cast<const char*>(GlobalLock(data))) {
            text = p;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

// Puts the text on the clipboard and reads it back, so that a scenario
// never goes on with what an earlier step (or another program) left there.
bool set_clipboard_text(const char* text)
{
    if (!open_clipboard())
        return false;
    EmptyClipboard();
    size_t size = std::strlen(text) + 1;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    std::memcpy(GlobalLock(block), text, size);
    GlobalUnlock(block);
    bool placed = SetClipboardData(CF_TEXT, block) != nullptr;
    if (!placed)
        GlobalFree(block);
    CloseClipboard();
    if (!placed || clipboard_text() != text) {
        std::printf("FAIL: the clipboard does not hold the text just put there\n");
        return false;
    }
    return true;
}

bool clipboard_has(const char* format_name)
{
    UINT format = RegisterClipboardFormatA(format_name);
    return IsClipboardFormatAvailable(format) != 0;
}

int scenario_clipboard(const std::string& port)
{
    auto h = start(port);
    if (!connected(*h)) {
        std::printf("FAIL: no connection\n");
        return 1;
    }
    pump_until([] { return false; }, 1500);  // the peer's banner arrives
    PostMessageA(session_window(*h), WM_SYSCOMMAND, SESSION_CMD_COPY_ALL, 0);
    std::string copied;
    pump_until([&] { return (copied = clipboard_text()).find("peer-banner-") != std::string::npos; }, 5000);
    if (copied.find("peer-banner-") == std::string::npos) {
        std::printf("FAIL: copy all did not put the screen text on the clipboard: [%s]\n", copied.c_str());
        return 1;
    }
    if (!clipboard_has("Rich Text Format")) {
        std::printf("FAIL: copy all with PasteRTF on put no rich text on the clipboard\n");
        return 1;
    }
    std::printf("copy all: text and rich text\n");

    // The automation's screen text leaves the clipboard alone.
    if (!set_clipboard_text("user-clipboard"))
        return 1;
    h->exchange.text_copied.store(0);
    PostMessageA(session_window(*h), WM_SCRIPT_GET_TEXT, 1, 0);
    pump_until([&] { return h->exchange.text_copied.load() == 1; }, 5000);
    char* screen = session_exchange_take_screen_text(h->exchange);
    const bool screen_ok = screen && std::strstr(screen, "peer-banner-") && clipboard_text() == "user-clipboard";
    if (!screen_ok)
        std::printf("FAIL: screen text for automation [%s], clipboard [%s]\n", screen ? screen : "(none)",
                    clipboard_text().c_str());
    checked_free(screen);
    if (!screen_ok)
        return 1;
    std::printf("screen text: ok, clipboard untouched\n");

    // A paste of one line.
    if (!set_clipboard_text("short-paste\r\n"))
        return 1;
    PostMessageA(session_window(*h), WM_SYSCOMMAND, SESSION_CMD_PASTE, 0);
    pump_until([] { return false; }, 1500);
    std::printf("paste: sent\n");
    return 0;
}

// A paste longer than the host is sent at once goes line by line; the
// peer writes what arrives to FILE and echoes nothing, so each next line
// comes after the hold's time. Pasted CR LF pairs arrive as the CR that
// Enter sends.
int scenario_long_paste(const std::string& port, const char* file, int size)
{
    auto h = start(port);
    if (!connected(*h)) {
        std::printf("FAIL: no connection\n");
        return 1;
    }
    std::string text;
    for (int line = 0; int(text.size()) < size; line++) {
        char head[32];
        std::snprintf(head, sizeof head, "%05d ", line);
        text += head;
        text.append(size_t(1500 + line * 397 % 2500), char('a' + line % 26));
        text += "\r\n";
    }
    text.resize(size_t(size));
    size_t lines = 0, expected = 0;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            lines++;
    }
    expected = text.size() - lines;
    if (!set_clipboard_text(text.c_str()))
        return 1;
    PostMessageA(session_window(*h), WM_SYSCOMMAND, SESSION_CMD_PASTE, 0);
    auto arrived = [&] {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        return GetFileAttributesExA(file, GetFileExInfoStandard, &data) ? size_t(data.nFileSizeLow) : size_t(0);
    };
    pump_until([&] { return arrived() >= expected; }, 100000);
    pump_until([] { return false; }, 500);  // nothing more may follow
    std::printf("long paste: %zu of %zu bytes arrived\n", arrived(), expected);
    return 0;
}

// Lines typed with local line editing and echo on, after the peer has
// switched the terminal's conformance level back and forth: each Return
// must send its line, and Backspace must still edit.
int scenario_edited_lines(const std::string& line)
{
    auto h = start(line);
    if (!connected(*h)) {
        std::printf("FAIL: no connection\n");
        return 1;
    }
    pump_until([] { return false; }, 1500);  // the peer's level switches arrive
    const int typed[] = {'A', 'B', VK_RETURN, 'C', 'X', VK_BACK, 'D', VK_RETURN, 'E', VK_RETURN};
    for (int vk : typed) {
        press(*h, vk, 0);
        pump_until([] { return false; }, 100);
    }
    pump_until([] { return false; }, 800);
    std::printf("edited lines: sent\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Unbuffered: what was printed before a crash or a time-out is kept.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    harness_install_crash_report();
    if (argc < 3) {
        std::printf("usage: session_input_harness keys|mouse|clipboard|edited-lines LINE\n");
        return 2;
    }
    WNDCLASSA wc{};
    wc.lpfnWndProc = view_proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "Session2View";
    RegisterClassA(&wc);
    std::string scenario = argv[1], port = argv[2];
    int rc = scenario == "keys" ? scenario_keys(port) : scenario == "mouse" ? scenario_mouse(port)
             : scenario == "clipboard" ? scenario_clipboard(port)
             : scenario == "edited-lines" ? scenario_edited_lines(port)
             : scenario == "long-paste" && argc >= 5 ? scenario_long_paste(port, argv[3], std::atoi(argv[4]))
                                                     : 2;
    std::fflush(stdout);
    // The process ends here; the session threads go with it.
    ExitProcess(UINT(rc));
}
