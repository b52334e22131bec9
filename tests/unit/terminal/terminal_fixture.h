// A terminal wired to a recording front end and line discipline, with
// helpers that read the screen back as text.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/config/config.h"
#include "foundation/frontend.h"
#include "foundation/platform.h"
#include "terminal/terminal.h"
#include "screen_text.h"

// Collects what the terminal asks of its surroundings during one test. Titles are also kept as
// state, because the front end is asked to give them back.
struct terminal_recorder {
    std::string replies;  // everything sent to the host, in order
    std::vector<std::string> events;
    std::string title, icon_title;
    int32_t bells = 0;
    // Set by a test to choose what is_minimised answers; the recording functions do not change it.
    int32_t minimised = 0;
};

// The recording functions capture nothing, so they find the running test's recorder through this
// pointer. It is set in SetUp and cleared in TearDown, and it is per thread: a callback on another
// thread would find null.
inline thread_local terminal_recorder* active_recorder = nullptr;
// Time stands still unless a test changes this. SetUp does not reset it, so tests should work with
// differences, not with the starting value.
inline thread_local uint32_t fake_tick = 1000;

inline void record(const std::string& event)
{
    // There is no null check, so a call is valid only while a fixture is set up.
    active_recorder->events.push_back(event);
}

inline const frontend_operations& recording_frontend()
{
    // Built once, on first use, and kept until the process ends, so the installed pointer stays
    // valid across tests.
    static const frontend_operations ops = [] {
        frontend_operations o{};
        o.ring_bell = [](int32_t mode) {
            ++active_recorder->bells;
            record("bell " + std::to_string(mode));
        };
        o.change_title = [](const char* t) {
            active_recorder->title = t;
            record(std::string("title ") + t);
        };
        o.change_icon_title = [](const char* t) {
            active_recorder->icon_title = t;
            record(std::string("icon ") + t);
        };
        // The pointer leads into the recorder's own string and holds only until that title
        // changes. A nonzero argument asks for the icon title.
        o.current_title = [](int32_t which) -> const char* {
            return which ? active_recorder->icon_title.c_str() : active_recorder->title.c_str();
        };
        o.palette_entry_changed = [](int32_t i, int32_t r, int32_t g, int32_t b) {
            record("palette " + std::to_string(i) + " " + std::to_string(r) + " " + std::to_string(g) + " " +
                   std::to_string(b));
        };
        o.palette_restore = [] { record("palette restore"); };
        o.accept_host_resize = [](int32_t cols, int32_t rows) {
            record("resize " + std::to_string(cols) + "x" + std::to_string(rows));
        };
        o.mouse_reporting = [](int32_t mode) { record("mouse " + std::to_string(mode)); };
        o.minimise_or_restore = [](bool m) { record("minimise " + std::to_string(m)); };
        o.maximise_or_restore = [](bool m) { record("maximise " + std::to_string(m)); };
        o.position_window = [](int32_t x, int32_t y) { record("move " + std::to_string(x) + "," + std::to_string(y)); };
        o.raise_or_lower = [](bool r) { record("raise " + std::to_string(r)); };
        o.repaint_window = [] { record("repaint"); };
        o.is_minimised = [] { return active_recorder->minimised != 0; };
        // Position and size are fixed answers, which makes replies built from them predictable.
        // Queries like these leave no event.
        o.window_position = [](int32_t* x, int32_t* y) {
            *x = 10;
            *y = 20;
        };
        o.window_pixel_size = [](int32_t* w, int32_t* h) {
            *w = 640;
            *h = 480;
        };
        return o;
    }();
    return ops;
}

inline const terminal_ldisc_link& recording_ldisc()
{
    static const terminal_ldisc_link link = {
        [](void*, const char* data, int32_t length, bool) {
            // An empty send carries no bytes for the host and is logged as an event instead. ESC
            // [12l, which turns local echo on, shows up this way.
            if (length == 0)
                record("ldisc modes");
            else
                active_recorder->replies.append(data, static_cast<size_t>(length));
        },
        [](void*, int32_t codepage, const char* data, int32_t length, bool) {
            // The answerback counts as a reply like other sent bytes; the event adds the code page
            // it was sent with.
            active_recorder->replies.append(data, static_cast<size_t>(length));
            record("answerback cp" + std::to_string(codepage));
        },
    };
    return link;
}

// The settings a fresh session has, for the fields the terminal reads.
inline void terminal_test_config(session_config* cfg)
{
    // Zeroing first gives each setting not listed below a known value, since the fixture's cfg
    // member has no initialiser.
    std::memset(static_cast<void*>(cfg), 0, sizeof(*cfg));
    cfg->TermWidth = 80;
    cfg->TermHeight = 24;
    cfg->ScrollbackLines = 200;
    cfg->AutoWrapMode = 1;
    cfg->BlinkText = 0;
    cfg->BellOverload = 1;
    cfg->BellOverloadN = 5;
    cfg->BellOverloadT = 2000;
    cfg->BellOverloadS = 5000;
    cfg->Beep = 1;
    cfg->RemoteQTitleAction = 1;
    cfg->ANSIColour = 1;
    cfg->Xterm256Colour = 1;
    cfg->CurType = 0;
    // Characters above the space get class 2, the space 0 and the control characters 1, so a
    // double click takes a run of printable characters as one word.
    for (int i = 0; i < 256; ++i)
        cfg->Wordness[i] = static_cast<int16_t>(i > ' ' ? 2 : i == ' ' ? 0 : 1);
}

// Base for terminal tests: SetUp prepares the surroundings but no terminal. A test adjusts cfg,
// calls make(), feeds bytes and reads the result through the helpers.
class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        active_recorder = &rec;
        frontend_install(&recording_frontend());
        platform_set_tick_source([] { return fake_tick; });
        terminal_test_config(&cfg);
    }
    void TearDown() override
    {
        // The terminal goes first, while the front end, tick source and recorder are still in
        // place for anything it calls on the way out.
        terminal_free(term);
        frontend_install(nullptr);
        platform_set_tick_source(nullptr);
        active_recorder = nullptr;
    }

    // Creates the terminal with `cfg` (adjust it first) at the given size.
    terminal_state* make(int32_t cols = 80, int32_t rows = 24, int32_t savelines = 200)
    {
        // Lets a test call make() repeatedly, as the loops over cases do; pointers into the
        // earlier terminal are invalid afterwards.
        terminal_free(term);
        term = terminal_new(&cfg, charsets, nullptr);
        terminal_attach_line_discipline(term, &rec, &recording_ldisc());
        // Rows come before columns here, the reverse of the order make() takes.
        terminal_resize(term, rows, cols, savelines);
        // Drops what creation and sizing recorded, so a test sees just the effects of its own
        // input. Titles and the bell count are not cleared.
        rec.events.clear();
        rec.replies.clear();
        return term;
    }

    void feed(const std::string& bytes)
    {
        // The length is passed along, so a string may contain NUL bytes.
        terminal_receive(term, 0, bytes.data(), static_cast<int32_t>(bytes.size()));
    }

    // The row as text: paged characters by their low byte, other
    // characters as UTF-8, the right halves of wide characters left out,
    // combining characters after their base, trailing blanks trimmed.
    std::string row_text(int32_t row)
    {
        // Negative rows read the scrollback: -1 is the line that left the screen last.
        screen_line* line = terminal_line_at(term, row, 0, false);
        std::string text;
        for (int32_t i = 0; i < line->cols; ++i) {
            const screen_cell* cell = &line->cells[i];
            append_char(text, cell->chr);
            for (const screen_cell* cc = screen_cell_next_combining(cell); cc; cc = screen_cell_next_combining(cc))
                append_char(text, cc->chr);
        }
        screen_line_release(line);
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    }

    std::string screen_text()
    {
        std::string all;
        for (int32_t r = 0; r < term->rows; ++r)
            all += row_text(r) + "\n";
        // Blank rows at the bottom collapse into a single line end, so an empty screen of three
        // rows reads as one newline. Blank rows above text are kept.
        while (all.size() >= 2 && all[all.size() - 1] == '\n' && all[all.size() - 2] == '\n')
            all.pop_back();
        return all;
    }

    screen_cell cell(int32_t row, int32_t col)
    {
        screen_line* line = terminal_line_at(term, row, 0, false);
        // Copied before the line is released, so the result does not depend on the line staying
        // available.
        screen_cell c = line->cells[col];
        screen_line_release(line);
        return c;
    }

    uint16_t line_attr(int32_t row)
    {
        screen_line* line = terminal_line_at(term, row, 0, false);
        uint16_t a = line->line_attr;
        screen_line_release(line);
        return a;
    }

    static void append_char(std::string& text, uint32_t c) { append_cell_text(text, c, true); }

    terminal_recorder rec;
    session_config cfg;
    terminal_state* term = nullptr;
    const charset_tables* charsets = nullptr;  // none: ISO 8859-1
};
