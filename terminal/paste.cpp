// Paste (see paste.h).
#include "terminal/paste.h"

#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "foundation/platform.h"
#include "foundation/timers.h"
#include "terminal/ldisc.h"
#include "terminal/terminal.h"

namespace {

// Texts this short go at once; longer ones wait for the host after each line.
constexpr int32_t PASTE_AT_ONCE_MAX = 255;
constexpr int32_t PASTE_HOLD_MS = 450;

void send_units(terminal_state* term, const wchar_t* units, int32_t count)
{
    if (auto* ld = line_discipline_of(term))
        line_discipline_send_utf16(ld, units, count, false);
}

void release(terminal_state* term)
{
    checked_free(term->paste.buffer);
    term->paste.buffer = nullptr;
    term->paste.length = term->paste.position = term->paste.hold = 0;
}

// The end of a line's hold. A host that echoes nothing (a program reading
// its input silently) sends no message that would step the paste on, so
// the hold's time must wake the session itself. A timer of an earlier line
// whose hold the host's echo ended comes too soon and ends nothing.
void hold_timer(void* context, uint32_t due_tick)
{
    auto* term = static_cast<terminal_state*>(context);
    if (term->paste.hold && static_cast<int32_t>(due_tick - term->paste.time) >= PASTE_HOLD_MS)
        term->paste.hold = 0;
    terminal_paste_step(term);
}

}  // namespace

void terminal_paste_clipboard(terminal_state* term)
{
    const wchar_t* text;
    int32_t length;
    frontend_paste_data(&text, &length);
    if (!text || length <= 0)
        return;
    terminal_key_pressed(term);
    release(term);
    term->paste.buffer = checked_alloc_array<wchar_t>(static_cast<size_t>(length));
    int32_t n = 0;
    for (int32_t i = 0; i < length; ++i) {
        term->paste.buffer[n++] = text[i];
        if (text[i] == 13 && i + 1 < length && text[i + 1] == 10)
            ++i;  // CR LF becomes the CR that Enter sends
    }
    if (n <= PASTE_AT_ONCE_MAX) {
        send_units(term, term->paste.buffer, n);
        release(term);
        return;
    }
    term->paste.length = n;
}

void terminal_paste_step(terminal_state* term)
{
    if (term->paste.length == 0)
        return;
    if (term->paste.hold) {
        int32_t waited = static_cast<int32_t>(platform_tick_count() - term->paste.time);
        if (waited >= 0 && waited < PASTE_HOLD_MS)
            return;
        term->paste.hold = 0;
    }
    while (true) {
        if (term->paste.position >= term->paste.length) {
            release(term);
            return;
        }
        int32_t end = term->paste.position;
        while (end < term->paste.length && term->paste.buffer[end] != 13)
            ++end;
        if (end < term->paste.length)
            ++end;  // the CR goes with its line
        send_units(term, term->paste.buffer + term->paste.position, end - term->paste.position);
        term->paste.position = end;
        if (term->paste.position < term->paste.length) {
            term->paste.hold = 1;
            term->paste.time = platform_tick_count();
            timer_schedule(PASTE_HOLD_MS, hold_timer, term);
            return;
        }
    }
}

void terminal_paste_discard(terminal_state* term)
{
    if (term->paste.length != 0)
        release(term);
}
