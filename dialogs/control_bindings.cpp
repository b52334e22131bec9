/*
 * Lays out a group of dialog controls and keeps the records that lead from a control id or a model
 * control back to its binding. layout_control_group walks the group, gives each control a cursor
 * made from the current columns, lets lay_out_control call the builders and fill a laid_out, then
 * files the result as a binding and claims its letters. Both trees of an index share the same
 * bindings, but only the by-id tree holds them all. remove_area_bindings also gives up letters and
 * focus, while binding_index_clear just frees memory.
 */
#include "dialogs/control_bindings.h"

#include <cstring>
#include <functional>

#include "foundation/config/config.h"
#include "foundation/fatal.h"
#include "foundation/misc.h"

#define BINDINGS_ASSERT(condition) ENGINE_ASSERT("dialog bindings", condition)

namespace {

// std::less gives a total order even for pointers into unrelated objects, where the built-in <
// promises none; a sorted tree needs that.
int compare_pointers(const void* a, const void* b)
{
    if (std::less<const void*>()(a, b))
        return -1;
    return a == b ? 0 : 1;
}

int compare_by_control(const void* key, const void* element)
{
    return compare_pointers(static_cast<const control_binding*>(key)->control,
                            static_cast<const control_binding*>(element)->control);
}

// The key is the control pointer itself, so a lookup needs no dummy binding. The order must agree
// with compare_by_control, or a search would go down the wrong branch.
int compare_control_key(const void* key, const void* element)
{
    return compare_pointers(key, static_cast<const control_binding*>(element)->control);
}

// Only first ids are compared, so whoever hands out the ids has to keep the runs from overlapping.
int compare_by_id(const void* key, const void* element)
{
    int32_t a = static_cast<const control_binding*>(key)->first_id;
    int32_t b = static_cast<const control_binding*>(element)->first_id;
    return a < b ? -1 : a > b ? 1 : 0;
}

// Matches an id anywhere in a run: with first_id 10 and id_count 3 the binding answers to 10, 11
// and 12, while 13 sorts after it.
int compare_id_key(const void* key, const void* element)
{
    int32_t id = *static_cast<const int32_t*>(key);
    const auto* binding = static_cast<const control_binding*>(element);
    if (id < binding->first_id)
        return -1;
    return id >= binding->first_id + binding->id_count ? 1 : 0;
}

// Changes only A to Z, whatever the locale; other bytes keep their value.
char lower_ascii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// What laying out one control produced: its ids, letters and private data.
struct laid_out {
    int32_t first_id = 0;
    int32_t id_count = 0;
    char letters[MAX_SHORTCUTS_PER_CTRL] = {};
    int32_t nletters = 0;
    void* private_data = nullptr;

    // A control without a letter leaves no entry. With 16 entries, a radio control that has its
    // own letter can have at most 15 lettered buttons.
    void record(char letter)
    {
        if (letter == NO_SHORTCUT)
            return;
        BINDINGS_ASSERT(nletters < MAX_SHORTCUTS_PER_CTRL);
        letters[nletters++] = letter;
    }
};

control_binding* new_binding(dialog_control* control, int32_t first_id, int32_t id_count, void* private_data)
{
    auto* binding = static_cast<control_binding*>(checked_alloc(1, sizeof(control_binding)));
    // Zeroing empties the shortcut entries, which group boxes and panel titles never fill.
    std::memset(binding, 0, sizeof *binding);
    binding->control = control;
    binding->first_id = first_id;
    binding->id_count = id_count;
    binding->private_data = private_data;
    return binding;
}

// Private data is freed without regard to its type, so it must be plain memory with no destructor
// to run.
void free_binding(control_binding* binding)
{
    checked_free(binding->private_data);
    checked_free(binding);
}

// The area a group is laid out in, and where it stands.
struct group_area {
    const layout_cursor* outer;  // the cursor passed to the group layout
    // Only the first ncols entries are in use. Each has its own ypos, so the columns fill
    // independently.
    layout_cursor columns[MAX_COLUMNS];
    int32_t ncols = 1;
};

// Either splits a single column into several or joins several into one. Going from two columns to
// three therefore takes a joining set in between.
void apply_column_set(group_area& area, const dialog_control* set)
{
    const int32_t n = set->columns.ncols;
    BINDINGS_ASSERT((n == 1) ^ (area.ncols == 1));
    if (n == 1) {
        // The joined column starts below the deepest one. Its left edge and width come from the
        // outer cursor, since the split replaced those of column 0.
        int32_t y = area.columns[0].ypos;
        for (int32_t i = 1; i < area.ncols; ++i)
            y = area.columns[i].ypos > y ? area.columns[i].ypos : y;
        area.ncols = 1;
        area.columns[0] = *area.outer;
        area.columns[0].ypos = y;
        return;
    }
    BINDINGS_ASSERT(n <= MAX_COLUMNS);
    area.ncols = n;
    // Each column starts as a copy of the undivided one, so the loop below finds the full offset
    // and width in the entry it is about to overwrite.
    for (int32_t i = 1; i < n; ++i)
        area.columns[i] = area.columns[0];
    int32_t p = 0;
    for (int32_t i = 0; i < n; ++i) {
        layout_cursor& column = area.columns[i];
        int32_t q = p + set->columns.percentages[i];
        // One gap is added before dividing because each column gives one up at its right. If the
        // gap were 3, a width of 297 split 50/50 would give a total of 300, offsets 0 and 150 and
        // widths of 147, so the last column ends at the old right edge.
        int32_t total = column.width + CONTROL_GAP;
        column.xoff = column.xoff + total * p / 100;
        // Both edges are rounded the same way as the offsets, so a column ends exactly one gap
        // before the next one begins.
        column.width = total * q / 100 - total * p / 100 - CONTROL_GAP;
        p = q;
    }
}

// The cursor of a control that spans columns first .. first + span - 1.
layout_cursor spanning_cursor(const group_area& area, int32_t first, int32_t span)
{
    BINDINGS_ASSERT(first >= 0 && span >= 1 && first + span <= area.ncols);
    const layout_cursor& start = area.columns[first];
    const layout_cursor& last = area.columns[first + span - 1];
    layout_cursor cursor = start;
    // The right edge of the last column less the left edge of the first, so the gaps between count
    // too: columns of width 147 at 0 and 150 span 297.
    cursor.width = last.width + last.xoff - start.xoff;
    // Starting below the deepest covered column keeps the control off anything already placed in
    // the others.
    for (int32_t i = first; i < first + span; ++i)
        cursor.ypos = area.columns[i].ypos > cursor.ypos ? area.columns[i].ypos : cursor.ypos;
    return cursor;
}

// A label marked with its letter, broken into lines where it is wider
// than `width` (the builders give it a line for each). A control without a
// label stays without one.
struct placed_label {
    std::string text;
    bool present;
    // The pointer leads into this object's own string, so the label must outlive the builder call
    // that uses it.
    const char* c_str() const { return present ? text.c_str() : nullptr; }
};

// Wraps first and marks afterwards, so the added ampersands are not measured as part of the text.
placed_label wrapped_label(layout_surface* measure, int32_t width, const char* label, char letter)
{
    if (!label)
        return {"", false};
    int32_t lines = 1;
    std::string wrapped = layout_wrap_text(measure, width, label, &lines);
    return {label_with_shortcut(wrapped.c_str(), letter), true};
}

void lay_out_text(layout_cursor* pos, layout_surface* measure, dialog_control* c, int32_t id, laid_out* out)
{
    int32_t lines = 1;
    std::string wrapped = layout_wrap_text(measure, pos->width, c->generic.label, &lines);
    std::string text = label_with_shortcut(wrapped.c_str(), NO_SHORTCUT);
    layout_static_text(pos, text.c_str(), lines, id);
    out->id_count = 1;
}

// Takes two ids, the label's and the field's, even when there is no label. At 100 percent the
// label may use the whole width; otherwise it is wrapped to what layout_row_label_width leaves
// beside the field.
void lay_out_edit(layout_cursor* pos, layout_surface* measure, dialog_control* c, int32_t id, laid_out* out)
{
    const editbox_fields& e = c->editbox;
    out->record(e.shortcut);
    if (e.percent_width == 100) {
        placed_label label = wrapped_label(measure, pos->width, c->generic.label, e.shortcut);
        if (e.has_list)
            layout_combo_full_width(pos, label.c_str(), id, id + 1);
        else
            layout_edit_full_width(pos, e.password != 0, label.c_str(), id, id + 1);
    } else {
        placed_label label =
            wrapped_label(measure, layout_row_label_width(pos, e.percent_width), c->generic.label, e.shortcut);
        if (e.has_list)
            layout_static_combo(pos, label.c_str(), id, id + 1, e.percent_width);
        else
            layout_static_edit(pos, label.c_str(), id, id + 1, e.percent_width, e.password != 0);
    }
    out->id_count = 2;
}

// The label has the first id and button i has id + 1 + i, so three buttons take four ids.
void lay_out_radio(layout_cursor* pos, layout_surface* measure, dialog_control* c, int32_t id, laid_out* out)
{
    const radio_fields& r = c->radio;
    out->record(r.shortcut);
    placed_label label = wrapped_label(measure, pos->width, c->generic.label, r.shortcut);
    // The button records point into these strings, so both arrays are kept until layout_radio_line
    // has returned.
    std::string* texts = new std::string[r.nbuttons > 0 ? r.nbuttons : 1];
    auto* buttons = new radio_line_button[r.nbuttons > 0 ? r.nbuttons : 1];
    for (int32_t i = 0; i < r.nbuttons; ++i) {
        char letter = r.shortcuts ? r.shortcuts[i] : NO_SHORTCUT;
        out->record(letter);
        texts[i] = label_with_shortcut(r.labels[i], letter);
        buttons[i] = {texts[i].c_str(), id + 1 + i};
    }
    layout_radio_line(pos, label.c_str(), id, r.ncolumns, buttons, r.nbuttons);
    delete[] buttons;
    delete[] texts;
    out->id_count = r.nbuttons + 1;
}

// Stops stand at the running sum of the column percentages, scaled by the list's share of the
// outer width; the last column needs none. For width 200, percent_width 100 and columns of 25 and
// 75 there is one stop, at 200 * 100 * 25 / 10000 = 50.
void set_list_columns(const layout_cursor* outer, dialog_control* c, int32_t list_id)
{
    const listbox_fields& l = c->listbox;
    if (l.ncols < 2 || !outer->surface)
        return;
    int32_t stops[MAX_COLUMNS] = {};
    int32_t n = 0;
    int32_t sum = 0;
    for (int32_t i = 0; i < l.ncols - 1 && n < MAX_COLUMNS; ++i) {
        sum += l.percentages[i];
        stops[n++] = outer->width * l.percent_width * sum / 10000;
    }
    outer->surface->set_tab_stops(list_id, stops, n);
}

void lay_out_list(layout_cursor* pos, const layout_cursor* outer, dialog_control* c, int32_t id, laid_out* out)
{
    const listbox_fields& l = c->listbox;
    out->record(l.shortcut);
    placed_label label = wrapped_label(outer->surface, pos->width, c->generic.label, l.shortcut);
    const char* text = label.c_str();
    out->id_count = 2;
    if (l.draglist) {
        // On a measuring pass no binding will own the state, so a local one serves. Otherwise it
        // goes on the heap, because it has to last as long as the binding.
        drag_list_state measuring{};
        drag_list_state* state = &measuring;
        if (pos->surface) {
            state = static_cast<drag_list_state*>(checked_alloc(1, sizeof(drag_list_state)));
            std::memset(state, 0, sizeof *state);
            out->private_data = state;
        }
        layout_drag_list(state, pos, l.height, text, id, id + 1, id + 2, id + 3);
        // These two letters are claimed besides the list's own, so no other control shown at the
        // same time may use them.
        out->record('u');
        out->record('d');
        out->id_count = 4;
    } else if (l.height != 0) {
        layout_list_box(pos, text, id, id + 1, l.height, l.multisel != 0);
    } else if (l.percent_width == 100) {
        layout_drop_down_full_width(pos, text, id, id + 1);
    } else {
        // The first label was wrapped for the full width; beside the list it has less room and is
        // wrapped again.
        placed_label row_label =
            wrapped_label(outer->surface, layout_row_label_width(pos, l.percent_width), c->generic.label, l.shortcut);
        layout_static_drop_down(pos, row_label.c_str(), id, id + 1, l.percent_width);
    }
    if (pos->surface && l.ncols != 0)
        set_list_columns(outer, c, id + 1);
}

// Reports ids, letters and private data in `out` but files and claims nothing, so it can run twice
// for a deferred control. Text is measured with outer->surface because pos->surface is null on the
// measuring pass.
void lay_out_control(layout_cursor* pos, const layout_cursor* outer, dialog_control* c, int32_t id,
                     laid_out* out)
{
    out->first_id = id;
    switch (c->generic.type) {
    case CTRL_TEXT:
        lay_out_text(pos, outer->surface, c, id, out);
        break;
    case CTRL_EDITBOX:
        lay_out_edit(pos, outer->surface, c, id, out);
        break;
    case CTRL_RADIO:
        lay_out_radio(pos, outer->surface, c, id, out);
        break;
    case CTRL_CHECKBOX: {
        out->record(c->checkbox.shortcut);
        int32_t text_width = pos->width - outer->surface->check_mark_units();
        placed_label label = wrapped_label(outer->surface, text_width, c->generic.label, c->checkbox.shortcut);
        layout_checkbox(pos, label.c_str(), id);
        out->id_count = 1;
        break;
    }
    case CTRL_PUSHBUTTON:
        out->record(c->button.shortcut);
        // This id lies outside the running numbering; layout_control_group sees that first_id
        // differs from its own id and does not advance.
        if (c->button.is_cancel)
            out->first_id = CANCEL_BUTTON_ID;
        layout_push_button(pos, label_with_shortcut(c->generic.label, c->button.shortcut).c_str(), out->first_id,
                           c->button.is_default != 0);
        out->id_count = 1;
        break;
    case CTRL_LISTBOX:
        lay_out_list(pos, outer, c, id, out);
        break;
    case CTRL_FILESELECT:
        out->record(c->fileselect.shortcut);
        layout_edit_and_button(pos,
                               wrapped_label(outer->surface, pos->width, c->generic.label, c->fileselect.shortcut).c_str(),
                               id, id + 1, "Bro&wse...", id + 2);
        // The letter marked in the fixed button text must be claimed like one from the panel
        // description.
        out->record('w');
        out->id_count = 3;
        break;
    case CTRL_FONTSELECT: {
        out->record(c->fontselect.shortcut);
        int32_t lines = 1;
        std::string wrapped = layout_wrap_text(outer->surface, pos->width, c->generic.label, &lines);
        layout_static_text(pos, label_with_shortcut(wrapped.c_str(), c->fontselect.shortcut).c_str(), lines, id);
        layout_static_and_button(pos, "", id + 1, "Change...", id + 2);
        // A measuring pass makes no binding, so a record allocated there would have no owner to
        // free it.
        if (pos->surface) {
            auto* font = static_cast<font_setting*>(checked_alloc(1, sizeof(font_setting)));
            std::memset(font, 0, sizeof *font);
            out->private_data = font;
        }
        out->id_count = 3;
        break;
    }
    // Column sets and tab deferrals are dealt with in layout_control_group and do not get here.
    default:
        engine_assertion_failed("dialog bindings", "Can't happen");
    }
}

// A control with tabdelay set and the place kept for it, waiting for the tab deferral that names
// it.
struct deferred_control {
    dialog_control* control;
    layout_cursor cursor;
};

}  // namespace

void binding_index_init(control_binding_index* index)
{
    index->by_control = create234(compare_by_control);
    index->by_id = create234(compare_by_id);
}

// insert234 returns the element already there when an equal one exists, so the assertions catch a
// control or a first id filed twice. Boxes and titles stay out of the by-control tree, where their
// null controls would compare equal.
void binding_index_add(control_binding_index* index, control_binding* binding)
{
    if (binding->control) {
        void* ret = insert234(index->by_control, binding);
        BINDINGS_ASSERT(ret == binding);
    }
    void* ret = insert234(index->by_id, binding);
    BINDINGS_ASSERT(ret == binding);
}

// Does not free the binding. Its control and first_id must be unchanged since it was added, since
// the trees find it by them.
void binding_index_remove(control_binding_index* index, control_binding* binding)
{
    if (binding->control)
        remove234(index->by_control, binding);
    remove234(index->by_id, binding);
}

// Empties the index through the by-id tree, the one that holds every binding. The trees are null
// afterwards, so a second call does nothing.
void binding_index_clear(control_binding_index* index)
{
    if (!index->by_id)
        return;
    while (auto* binding = static_cast<control_binding*>(item234(index->by_id, 0))) {
        binding_index_remove(index, binding);
        free_binding(binding);
    }
    destroy234(index->by_control);
    destroy234(index->by_id);
    index->by_control = nullptr;
    index->by_id = nullptr;
}

control_binding* binding_find_by_control(const control_binding_index* index, const dialog_control* control)
{
    return static_cast<control_binding*>(find234(index->by_control, control, compare_control_key));
}

control_binding* binding_find_by_id(const control_binding_index* index, int32_t id)
{
    return static_cast<control_binding*>(find234(index->by_id, &id, compare_id_key));
}

// Positions follow the order of first ids. Past the end the result is null, which is how
// remove_area_bindings knows it is done.
control_binding* binding_at(const control_binding_index* index, int32_t position)
{
    return static_cast<control_binding*>(item234(index->by_id, position));
}

// An index without trees counts as empty.
int32_t binding_count(const control_binding_index* index)
{
    return index->by_id ? count234(index->by_id) : 0;
}

// The index is borrowed and must stay in place as long as the dialog uses it; lookups follow the
// order of adding.
void dialog_bindings_add(dialog_bindings* bindings, control_binding_index* index)
{
    BINDINGS_ASSERT(bindings->nctrltrees < MAX_BINDING_REGISTRIES);
    bindings->controltrees[bindings->nctrltrees++] = index;
}

control_binding* dialog_find_binding(const dialog_bindings* bindings, const dialog_control* control)
{
    for (int32_t i = 0; i < bindings->nctrltrees; ++i) {
        if (control_binding* found = binding_find_by_control(bindings->controltrees[i], control))
            return found;
    }
    return nullptr;
}

control_binding* dialog_find_binding_by_id(const dialog_bindings* bindings, int32_t id)
{
    for (int32_t i = 0; i < bindings->nctrltrees; ++i) {
        if (control_binding* found = binding_find_by_id(bindings->controltrees[i], id))
            return found;
    }
    return nullptr;
}

// Upper and lower case share one entry, so S and s clash. The range is checked first because a
// larger value would index past the table.
void claim_shortcut(dialog_bindings* bindings, char letter)
{
    auto s = static_cast<unsigned char>(lower_ascii(letter));
    BINDINGS_ASSERT(s < 128);
    BINDINGS_ASSERT(!bindings->shortcuts[s]);
    bindings->shortcuts[s] = 1;
}

// Empty entries must be skipped, or the second one would look like a letter claimed twice.
void claim_shortcuts(dialog_bindings* bindings, const control_binding* binding)
{
    for (char letter : binding->shortcuts)
        if (letter != NO_SHORTCUT)
            claim_shortcut(bindings, letter);
}

// Each letter must still be claimed, so a binding's letters can be released only once per claim.
void release_shortcuts(dialog_bindings* bindings, const control_binding* binding)
{
    for (char letter : binding->shortcuts) {
        if (letter == NO_SHORTCUT)
            continue;
        auto s = static_cast<unsigned char>(lower_ascii(letter));
        BINDINGS_ASSERT(s < 128);
        BINDINGS_ASSERT(bindings->shortcuts[s]);
        bindings->shortcuts[s] = 0;
    }
}

// For "Save & exit" and the letter E the result is "Sav&e && exit": the first match is marked, the
// later e is not, and the label's own ampersand is doubled. A letter that does not occur leaves no
// mark, and a null label gives an empty string.
std::string label_with_shortcut(const char* label, char letter)
{
    std::string out;
    if (!label)
        return out;
    bool marked = false;
    const char wanted = lower_ascii(letter);
    for (const char* p = label; *p; ++p) {
        if (!marked && letter != NO_SHORTCUT && lower_ascii(*p) == wanted) {
            out.push_back('&');
            marked = true;
        }
        if (*p == '&')
            out.push_back('&');
        out.push_back(*p);
    }
    return out;
}

// A control with tabdelay passes through the loop twice. At its own place it is only measured,
// which reserves the space; at its tab deferral it is created in that space, with ids from the
// later point in the numbering.
void layout_control_group(dialog_bindings* bindings, control_binding_index* index, layout_cursor* cursor,
                          control_group* group, int32_t* next_id)
{
    int32_t id = *next_id;
    // A non-empty name draws a box, a null name with a box title draws a panel title, and an empty
    // but non-null name draws neither.
    const bool boxed = group->name && group->name[0];
    if (boxed) {
        binding_index_add(index, new_binding(nullptr, id, 1, nullptr));
        layout_begin_box(cursor, group->box_title, id);
        ++id;
    } else if (!group->name && group->box_title) {
        // The title builder is given only the id; the binding carries its own copy of the text.
        binding_index_add(index, new_binding(nullptr, id, 1, copy_string(group->box_title)));
        layout_panel_title(cursor, id);
        ++id;
    }

    group_area area;
    area.outer = cursor;
    area.columns[0] = *cursor;
    deferred_control deferred[MAX_TAB_DEFERRALS];
    int32_t ndeferred = 0;

    for (int32_t i = 0; i < group->control_count; ++i) {
        dialog_control* c = group->controls[i];
        if (c->generic.type == CTRL_COLUMNSET) {
            apply_column_set(area, c);
            continue;
        }
        layout_cursor pos;
        int32_t first = 0, span = 1;
        bool placed_from_deferral = false;
        if (c->generic.type == CTRL_TABDEFER) {
            BINDINGS_ASSERT(!c->generic.tabdelay);
            int32_t k = 0;
            while (k < ndeferred && deferred[k].control != c->tabdefer.target)
                ++k;
            // A deferral must come after the control it names, and that control must have had
            // tabdelay set.
            BINDINGS_ASSERT(k < ndeferred);
            c = deferred[k].control;
            pos = deferred[k].cursor;
            placed_from_deferral = true;
        } else {
            // The low 16 bits hold the first column and the high 16 the span less one: 0x00010001
            // covers columns 1 and 2.
            first = c->generic.column & 0xFFFF;
            span = ((c->generic.column >> 16) & 0xFFFF) + 1;
            pos = spanning_cursor(area, first, span);
            if (c->generic.tabdelay) {
                BINDINGS_ASSERT(ndeferred < MAX_TAB_DEFERRALS);
                deferred[ndeferred++] = {c, pos};
                // The saved cursor keeps its surface; only this pass goes without one, so it moves
                // ypos on but files no binding and uses up no ids.
                pos.surface = nullptr;
            }
        }

        laid_out out;
        lay_out_control(&pos, cursor, c, id, &out);
        if (pos.surface) {
            control_binding* binding = new_binding(c, out.first_id, out.id_count, out.private_data);
            std::memcpy(binding->shortcuts, out.letters, sizeof binding->shortcuts);
            binding_index_add(index, binding);
            claim_shortcuts(bindings, binding);
            if (out.first_id == id)
                id += out.id_count;
        }
        // The measuring pass has already moved the columns past a deferred control. Doing it again
        // here would set column 0, the default, to a position that may lie further up.
        if (!placed_from_deferral)
            for (int32_t k = first; k < first + span; ++k)
                area.columns[k].ypos = pos.ypos;
    }

    // The cursor has to be below the longest column before the box is closed and the next group
    // begins.
    for (int32_t k = 0; k < area.ncols; ++k)
        cursor->ypos = area.columns[k].ypos > cursor->ypos ? area.columns[k].ypos : cursor->ypos;
    *next_id = id;
    if (boxed)
        layout_end_box(cursor);
}

// Takes the first binding until none is left and keeps the empty trees for further use. The ids,
// letters and control are all read from the binding, so it is freed last.
void remove_area_bindings(dialog_bindings* bindings, control_binding_index* index,
                          void (*destroy)(void* context, int32_t id), void* context)
{
    if (!index->by_id)
        return;
    while (auto* binding = binding_at(index, 0)) {
        for (int32_t id = binding->first_id; id < binding->first_id + binding->id_count; ++id)
            if (destroy)
                destroy(context, id);
        release_shortcuts(bindings, binding);
        // The focus pointers must not go on naming a control whose binding is gone.
        if (bindings->focus_control == binding->control)
            bindings->focus_control = nullptr;
        if (bindings->last_focus_control == binding->control)
            bindings->last_focus_control = nullptr;
        binding_index_remove(index, binding);
        free_binding(binding);
    }
}
