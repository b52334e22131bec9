/*
 * Turns calls such as "an edit box with its label" into rectangles. Each builder works out its
 * places from the cursor's `ypos` and `width`, creates its controls through
 * `layout_create_control`, which adds `xoff`, and then moves `ypos` below them. A layout starts
 * with `layout_cursor_init`; `layout_begin_box` and `layout_end_box` must come in pairs and cannot
 * nest, because the cursor remembers a single box. Label heights come from the line breaks already
 * in the text, so a label has to be wrapped before its builder is called.
 */
#include "dialogs/control_layout.h"

#include <cstring>

namespace {

namespace style = control_style;

const char STATIC_CLASS[] = "STATIC";
const char BUTTON_CLASS[] = "BUTTON";
const char EDIT_CLASS[] = "EDIT";
const char COMBO_CLASS[] = "COMBOBOX";
const char LIST_CLASS[] = "LISTBOX";

// A label's lines: one, and one more after each line break in its text.
int32_t text_lines(const char* text)
{
    int32_t lines = 1;
    // Null or empty text still counts as one line, and a break at the very end adds a line: "a\n"
    // gives 2.
    for (const char* p = text; p && *p; ++p)
        lines += *p == '\n';
    return lines;
}

// The height a label's text takes beyond one line.
int32_t extra_height(const char* text)
{
    return (text_lines(text) - 1) * LINE_HEIGHT_STATIC;
}

// Creates the control even for a null label, as an empty text one line high, where `label_above`
// creates nothing.
void* label_at(layout_cursor* c, int32_t left, int32_t top, int32_t width, const char* text, int32_t id)
{
    return layout_create_control(c, left, top, width, text_lines(text) * LINE_HEIGHT_STATIC, STATIC_CLASS,
                                 style::CHILD_VISIBLE, 0, text ? text : "", id);
}

// A label over the full width when there is one; returns the top of what follows it.
int32_t label_above(layout_cursor* c, int32_t y, const char* label, int32_t label_id, int32_t advance)
{
    if (!label)
        return y;
    label_at(c, CONTROL_GAP, y, c->width, label, label_id);
    // `advance` covers only the first line and the gap. With y = 10 and an advance of 9, a
    // two-line label puts the next control at 10 + 9 + 8 = 27.
    return y + advance + extra_height(label);
}

// The width left of a field that shares its row with its label.
int32_t label_share(const layout_cursor* c, int32_t percent)
{
    // Counting one extra gap in the width lets both columns end in a gap. A width of 197 and a
    // field share of 25 per cent give 75 * 200 / 100 = 150.
    return (100 - percent) * (c->width + CONTROL_GAP) / 100;
}

void labelled_row(layout_cursor* c, const char* label, int32_t label_id, int32_t percent, const char* class_name,
                  uint32_t field_style, int32_t field_height, int32_t field_id)
{
    int32_t y = c->ypos;
    int32_t e = label_share(c, percent);
    // Two units down centres a one-line label of 8 units against an edit box of 12.
    label_at(c, CONTROL_GAP, y + 2, e - CONTROL_GAP, label, label_id);
    // With a width of 197 and e = 150, the label covers 3 to 150 and the field 153 to 200, the
    // same right edge as a full-width control.
    layout_create_control(c, e + CONTROL_GAP, y, c->width - e, field_height, class_name, field_style,
                          style::CLIENT_EDGE, "", field_id);
    int32_t label_height = text_lines(label) * LINE_HEIGHT_STATIC;
    // The row is as high as the taller of label and closed field: 12 for one line of label, 18 for
    // two. `field_height` is left out because a combo box's height includes its dropped-down list.
    int32_t row = label_height + 2 > LINE_HEIGHT_EDIT ? label_height + 2 : LINE_HEIGHT_EDIT;
    c->ypos = y + row + CONTROL_GAP;
}

bool is_space(char c)
{
    // Direct comparison is independent of the locale and also works for negative `char` values,
    // which `isspace` does not accept.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

void* layout_create_control(layout_cursor* cursor, int32_t left, int32_t top, int32_t width, int32_t height,
                            const char* class_name, uint32_t style, uint32_t ex_style, const char* text, int32_t id)
{
    // Null here means nothing was made; the builders still advance the cursor, so measuring and
    // creating give the same positions.
    if (!cursor->surface)
        return nullptr;
    layout_rect rect{left + cursor->xoff, top, width, height};
    return cursor->surface->create_control(rect, class_name, style, ex_style, text, id);
}

void layout_cursor_init(layout_cursor* cursor, layout_surface* surface, int32_t left_border, int32_t right_border,
                        int32_t top)
{
    *cursor = layout_cursor{};
    cursor->surface = surface;
    cursor->ypos = top;
    cursor->xoff = left_border;
    // The surface is asked for its width, so it must not be null here, although the builders
    // accept a cursor without one. A client width of 260 with borders of 50 and 3 leaves 260 - 6 -
    // 53 = 201.
    cursor->width = surface->client_width_units() - 2 * CONTROL_GAP - left_border - right_border;
}

void layout_begin_box(layout_cursor* cursor, const char* title, int32_t id)
{
    // Starting at 20, a titled box has its top at 20 and its first control at 32, below the
    // caption line; an untitled one has its top at 16 and its first control at 24.
    cursor->box_top = title ? cursor->ypos : cursor->ypos - BOX_VERTICAL_MARGIN;
    if (title)
        cursor->ypos += LINE_HEIGHT_STATIC;
    cursor->ypos += BOX_VERTICAL_MARGIN;
    // The width shrinks by both side margins but the offset grows by one, which keeps the contents
    // centred in the frame.
    cursor->width -= 2 * BOX_SIDE_MARGIN;
    cursor->xoff += BOX_SIDE_MARGIN;
    cursor->box_id = id;
    // Only the pointer is kept, so the title must stay alive until `layout_end_box` uses it.
    cursor->box_caption = title;
}

// The frame is created after its contents, since its height is known only now. An untitled box
// begun at 20 with one check box reaches 35, is closed at 36 with a height of 20, and leaves the
// cursor at 40.
void layout_end_box(layout_cursor* cursor)
{
    // Undoes the narrowing of `layout_begin_box` before the frame is created, so that the frame
    // spans the full width.
    cursor->xoff -= BOX_SIDE_MARGIN;
    cursor->width += 2 * BOX_SIDE_MARGIN;
    cursor->ypos += LABEL_GAP;
    layout_create_control(cursor, CONTROL_GAP, cursor->box_top, cursor->width, cursor->ypos - cursor->box_top,
                          BUTTON_CLASS, style::GROUP_BOX, 0, cursor->box_caption ? cursor->box_caption : "",
                          cursor->box_id);
    cursor->ypos += BOX_VERTICAL_MARGIN;
}

// The control gets no text: it is owner-drawn, and `draw_panel_title` paints the title kept in its
// binding.
void layout_panel_title(layout_cursor* cursor, int32_t id)
{
    layout_create_control(cursor, CONTROL_GAP, cursor->ypos, cursor->width, LINE_HEIGHT_EDIT, STATIC_CLASS,
                          style::OWNER_DRAWN_STATIC, 0, "", id);
    cursor->ypos += LINE_HEIGHT_EDIT + CONTROL_GAP;
}

// The height follows `lines`, not the breaks in `text`, and the style does not wrap; the two must
// agree, as the text and count from `layout_wrap_text` are meant to.
void layout_static_text(layout_cursor* cursor, const char* text, int32_t lines, int32_t id)
{
    int32_t height = lines * LINE_HEIGHT_STATIC;
    layout_create_control(cursor, CONTROL_GAP, cursor->ypos, cursor->width, height, STATIC_CLASS,
                          style::STATIC_NO_WRAP, 0, text ? text : "", id);
    cursor->ypos += height + CONTROL_GAP;
}

void layout_checkbox(layout_cursor* cursor, const char* label, int32_t id)
{
    int32_t lines = text_lines(label);
    int32_t height = lines * LINE_HEIGHT_STATIC;
    // Without the multi-line style a button draws its text on a single line, so a wrapped label
    // needs it.
    uint32_t box_style = style::CHECK_BOX | (lines > 1 ? style::MULTILINE_BUTTON : 0);
    layout_create_control(cursor, CONTROL_GAP, cursor->ypos, cursor->width, height, BUTTON_CLASS, box_style, 0,
                          label ? label : "", id);
    cursor->ypos += height + CONTROL_GAP;
}

void layout_push_button(layout_cursor* cursor, const char* label, int32_t id, bool is_default)
{
    // The style alone changes how the button looks; the surface must also be told which id Enter
    // presses.
    if (is_default && cursor->surface)
        cursor->surface->set_default_button(id);
    uint32_t button_style = style::PUSH_BUTTON | (is_default ? style::DEFAULT_PUSH_BUTTON : 0);
    layout_create_control(cursor, CONTROL_GAP, cursor->ypos, cursor->width, LINE_HEIGHT_BUTTON, BUTTON_CLASS,
                          button_style, 0, label ? label : "", id);
    cursor->ypos += LINE_HEIGHT_BUTTON + CONTROL_GAP;
}

void layout_edit_full_width(layout_cursor* cursor, bool password, const char* label, int32_t label_id,
                            int32_t edit_id)
{
    // From 10, a one-line label puts the edit box at 19 and leaves the cursor at 34.
    int32_t y = label_above(cursor, cursor->ypos, label, label_id, LINE_HEIGHT_STATIC + LABEL_GAP);
    layout_create_control(cursor, CONTROL_GAP, y, cursor->width, LINE_HEIGHT_EDIT, EDIT_CLASS,
                          style::EDIT | (password ? style::EDIT_PASSWORD : 0), style::CLIENT_EDGE, "", edit_id);
    cursor->ypos = y + LINE_HEIGHT_EDIT + CONTROL_GAP;
}

void layout_combo_full_width(layout_cursor* cursor, const char* label, int32_t label_id, int32_t combo_id)
{
    int32_t y = label_above(cursor, cursor->ypos, label, label_id, LINE_HEIGHT_STATIC + LABEL_GAP);
    // The 120 units include the dropped-down list. Only the closed box of 12 units counts towards
    // the next control, and the open list covers what lies below.
    layout_create_control(cursor, CONTROL_GAP, y, cursor->width, 120, COMBO_CLASS, style::COMBO_BOX,
                          style::CLIENT_EDGE, "", combo_id);
    cursor->ypos = y + LINE_HEIGHT_EDIT + CONTROL_GAP;
}

void layout_static_edit(layout_cursor* cursor, const char* label, int32_t label_id, int32_t edit_id,
                        int32_t percent, bool password)
{
    labelled_row(cursor, label, label_id, percent, EDIT_CLASS, style::EDIT | (password ? style::EDIT_PASSWORD : 0),
                 LINE_HEIGHT_EDIT, edit_id);
}

void layout_static_drop_down(layout_cursor* cursor, const char* label, int32_t label_id, int32_t list_id,
                             int32_t percent)
{
    labelled_row(cursor, label, label_id, percent, COMBO_CLASS, style::DROP_DOWN_LIST, 48, list_id);
}

void layout_static_combo(layout_cursor* cursor, const char* label, int32_t label_id, int32_t combo_id,
                         int32_t percent)
{
    labelled_row(cursor, label, label_id, percent, COMBO_CLASS, style::COMBO_BOX, 120, combo_id);
}

int32_t layout_row_label_width(const layout_cursor* cursor, int32_t percent)
{
    // Equals the label width `labelled_row` uses, so a label can be wrapped to it beforehand. It
    // holds only while the cursor's width stays the same, for instance inside the same box.
    return label_share(cursor, percent) - CONTROL_GAP;
}

void layout_drop_down_full_width(layout_cursor* cursor, const char* label, int32_t label_id, int32_t list_id)
{
    // No label gap here, so the list sits directly under its label, one unit higher than in the
    // other full-width builders.
    int32_t y = label_above(cursor, cursor->ypos, label, label_id, LINE_HEIGHT_STATIC);
    layout_create_control(cursor, CONTROL_GAP, y, cursor->width, 48, COMBO_CLASS, style::DROP_DOWN_LIST,
                          style::CLIENT_EDGE, "", list_id);
    cursor->ypos = y + LINE_HEIGHT_EDIT + CONTROL_GAP;
}

void layout_list_box(layout_cursor* cursor, const char* label, int32_t label_id, int32_t list_id, int32_t lines,
                     bool multisel)
{
    int32_t y = label_above(cursor, cursor->ypos, label, label_id, LINE_HEIGHT_STATIC + LABEL_GAP);
    int32_t height = lines * LINE_HEIGHT_LIST + CONTROL_GAP;
    layout_create_control(cursor, CONTROL_GAP, y, cursor->width, height, LIST_CLASS,
                          style::LIST_BOX | (multisel ? style::LIST_MULTIPLE : 0), style::CLIENT_EDGE, "", list_id);
    cursor->ypos = y + height + CONTROL_GAP;
}

void layout_edit_and_button(layout_cursor* cursor, const char* label, int32_t label_id, int32_t edit_id,
                            const char* button_text, int32_t button_id)
{
    int32_t y = cursor->ypos;
    int32_t w = cursor->width;
    label_at(cursor, CONTROL_GAP, y, w, label, label_id);
    y += LINE_HEIGHT_STATIC + LABEL_GAP + extra_height(label);
    // This is three quarters of the width plus a gap, then one gap more. For 197 it gives 600 / 4
    // + 3 = 153: the edit box covers 3 to 150 and the button 153 to 200.
    int32_t r = (3 * w + 9) / 4 + CONTROL_GAP;
    // One unit down centres the 12-unit edit box against the 14-unit button.
    layout_create_control(cursor, CONTROL_GAP, y + 1, r - 2 * CONTROL_GAP, LINE_HEIGHT_EDIT, EDIT_CLASS, style::EDIT,
                          style::CLIENT_EDGE, "", edit_id);
    layout_create_control(cursor, r, y, w - r + CONTROL_GAP, LINE_HEIGHT_BUTTON, BUTTON_CLASS, style::PUSH_BUTTON, 0,
                          button_text, button_id);
    cursor->ypos = y + LINE_HEIGHT_BUTTON + CONTROL_GAP;
}

void layout_static_and_button(layout_cursor* cursor, const char* text, int32_t text_id, const char* button_text,
                              int32_t button_id)
{
    int32_t y = cursor->ypos;
    int32_t c = cursor->width + CONTROL_GAP;
    int32_t split = c * 3 / 4;
    // Three units down centres the 8-unit text against the button. For a width of 197, `split` is
    // 150, and the columns match those of `layout_edit_and_button`.
    layout_create_control(cursor, CONTROL_GAP, y + 3, split - CONTROL_GAP, LINE_HEIGHT_STATIC, STATIC_CLASS,
                          style::CHILD_VISIBLE, 0, text ? text : "", text_id);
    layout_create_control(cursor, split + CONTROL_GAP, y, c - (split + CONTROL_GAP), LINE_HEIGHT_BUTTON, BUTTON_CLASS,
                          style::PUSH_BUTTON, 0, button_text, button_id);
    cursor->ypos = y + LINE_HEIGHT_BUTTON + CONTROL_GAP;
}

void layout_radio_line(layout_cursor* cursor, const char* label, int32_t label_id, int32_t ncolumns,
                       const radio_line_button* buttons, int32_t count)
{
    int32_t w = cursor->width;
    int32_t y = label_above(cursor, cursor->ypos, label, label_id, LINE_HEIGHT_STATIC + LABEL_GAP);
    int32_t column = 0;
    for (int32_t j = 0; j < count; ++j) {
        // Checked before a button is placed, so a full last row does not open an empty one.
        // `ncolumns` must be positive, since the places below are divided by it.
        if (column == ncolumns) {
            y += LINE_HEIGHT_STATIC + (ncolumns > 1 ? CONTROL_GAP : LABEL_GAP);
            column = 0;
        }
        int32_t left = CONTROL_GAP + column * (w + CONTROL_GAP) / ncolumns;
        // Each button ends where the next column's gap begins, except the last, which runs on to
        // the cursor's width. With 197 units and three columns, the first two cover 3 to 66 and 69
        // to 133; if only two buttons exist, the second covers 69 to 197.
        int32_t width = j == count - 1 ? w - left : (column + 1) * (w + CONTROL_GAP) / ncolumns - left;
        // The group style on the first button starts the set within which the arrow keys move and
        // checking one button clears the others.
        uint32_t button_style = style::RADIO_BUTTON | (j == 0 ? style::GROUP : 0);
        layout_create_control(cursor, left, y, width, LINE_HEIGHT_STATIC, BUTTON_CLASS, button_style, 0,
                              buttons[j].text ? buttons[j].text : "", buttons[j].id);
        ++column;
    }
    cursor->ypos = y + LINE_HEIGHT_STATIC + CONTROL_GAP;
}

void layout_drag_list(drag_list_state* state, layout_cursor* cursor, int32_t lines, const char* label,
                      int32_t label_id, int32_t list_id, int32_t up_id, int32_t down_id)
{
    state->list_id = list_id;
    state->up_id = up_id;
    state->down_id = down_id;
    int32_t w = cursor->width;
    int32_t y = label_above(cursor, cursor->ypos, label, label_id, LINE_HEIGHT_STATIC + LABEL_GAP);

    const int32_t list_height = lines * LINE_HEIGHT_LIST + CONTROL_GAP;
    const int32_t buttons_height = 2 * LINE_HEIGHT_BUTTON + CONTROL_GAP;
    // The taller of the list and the two buttons sets the height. Five lines give a list of 43
    // against 31 for the buttons, which are then centred 6 units down; three lines give 27, and
    // the buttons start level with the list.
    const int32_t block = buttons_height < list_height ? list_height : buttons_height;
    const int32_t offset = buttons_height < list_height ? (list_height - buttons_height) / 2 : 0;

    // Three columns of 5, 75 and 20 per cent; the first stays empty.
    auto column_left = [&](int32_t p0) { return (w + CONTROL_GAP) * p0 / 100 + CONTROL_GAP; };
    // For a width of 197, the list covers 13 to 160 and the buttons 163 to 200.
    auto column_width = [&](int32_t p0, int32_t p1) { return (w + CONTROL_GAP) * p1 / 100 - column_left(p0); };
    void* list = layout_create_control(cursor, column_left(5), y, column_width(5, 80), list_height, LIST_CLASS,
                                       style::DRAG_LIST_BOX, style::CLIENT_EDGE, "", list_id);
    // The list is null when only measuring or when it could not be created.
    if (list && cursor->surface)
        cursor->surface->make_drag_list(list);
    layout_create_control(cursor, column_left(80), y + offset, column_width(80, 100), LINE_HEIGHT_BUTTON,
                          BUTTON_CLASS, style::PUSH_BUTTON, 0, "&Up", up_id);
    layout_create_control(cursor, column_left(80), y + offset + LINE_HEIGHT_BUTTON + CONTROL_GAP,
                          column_width(80, 100), LINE_HEIGHT_BUTTON, BUTTON_CLASS, style::PUSH_BUTTON, 0, "&Down",
                          down_id);
    cursor->ypos = y + block + CONTROL_GAP;
}

std::string layout_wrap_text(layout_surface* surface, int32_t width, const char* text, int32_t* lines)
{
    std::string out;
    *lines = 1;
    if (!text)
        return out;
    const char* rest = text;
    int32_t remaining = static_cast<int32_t>(std::strlen(text));
    while (remaining > 0) {
        // Without a surface or a measurement the rest of the text stays on one line.
        int32_t fit = surface ? surface->characters_fitting(rest, remaining, width) : -1;
        if (fit < 0 || fit >= remaining) {
            out.append(rest, static_cast<size_t>(remaining));
            break;
        }
        int32_t end = fit;
        // `fit` is the index of the first character that does not fit, so the search starts there:
        // white space just past the edge still lets the whole word stay. In "one two three" with 8
        // fitting, index 7 is the space and the line becomes "one two". Index 0 is left out, as
        // breaking there would give an empty line.
        for (int32_t k = fit; k >= 1; --k) {
            if (is_space(rest[k])) {
                end = k;
                break;
            }
        }
        // A line always takes a character, or a width too narrow for one
        // would never get past it.
        if (end < 1)
            end = 1;
        // Reached when a single character is left and even that does not fit; it ends the text
        // without another break.
        if (end >= remaining) {
            out.append(rest, static_cast<size_t>(remaining));
            break;
        }
        out.append(rest, static_cast<size_t>(end));
        out.push_back('\n');
        rest += end;
        remaining -= end;
        // Drops the white space the line was broken at along with any that follows it, so the next
        // line starts with a word.
        while (remaining > 0 && is_space(*rest)) {
            ++rest;
            --remaining;
        }
        ++*lines;
    }
    return out;
}
