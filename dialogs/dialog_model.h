// The portable description of a dialog: a `dialog_layout` of control groups,
// each group belonging to a panel path such as "Connection/SSH/Auth" and
// holding `dialog_control` records. Builders fill a layout before anything is
// shown; a renderer (the Windows dialog, or the headless one of the tests)
// lays out the groups of one panel and turns what the user does into handler
// events (dialogs/dialog_ops.h).
//
// Everything reachable from a layout is owned by it and freed with it. Texts
// handed to the constructors are copied, except help topics and file
// filters, which are constants.
//
// Invariants the renderers rely on (a builder that breaks one is a
// programming error):
// - Groups are in path order: every distinct non-empty path, taken in group
//   order, has exactly one element more than it shares with the distinct
//   path before it, so a parent panel always comes before its children.
// - A path has at most one title entry, and it comes before the path's
//   named groups.
// - A column set goes from one column to several or from several back to
//   one; at most 16 columns, and at most 16 tab-deferred controls pending in
//   one group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <type_traits>

enum : int32_t {
    CTRL_TEXT = 0,
    CTRL_EDITBOX = 1,
    CTRL_RADIO = 2,
    CTRL_CHECKBOX = 3,
    CTRL_PUSHBUTTON = 4,
    CTRL_LISTBOX = 5,
    CTRL_COLUMNSET = 6,
    CTRL_FILESELECT = 7,
    CTRL_FONTSELECT = 8,
    CTRL_TABDEFER = 9,
};

enum : int32_t {
    HANDLER_EVENT_REFRESH = 0,
    HANDLER_EVENT_ACTION = 1,
    HANDLER_EVENT_VALUE_CHANGED = 2,
    HANDLER_EVENT_SELECTION_CHANGED = 3,
    HANDLER_EVENT_COLOUR_CHOSEN = 4,
    // The user left an edit box, or the dialog is about to take the values:
    // a box whose text its field cannot take says so and shows the value
    // kept (see dialog_mark_unsettled).
    HANDLER_EVENT_CHECK = 5,
};

constexpr char NO_SHORTCUT = 0;
constexpr int32_t MAX_COLUMNS = 16;
constexpr int32_t MAX_TAB_DEFERRALS = 16;

struct dialog_control;
struct dialog_state;

// Moves one value between a control and the record being edited (`data`).
// Every handler ignores the events it has no use for.
using control_handler_fn = void (*)(dialog_control* control, dialog_state* state, void* data, int32_t event);

// A pointer-sized value handed back to a handler: a field's byte offset for
// the standard handlers, a block of sibling controls, or a plain number.
using control_context = intptr_t;

inline control_context context_from_int(intptr_t value)
{
    return value;
}
inline control_context context_from_pointer(void* pointer)
{
    return reinterpret_cast<control_context>(pointer);
}
template <class T>
T* context_pointer(control_context context)
{
    return reinterpret_cast<T*>(context);
}

struct control_generic_fields {
    int32_t type;
    char* label;       // owned, or null
    int32_t tabdelay;  // placed here, but tabbed to where a CTRL_TABDEFER names it
    int32_t column;    // first column in the low 16 bits, span - 1 in the high 16
    control_handler_fn handler;
    control_context context;
    const char* help_topic;  // "topic:page", or null
};

struct editbox_fields {
    char shortcut;
    int32_t percent_width;  // 100: label above a full-width field
    int32_t password;
    int32_t has_list;  // a combo box
    control_context context2;  // the standard handler's field form
};

struct radio_fields {
    char shortcut;  // NO_SHORTCUT: every button has its own
    int32_t ncolumns;
    int32_t nbuttons;
    char** labels;     // owned texts
    char* shortcuts;   // only when `shortcut` is NO_SHORTCUT
    int32_t* values;
};

struct checkbox_fields {
    char shortcut;
};

struct button_fields {
    char shortcut;
    int32_t is_default;
    int32_t is_cancel;
};

struct listbox_fields {
    char shortcut;
    int32_t height;  // lines; 0 makes a drop-down list
    int32_t draglist;
    int32_t multisel;
    int32_t percent_width;
    int32_t ncols;  // items hold this many tab-separated columns (0: plain)
    int32_t* percentages;  // owned, `ncols` column widths, or null
};

struct columns_fields {
    int32_t ncols;
    int32_t* percentages;  // owned; null for one column
};

struct fileselect_fields {
    char shortcut;
    const char* filter;  // pairs of description and pattern; null: all files
    int32_t for_writing;
    char* title;  // owned
};

struct fontselect_fields {
    char shortcut;
};

struct tabdefer_fields {
    dialog_control* target;
};

struct dialog_control {
    control_generic_fields generic;
    union {
        editbox_fields editbox;
        radio_fields radio;
        checkbox_fields checkbox;
        button_fields button;
        listbox_fields listbox;
        columns_fields columns;
        fileselect_fields fileselect;
        fontselect_fields fontselect;
        tabdefer_fields tabdefer;
    };
};

struct control_group {
    char* pathname;   // owned; "" is the action area under every panel
    char* name;       // owned; null marks the panel's title entry, "" a group without a box
    char* box_title;  // owned or null; for the title entry the panel's title line
    int32_t ncolumns;  // 0 for a title entry
    int32_t control_count;
    int32_t control_capacity;
    dialog_control** controls;  // in creation order
};

struct dialog_layout {
    int32_t group_count;
    int32_t group_capacity;
    control_group** groups;  // in path order
    int32_t block_count;
    int32_t block_capacity;
    void** blocks;  // from dialog_layout_alloc, freed with the layout
};

dialog_layout* dialog_layout_new();
void dialog_layout_free(dialog_layout* layout);

// A block of `size` bytes, not cleared, that lives as long as the layout.
void* dialog_layout_alloc(dialog_layout* layout, size_t size);
// A cleared block for a handler's context record (plain data only).
template <class T>
T* dialog_layout_new_block(dialog_layout* layout)
{
    static_assert(std::is_trivially_copyable_v<T>, "context blocks hold plain data");
    void* block = dialog_layout_alloc(layout, sizeof(T));
    return new (block) T{};
}

control_group* dialog_layout_add_title(dialog_layout* layout, const char* path, const char* title);
control_group* dialog_layout_get_group(dialog_layout* layout, const char* path, const char* name,
                                       const char* box_title);
// With a negative `after` the index of the first group of exactly this path;
// otherwise after + 1 when that group has exactly this path; -1 when none.
int32_t dialog_layout_find_group(const dialog_layout* layout, const char* path, int32_t after);
int32_t dialog_layout_insert_position(const dialog_layout* layout, const char* path, bool exact_first);

// Leading path elements two paths share; PATHS_EQUAL when they are equal.
constexpr int32_t PATHS_EQUAL = 0x7FFFFFFF;
int32_t path_common_elements(const char* a, const char* b);
int32_t ctrl_path_elements(const char* path);

// Controls. Each constructor appends to the group and returns the control.
struct radio_button {
    const char* label;  // null ends the list early
    char shortcut;      // used only when the group has no shortcut of its own
    int32_t value;
};

dialog_control* new_control(control_group* group, int32_t kind, const char* help_topic, control_handler_fn handler,
                            control_context context);
dialog_control* add_columns_control(control_group* group, std::initializer_list<int32_t> percentages);
dialog_control* add_static_text(control_group* group, const char* text, const char* help_topic);
dialog_control* add_edit_box(control_group* group, const char* label, char shortcut, int32_t percent_width,
                             const char* help_topic, control_handler_fn handler, control_context context,
                             control_context context2);
dialog_control* add_combo_box(control_group* group, const char* label, char shortcut, int32_t percent_width,
                              const char* help_topic, control_handler_fn handler, control_context context,
                              control_context context2);
dialog_control* add_radio_group(control_group* group, const char* label, char shortcut, int32_t ncolumns,
                                const char* help_topic, control_handler_fn handler, control_context context,
                                std::initializer_list<radio_button> buttons);
dialog_control* add_check_box(control_group* group, const char* label, char shortcut, const char* help_topic,
                              control_handler_fn handler, control_context context);
dialog_control* add_push_button(control_group* group, const char* label, char shortcut, const char* help_topic,
                                control_handler_fn handler, control_context context);
dialog_control* add_list_box(control_group* group, const char* label, char shortcut, const char* help_topic,
                             control_handler_fn handler, control_context context);
dialog_control* add_drop_down_list(control_group* group, const char* label, char shortcut, int32_t percent_width,
                                   const char* help_topic, control_handler_fn handler, control_context context);
dialog_control* add_drag_list(control_group* group, const char* label, char shortcut, const char* help_topic,
                              control_handler_fn handler, control_context context);
dialog_control* add_file_selector(control_group* group, const char* label, char shortcut, const char* filter,
                                  int32_t for_writing, const char* title, const char* help_topic,
                                  control_handler_fn handler, control_context context);
dialog_control* add_font_selector(control_group* group, const char* label, char shortcut, const char* help_topic,
                                  control_handler_fn handler, control_context context);
dialog_control* add_tab_deferral(control_group* group, dialog_control* target);
void control_free(dialog_control* control);

// Later changes a builder makes to a control it created.
void control_place(dialog_control* control, int32_t first_column, int32_t span);
// Gives a list `percentages.size()` tab-separated columns of these widths.
void listbox_set_columns(dialog_control* list, std::initializer_list<int32_t> percentages);
// Appends one button to a radio group; the shortcut is kept only when the
// group has per-button shortcuts.
void radio_add_button(dialog_control* radio, const char* label, char shortcut, int32_t value);
