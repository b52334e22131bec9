/*
 * Builds and frees the in-memory tree of a dialog: a layout holds an array of group pointers, each
 * group holds an array of control pointers, and the layout also keeps loose memory blocks for
 * handler contexts. A builder creates a layout, gets groups by path and name, then appends
 * controls, with new_control filling in the fields they share. Groups are put in path order as
 * they are inserted, so nothing is sorted later. The constructors read the group's current column
 * count, so the order in which controls are added matters. Freeing the layout walks the same tree
 * down to control_free.
 */
#include "dialogs/dialog_model.h"

#include <cstring>

#include "foundation/fatal.h"
#include "foundation/misc.h"

namespace {

constexpr int32_t growth = 32;

// Makes room for one more entry in an array that grows by 32 entries.
template <class T>
void reserve_one(T*& array, int32_t count, int32_t& capacity)
{
    if (count < capacity)
        return;
    // An empty array goes from 0 to 32 slots, and adding the 33rd entry takes it from 32 to 64.
    capacity = count + growth;
    // Both parameters are references, so the owner's fields follow when the array moves. Only the
    // pointer array moves: the groups, controls and blocks it points to keep their addresses.
    array = static_cast<T*>(checked_realloc(array, static_cast<size_t>(capacity), sizeof(T)));
}

// The index may run from 0 to group_count, where group_count means append. Inserting shifts later
// indexes by one, so a group index held across this call may go stale, while a control_group
// pointer stays valid.
void insert_group(dialog_layout* layout, int32_t index, control_group* group)
{
    reserve_one(layout->groups, layout->group_count, layout->group_capacity);
    // The ranges overlap, hence memmove. With 5 groups and index 2, the pointers at 2 to 4 move to
    // 3 to 5; when appending, zero bytes are moved.
    std::memmove(layout->groups + index + 1, layout->groups + index,
                 static_cast<size_t>(layout->group_count - index) * sizeof(control_group*));
    layout->groups[index] = group;
    ++layout->group_count;
}

control_group* new_group(const char* path, const char* name, const char* box_title, int32_t ncolumns)
{
    auto* group = static_cast<control_group*>(checked_alloc(1, sizeof(control_group)));
    // Zeroing gives the group a null control array with count and capacity 0, which is the state
    // reserve_one starts from.
    std::memset(group, 0, sizeof *group);
    group->pathname = copy_string(path);
    group->name = copy_string(name);
    group->box_title = copy_string(box_title);
    group->ncolumns = ncolumns;
    return group;
}

// Frees the group and its controls but does not take it out of a layout's array, so it suits
// teardown of the whole layout.
void group_free(control_group* group)
{
    for (int32_t i = 0; i < group->control_count; ++i)
        control_free(group->controls[i]);
    checked_free(group->controls);
    checked_free(group->pathname);
    checked_free(group->name);
    checked_free(group->box_title);
    checked_free(group);
}

// The length is not stored with the copy, so the caller has to record it in its own ncols field.
// The caller owns the array.
int32_t* copy_percentages(std::initializer_list<int32_t> percentages)
{
    auto* out = checked_alloc_array<int32_t>(percentages.size());
    int32_t i = 0;
    for (int32_t p : percentages)
        out[i++] = p;
    return out;
}

// Shared by the plain, drop-down and drag lists, which are one control kind and differ in height,
// width and the draglist flag.
dialog_control* new_list(control_group* group, const char* label, char shortcut, int32_t height,
                         int32_t percent_width, const char* help_topic, control_handler_fn handler,
                         control_context context)
{
    dialog_control* c = new_control(group, CTRL_LISTBOX, help_topic, handler, context);
    c->generic.label = copy_string(label);
    c->listbox.shortcut = shortcut;
    c->listbox.height = height;
    c->listbox.percent_width = percent_width;
    return c;
}

// Edit boxes and combo boxes are both CTRL_EDITBOX; has_list is what tells them apart.
dialog_control* new_edit(control_group* group, const char* label, char shortcut, int32_t percent_width,
                         const char* help_topic, control_handler_fn handler, control_context context,
                         control_context context2, int32_t has_list)
{
    dialog_control* c = new_control(group, CTRL_EDITBOX, help_topic, handler, context);
    c->generic.label = copy_string(label);
    c->editbox.shortcut = shortcut;
    c->editbox.percent_width = percent_width;
    c->editbox.has_list = has_list;
    c->editbox.context2 = context2;
    return c;
}

}  // namespace

dialog_layout* dialog_layout_new()
{
    auto* layout = static_cast<dialog_layout*>(checked_alloc(1, sizeof(dialog_layout)));
    std::memset(layout, 0, sizeof *layout);
    return layout;
}

// A null layout is accepted and ignored. Group and control pointers obtained from the layout are
// dead afterwards, and so are contexts that point to its blocks.
void dialog_layout_free(dialog_layout* layout)
{
    if (!layout)
        return;
    for (int32_t i = 0; i < layout->group_count; ++i)
        group_free(layout->groups[i]);
    // Blocks are released as raw memory without running destructors, which is why they may hold
    // plain data only.
    for (int32_t i = 0; i < layout->block_count; ++i)
        checked_free(layout->blocks[i]);
    checked_free(layout->groups);
    checked_free(layout->blocks);
    checked_free(layout);
}

void* dialog_layout_alloc(dialog_layout* layout, size_t size)
{
    // The slot is reserved before the block is allocated, so the new block can be recorded at
    // once. A later growth moves the slot array but not the blocks, so handler contexts may keep
    // pointing at them.
    reserve_one(layout->blocks, layout->block_count, layout->block_capacity);
    void* block = checked_alloc(1, size);
    layout->blocks[layout->block_count++] = block;
    return block;
}

// Compares both paths character by character and counts an element when both reach a slash or the
// end at the same place. "Connection/SSH" and "Connection/SSH/Auth" share 2, while "Conn" and
// "Connection" share 0 because only one of them ends after the fourth letter.
int32_t path_common_elements(const char* a, const char* b)
{
    int32_t shared = 0;
    for (size_t i = 0; a[i] || b[i]; ++i) {
        bool a_boundary = a[i] == '/' || a[i] == '\0';
        bool b_boundary = b[i] == '/' || b[i] == '\0';
        if (a_boundary && b_boundary)
            ++shared;
        // This test comes after the count, so an element that ends with a slash in one path and
        // with the terminator in the other still counts.
        if (a[i] != b[i])
            return shared;
    }
    return PATHS_EQUAL;
}

int32_t ctrl_path_elements(const char* path)
{
    // Counting starts at one because slashes separate elements: "Connection/SSH/Auth" gives 3. The
    // empty path also gives 1.
    int32_t elements = 1;
    for (const char* p = path; *p; ++p)
        if (*p == '/')
            ++elements;
    return elements;
}

// Walks the groups while the number of shared elements holds or rises and stops at the first drop,
// which is the end of the closest related run. For "A/B/C" among "X", "A", "A/B", "Y" the counts
// are 0, 1, 2, 0, so the answer is 3. A path that shares nothing goes to the end. A parent has to
// be added before its children, since a late parent would land behind them.
int32_t dialog_layout_insert_position(const dialog_layout* layout, const char* path, bool exact_first)
{
    int32_t previous = 0;
    for (int32_t i = 0; i < layout->group_count; ++i) {
        int32_t shared = path_common_elements(path, layout->groups[i]->pathname);
        // Used for title entries, which must stand before the groups of the same path. Without
        // exact_first, an equal path counts as PATHS_EQUAL and the next different path is a drop,
        // so the position is just behind the equal ones.
        if (exact_first && shared == PATHS_EQUAL)
            return i;
        if (shared < previous)
            return i;
        previous = shared;
    }
    return layout->group_count;
}

// To visit the groups of one path, start with -1 and pass each result back in. Stop at the first
// -1, because passing that in again restarts the search.
int32_t dialog_layout_find_group(const dialog_layout* layout, const char* path, int32_t after)
{
    if (after < 0) {
        for (int32_t i = 0; i < layout->group_count; ++i)
            if (std::strcmp(layout->groups[i]->pathname, path) == 0)
                return i;
        return -1;
    }
    // Looking at one neighbour is enough because groups of equal path are kept next to each other.
    int32_t next = after + 1;
    if (next < layout->group_count && std::strcmp(layout->groups[next]->pathname, path) == 0)
        return next;
    return -1;
}

control_group* dialog_layout_add_title(dialog_layout* layout, const char* path, const char* title)
{
    // The null name marks the entry as a title, and dialog_layout_get_group skips such entries
    // when it compares names.
    control_group* group = new_group(path, nullptr, title, 0);
    insert_group(layout, dialog_layout_insert_position(layout, path, true), group);
    return group;
}

// Finds or creates, so several builders can add to the same group. When the group exists, its
// first box title stays and the one passed here is ignored. The name must not be null, since it
// goes to strcmp; an unboxed group uses "".
control_group* dialog_layout_get_group(dialog_layout* layout, const char* path, const char* name,
                                       const char* box_title)
{
    int32_t last_of_path = -1;
    for (int32_t i = 0; i < layout->group_count; ++i) {
        control_group* group = layout->groups[i];
        if (std::strcmp(group->pathname, path) != 0)
            continue;
        // Remembered for title entries too, so the first named group of a path lands right behind
        // its title.
        last_of_path = i;
        if (group->name && std::strcmp(group->name, name) == 0)
            return group;
    }
    control_group* group = new_group(path, name, box_title, 1);
    // A new group of a known path goes behind the last one of that path, which keeps creation
    // order within a panel.
    int32_t index = last_of_path >= 0 ? last_of_path + 1 : dialog_layout_insert_position(layout, path, false);
    insert_group(layout, index, group);
    return group;
}

// Allocates the control, fills the fields common to the kinds and appends it to the group, which
// owns it from then on.
dialog_control* new_control(control_group* group, int32_t kind, const char* help_topic, control_handler_fn handler,
                            control_context context)
{
    auto* c = static_cast<dialog_control*>(checked_alloc(1, sizeof(dialog_control)));
    // The kind-specific fields all start at zero or null. The constructors set just what differs,
    // and control_free depends on pointers that were never set being null.
    std::memset(c, 0, sizeof *c);
    c->generic.type = kind;
    // By default a control starts in column 0 and spans all current columns: with 3 columns the
    // value is 2 << 16. control_place changes this afterwards.
    c->generic.column = (group->ncolumns - 1) << 16;
    c->generic.handler = handler;
    c->generic.context = context;
    c->generic.help_topic = help_topic;
    reserve_one(group->controls, group->control_count, group->control_capacity);
    group->controls[group->control_count++] = c;
    return c;
}

dialog_control* add_columns_control(control_group* group, std::initializer_list<int32_t> percentages)
{
    auto n = static_cast<int32_t>(percentages.size());
    ENGINE_ASSERT("dialogs", n >= 1 && n <= MAX_COLUMNS);
    // Created before ncolumns changes, so the column set itself spans the old columns, and
    // controls added after it span the new ones.
    dialog_control* c = new_control(group, CTRL_COLUMNSET, nullptr, nullptr, 0);
    c->columns.ncols = n;
    c->columns.percentages = n == 1 ? nullptr : copy_percentages(percentages);
    group->ncolumns = n;
    return c;
}

dialog_control* add_static_text(control_group* group, const char* text, const char* help_topic)
{
    dialog_control* c = new_control(group, CTRL_TEXT, help_topic, nullptr, 0);
    c->generic.label = copy_string(text);
    return c;
}

dialog_control* add_edit_box(control_group* group, const char* label, char shortcut, int32_t percent_width,
                             const char* help_topic, control_handler_fn handler, control_context context,
                             control_context context2)
{
    return new_edit(group, label, shortcut, percent_width, help_topic, handler, context, context2, 0);
}

dialog_control* add_combo_box(control_group* group, const char* label, char shortcut, int32_t percent_width,
                              const char* help_topic, control_handler_fn handler, control_context context,
                              control_context context2)
{
    return new_edit(group, label, shortcut, percent_width, help_topic, handler, context, context2, 1);
}

dialog_control* add_radio_group(control_group* group, const char* label, char shortcut, int32_t ncolumns,
                                const char* help_topic, control_handler_fn handler, control_context context,
                                std::initializer_list<radio_button> buttons)
{
    dialog_control* c = new_control(group, CTRL_RADIO, help_topic, handler, context);
    c->generic.label = copy_string(label);
    // Has to be set before the buttons are added, because radio_add_button reads it to decide
    // whether to store per-button shortcuts.
    c->radio.shortcut = shortcut;
    c->radio.ncolumns = ncolumns;
    for (const radio_button& button : buttons) {
        if (!button.label)
            break;
        radio_add_button(c, button.label, button.shortcut, button.value);
    }
    return c;
}

// Works only on a CTRL_RADIO control, as it writes the radio part of the union. The group's
// shortcut must not change between NO_SHORTCUT and a real key once buttons exist, or the shortcuts
// array would no longer match the others.
void radio_add_button(dialog_control* radio, const char* label, char shortcut, int32_t value)
{
    radio_fields& r = radio->radio;
    // The count including the new button. The arrays run in parallel, so the button's label and
    // value, and its shortcut if kept, share index n - 1.
    auto n = static_cast<size_t>(r.nbuttons) + 1;
    r.labels = static_cast<char**>(checked_realloc(r.labels, n, sizeof(char*)));
    r.values = static_cast<int32_t*>(checked_realloc(r.values, n, sizeof(int32_t)));
    r.labels[n - 1] = copy_string(label);
    r.values[n - 1] = value;
    if (r.shortcut == NO_SHORTCUT) {
        r.shortcuts = static_cast<char*>(checked_realloc(r.shortcuts, n, sizeof(char)));
        r.shortcuts[n - 1] = shortcut;
    }
    r.nbuttons = static_cast<int32_t>(n);
}

dialog_control* add_check_box(control_group* group, const char* label, char shortcut, const char* help_topic,
                              control_handler_fn handler, control_context context)
{
    dialog_control* c = new_control(group, CTRL_CHECKBOX, help_topic, handler, context);
    c->generic.label = copy_string(label);
    c->checkbox.shortcut = shortcut;
    return c;
}

dialog_control* add_push_button(control_group* group, const char* label, char shortcut, const char* help_topic,
                                control_handler_fn handler, control_context context)
{
    dialog_control* c = new_control(group, CTRL_PUSHBUTTON, help_topic, handler, context);
    c->generic.label = copy_string(label);
    c->button.shortcut = shortcut;
    return c;
}

dialog_control* add_list_box(control_group* group, const char* label, char shortcut, const char* help_topic,
                             control_handler_fn handler, control_context context)
{
    return new_list(group, label, shortcut, 5, 100, help_topic, handler, context);
}

dialog_control* add_drop_down_list(control_group* group, const char* label, char shortcut, int32_t percent_width,
                                   const char* help_topic, control_handler_fn handler, control_context context)
{
    // Height 0 is what turns the list into a drop-down.
    return new_list(group, label, shortcut, 0, percent_width, help_topic, handler, context);
}

dialog_control* add_drag_list(control_group* group, const char* label, char shortcut, const char* help_topic,
                              control_handler_fn handler, control_context context)
{
    dialog_control* c = new_list(group, label, shortcut, 5, 100, help_topic, handler, context);
    c->listbox.draglist = 1;
    return c;
}

dialog_control* add_file_selector(control_group* group, const char* label, char shortcut, const char* filter,
                                  int32_t for_writing, const char* title, const char* help_topic,
                                  control_handler_fn handler, control_context context)
{
    dialog_control* c = new_control(group, CTRL_FILESELECT, help_topic, handler, context);
    c->generic.label = copy_string(label);
    c->fileselect.shortcut = shortcut;
    // Kept as the caller's pointer and not freed by control_free, so the text must outlive the
    // control. The title below is copied and freed.
    c->fileselect.filter = filter;
    c->fileselect.for_writing = for_writing;
    c->fileselect.title = copy_string(title);
    return c;
}

dialog_control* add_font_selector(control_group* group, const char* label, char shortcut, const char* help_topic,
                                  control_handler_fn handler, control_context context)
{
    dialog_control* c = new_control(group, CTRL_FONTSELECT, help_topic, handler, context);
    c->generic.label = copy_string(label);
    c->fontselect.shortcut = shortcut;
    return c;
}

// The target stays owned by the group it was added to; this record only refers to it. The target's
// tabdelay field is not set here.
dialog_control* add_tab_deferral(control_group* group, dialog_control* target)
{
    dialog_control* c = new_control(group, CTRL_TABDEFER, nullptr, nullptr, 0);
    c->tabdefer.target = target;
    return c;
}

// Does not remove the control from its group, so calling it on a control still listed there leaves
// a dangling pointer.
void control_free(dialog_control* control)
{
    checked_free(control->generic.label);
    // The kinds share a union, so the type decides which pointers may be read. A new kind that
    // owns memory needs its own case here.
    switch (control->generic.type) {
    case CTRL_RADIO:
        for (int32_t i = 0; i < control->radio.nbuttons; ++i)
            checked_free(control->radio.labels[i]);
        checked_free(control->radio.labels);
        checked_free(control->radio.shortcuts);
        checked_free(control->radio.values);
        break;
    case CTRL_LISTBOX:
        checked_free(control->listbox.percentages);
        break;
    case CTRL_COLUMNSET:
        checked_free(control->columns.percentages);
        break;
    case CTRL_FILESELECT:
        checked_free(control->fileselect.title);
        break;
    default:
        break;
    }
    checked_free(control);
}

void control_place(dialog_control* control, int32_t first_column, int32_t span)
{
    // First column 1 with span 2 gives 1 | (1 << 16). The span must be at least 1 and the first
    // column must fit in 16 bits.
    control->generic.column = first_column | ((span - 1) << 16);
}

void listbox_set_columns(dialog_control* list, std::initializer_list<int32_t> percentages)
{
    // Releasing the earlier widths lets the columns be set more than once. The list must be a
    // CTRL_LISTBOX control.
    checked_free(list->listbox.percentages);
    list->listbox.ncols = static_cast<int32_t>(percentages.size());
    list->listbox.percentages = copy_percentages(percentages);
}
