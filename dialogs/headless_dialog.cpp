/*
 * Runs a dialog layout with no window: the state of each laid-out control is a view in memory.
 * show_panel() comes first, since it builds the views that the other operations look up and assert
 * on. The user's actions, such as type(), pick() and click(), change a view and then deliver an
 * event to the control's handler. The handler reads and writes the same views through the methods
 * that take a dialog_state. Beeps, errors, focus and colour requests are recorded instead of
 * shown.
 */
#include "dialogs/headless_dialog.h"

#include <cstring>

#include "foundation/fatal.h"

#define HEADLESS_ASSERT(condition) ENGINE_ASSERT("headless dialog", condition)

namespace {

// An edit box with a drop-down list counts too, so the list operations that go through list_of()
// work on both kinds.
bool is_list(const dialog_control* c)
{
    return c->generic.type == CTRL_LISTBOX || (c->generic.type == CTRL_EDITBOX && c->editbox.has_list);
}

// A height of zero marks a list that is driven by pick(); any other height is driven by
// select_rows().
bool is_list_box(const dialog_control* c)
{
    return c->generic.type == CTRL_LISTBOX && c->listbox.height != 0;
}

}  // namespace

headless_dialog::headless_dialog(dialog_layout* layout, void* data) : layout_(layout)
{
    dialog_state_init(&state_, this, data);
}

headless_dialog::~headless_dialog()
{
    dialog_state_free(&state_);
}

// Adds to the views already there, so show_panel() can call it for more than one path. The search
// starts at -1 and continues from the group last found until it returns a negative index.
void headless_dialog::lay_out_path(const char* path)
{
    for (int32_t g = dialog_layout_find_group(layout_, path, -1); g >= 0; g = dialog_layout_find_group(layout_, path, g)) {
        control_group* group = layout_->groups[g];
        for (int32_t i = 0; i < group->control_count; ++i) {
            dialog_control* c = group->controls[i];
            // These get no view, so naming one in a later operation fails the assertion in
            // laid_out().
            if (c->generic.type == CTRL_COLUMNSET || c->generic.type == CTRL_TABDEFER)
                continue;
            control_view view;
            view.label = c->generic.label ? c->generic.label : "";
            views_[c] = view;
            // Kept beside the views so that refresh_all() can follow the order of the layout.
            laid_out_order_.push_back(c);
        }
    }
}

void headless_dialog::show_panel(const char* path)
{
    // As the Windows dialog does before the panel's boxes go.
    while (!views_.empty() && !state_.unsettled.empty())
        dialog_check_values(&state_);
    views_.clear();
    laid_out_order_.clear();
    // The focused control may not be on the new panel.
    focus_ = nullptr;
    lay_out_path("");
    // The groups with an empty path are part of every panel; the test keeps them from being laid
    // out twice when that path is the one asked for.
    if (*path)
        lay_out_path(path);
    refresh_all(&state_);
    // Every begin_update() made during the refresh must have had its end_update().
    for (const auto& [c, view] : views_)
        HEADLESS_ASSERT(view.redraw);
}

// Searches the whole layout, so it also finds controls that are not on the current panel. A
// negative kind matches any type, and a null label matches only controls without one.
dialog_control* headless_dialog::find(const char* path, const char* label, int32_t kind, int32_t nth) const
{
    for (int32_t g = dialog_layout_find_group(layout_, path, -1); g >= 0; g = dialog_layout_find_group(layout_, path, g)) {
        control_group* group = layout_->groups[g];
        for (int32_t i = 0; i < group->control_count; ++i) {
            dialog_control* c = group->controls[i];
            if (kind >= 0 && c->generic.type != kind)
                continue;
            bool same_label = label ? c->generic.label && std::strcmp(c->generic.label, label) == 0
                                    : c->generic.label == nullptr;
            // Only a matching label uses up the count: with nth 1 the first match is passed over
            // and the second returned.
            if (same_label && nth-- == 0)
                return c;
        }
    }
    return nullptr;
}

// The gate for the other operations: the control must be on the current panel. show_panel()
// discards the views, so the reference must not be kept across it.
headless_dialog::control_view& headless_dialog::laid_out(dialog_control* control)
{
    HEADLESS_ASSERT(control != nullptr);
    auto it = views_.find(control);
    HEADLESS_ASSERT(it != views_.end());
    return it->second;
}

headless_dialog::control_view& headless_dialog::of_kind(dialog_control* control, int32_t kind)
{
    HEADLESS_ASSERT(control && control->generic.type == kind);
    return laid_out(control);
}

headless_dialog::control_view& headless_dialog::list_of(dialog_control* control)
{
    HEADLESS_ASSERT(control && is_list(control));
    return laid_out(control);
}

const headless_dialog::control_view& headless_dialog::view(dialog_control* control) const
{
    auto it = views_.find(control);
    HEADLESS_ASSERT(it != views_.end());
    return it->second;
}

std::vector<std::string> headless_dialog::item_texts(dialog_control* list) const
{
    std::vector<std::string> out;
    for (const list_item& item : view(list).items)
        out.push_back(item.text);
    return out;
}

std::vector<int32_t> headless_dialog::item_ids(dialog_control* list) const
{
    std::vector<int32_t> out;
    for (const list_item& item : view(list).items)
        out.push_back(item.id);
    return out;
}

// Calls the handler for something the user did. The caller has already changed the view, because
// the handler reads the new value from there.
void headless_dialog::deliver(dialog_control* control, int32_t event)
{
    laid_out(control);
    // Cleared first, so that a request left from an earlier event is not answered now.
    state_.colour_wanted = 0;
    dialog_call_handler(&state_, control, event);
    if (state_.colour_wanted) {
        ++colour_requests_;
        // The request is answered by a second event. After answer_colour() with {10, 20, 30},
        // colour_ok is 1 and the three parts are set; with no answer it is 0 and the parts keep
        // their old values. A further request made during that second event is not followed up.
        state_.colour_ok = colour_answer_ ? 1 : 0;
        if (colour_answer_) {
            state_.colour_red = (*colour_answer_)[0];
            state_.colour_green = (*colour_answer_)[1];
            state_.colour_blue = (*colour_answer_)[2];
        }
        dialog_call_handler(&state_, control, HANDLER_EVENT_COLOUR_CHOSEN);
    }
    // A handler that stops a list's redrawing starts it again before it returns.
    for (const auto& [c, view] : views_)
        HEADLESS_ASSERT(view.redraw);
}

void headless_dialog::type(dialog_control* edit, const char* text)
{
    of_kind(edit, CTRL_EDITBOX).text = text;
    deliver(edit, HANDLER_EVENT_VALUE_CHANGED);
}

// Chooses from a drop-down. On an edit box the item's text replaces the typed text and counts as a
// value change; on a list the index becomes the selection, and -1 selects nothing.
void headless_dialog::pick(dialog_control* list, int32_t index)
{
    control_view& v = list_of(list);
    HEADLESS_ASSERT(index >= -1 && index < static_cast<int32_t>(v.items.size()));
    if (list->generic.type == CTRL_EDITBOX) {
        HEADLESS_ASSERT(index >= 0);
        v.text = v.items[index].text;
        deliver(list, HANDLER_EVENT_VALUE_CHANGED);
    } else {
        HEADLESS_ASSERT(!is_list_box(list));
        v.current = index;
        deliver(list, HANDLER_EVENT_SELECTION_CHANGED);
    }
}

// The text is not touched here; any correction comes from the handler.
void headless_dialog::leave(dialog_control* edit)
{
    HEADLESS_ASSERT(edit->generic.type == CTRL_EDITBOX);
    // A combo box shows its value again; a plain box checks what was typed.
    deliver(edit, edit->editbox.has_list ? HANDLER_EVENT_REFRESH : HANDLER_EVENT_CHECK);
}

void headless_dialog::click_radio(dialog_control* radio, int32_t button)
{
    control_view& v = of_kind(radio, CTRL_RADIO);
    HEADLESS_ASSERT(button >= 0 && button < radio->radio.nbuttons);
    v.radio = button;
    deliver(radio, HANDLER_EVENT_VALUE_CHANGED);
}

void headless_dialog::click(dialog_control* control)
{
    if (control->generic.type == CTRL_CHECKBOX) {
        control_view& v = of_kind(control, CTRL_CHECKBOX);
        // Toggled before the event, so the handler's get_check() sees the new state.
        v.checked = !v.checked;
        deliver(control, HANDLER_EVENT_VALUE_CHANGED);
    } else {
        of_kind(control, CTRL_PUSHBUTTON);
        deliver(control, HANDLER_EVENT_ACTION);
    }
}

// The rows given become the whole selection. A multiple-selection list keeps a flag on each item,
// a single-selection one just an index.
void headless_dialog::select_rows(dialog_control* list, std::initializer_list<int32_t> rows)
{
    HEADLESS_ASSERT(is_list_box(list));
    control_view& v = of_kind(list, CTRL_LISTBOX);
    if (list->listbox.multisel) {
        for (list_item& item : v.items)
            item.selected = false;
        for (int32_t row : rows) {
            HEADLESS_ASSERT(row >= 0 && static_cast<size_t>(row) < v.items.size());
            v.items[row].selected = true;
        }
    } else {
        HEADLESS_ASSERT(rows.size() <= 1);
        v.current = rows.size() ? *rows.begin() : -1;
        // The cast keeps the comparison signed; against an unsigned size, -1 would become a huge
        // number and fail.
        HEADLESS_ASSERT(v.current < static_cast<int32_t>(v.items.size()));
    }
    deliver(list, HANDLER_EVENT_SELECTION_CHANGED);
}

// The handler sees the selection change before the action, so the row is already current when it
// acts.
void headless_dialog::double_click(dialog_control* list, int32_t row)
{
    select_rows(list, {row});
    deliver(list, HANDLER_EVENT_ACTION);
}

// `to` is the item's final index, not a gap: dragging 0 to 2 in A, B, C gives B, C, A. The id
// moves with the text, and the item ends up selected.
void headless_dialog::drag(dialog_control* list, int32_t from, int32_t to)
{
    HEADLESS_ASSERT(list->generic.type == CTRL_LISTBOX && list->listbox.draglist);
    control_view& v = laid_out(list);
    auto count = static_cast<int32_t>(v.items.size());
    HEADLESS_ASSERT(from >= 0 && from < count && to >= 0 && to < count);
    list_item item = v.items[from];
    v.items.erase(v.items.begin() + from);
    v.items.insert(v.items.begin() + to, item);
    v.current = to;
    deliver(list, HANDLER_EVENT_VALUE_CHANGED);
}

void headless_dialog::choose_file(dialog_control* selector, const char* path)
{
    of_kind(selector, CTRL_FILESELECT).text = path;
    deliver(selector, HANDLER_EVENT_VALUE_CHANGED);
}

void headless_dialog::choose_font(dialog_control* selector, const font_setting& font)
{
    of_kind(selector, CTRL_FONTSELECT).font = font;
    deliver(selector, HANDLER_EVENT_VALUE_CHANGED);
}

// The answer stays in force for all later requests until replaced; an empty one stands for a
// cancelled choice.
void headless_dialog::answer_colour(std::optional<std::array<uint8_t, 3>> colour)
{
    colour_answer_ = colour;
}

// Accepts -1 for no button checked, which click_radio() does not. The handler is not called.
void headless_dialog::set_radio(dialog_state*, dialog_control* radio, int32_t which)
{
    control_view& v = of_kind(radio, CTRL_RADIO);
    HEADLESS_ASSERT(which >= -1 && which < radio->radio.nbuttons);
    v.radio = which;
}

int32_t headless_dialog::get_radio(dialog_state*, dialog_control* radio)
{
    int32_t checked = of_kind(radio, CTRL_RADIO).radio;
    // With no button checked the first is reported, so callers cannot tell the two cases apart.
    return checked < 0 ? 0 : checked;
}

void headless_dialog::set_check(dialog_state*, dialog_control* check, bool on)
{
    of_kind(check, CTRL_CHECKBOX).checked = on;
}

bool headless_dialog::get_check(dialog_state*, dialog_control* check)
{
    return of_kind(check, CTRL_CHECKBOX).checked;
}

void headless_dialog::set_edit_text(dialog_state* state, dialog_control* edit, const char* text)
{
    of_kind(edit, CTRL_EDITBOX).text = text;
    // An edit box reports text set by the program as a change.
    if (!edit->editbox.has_list)
        dialog_call_handler(state, edit, HANDLER_EVENT_VALUE_CHANGED);
}

void headless_dialog::get_edit_text(dialog_state*, dialog_control* edit, char* buffer, size_t size)
{
    // Room for the terminator is required; with a size of zero, size - 1 would wrap round.
    HEADLESS_ASSERT(size >= 1);
    const std::string& text = of_kind(edit, CTRL_EDITBOX).text;
    // Longer text is cut to fit: "hello" with a size of 4 gives "hel".
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

void headless_dialog::change_label(dialog_state*, dialog_control* control, const char* text)
{
    int32_t kind = control->generic.type;
    HEADLESS_ASSERT(kind != CTRL_TEXT && kind != CTRL_COLUMNSET && kind != CTRL_TABDEFER);
    laid_out(control).label = text;
}

// An edit box's own text stays; only its list is emptied.
void headless_dialog::list_clear(dialog_state*, dialog_control* list)
{
    control_view& v = list_of(list);
    v.items.clear();
    v.current = -1;
}

void headless_dialog::list_delete(dialog_state*, dialog_control* list, int32_t index)
{
    control_view& v = list_of(list);
    HEADLESS_ASSERT(index >= 0 && static_cast<size_t>(index) < v.items.size());
    v.items.erase(v.items.begin() + index);
    // Keeps the selection on the same item: with 3 selected, deleting 1 makes it 2. Deleting the
    // selected item leaves none.
    if (v.current == index)
        v.current = -1;
    else if (v.current > index)
        --v.current;
}

void headless_dialog::list_append(dialog_state* state, dialog_control* list, const char* text)
{
    list_append_with_id(state, list, text, 0);
}

void headless_dialog::list_append_with_id(dialog_state*, dialog_control* list, const char* text, int32_t id)
{
    list_of(list).items.push_back({text, id, false});
}

int32_t headless_dialog::list_item_id(dialog_state*, dialog_control* list, int32_t index)
{
    control_view& v = of_kind(list, CTRL_LISTBOX);
    HEADLESS_ASSERT(index >= 0 && static_cast<size_t>(index) < v.items.size());
    return v.items[index].id;
}

// For multiple selection, gives an index only when exactly one row is selected; none, or rows 1
// and 3 together, give -1.
int32_t headless_dialog::list_selected_index(dialog_state*, dialog_control* list)
{
    control_view& v = of_kind(list, CTRL_LISTBOX);
    if (!list->listbox.multisel)
        return v.current;
    HEADLESS_ASSERT(list->listbox.height != 0);
    int32_t found = -1;
    for (size_t i = 0; i < v.items.size(); ++i) {
        if (!v.items[i].selected)
            continue;
        if (found >= 0)
            return -1;
        found = static_cast<int32_t>(i);
    }
    return found;
}

bool headless_dialog::list_is_selected(dialog_state*, dialog_control* list, int32_t index)
{
    HEADLESS_ASSERT(list->generic.type == CTRL_LISTBOX && list->listbox.multisel && list->listbox.height != 0);
    control_view& v = laid_out(list);
    HEADLESS_ASSERT(index >= 0 && static_cast<size_t>(index) < v.items.size());
    return v.items[index].selected;
}

// Selects without an event, unlike pick() and select_rows(); -1 clears the selection.
void headless_dialog::list_select(dialog_state*, dialog_control* list, int32_t index)
{
    HEADLESS_ASSERT(list->generic.type == CTRL_LISTBOX && !list->listbox.multisel);
    control_view& v = laid_out(list);
    HEADLESS_ASSERT(index >= -1 && index < static_cast<int32_t>(v.items.size()));
    v.current = index;
}

void headless_dialog::begin_update(dialog_state*, dialog_control* control)
{
    control_view& v = laid_out(control);
    if (control->generic.type == CTRL_LISTBOX) {
        // Updates of a list do not nest: a second begin before the end is an error.
        HEADLESS_ASSERT(v.redraw);
        v.redraw = false;
    }
}

void headless_dialog::end_update(dialog_state*, dialog_control* control)
{
    control_view& v = laid_out(control);
    if (control->generic.type == CTRL_LISTBOX)
        v.redraw = true;
}

void headless_dialog::set_file(dialog_state* state, dialog_control* selector, const file_path& path)
{
    of_kind(selector, CTRL_FILESELECT).text = file_path_text(path);
    // As with a plain edit box, a file set by the program is reported as a change; set_font()
    // reports nothing.
    dialog_call_handler(state, selector, HANDLER_EVENT_VALUE_CHANGED);
}

file_path headless_dialog::get_file(dialog_state*, dialog_control* selector)
{
    return file_path_from_text(of_kind(selector, CTRL_FILESELECT).text.c_str());
}

void headless_dialog::set_font(dialog_state*, dialog_control* selector, const font_setting& font)
{
    of_kind(selector, CTRL_FONTSELECT).font = font;
}

font_setting headless_dialog::get_font(dialog_state*, dialog_control* selector)
{
    return of_kind(selector, CTRL_FONTSELECT).font;
}

void headless_dialog::focus_control(dialog_state*, dialog_control* control)
{
    // Called for its assertion alone: only a control on the panel can take the focus.
    laid_out(control);
    focus_ = control;
}

void headless_dialog::refresh_all(dialog_state* state)
{
    // A handler may refresh the whole dialog; the laid-out set does not change.
    std::vector<dialog_control*> order = laid_out_order_;
    for (dialog_control* c : order)
        dialog_call_handler(state, c, HANDLER_EVENT_REFRESH);
}

void headless_dialog::beep(dialog_state*)
{
    ++beeps_;
}

void headless_dialog::show_error(dialog_state*, const char* text)
{
    errors_.push_back(text);
}
