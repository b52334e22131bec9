// Placing dialog controls from top to bottom. A `layout_cursor` holds the
// top of the next control, a left offset and a usable width, all in dialog
// units; each builder creates one control or a small fixed arrangement of
// controls (a label and an edit box, a row of radio buttons, a list with Up
// and Down buttons, ...) at the cursor and moves the cursor down by the
// height it used.
//
// Labels and check boxes take one line of 8 units, and one more for each
// line break in their text: the group layout breaks a label that is wider
// than its place (dialogs/control_bindings.h), and the rows under it move
// down by the lines it adds.
//
// The arithmetic is the same on every platform; the controls themselves are
// made by a `layout_surface`: the Windows dialog (dialogs/dialog_win32.h),
// or a recording surface in the tests. A cursor without a surface creates
// nothing but advances exactly as if it had: the group layout measures
// deferred controls that way.
#pragma once

#include <cstdint>
#include <string>

// Layout constants, in dialog units.
constexpr int32_t CONTROL_GAP = 3;          // below each control; the left margin of every control
constexpr int32_t LABEL_GAP = 1;            // between a label and its control; rows of a one-column radio group
constexpr int32_t BOX_SIDE_MARGIN = 7;      // controls inside a group box, each side
constexpr int32_t BOX_VERTICAL_MARGIN = 4;  // above the first control of a box, and below the box
constexpr int32_t LINE_HEIGHT_STATIC = 8;   // static text, check box, radio button
constexpr int32_t LINE_HEIGHT_EDIT = 12;    // edit box, panel title
constexpr int32_t LINE_HEIGHT_BUTTON = 14;  // push button
constexpr int32_t LINE_HEIGHT_LIST = 8;     // one line of a list box

// The window styles the builders ask for (the platform's own numbers).
namespace control_style {
constexpr uint32_t CHILD_VISIBLE = 0x50000000;   // WS_CHILD | WS_VISIBLE
constexpr uint32_t GROUP = 0x00020000;           // WS_GROUP
constexpr uint32_t TABSTOP_NOTIFY = 0x00014000;  // WS_TABSTOP | BS_NOTIFY
constexpr uint32_t GROUP_BOX = 0x50000007;
constexpr uint32_t OWNER_DRAWN_STATIC = 0x5000000D;
constexpr uint32_t STATIC_NO_WRAP = 0x5000000C;
constexpr uint32_t CHECK_BOX = 0x50014003;
constexpr uint32_t MULTILINE_BUTTON = 0x00002000;  // BS_MULTILINE
constexpr uint32_t PUSH_BUTTON = 0x50014000;
constexpr uint32_t DEFAULT_PUSH_BUTTON = 0x00000001;
constexpr uint32_t RADIO_BUTTON = 0x50014009;
constexpr uint32_t EDIT = 0x50010080;
constexpr uint32_t EDIT_PASSWORD = 0x00000020;
constexpr uint32_t COMBO_BOX = 0x50210202;
constexpr uint32_t DROP_DOWN_LIST = 0x50210203;
constexpr uint32_t LIST_BOX = 0x502100C1;
constexpr uint32_t LIST_MULTIPLE = 0x00000008;
constexpr uint32_t DRAG_LIST_BOX = 0x502100C0;  // no selection notices: the drag list reports its own
constexpr uint32_t CLIENT_EDGE = 0x00000200;     // extended style of edit, combo and list boxes
}  // namespace control_style

struct layout_rect {
    int32_t left, top, width, height;
};

// Where the controls of a layout go.
class layout_surface {
public:
    virtual ~layout_surface() = default;

    // Usable width of the surface in dialog units (the client width in
    // pixels times 4 over the pixels of 4 dialog units).
    virtual int32_t client_width_units() = 0;
    // Creates one child control; the rectangle is in dialog units with the
    // cursor's offset already added. Returns the control (opaque).
    virtual void* create_control(const layout_rect& rect, const char* class_name, uint32_t style,
                                 uint32_t ex_style, const char* text, int32_t id) = 0;
    // The button that Enter presses.
    virtual void set_default_button(int32_t id) = 0;
    // Turns a created list box into one whose items are reordered by dragging.
    virtual void make_drag_list(void* list) = 0;
    // Tab stops of a list box, in dialog units.
    virtual void set_tab_stops(int32_t list_id, const int32_t* stops, int32_t count) = 0;
    // How many leading characters of text[0 .. length) fit in `width` dialog
    // units in the surface's font; -1 when it cannot be measured.
    virtual int32_t characters_fitting(const char* text, int32_t length, int32_t width) = 0;
    // Dialog units a check box's mark takes before its text.
    virtual int32_t check_mark_units() = 0;
};

struct layout_cursor {
    layout_surface* surface;  // null: measure only, create nothing
    int32_t ypos;             // top of the next control
    int32_t width;            // usable width
    int32_t xoff;             // added to every control's left edge
    int32_t box_top;          // top of the group box being filled
    int32_t box_id;           // id the group box will get
    const char* box_caption;  // borrowed; may be null
};

// A reorderable list's ids and the drag under way. Owned by the list's
// binding (dialogs/control_bindings.h).
struct drag_list_state {
    int32_t list_id;
    int32_t up_id;
    int32_t down_id;
    int32_t drag_source;  // the item being dragged
    int32_t dummy_index;  // the empty item appended while dragging
    int32_t dragging;
};

// One radio button of a row: its text and control id.
struct radio_line_button {
    const char* text;
    int32_t id;
};

void* layout_create_control(layout_cursor* cursor, int32_t left, int32_t top, int32_t width, int32_t height,
                            const char* class_name, uint32_t style, uint32_t ex_style, const char* text, int32_t id);

void layout_cursor_init(layout_cursor* cursor, layout_surface* surface, int32_t left_border, int32_t right_border,
                        int32_t top);
void layout_begin_box(layout_cursor* cursor, const char* title, int32_t id);
void layout_end_box(layout_cursor* cursor);
void layout_panel_title(layout_cursor* cursor, int32_t id);
void layout_static_text(layout_cursor* cursor, const char* text, int32_t lines, int32_t id);
void layout_checkbox(layout_cursor* cursor, const char* label, int32_t id);
void layout_push_button(layout_cursor* cursor, const char* label, int32_t id, bool is_default);
void layout_edit_full_width(layout_cursor* cursor, bool password, const char* label, int32_t label_id,
                            int32_t edit_id);
void layout_combo_full_width(layout_cursor* cursor, const char* label, int32_t label_id, int32_t combo_id);
void layout_static_edit(layout_cursor* cursor, const char* label, int32_t label_id, int32_t edit_id,
                        int32_t percent, bool password);
void layout_static_drop_down(layout_cursor* cursor, const char* label, int32_t label_id, int32_t list_id,
                             int32_t percent);
void layout_static_combo(layout_cursor* cursor, const char* label, int32_t label_id, int32_t combo_id,
                         int32_t percent);
// The width of the label of a row that gives `percent` of it to its field.
int32_t layout_row_label_width(const layout_cursor* cursor, int32_t percent);
void layout_drop_down_full_width(layout_cursor* cursor, const char* label, int32_t label_id, int32_t list_id);
void layout_list_box(layout_cursor* cursor, const char* label, int32_t label_id, int32_t list_id, int32_t lines,
                     bool multisel);
void layout_edit_and_button(layout_cursor* cursor, const char* label, int32_t label_id, int32_t edit_id,
                            const char* button_text, int32_t button_id);
void layout_static_and_button(layout_cursor* cursor, const char* text, int32_t text_id, const char* button_text,
                              int32_t button_id);
void layout_radio_line(layout_cursor* cursor, const char* label, int32_t label_id, int32_t ncolumns,
                       const radio_line_button* buttons, int32_t count);
void layout_drag_list(drag_list_state* state, layout_cursor* cursor, int32_t lines, const char* label,
                      int32_t label_id, int32_t list_id, int32_t up_id, int32_t down_id);

// `text` with line breaks put in so that every line fits `width` dialog
// units of the surface's font: at the last white space that fits, else
// where the word stops fitting; white space at the start of a continuation
// line is dropped. Every line takes at least one character, so even a width
// narrower than one character ends. `lines` gets the number of lines.
std::string layout_wrap_text(layout_surface* surface, int32_t width, const char* text, int32_t* lines);
