// Host output of any shape through the terminal: decoding, every sequence
// handler, scrolling and the scrollback, with the input split into writes
// at points the input chooses and the window resized between them.
//
// Input: byte 0 picks settings, byte 1 the size; then records of one length
// byte (0 means "resize") and that many bytes of host output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/config/charsets.h"
#include "foundation/config/config.h"
#include "foundation/fatal.h"
#include "terminal/terminal.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void check_invariants(terminal_state* term)
{
    // Both screens keep exactly as many lines as the window has rows, so a resize or a switch of
    // screens must never leave one short.
    check(count234(term->screens.screen) == term->rows);
    check(count234(term->screens.alt_screen) == term->rows);
    check(scrollback_count(term->screens.scrollback) <= term->screens.savelines);
    check(term->cursor.row >= 0 && term->cursor.row < term->rows);
    check(term->cursor.col >= 0 && term->cursor.col < term->cols);
    const terminal_cursor& cursor = term->cursor;
    // Top may equal bottom, which is a scrolling region of a single row.
    check(cursor.region_top >= 0 && cursor.region_top < cursor.region_bottom + 1 && cursor.region_bottom < term->rows);
    // The view is zero at the live screen and negative by the number of lines scrolled back, so it
    // can't pass the oldest stored line.
    check(term->screens.view_top <= 0 && -term->screens.view_top <= terminal_scrollback_count(term));
    check(term->parser.osc_length >= 0 && term->parser.osc_length <= OSC_TEXT_MAX);
    // Nothing may stay queued once a receive call has returned.
    check(terminal_backlog(term) == 0);
    // Negative rows address the scrollback: with 3 stored lines and 24 rows this walks -3 to 23.
    // Each line must come back at the current width, even if stored before a resize, and each
    // fetch is paired with a release.
    for (int32_t row = -terminal_scrollback_count(term); row < term->rows; ++row) {
        screen_line* line = terminal_line_at(term, row, 0, false);
        check(line->cols == term->cols);
        screen_line_release(line);
    }
}

const terminal_ldisc_link silent_ldisc = {
    [](void*, const char*, int32_t, bool) {},
    [](void*, int32_t, const char*, int32_t, bool) {},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // Being static, the settings outlive one call, so they are cleared to keep each input
    // independent of the one before.
    static session_config cfg;
    std::memset(static_cast<void*>(&cfg), 0, sizeof(cfg));
    uint8_t flags = data[0];
    cfg.AutoWrapMode = flags & 1;
    cfg.EraseToScrollback = (flags >> 1) & 1;
    cfg.CJKAmbigWide = (flags >> 2) & 1;
    cfg.DECOriginMode = (flags >> 3) & 1;
    cfg.NoAltScreen = (flags >> 4) & 1;
    cfg.LFImpliesCR = (flags >> 5) & 1;
    cfg.RemoteQTitleAction = 2;
    cfg.BellOverload = 1;
    cfg.BellOverloadN = 5;
    cfg.TermWidth = 80;
    cfg.TermHeight = 24;
    std::strcpy(cfg.Answerback, "^E^<999>");

    static charset_tables utf8{};
    utf8.line_codepage = CHARSET_UTF8;
    for (int b = 0; b < 256; ++b)
        utf8.control_map[b] = b < 0x20 || (b >= 0x7F && b < 0xA0) ? static_cast<uint8_t>(b) : 0xFF;

    terminal_state* term = terminal_new(&cfg, (flags & 0x40) ? &utf8 : nullptr, nullptr);
    terminal_attach_line_discipline(term, nullptr, &silent_ldisc);
    // Columns range from 1 to 100 and rows from 1 to 16: a byte of 0xFF gives 56 columns and 16
    // rows.
    int32_t cols = 1 + data[1] % 100, rows = 1 + (data[1] >> 4) % 30;
    terminal_resize(term, rows, cols, 50);
    size_t at = 2;
    while (at < size) {
        size_t length = data[at++];
        if (length == 0) {
            // A resize cut short by the end of input is skipped, and a byte left over is then read
            // as a length.
            if (at + 2 <= size) {
                terminal_resize(term, 1 + data[at] % 40, 1 + data[at + 1] % 140, 1 + data[at] % 60);
                at += 2;
            }
            continue;
        }
        // A last record that claims more than remains is shortened to what is there.
        if (length > size - at)
            length = size - at;
        terminal_receive(term, 0, reinterpret_cast<const char*>(data + at), static_cast<int32_t>(length));
        at += length;
        check_invariants(term);
    }
    terminal_reset(term, (flags & 0x80) != 0);
    check_invariants(term);
    terminal_free(term);
    return 0;
}
