// A terminal with a front end that records what is drawn and copied, on top
// of the terminal's own test fixture.
#pragma once

#include <string>
#include <vector>

#include "foundation/config/charsets.h"
#include "foundation/timers.h"
#include "terminal/display.h"
#include "tests/unit/terminal/terminal_fixture.h"

struct drawn_run {
    int32_t col, row;
    std::string text;  // UTF-8
    uint32_t attr;
    bool cursor;  // a draw_cursor call
};

struct display_recorder {
    std::vector<drawn_run> runs;
    int32_t queue_room = 1 << 30;  // runs the draw queue takes before it is full
    int32_t queue_capacity = 1 << 30;
    int32_t handovers_waiting = 0, handovers = 0;
    int32_t room_after_handover = -1;  // -1: the capacity
    std::u16string copied;
    std::vector<uint32_t> copied_attrs;
    int32_t copies = 0, fetches = 0;
    std::u16string paste;
    int32_t caret_col = -1, caret_row = -1;
    int32_t wide_cells_for = -1;  // a character whose glyph covers two cells
    bool view_busy = false;       // the view is still drawing the last batch
};

inline thread_local display_recorder* active_display = nullptr;

// UTF-16 units as UTF-8 (units one at a time: the drawn texts here hold no
// surrogates).
inline std::string utf8_of_units(const wchar_t* text, int32_t length)
{
    std::string out;
    for (int32_t i = 0; i < length; ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]) & 0xFFFF;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

inline int32_t record_run(int32_t col, int32_t row, wchar_t* text, int32_t length, uint32_t attr, bool cursor)
{
    display_recorder& r = *active_display;
    if (!cursor) {
        if (r.queue_room <= 0)
            return 0;
        --r.queue_room;
    }
    r.runs.push_back({col, row, utf8_of_units(text, length), attr, cursor});
    return 1;
}

inline frontend_operations display_frontend()
{
    frontend_operations o = recording_frontend();
    o.begin_draw = []() -> void* { return active_display; };
    o.end_draw = [](void*) {};
    o.draw_text = [](void*, int32_t col, int32_t row, wchar_t* text, int32_t length, uint32_t attr, int32_t) {
        return record_run(col, row, text, length, attr, false) != 0;
    };
    o.draw_cursor = [](void*, int32_t col, int32_t row, wchar_t* text, int32_t length, uint32_t attr, int32_t) {
        return record_run(col, row, text, length, attr, true) != 0;
    };
    o.char_cells = [](void*, uint32_t c) { return static_cast<int32_t>(c) == active_display->wide_cells_for ? 2 : 1; };
    o.place_caret = [](int32_t col, int32_t row) {
        active_display->caret_col = col;
        active_display->caret_row = row;
    };
    o.hand_over_draws = [](void*, bool wait_for_room) {
        display_recorder& r = *active_display;
        ++r.handovers;
        if (wait_for_room) {
            ++r.handovers_waiting;
            r.queue_room = r.room_after_handover >= 0 ? r.room_after_handover : r.queue_capacity;
        }
    };
    o.view_busy = [] { return active_display->view_busy; };
    o.copy_to_clipboard = [](const wchar_t* text, const uint32_t* attrs, int32_t length, bool) {
        display_recorder& r = *active_display;
        ++r.copies;
        r.copied.assign(text, text + length);
        r.copied_attrs.assign(attrs, attrs + length);
    };
    o.start_clipboard_fetch = [] { ++active_display->fetches; };
    o.paste_data = [](const wchar_t** text, int32_t* length) {
        static thread_local std::vector<wchar_t> units;
        units.assign(active_display->paste.begin(), active_display->paste.end());
        *text = units.data();
        *length = static_cast<int32_t>(units.size());
    };
    return o;
}

class Term2Test : public TerminalTest {
protected:
    void SetUp() override
    {
        TerminalTest::SetUp();
        active_display = &draw;
        // The line's character set as a session that built its tables has it.
        saved_codepage = session_charsets.line_codepage;
        session_charsets.line_codepage = 28591;
        ops = display_frontend();
        frontend_install(&ops);
    }
    void TearDown() override
    {
        if (term) {
            timer_cancel_context(term);
            terminal_display_free(term);
        }
        TerminalTest::TearDown();
        active_display = nullptr;
        session_charsets.line_codepage = saved_codepage;
    }
    // The terminal's free does not know the paint driver's buffers or the
    // timers yet: both go first.
    terminal_state* make(int32_t cols = 80, int32_t rows = 24, int32_t savelines = 200)
    {
        if (term) {
            timer_cancel_context(term);
            terminal_display_free(term);
        }
        return TerminalTest::make(cols, rows, savelines);
    }
    // Paints now and returns what was drawn.
    std::vector<drawn_run> paint()
    {
        draw.runs.clear();
        terminal_update_display(term);
        return draw.runs;
    }
    std::string copied_text() const
    {
        std::vector<wchar_t> units(draw.copied.begin(), draw.copied.end());
        return utf8_of_units(units.data(), static_cast<int32_t>(units.size()));
    }

    frontend_operations ops{};
    display_recorder draw;
    int32_t saved_codepage = 0;
};
