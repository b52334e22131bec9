// Which controls on screen belong to which control of the dialog model.
// The group layout draws one `control_group` (its box or its panel title),
// divides it into the columns its column sets ask for, lays out every
// control through the builders of dialogs/control_layout.h, gives each a run
// of consecutive control ids and records a `control_binding` for it. The
// per-dialog `dialog_bindings` keeps the registries of bindings (the action
// area's, then the panel's), the shortcut letters in use and the focus.
//
// A broken panel description (a letter claimed twice, a column set that
// neither splits nor joins, more than 16 columns or deferrals) is a
// programming error: ENGINE_ASSERT ends the session that meets it.
#pragma once

#include <cstdint>
#include <string>

#include "dialogs/control_layout.h"
#include "dialogs/dialog_model.h"
#include "foundation/tree234.h"

constexpr int32_t MAX_SHORTCUTS_PER_CTRL = 16;
constexpr int32_t MAX_BINDING_REGISTRIES = 8;

// The id a cancel button always has (Escape presses it).
constexpr int32_t CANCEL_BUTTON_ID = 2;

struct control_binding {
    dialog_control* control;  // borrowed from the layout; null for a group box or a panel title
    int32_t first_id;
    int32_t id_count;
    char shortcuts[MAX_SHORTCUTS_PER_CTRL];  // 0: an empty entry
    // Owned: a drag_list_state for a reorderable list, the font_setting a
    // font selector shows, the title text of a panel title; else null.
    void* private_data;
};

// The bindings of one area, ordered by control and by first id.
struct control_binding_index {
    counted_tree* by_control = nullptr;
    counted_tree* by_id = nullptr;
};

void binding_index_init(control_binding_index* index);
void binding_index_add(control_binding_index* index, control_binding* binding);
void binding_index_remove(control_binding_index* index, control_binding* binding);
// Frees every binding with its private data, and both trees.
void binding_index_clear(control_binding_index* index);
control_binding* binding_find_by_control(const control_binding_index* index, const dialog_control* control);
// The binding whose ids hold `id`.
control_binding* binding_find_by_id(const control_binding_index* index, int32_t id);
control_binding* binding_at(const control_binding_index* index, int32_t position);
int32_t binding_count(const control_binding_index* index);

struct dialog_bindings {
    control_binding_index* controltrees[MAX_BINDING_REGISTRIES] = {};
    int32_t nctrltrees = 0;
    dialog_control* focus_control = nullptr;
    dialog_control* last_focus_control = nullptr;
    // Indexed by lower-case letter: 1 while a control shows it.
    uint8_t shortcuts[128] = {};
};

void dialog_bindings_add(dialog_bindings* bindings, control_binding_index* index);
// The first binding of the control over the registries in order, or null.
control_binding* dialog_find_binding(const dialog_bindings* bindings, const dialog_control* control);
control_binding* dialog_find_binding_by_id(const dialog_bindings* bindings, int32_t id);

void claim_shortcut(dialog_bindings* bindings, char letter);
void claim_shortcuts(dialog_bindings* bindings, const control_binding* binding);
void release_shortcuts(dialog_bindings* bindings, const control_binding* binding);

// The label with "&" before the first character equal to the letter
// (ignoring case) and every "&" of its own doubled; NO_SHORTCUT only doubles.
std::string label_with_shortcut(const char* label, char letter);

// Lays out one group at the cursor, ids from *next_id on; *next_id gets the
// first id left free and the cursor's ypos ends below everything laid out.
// The cursor's surface is the dialog; the bindings of what was created go
// into `index`, their letters are claimed in `bindings`.
void layout_control_group(dialog_bindings* bindings, control_binding_index* index, layout_cursor* cursor,
                          control_group* group, int32_t* next_id);

// Removes every binding of the index (the panel being left): its letters
// are released, its private data is freed. `destroy` is called for each id
// first (the platform takes the controls away).
void remove_area_bindings(dialog_bindings* bindings, control_binding_index* index,
                          void (*destroy)(void* context, int32_t id), void* context);
