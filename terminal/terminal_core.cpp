// Creation, power-on state, configuration and the line primitives of the
// terminal.
#include <cstring>

#include "foundation/backend.h"
#include "foundation/fatal.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "foundation/timers.h"
#include "terminal/display.h"
#include "terminal/compressed_line.h"
#include "terminal/printer.h"
#include "terminal/terminal_internal.h"

namespace {
const char DEFAULT_IDENTIFY_REPLY[] = "\033[?6c";
}

// Builds a terminal that has no size yet: rows and cols are -1 and the screen pointers are null
// from the memset, so terminal_initial_state sets the modes but skips its screen work. The
// configuration is copied, whereas `charsets` and `frontend` are kept as pointers and must outlive
// the terminal.
terminal_state* terminal_new(const session_config* config, const charset_tables* charsets, void* frontend)
{
    auto* term = checked_alloc_array<terminal_state>(1);
    std::memset(static_cast<void*>(term), 0, sizeof(*term));
    term->links.frontend = frontend;
    term->charsets = charsets;
    term->config = *config;
    // The terminal never needs the session password: keep no copy of it.
    memory_wipe(term->config.Password, sizeof(term->config.Password));
    term->parser.compat_mask = COMPAT_ALL;
    // sizeof counts the terminating zero, so the stored reply is a complete C string.
    std::memcpy(term->parser.identify_reply, DEFAULT_IDENTIFY_REPLY, sizeof(DEFAULT_IDENTIFY_REPLY));
    byte_queue_init(&term->parser.input_queue);
    byte_queue_init(&term->parser.answerbacks);
    byte_queue_init(&term->printer.queue);
    term->display.has_focus = 1;
    term->parser.state = PARSE_TEXT;
    // -1 matches no cell, so no cursor counts as drawn yet.
    term->display.drawn_cursor_col = term->display.drawn_cursor_row = -1;
    term->rows = term->cols = -1;
    term->display.run_break_mask = 0xFFFFFFFF;
    // Must be set before terminal_initial_state, which copies basic_erase_cell into the current
    // erase cell.
    term->pen.basic_erase_cell = {CHAR_BLANK, DEFAULT_ATTR, 0};
    term->pen.erase_cell = term->pen.basic_erase_cell;
    terminal_initial_state(term, true);
    return term;
}

// Accepts null, and also a terminal that was never given a size, whose trees and arrays are still
// null.
void terminal_free(terminal_state* term)
{
    if (!term)
        return;
    // No timer of this terminal may fire once it is gone.
    timer_cancel_context(term);
    terminal_display_free(term);
    // Empties the tree from the front before destroying it, as the tree holds only pointers and
    // the lines have to be freed one by one.
    auto free_lines = [](counted_tree* tree) {
        if (!tree)
            return;
        while (count234(tree) > 0)
            screen_line_free(static_cast<screen_line*>(removeat234(tree, 0)));
        destroy234(tree);
    };
    free_lines(term->screens.screen);
    free_lines(term->screens.alt_screen);
    checked_free(term->screens.row_lines);
    scrollback_free(term->screens.scrollback);
    if (term->display.lines) {
        // The array is walked by `rows`, so the two have to agree whenever the terminal is freed.
        for (int32_t i = 0; i < term->rows; ++i)
            screen_line_free(term->display.lines[i]);
        checked_free(term->display.lines);
    }
    checked_free(term->screens.tab_stops);
    byte_queue_clear(&term->parser.input_queue);
    byte_queue_clear(&term->parser.answerbacks);
    byte_queue_clear(&term->printer.queue);
    checked_free(term->paste.buffer);
    checked_free(term);
}

void terminal_text_blinks_from_config(terminal_state* term)
{
    term->modes.text_blinks = term->config.BlinkText;
}

// Puts modes, pen, both cursors and their saved copies back to the configured power-on state. It
// serves new terminals as well as resets, so everything that touches the screen is conditional.
// `clear` decides only whether the main screen is erased; the alternate one is erased either way.
void terminal_initial_state(terminal_state* term, bool clear)
{
    term->cursor.row = term->cursor.col = 0;
    term->alt_cursor.row = term->alt_cursor.col = 0;
    term->cursor.saved.row = term->cursor.saved.col = 0;
    term->alt_cursor.saved.row = term->alt_cursor.saved.col = 0;
    // Before the first resize rows is -1, and the scroll region then becomes row 0 alone instead
    // of ending at -2.
    int32_t bottom = term->rows > 0 ? term->rows - 1 : 0;
    term->cursor.region_top = term->alt_cursor.region_top = 0;
    term->cursor.region_bottom = term->alt_cursor.region_bottom = bottom;
    if (term->screens.tab_stops)
        for (int32_t i = 0; i < term->cols; ++i)
            term->screens.tab_stops[i] = terminal_default_tab_stop(i);

    term->cursor.origin_mode = term->alt_cursor.origin_mode = term->config.DECOriginMode;
    term->cursor.auto_wrap = term->alt_cursor.auto_wrap = term->config.AutoWrapMode;
    term->cursor.insert_mode = term->alt_cursor.insert_mode = 0;
    term->cursor.pending_wrap = term->alt_cursor.pending_wrap = 0;
    term->cursor.saved.pending_wrap = term->alt_cursor.saved.pending_wrap = 0;
    term->cursor.active_set = term->alt_cursor.active_set = 0;
    term->cursor.saved.active_set = term->alt_cursor.saved.active_set = 0;
    term->cursor.utf8_mode = term->alt_cursor.utf8_mode = 0;
    term->cursor.saved.utf8_mode = term->alt_cursor.saved.utf8_mode = 0;
    // Drops a half-decoded UTF-8 character, so that its missing bytes are not expected from output
    // that follows the reset.
    term->parser.utf8_remaining = 0;
    term->parser.utf8_value = 0;
    term->parser.utf8_length = 0;
    term->cursor.sco_graphics = term->alt_cursor.sco_graphics = 0;
    term->cursor.saved.sco_graphics = term->alt_cursor.saved.sco_graphics = 0;
    term->pen.set_page[0] = term->pen.set_page[1] = PAGE_ASCII;
    term->cursor.saved.set_page = term->alt_cursor.saved.set_page = PAGE_ASCII;

    term->modes.reverse_video = 0;
    term->timers.visual_bell_on = 0;
    term->modes.cursor_visible = 1;
    term->modes.large_cursor = 0;
    term->pen.attr = term->pen.default_attr = term->cursor.saved.attr = term->alt_cursor.saved.attr = DEFAULT_ATTR;
    term->modes.local_echo = term->modes.local_edit = 0;

    term->modes.app_cursor_keys = term->config.ApplicationCursorKeys;
    term->modes.app_keypad = term->config.ApplicationKeypad;
    term->pen.erase_with_background = term->config.BCE;
    terminal_text_blinks_from_config(term);
    term->pen.erase_cell = term->pen.basic_erase_cell;
    term->screens.using_alternate = 0;

    terminal_finish_printing(term);
    term->modes.mouse_reporting = MOUSE_REPORT_OFF;
    // The front end is told separately, because clearing the mode in the terminal's own record
    // does not reach it.
    frontend_mouse_reporting(MOUSE_REPORT_OFF);
    std::memcpy(term->selection.word_classes, term->config.Wordness, sizeof(term->selection.word_classes));

    if (term->screens.screen) {
        // Erasing works on the screen currently switched in, so the alternate screen is brought
        // in, erased and switched out again before the main one is handled.
        terminal_switch_screen(term, true, false, false);
        terminal_erase_area(term, false, true, true);
        terminal_switch_screen(term, false, false, false);
        if (clear)
            terminal_erase_area(term, false, true, true);
        // The cursor goes to the line below the last used one, so text kept when `clear` is false
        // is not overwritten. With 24 rows and row 10 the last used, it lands on row 11. With row
        // 23 in use the sum is 24, so the cursor stays on row 23 and the screen scrolls up by one
        // line into the scrollback.
        term->cursor.row = terminal_last_used_line(term, term->screens.screen) + 1;
        if (term->cursor.row >= term->rows) {
            term->cursor.row = term->rows - 1;
            terminal_scroll_region(term, 0, term->rows - 1, 1, true);
        }
    } else {
        term->cursor.row = 0;
    }
    term->cursor.col = 0;
    terminal_arm_text_blink(term);
    terminal_arm_cursor_blink(term);
}

// The state is reset first, since the later steps depend on it: the line modes have just had local
// echo and editing cleared, and the display is redrawn last, once the view is back on the live
// screen and the selection is gone.
void terminal_reset(terminal_state* term, bool clear)
{
    terminal_initial_state(term, clear);
    terminal_line_modes_changed(term);
    if (term->screens.screen)
        terminal_scroll_view(term, SCROLL_FROM_BOTTOM, 0);
    terminal_deselect(term);
    terminal_update_display(term);
}

// Applies to the running modes only those settings that differ from the previous configuration, so
// what the host has switched meanwhile survives an unrelated change. If the host turned auto wrap
// off and only BlinkText is edited, wrapping stays off.
void terminal_apply_config(terminal_state* term, const session_config* config)
{
    // A reference, not a copy: once term->config is assigned below, `old` shows the new values.
    // Every comparison therefore has to come before that assignment.
    const session_config& old = term->config;
    if (old.DisableArabicShaping != config->DisableArabicShaping || old.DisableBidi != config->DisableBidi) {
        // The per-row results were made under the old shaping and bidi settings. Each entry is set
        // to null after being freed, so no stale pointer remains in the arrays.
        for (int32_t i = 0; i < term->bidi.rows; ++i) {
            checked_free(term->bidi.before ? term->bidi.before[i] : nullptr);
            checked_free(term->bidi.after ? term->bidi.after[i] : nullptr);
            if (term->bidi.before)
                term->bidi.before[i] = nullptr;
            if (term->bidi.after)
                term->bidi.after[i] = nullptr;
        }
    }
    bool wrap_changed = old.AutoWrapMode != config->AutoWrapMode;
    bool origin_changed = old.DECOriginMode != config->DECOriginMode;
    bool bce_changed = old.BCE != config->BCE;
    bool blink_changed = old.BlinkText != config->BlinkText;
    bool words_changed = std::memcmp(old.Wordness, config->Wordness, sizeof(old.Wordness)) != 0;

    term->config = *config;
    // The assignment above has just brought the password in again.
    memory_wipe(term->config.Password, sizeof(term->config.Password));

    if (wrap_changed)
        term->cursor.auto_wrap = term->alt_cursor.auto_wrap = config->AutoWrapMode;
    if (origin_changed)
        term->cursor.origin_mode = term->alt_cursor.origin_mode = config->DECOriginMode;
    if (bce_changed) {
        term->pen.erase_with_background = config->BCE;
        // Runs after the flag is stored, because the erase cell depends on whether erasing uses
        // the background colour.
        terminal_update_erase_cell(term);
    }
    if (blink_changed)
        term->modes.text_blinks = config->BlinkText;
    if (words_changed)
        std::memcpy(term->selection.word_classes, config->Wordness, sizeof(term->selection.word_classes));

    // Unlike the settings above, these prohibitions are enforced on each call, whether or not they
    // changed, because the host may have turned the feature on since the last one.
    if (config->NoAltScreen && term->screens.screen)
        terminal_switch_screen(term, false, false, false);
    if (config->NoMouseReporting) {
        term->modes.mouse_reporting = MOUSE_REPORT_OFF;
        frontend_mouse_reporting(MOUSE_REPORT_OFF);
    }
    if (config->NoRemoteCharset) {
        term->pen.set_page[0] = term->pen.set_page[1] = PAGE_ASCII;
        term->cursor.sco_graphics = term->alt_cursor.sco_graphics = 0;
        term->cursor.utf8_mode = 0;
    }
    if (!config->Printer[0])
        terminal_finish_printing(term);
    terminal_arm_text_blink(term);
    terminal_arm_cursor_blink(term);
}

void terminal_set_session_log(terminal_state* term, session_log* log, const terminal_log_link* ops)
{
    term->links.log = log;
    // Without a log the operations are cleared too, so the two links are never left half set.
    term->links.log_ops = log ? ops : nullptr;
}

void terminal_attach_line_discipline(terminal_state* term, void* ldisc, const terminal_ldisc_link* ops)
{
    term->links.ldisc = ldisc;
    term->links.ldisc_ops = ops;
}

void terminal_focus_changed(terminal_state* term, bool focused)
{
    term->display.has_focus = focused;
    terminal_arm_cursor_blink(term);
}

int32_t terminal_line_option(terminal_state* term, int32_t option)
{
    if (option == LINE_OPTION_ECHO)
        return term->modes.local_echo;
    if (option == LINE_OPTION_EDIT)
        return term->modes.local_edit;
    return 0;
}

char* terminal_pty_mode_text(terminal_state* term, const char* mode)
{
    // The texts are caret notation: "^?" stands for DEL (0x7F) and "^H" for backspace (0x08).
    if (std::strcmp(mode, "ERASE") == 0)
        return copy_string(term->config.BackspaceIsDelete ? "^?" : "^H");
    return nullptr;
}

namespace {
// The length of the complete, well-formed UTF-8 sequence at text[i], else 0.
int32_t utf8_sequence_length(const unsigned char* text, int32_t i, int32_t length)
{
    unsigned char lead = text[i];
    // Counts the continuation bytes the lead byte calls for: 0xC3 gives 1, 0xE2 gives 2, 0xF0
    // gives 3. ASCII, stray continuation bytes, 0xC0, 0xC1 and anything above 0xF4 give 0.
    int32_t extra = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 && lead < 0xF0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : 0;
    // A sequence cut off by the end of the text counts as incomplete: 0xE2 at index 1 of 3 bytes
    // needs index 3, which is out of range.
    if (extra == 0 || i + extra >= length)
        return 0;
    for (int32_t k = 1; k <= extra; ++k)
        if ((text[i + k] & 0xC0) != 0x80)
            return 0;
    return extra + 1;
}

// A UTF-8 sequence that the terminal would act on as a control character:
// a C1 control, or a line or paragraph separator (which act as NEL).
bool utf8_encodes_control(const unsigned char* seq, int32_t n)
{
    // The bytes C2 80 to C2 9F encode U+0080 to U+009F; C2 9B, for instance, is the one-character
    // form of ESC [.
    if (n == 2)
        return seq[0] == 0xC2 && seq[1] < 0xA0;
    return n == 3 && seq[0] == 0xE2 && seq[1] == 0x80 && (seq[2] == 0xA8 || seq[2] == 0xA9);
}
}  // namespace

// Compacts the text in place and returns the new length, without writing a terminator. Line feeds
// go as well, unlike in terminal_show_local_text. ESC [ 1 m shrinks to the three printable bytes
// "[1m". The bytes C3 89 stay whole when `utf8` is true, but otherwise 89 falls in the C1 range
// and only C3 is left.
int32_t terminal_filter_controls(char* text, int32_t length, bool utf8)
{
    auto* bytes = reinterpret_cast<unsigned char*>(text);
    int32_t out = 0;
    for (int32_t i = 0; i < length;) {
        unsigned char b = bytes[i];
        int32_t n = utf8 && b >= 0x80 ? utf8_sequence_length(bytes, i, length) : 0;
        if (n > 0) {
            // `out` never passes `i`, so copying forward cannot overwrite bytes still to be read.
            if (!utf8_encodes_control(bytes + i, n))
                for (int32_t k = 0; k < n; ++k)
                    bytes[out++] = bytes[i + k];
            i += n;
            continue;
        }
        // What is left of the C1 range is a raw control byte (or a stray
        // continuation byte that a host could read as one).
        if (b >= 0x20 && b != 0x7F && !(b >= 0x80 && b < 0xA0))
            bytes[out++] = b;
        ++i;
    }
    return out;
}

int32_t terminal_show_local_text(terminal_state* term, const char* data, int32_t length)
{
    // Each line feed becomes CR LF and every other control character is
    // dropped, so local text can never carry a control sequence. Controls are
    // judged as the interpreter would decode them: in UTF-8 the bytes
    // 0x80-0x9F are mostly continuation bytes of ordinary characters, and in
    // a single-byte character set they are controls only where the set says so.
    bool utf8 = term->cursor.utf8_mode || terminal_line_is_utf8(term);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    char chunk[512];
    int32_t used = 0;
    auto flush = [&] {
        terminal_receive(term, 0, chunk, used);
        used = 0;
    };
    for (int32_t i = 0; i < length;) {
        // A single pass adds at most four bytes, the longest UTF-8 sequence. At 508 used bytes
        // there is still room for four; at 509 the chunk is sent first, which also keeps a
        // sequence from being split.
        if (used > static_cast<int32_t>(sizeof(chunk)) - 4)
            flush();
        unsigned char b = bytes[i];
        if (b == '\n') {
            chunk[used++] = '\r';
            chunk[used++] = '\n';
            ++i;
            continue;
        }
        // A carriage return is dropped here too, so CR LF in the text still comes out as one CR
        // LF.
        if (b < 0x20 || b == 0x7F) {
            ++i;
            continue;
        }
        if (b < 0x80) {
            chunk[used++] = static_cast<char>(b);
            ++i;
            continue;
        }
        if (utf8) {
            int32_t n = utf8_sequence_length(bytes, i, length);
            // Only this one byte is consumed, so decoding picks up again at the next byte and a
            // valid character after a bad one is kept.
            if (n == 0) {
                chunk[used++] = static_cast<char>(b);  // shown as a decoding error
                ++i;
            } else {
                if (!utf8_encodes_control(bytes + i, n))
                    for (int32_t k = 0; k < n; ++k)
                        chunk[used++] = static_cast<char>(bytes[i + k]);
                i += n;
            }
            continue;
        }
        // From 0x80 to 0x9F the character set decides: a byte passes only if terminal_control_map
        // returns 0xFF for it.
        if (b >= 0xA0 || terminal_control_map(term, b) == 0xFF)
            chunk[used++] = static_cast<char>(b);
        ++i;
    }
    if (used > 0)
        flush();
    return 0;
}
