/*
 * Runs the layout builders on a recording_surface, which keeps every control it is given, and
 * compares rectangles, styles and the cursor's final position with figures worked out by hand. A
 * test makes a cursor, passes it through one or more builders and looks controls up by id. The
 * cursor is the state that links the calls: each builder starts at its ypos and moves it down, so
 * the expected numbers in a test depend on the calls before them. A cursor may also have no
 * surface, in which case it only measures. The last test covers text wrapping, which needs a
 * surface but no cursor.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dialogs/control_layout.h"
#include "tests/unit/dialogs/recording_surface.h"

namespace {

// A cursor 200 units wide from x = 10, at y = 20.
layout_cursor cursor_on(layout_surface* surface)
{
    // Value-initialised, so fields not set below, such as box_top, start at zero. The surface may
    // be null for a cursor that only measures.
    layout_cursor c{};
    c.surface = surface;
    c.ypos = 20;
    c.width = 200;
    c.xoff = 10;
    return c;
}

bool same_rect(const layout_rect& a, const layout_rect& b)
{
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}

// The stream text attaches to the EXPECT_TRUE, so a failure prints the real rectangle as left,top
// widthxheight. A failure evaluates the actual argument again, so keep it free of side effects.
#define EXPECT_RECT(actual, l, t, w, h) EXPECT_TRUE(same_rect((actual), layout_rect{l, t, w, h})) \
    << (actual).left << "," << (actual).top << " " << (actual).width << "x" << (actual).height

TEST(control_layout, init_takes_the_width_between_the_borders_of_the_client_area)
{
    recording_surface surface(300);
    layout_cursor c;
    layout_cursor_init(&c, &surface, 100, 3, 13);
    // That is 191: the two side borders, 100 and 3, and a further 6 units come off the 300. The
    // third border, 13, is the starting ypos.
    EXPECT_EQ(c.width, 300 - 6 - 100 - 3);
    EXPECT_EQ(c.xoff, 100);
    EXPECT_EQ(c.ypos, 13);
}

TEST(control_layout, a_radio_group_of_three_columns_wraps_and_stretches_its_last_button)
{
    recording_surface surface;
    layout_cursor c = cursor_on(&surface);
    radio_line_button buttons[5] = {{"a", 11}, {"b", 12}, {"c", 13}, {"d", 14}, {"e", 15}};
    layout_radio_line(&c, "Label", 10, 3, buttons, 5);
    // Controls start 3 units inside the cursor, so at 10 + 3. The label is 8 high with 1 unit
    // below it, which puts the first row of buttons at 29.
    EXPECT_RECT(surface.with_id(10)->rect, 13, 20, 200, 8);
    // Row 1 under the label, row 2 eleven units lower.
    // Columns start at 3 + i * 203 / 3 inside the cursor: 3, 70, 138.
    EXPECT_RECT(surface.with_id(11)->rect, 10 + 3, 29, 64, 8);
    // A button ends 3 units before the next column: 138 - 70 - 3 = 65, while the first column gets
    // 70 - 3 - 3 = 64.
    EXPECT_RECT(surface.with_id(12)->rect, 10 + 70, 29, 65, 8);
    EXPECT_RECT(surface.with_id(13)->rect, 10 + 138, 29, 65, 8);
    EXPECT_RECT(surface.with_id(14)->rect, 10 + 3, 40, 64, 8);
    // The last button stretches to the cursor's width.
    EXPECT_RECT(surface.with_id(15)->rect, 10 + 70, 40, 130, 8);
    // A last row takes 8 units and a gap of 3. The fifth button in that row is 200 - 70 = 130
    // wide, as no other button follows it.
    EXPECT_EQ(c.ypos, 40 + 11);
    // Only the first button carries GROUP, which marks where the radio group begins.
    EXPECT_EQ(surface.with_id(11)->style, control_style::RADIO_BUTTON | control_style::GROUP);
    EXPECT_EQ(surface.with_id(12)->style, control_style::RADIO_BUTTON);
}

TEST(control_layout, a_one_column_radio_group_advances_nine_units_a_row)
{
    recording_surface surface;
    layout_cursor c = cursor_on(&surface);
    radio_line_button buttons[3] = {{"a", 1}, {"b", 2}, {"c", 3}};
    layout_radio_line(&c, nullptr, 0, 1, buttons, 3);
    // Without a label the first button takes the cursor's own row. Rows then step by 9 (8 high, 1
    // between), and only the last one leaves the wider gap of 3.
    EXPECT_EQ(surface.with_id(1)->rect.top, 20);
    EXPECT_EQ(surface.with_id(2)->rect.top, 29);
    EXPECT_EQ(surface.with_id(3)->rect.top, 38);
    EXPECT_EQ(c.ypos, 38 + 11);
}

TEST(control_layout, shared_rows_split_the_width_by_the_field_percentage)
{
    recording_surface surface;
    layout_cursor c = cursor_on(&surface);
    layout_static_edit(&c, "Port", 1, 2, 25, true);
    // e = 75 * 203 / 100 = 152.
    EXPECT_RECT(surface.with_id(1)->rect, 13, 22, 149, 8);
    // The edit box starts at 3 + 152 = 155 and fills what is left of 203, 48 units. It is 12 high
    // against 8 for the label, so the label sits 2 lower to be centred. The row ends at 20 + 12 +
    // 3 = 35.
    EXPECT_RECT(surface.with_id(2)->rect, 10 + 155, 20, 48, 12);
    EXPECT_EQ(surface.with_id(2)->style, control_style::EDIT | control_style::EDIT_PASSWORD);
    EXPECT_EQ(surface.with_id(2)->ex_style, control_style::CLIENT_EDGE);
    EXPECT_EQ(c.ypos, 35);

    layout_edit_and_button(&c, "File", 3, 4, "Browse", 5);
    // r = (3 * 200 + 9) / 4 + 3 = 155.
    EXPECT_RECT(surface.with_id(4)->rect, 13, 45, 149, 12);
    // The label above takes 35 to 43, so the button row starts at 44. The edit box, 12 high beside
    // a button of 14, is moved down by 1 to stay centred.
    EXPECT_RECT(surface.with_id(5)->rect, 165, 44, 48, 14);
    EXPECT_EQ(c.ypos, 44 + 17);
}

TEST(control_layout, a_group_box_encloses_what_was_laid_out_inside_it)
{
    recording_surface surface;
    layout_cursor c = cursor_on(&surface);
    layout_begin_box(&c, "Box", 7);
    // The title takes 12 units, and the sides take 7 each: 200 - 14 = 186.
    EXPECT_EQ(c.ypos, 32);
    EXPECT_EQ(c.width, 186);
    layout_checkbox(&c, "Check", 8);
    EXPECT_RECT(surface.with_id(8)->rect, 10 + 7 + 3, 32, 186, 8);
    layout_end_box(&c);
    // The checkbox ends at 40 and the box closes 4 below it, at 44, hence a height of 24. Another
    // 4 units separate it from whatever follows, at 48.
    EXPECT_RECT(surface.with_id(7)->rect, 13, 20, 200, 24);
    EXPECT_EQ(surface.with_id(7)->text, "Box");
    EXPECT_EQ(c.ypos, 48);
    // Without a title the box starts four units higher.
    layout_begin_box(&c, nullptr, 9);
    EXPECT_EQ(c.box_top, 44);
}

TEST(control_layout, the_drag_list_takes_the_middle_column_and_centres_its_buttons)
{
    recording_surface surface;
    layout_cursor c = cursor_on(&surface);
    drag_list_state state{};
    layout_drag_list(&state, &c, 6, "Order", 1, 2, 3, 4);
    EXPECT_EQ(state.list_id, 2);
    EXPECT_EQ(state.up_id, 3);
    EXPECT_EQ(state.down_id, 4);
    EXPECT_EQ(surface.drag_lists, 1);
    // Columns of 5/75/20 per cent of 203: 13 .. 162, then 165 .. 203.
    EXPECT_RECT(surface.with_id(2)->rect, 10 + 13, 29, 149, 51);
    EXPECT_EQ(surface.with_id(2)->style, control_style::DRAG_LIST_BOX);
    // Two buttons of 14 with 3 between them make 31, so (51 - 31) / 2 = 10 units stay free above
    // and below. The second starts at 10 + 14 + 3 = 27.
    EXPECT_RECT(surface.with_id(3)->rect, 10 + 165, 29 + 10, 38, 14);
    EXPECT_RECT(surface.with_id(4)->rect, 10 + 165, 29 + 27, 38, 14);
    EXPECT_EQ(c.ypos, 29 + 51 + 3);
}

// Each builder, called once with a surface and once without one, must
// leave the cursor in the same place.
TEST(control_layout, a_cursor_without_a_surface_advances_exactly_as_one_with_a_surface)
{
    using builder = std::function<void(layout_cursor*)>;
    // Optional labels are tried both ways where a null text is allowed. The box is opened and
    // closed within one builder because the two calls work as a pair on the same cursor.
    const builder builders[] = {
        [](layout_cursor* c) { layout_panel_title(c, 1); },
        [](layout_cursor* c) { layout_static_text(c, "x", 3, 1); },
        [](layout_cursor* c) { layout_checkbox(c, "x", 1); },
        [](layout_cursor* c) { layout_push_button(c, "x", 1, true); },
        [](layout_cursor* c) { layout_edit_full_width(c, false, "x", 1, 2); },
        [](layout_cursor* c) { layout_edit_full_width(c, false, nullptr, 1, 2); },
        [](layout_cursor* c) { layout_combo_full_width(c, "x", 1, 2); },
        [](layout_cursor* c) { layout_static_drop_down(c, "x", 1, 2, 40); },
        [](layout_cursor* c) { layout_static_combo(c, "x", 1, 2, 40); },
        [](layout_cursor* c) { layout_drop_down_full_width(c, "x", 1, 2); },
        [](layout_cursor* c) { layout_list_box(c, "x", 1, 2, 5, true); },
        [](layout_cursor* c) { layout_static_and_button(c, "x", 1, "y", 2); },
        [](layout_cursor* c) {
            radio_line_button b[4] = {{"a", 2}, {"b", 3}, {"c", 4}, {"d", 5}};
            layout_radio_line(c, "x", 1, 2, b, 4);
        },
        [](layout_cursor* c) {
            drag_list_state s{};
            layout_drag_list(&s, c, 2, "x", 1, 2, 3, 4);
        },
        [](layout_cursor* c) {
            layout_begin_box(c, "x", 1);
            layout_checkbox(c, "y", 2);
            layout_end_box(c);
        },
    };
    int32_t n = 0;
    for (const builder& build : builders) {
        // A new surface for each builder, since they reuse the same small ids.
        recording_surface surface;
        layout_cursor with = cursor_on(&surface);
        layout_cursor without = cursor_on(nullptr);
        build(&with);
        build(&without);
        EXPECT_EQ(with.ypos, without.ypos) << "builder " << n;
        // Equal positions alone would also hold for a builder that did nothing, so the cursor must
        // have moved from 20 and a control must have been recorded.
        EXPECT_GT(with.ypos, 20) << "builder " << n;
        EXPECT_FALSE(surface.controls.empty()) << "builder " << n;
        ++n;
    }
}

TEST(control_layout, only_a_default_button_becomes_the_dialog_default)
{
    recording_surface surface;
    layout_cursor c = cursor_on(&surface);
    layout_push_button(&c, "Plain", 5, false);
    // -1 is the recorder's value for no default button; a plain button must leave it alone.
    EXPECT_EQ(surface.default_button, -1);
    layout_push_button(&c, "OK", 6, true);
    EXPECT_EQ(surface.default_button, 6);
    EXPECT_EQ(surface.with_id(6)->style, control_style::PUSH_BUTTON | control_style::DEFAULT_PUSH_BUTTON);
}

struct wrap_case {
    const char* text;
    int32_t width;  // dialog units; 4 a character
    const char* wrapped;
    int32_t lines;
};

TEST(control_layout, text_wraps_at_the_last_space_that_fits_and_cuts_longer_words)
{
    // The width divided by 4 gives the characters per line, with a minimum of one. In the fourth
    // case three fit: "ab " keeps its one trailing space, and the other three spaces are skipped
    // before "cd".
    const wrap_case cases[] = {
        {"short", 40, "short", 1},
        {"one two three", 32, "one two\nthree", 2},       // eight characters fit
        {"abcdefghijkl", 20, "abcde\nfghij\nkl", 3},      // no space: the word is cut
        {"ab    cd", 12, "ab \ncd", 2},                   // leading spaces of a line go
        {"abc", 0, "a\nb\nc", 3},                         // narrower than a character
    };
    recording_surface surface;
    for (const wrap_case& w : cases) {
        int32_t lines = 0;
        EXPECT_EQ(layout_wrap_text(&surface, w.width, w.text, &lines), w.wrapped) << w.text;
        EXPECT_EQ(lines, w.lines) << w.text;
    }
}

}  // namespace
