/*
 * Moves text between the session and the Windows clipboard. A copy becomes global blocks in
 * Unicode, ANSI and, if configured, rich text, which are handed over in one opening of the
 * clipboard. A paste comes in two halves: a reader thread opens the clipboard and sends the handle
 * to the session window, whose message handler copies the text into the shared state, from where
 * session_paste_data gives it out. The hold flag in that state tells the session's own replacement
 * of the contents from a loss to another program.
 */
#include "session/clipboard_win32.h"

#include <cstring>
#include <string>
#include <vector>

#include "foundation/platform_helpers_win32.h"
#include "session/clipboard_rtf.h"
#include "session/engine_win32.h"
#include "session/fonts_win32.h"
#include "session/palette_win32.h"
#include "session/session_exchange.h"
#include "session/window_win32.h"
#include "terminal/paste.h"
#include "terminal/selection.h"

namespace {

// The caller owns the block until SetClipboardData accepts it. The clipboard wants movable memory,
// and a movable block of zero bytes could not be locked, hence the minimum of 1.
HGLOBAL global_copy(const void* data, size_t bytes)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, bytes ? bytes : 1);
    if (!block)
        return nullptr;
    void* p = GlobalLock(block);
    if (!p) {
        GlobalFree(block);
        return nullptr;
    }
    std::memcpy(p, data, bytes);
    GlobalUnlock(block);
    return block;
}

int32_t ansi_bytes_of(void*, wchar_t unit)
{
    int n = WideCharToMultiByte(CP_ACP, 0, &unit, 1, nullptr, 0, nullptr, nullptr);
    return n > 0 ? n : 1;
}

std::string build_rtf(const wchar_t* text, const uint32_t* attrs, int32_t n, const char* ansi, int32_t m)
{
    const session_config& c = session_core().config;
    uint16_t table[256];
    for (int i = 0; i < 256; i++) {
        char byte = char(i);
        wchar_t unit = 0;
        MultiByteToWideChar(CP_ACP, 0, &byte, 1, &unit, 1);
        table[i] = uint16_t(unit);
    }
    rtf_source src{text, attrs, n, ansi, m};
    rtf_style style{c.Font.name, c.Font.height, session_fonts().bold_style == BOLD_AS_COLOUR,
                    session_palette().default_palette, table, ansi_bytes_of, nullptr};
    return clipboard_build_rtf(src, style);
}

// Puts the blocks on the clipboard (they belong to it then), or frees them.
void publish(std::vector<std::pair<UINT, HGLOBAL>> blocks, bool must_deselect)
{
    HWND window = session_window().window;
    // EmptyClipboard sends WM_DESTROYCLIPBOARD to the previous owner, which may be this same
    // window. The hold must be up before that, or the selection just copied would be reported
    // lost.
    if (!must_deselect)
        SendMessageA(window, WM_SESSION_HOLD_CLIPBOARD, 1, 0);
    if (session_open_clipboard(window)) {
        EmptyClipboard();
        // A block the clipboard refuses still belongs to this function and has to be freed here.
        for (auto& [format, block] : blocks)
            if (!SetClipboardData(format, block))
                GlobalFree(block);
        CloseClipboard();
    } else {
        for (auto& [format, block] : blocks)
            GlobalFree(block);
    }
    // If this window was not the owner, no destroy message has used up the hold; left standing, it
    // would hide the next real loss.
    if (!must_deselect)
        SendMessageA(window, WM_SESSION_HOLD_CLIPBOARD, 0, 0);
}

DWORD WINAPI clipboard_reader_thread(LPVOID param)
{
    HWND window = static_cast<HWND>(param);
    if (!session_open_clipboard(nullptr))
        return 0;
    // The handle is good only while the clipboard stays open, so the message is sent, not posted:
    // the call returns once the window has copied the text, and the clipboard is closed after
    // that.
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT))
        SendMessageA(window, WM_SESSION_CLIPBOARD_DATA, 1, reinterpret_cast<LPARAM>(data));
    else if (HANDLE text = GetClipboardData(CF_TEXT))
        SendMessageA(window, WM_SESSION_CLIPBOARD_DATA, 0, reinterpret_cast<LPARAM>(text));
    CloseClipboard();
    return 0;
}

// The text of a paste, from the handle the reader thread found: false when
// the handle cannot be read.
bool take_clipboard_data(HANDLE data, bool is_unicode)
{
    std::vector<wchar_t>& fetched_text = session_clipboard().fetched_text;
    // A failed lock then leaves an empty text, not the previous paste.
    fetched_text.assign(1, 0);
    const void* p = GlobalLock(data);
    if (!p)
        return false;
    // The block's own size bounds the text even when it has no terminator
    // (a handle whose size cannot be told is read up to its terminator).
    size_t bytes = GlobalSize(data);
    if (bytes == 0)
        bytes = SIZE_MAX;
    if (is_unicode) {
        const wchar_t* units = static_cast<const wchar_t*>(p);
        // An odd byte at the end is left out: 7 bytes give at most 3 units.
        size_t n = 0, limit = bytes / sizeof(wchar_t);
        while (n < limit && units[n])
            n++;
        fetched_text.assign(units, units + n);
    } else {
        const char* text = static_cast<const char*>(p);
        size_t n = 0;
        while (n < bytes && text[n])
            n++;
        if (n > 0) {
            int units = MultiByteToWideChar(CP_ACP, 0, text, int(n), nullptr, 0);
            if (units > 0) {
                fetched_text.resize(size_t(units));
                MultiByteToWideChar(CP_ACP, 0, text, int(n), fetched_text.data(), units);
            }
        } else {
            fetched_text.clear();
        }
    }
    // Keeps the vector non-empty, which session_paste_data relies on when it subtracts 1 for the
    // length.
    fetched_text.push_back(0);
    GlobalUnlock(data);
    return true;
}

}  // namespace

// After a true result the caller has to close the clipboard again.
bool session_open_clipboard(HWND owner)
{
    // About a second in all: long enough for a holder that is only reading,
    // short enough not to stall the session thread on a stuck one.
    for (int attempt = 0; attempt < 50; attempt++) {
        if (OpenClipboard(owner))
            return true;
        Sleep(20);
    }
    return false;
}

void session_copy_to_clipboard(const wchar_t* text, const uint32_t* attrs, int32_t n, bool must_deselect)
{
    if (!text || n <= 0)
        return;
    std::string ansi = ansi_from_wide(text, static_cast<size_t>(n));
    if (ansi.empty())
        return;
    std::vector<std::pair<UINT, HGLOBAL>> blocks;
    HGLOBAL wide = global_copy(text, size_t(n) * sizeof(wchar_t));
    HGLOBAL narrow = global_copy(ansi.data(), ansi.size());
    // The two plain forms go out together or not at all; a failed rich text block is merely left
    // out.
    if (!wide || !narrow) {
        if (wide)
            GlobalFree(wide);
        if (narrow)
            GlobalFree(narrow);
        return;
    }
    blocks.push_back({CF_UNICODETEXT, wide});
    blocks.push_back({CF_TEXT, narrow});
    if (session_core().config.PasteRTF) {
        std::string rtf = build_rtf(text, attrs, n, ansi.data(), int32_t(ansi.size()));
        if (HGLOBAL block = global_copy(rtf.c_str(), rtf.size() + 1))
            blocks.push_back({RegisterClipboardFormatA("Rich Text Format"), block});
    }
    publish(blocks, must_deselect);
}

void session_copy_plain_to_clipboard(const char* bytes, int32_t length, bool must_deselect)
{
    if (length < 0)
        return;
    std::vector<char> text(bytes, bytes + length);
    // With the terminator added here, a length of 0 still publishes an empty text.
    text.push_back(0);
    if (HGLOBAL block = global_copy(text.data(), text.size()))
        publish({{CF_TEXT, block}}, must_deselect);
}

void session_start_clipboard_fetch()
{
    DWORD id = 0;
    // Closing the handle does not stop the thread; the paste goes on when its message reaches the
    // window.
    HANDLE thread = CreateThread(nullptr, 0, clipboard_reader_thread, session_window().window, 0, &id);
    if (thread)
        CloseHandle(thread);
}

void session_paste_data(const wchar_t** text, int32_t* length)
{
    if (!text)
        return;
    // The caller gets a pointer into the shared vector, so the next fetch can invalidate it.
    const std::vector<wchar_t>& fetched_text = session_clipboard().fetched_text;
    *text = fetched_text.data();
    if (length)
        *length = int32_t(fetched_text.size() - 1);
}

bool session_clipboard_message(HWND window, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result)
{
    session_clipboard_state& c = session_clipboard();
    terminal_state* term = session_core().term;
    *result = 0;
    switch (msg) {
    case WM_DESTROYCLIPBOARD:
        // One hold covers one destroy message; a later one counts as a loss again.
        if (!c.hold)
            terminal_selection_lost(term);
        c.hold = false;
        return true;
    case WM_SESSION_HOLD_CLIPBOARD:
        c.hold = wparam != 0;
        *result = DefWindowProcA(window, msg, wparam, lparam);
        return true;
    case WM_SESSION_CLIPBOARD_DATA:
        if (take_clipboard_data(reinterpret_cast<HANDLE>(lparam), wparam != 0) && term)
            terminal_paste_clipboard(term);
        return true;
    default:
        return false;
    }
}
