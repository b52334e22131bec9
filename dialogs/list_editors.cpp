/*
 * Turns refresh and action events of three groups of controls into reads and rewrites of packed
 * text fields in the session settings. A handler finds its block through the control's context and
 * compares control pointers to choose the work. An edit unpacks the field into strings, changes
 * that copy, and packs it back whole; a refused add returns before the field is touched. The field
 * is the stored state and the list control a view of it, with row numbers used directly as entry
 * indexes, so both must keep the same order. Terminal modes rebuild their rows after a change,
 * while the other two lists append or delete a single row.
 */
#include "dialogs/list_editors.h"

#include <cstring>
#include <string>
#include <vector>

#include "dialogs/std_handlers.h"
#include "foundation/config/settings.h"

namespace {

constexpr int32_t mode_count = sizeof terminal_mode_names / sizeof terminal_mode_names[0];

// The entries of a packed list field, read and written whole.
struct packed_list {
    // Points into the settings structure and is not owned, so the view must not outlive it. `size`
    // counts the whole field, final zero included.
    char* field;
    size_t size;

    std::vector<std::string> entries() const
    {
        std::vector<std::string> out;
        size_t at = 0;
        // Stops at the empty entry or at the end of the field, whichever comes first. The bytes
        // "ab", 0, "c", 0, 0 give {"ab", "c"}.
        while (at < size && field[at]) {
            const void* end = std::memchr(field + at, '\0', size - at);
            if (!end)
                break;  // no terminator inside the field
            size_t length = static_cast<const char*>(end) - (field + at);
            out.emplace_back(field + at, length);
            at += length + 1;
        }
        return out;
    }

    // Bytes before the list's terminating empty entry.
    static size_t used(const std::vector<std::string>& entries)
    {
        // The separating zeros count, the closing one does not: {"ab", "c"} uses 3 + 2 = 5 bytes
        // and needs a field of at least 6.
        size_t bytes = 0;
        for (const std::string& entry : entries)
            bytes += entry.size() + 1;
        return bytes;
    }

    static bool fits(const std::vector<std::string>& entries, size_t size) { return used(entries) + 1 <= size; }

    // Writes the entries one after another and clears the rest of the field.
    void assign(const std::vector<std::string>& entries)
    {
        // Does no bounds check: the caller must know that the entries fit, since `size - at` would
        // wrap around if they did not. Rewriting the field under its own entries works because
        // `entries()` returned copies.
        size_t at = 0;
        for (const std::string& entry : entries) {
            // The extra byte copies the entry's own terminator.
            std::memcpy(field + at, entry.c_str(), entry.size() + 1);
            at += entry.size() + 1;
        }
        // With a fitting list at least one byte is left, so this also writes the empty entry that
        // ends it.
        std::memset(field + at, 0, size - at);
    }
};

// Takes the array by reference so that its length comes from the type; a plain pointer does not
// match.
template <size_t N>
packed_list list_of(char (&field)[N])
{
    return {field, N};
}

// `size` includes the terminator, so the result has at most `size - 1` characters, and `size` must
// be at least 1. The add functions choose it so that a text cut at this limit fails their later
// checks.
std::string edit_text(dialog_control* edit, dialog_state* state, size_t size)
{
    std::vector<char> buffer(size);
    dialog_get_edit_text(edit, state, buffer.data(), buffer.size());
    return buffer.data();
}

void refill_list(dialog_control* list, dialog_state* state, const std::vector<std::string>& rows)
{
    dialog_begin_update(list, state);
    dialog_list_clear(list, state);
    for (const std::string& row : rows)
        dialog_list_append(list, state, row.c_str());
    dialog_end_update(list, state);
}

// Stores a new last entry and shows it; the two boxes it was composed in
// are emptied.
void append_entry(packed_list list, std::vector<std::string>& entries, const std::string& entry, dialog_state* state,
                  dialog_control* list_control, dialog_control* first_box, dialog_control* second_box)
{
    // The caller has already checked the size, as `assign` does not. Appending at the end of both
    // the field and the control keeps rows and entries aligned without a refill.
    entries.push_back(entry);
    list.assign(entries);
    dialog_list_append(list_control, state, entry.c_str());
    dialog_set_edit_text(first_box, state, "");
    dialog_set_edit_text(second_box, state, "");
}

// ---- Terminal modes: "NAME\tA" (automatic) or "NAME\tVvalue".

struct ttymode_entry {
    // `value` may hold text even when `has_value` is false, because whatever follows an 'A' is
    // kept.
    std::string name;
    bool has_value;
    std::string value;
};

// Accepts more than `add_ttymode` writes. "NAME\tV5" and "NAME\t5" both give the value "5"; an
// entry without a tab, or with nothing after it, is automatic.
ttymode_entry parse_ttymode(const std::string& entry)
{
    size_t tab = entry.find('\t');
    if (tab == std::string::npos)
        return {entry, false, ""};
    std::string rest = entry.substr(tab + 1);
    if (rest.empty() || rest[0] == 'A')
        return {entry.substr(0, tab), false, rest.empty() ? "" : rest.substr(1)};
    return {entry.substr(0, tab), true, rest[0] == 'V' ? rest.substr(1) : rest};
}

// Gives the table position, which is also the row in the mode drop-down, or -1 for a name outside
// the table.
int32_t mode_index(const std::string& name)
{
    for (int32_t i = 0; i < mode_count; ++i)
        if (name == terminal_mode_names[i])
            return i;
    return -1;
}

void refresh_ttymode_list(const ttymode_block* b, dialog_state* state, session_config* config)
{
    std::vector<std::string> rows;
    for (const std::string& entry : list_of(config->TerminalModes).entries()) {
        ttymode_entry mode = parse_ttymode(entry);
        rows.push_back(mode.name + "\t" + (mode.has_value ? mode.value : "(auto)"));
    }
    refill_list(b->list, state, rows);
}

void add_ttymode(const ttymode_block* b, dialog_state* state, session_config* config)
{
    // The drop-down was filled in table order, so its row indexes `terminal_mode_names` directly.
    // The range check covers a missing selection.
    int32_t mode = dialog_list_selected_index(b->mode, state);
    if (mode < 0 || mode >= mode_count) {
        dialog_beep(state);
        return;
    }
    std::string name = terminal_mode_names[mode];
    bool has_value = dialog_get_radio(b->value_kind, state) == 1;
    std::string entry = name + "\t" + (has_value ? "V" : "A");
    // The limit is the whole field: a value cut there, together with its name and tab, is longer
    // than the field and is refused below.
    if (has_value)
        entry += edit_text(b->value, state, sizeof config->TerminalModes);

    // A mode appears once: older entries of the same name are dropped and the new one goes last,
    // so changing a mode moves it to the end. Dropping first also lets a replacement reuse the old
    // entry's space.
    packed_list list = list_of(config->TerminalModes);
    std::vector<std::string> entries;
    for (const std::string& old : list.entries())
        if (parse_ttymode(old).name != name)
            entries.push_back(old);
    entries.push_back(entry);
    if (!packed_list::fits(entries, list.size)) {
        dialog_show_error(state, "Terminal modes too big");
        return;
    }
    list.assign(entries);
    refresh_ttymode_list(b, state, config);
}

void put_back_ttymode(const ttymode_block* b, dialog_state* state, const ttymode_entry& mode)
{
    dialog_list_select(b->mode, state, mode_index(mode.name));
    dialog_set_radio(b->value_kind, state, mode.has_value ? 1 : 0);
    dialog_set_edit_text(b->value, state, mode.value.c_str());
}

void remove_ttymodes(const ttymode_block* b, dialog_state* state, session_config* config)
{
    // A non-negative index is taken to mean a single selected row. With several rows selected
    // nothing is put back, as the boxes can hold the parts of just one entry.
    bool exactly_one = dialog_list_selected_index(b->list, state) >= 0;
    packed_list list = list_of(config->TerminalModes);
    std::vector<std::string> kept;
    int32_t row = 0;
    // `row` advances for kept and removed entries alike, to stay in step with the control. The
    // rows are rebuilt after the loop because the selection is still being read here.
    for (const std::string& entry : list.entries()) {
        if (!dialog_list_is_selected(b->list, state, row++)) {
            kept.push_back(entry);
            continue;
        }
        if (exactly_one)
            put_back_ttymode(b, state, parse_ttymode(entry));
    }
    list.assign(kept);
    refresh_ttymode_list(b, state, config);
}

// ---- Environment: "NAME\tvalue".

void add_environment(const environment_block* b, dialog_state* state, session_config* config)
{
    constexpr size_t limit = sizeof config->Environment - 1;  // a 1022-character entry and its NUL
    std::string entry = edit_text(b->variable, state, limit);
    if (entry.empty()) {
        dialog_beep(state);
        return;
    }
    entry += "\t";
    // Leaves room for what the name and tab have used. A name cut at its limit leaves a buffer of
    // one byte, hence an empty value and a beep; a cut value makes the entry `limit` characters
    // long, which the size check refuses.
    std::string value = edit_text(b->value, state, limit + 1 - entry.size());
    if (value.empty()) {
        dialog_beep(state);
        return;
    }
    entry += value;

    packed_list list = list_of(config->Environment);
    std::vector<std::string> entries = list.entries();
    // The 2 stands for the entry's terminator and the list's closing zero. An exact fit is refused
    // too, unlike in `add_forwarding`.
    if (packed_list::used(entries) + entry.size() + 2 >= list.size) {
        dialog_show_error(state, "Environment too big");
        return;
    }
    append_entry(list, entries, entry, state, b->list, b->variable, b->value);
}

void remove_environment(const environment_block* b, dialog_state* state, session_config* config)
{
    int32_t row = dialog_list_selected_index(b->list, state);
    packed_list list = list_of(config->Environment);
    std::vector<std::string> entries = list.entries();
    // One test covers no selection, a row beyond the entries and an entry without a tab. The first
    // tab separates the name, so later tabs belong to the value.
    size_t tab = row >= 0 && static_cast<size_t>(row) < entries.size() ? entries[row].find('\t') : std::string::npos;
    if (tab == std::string::npos) {
        dialog_beep(state);
        return;
    }
    dialog_list_delete(b->list, state, row);
    // The parts must be read before the erase below, after which `entries[row]` is the next entry
    // or none at all.
    dialog_set_edit_text(b->variable, state, entries[row].substr(0, tab).c_str());
    dialog_set_edit_text(b->value, state, entries[row].substr(tab + 1).c_str());
    entries.erase(entries.begin() + row);
    list.assign(entries);
}

// ---- Port forwardings: optional "4" or "6", a direction letter, the
// source port, and for L and R a tab and "host:port".

struct forwarding_entry {
    int32_t family;     // button: 0 auto, 1 IPv4, 2 IPv6
    int32_t direction;  // button: 0 local, 1 remote, 2 dynamic
    std::string source;
    std::string destination;
};

// "4L8080\thost:80" gives family 1, direction 0, source "8080" and destination "host:80". On
// false, `out` may be partly filled and must not be used.
bool parse_forwarding(const std::string& entry, forwarding_entry* out)
{
    const char* p = entry.c_str();
    out->family = *p == '4' ? 1 : *p == '6' ? 2 : 0;
    // A leading 'A' is accepted as automatic, though `add_forwarding` writes no prefix for that
    // family.
    if (*p == 'A' || *p == '4' || *p == '6')
        ++p;
    const char* directions = "LRD";
    // `strchr` also finds the terminating zero, so without the test an entry that ends here would
    // pass as direction 3.
    const char* letter = *p ? std::strchr(directions, *p) : nullptr;
    if (!letter)
        return false;
    out->direction = static_cast<int32_t>(letter - directions);
    ++p;
    // A dynamic forwarding has no destination; everything after the letter is the source.
    if (out->direction == 2) {
        out->source = p;
        out->destination.clear();
        return true;
    }
    const char* tab = std::strchr(p, '\t');
    if (!tab)
        return false;
    out->source.assign(p, tab);
    out->destination = tab + 1;
    return true;
}

void add_forwarding(const forwarding_block* b, dialog_state* state, session_config* config)
{
    constexpr size_t size = sizeof config->PortForwardings;
    int32_t family = dialog_get_radio(b->family, state);
    int32_t direction = dialog_get_radio(b->direction, state);
    std::string entry = family == 1 ? "4" : family == 2 ? "6" : "";
    // The radio's button number indexes the letters, in the order `parse_forwarding` uses to turn
    // them back, so the two strings must agree.
    entry += "LRD"[direction];
    std::string source = edit_text(b->source, state, size);
    if (source.empty()) {
        dialog_show_error(state, "You need to specify a source port number");
        return;
    }
    entry += source;
    // For a dynamic forwarding the destination box is not read, so text left in it does no harm.
    if (direction != 2) {
        std::string destination = edit_text(b->destination, state, size);
        if (destination.find(':') == std::string::npos) {
            dialog_show_error(state, "You need to specify a destination address\nin the form \"host.name:port\"");
            return;
        }
        entry += "\t" + destination;
    }

    packed_list list = list_of(config->PortForwardings);
    std::vector<std::string> entries = list.entries();
    // Duplicates are compared as whole text: the same ports with another family or destination
    // count as a different forwarding.
    for (const std::string& old : entries) {
        if (old == entry) {
            dialog_show_error(state, "Specified forwarding already exists");
            return;
        }
    }
    // Counts both zeros and allows an exact fit: with 10 bytes used, an entry of 5 characters
    // needs a field of 17.
    if (packed_list::used(entries) + entry.size() + 2 > size) {
        dialog_show_error(state, "Too many forwardings");
        return;
    }
    append_entry(list, entries, entry, state, b->list, b->source, b->destination);
}

void remove_forwarding(const forwarding_block* b, dialog_state* state, session_config* config)
{
    int32_t row = dialog_list_selected_index(b->list, state);
    packed_list list = list_of(config->PortForwardings);
    std::vector<std::string> entries = list.entries();
    forwarding_entry parts;
    // The row is checked before `entries[row]` is evaluated. An entry that does not parse stays in
    // the list, since its parts could not be put back.
    if (row < 0 || static_cast<size_t>(row) >= entries.size() || !parse_forwarding(entries[row], &parts)) {
        dialog_beep(state);
        return;
    }
    dialog_list_delete(b->list, state, row);
    dialog_set_radio(b->family, state, parts.family);
    dialog_set_radio(b->direction, state, parts.direction);
    dialog_set_edit_text(b->source, state, parts.source.c_str());
    dialog_set_edit_text(b->destination, state, parts.destination.c_str());
    entries.erase(entries.begin() + row);
    list.assign(entries);
}

}  // namespace

// Other events fall through, including changes reported when the code itself sets a box's text.
void ttymode_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    auto* config = static_cast<session_config*>(data);
    auto* b = context_pointer<ttymode_block>(control->generic.context);
    if (event == HANDLER_EVENT_REFRESH) {
        if (control == b->list) {
            refresh_ttymode_list(b, state, config);
        } else if (control == b->mode) {
            dialog_begin_update(control, state);
            dialog_list_clear(control, state);
            // Table order matters here: `add_ttymode` and `put_back_ttymode` use the row as an
            // index into the same table.
            for (const char* name : terminal_mode_names)
                dialog_list_append(control, state, name);
            dialog_list_select(control, state, 0);
            dialog_end_update(control, state);
        } else if (control == b->value_kind) {
            dialog_set_radio(control, state, 0);
        }
    } else if (event == HANDLER_EVENT_ACTION) {
        if (control == b->add)
            add_ttymode(b, state, config);
        else if (control == b->remove)
            remove_ttymodes(b, state, config);
    }
}

void environment_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    auto* config = static_cast<session_config*>(data);
    auto* b = context_pointer<environment_block>(control->generic.context);
    if (event == HANDLER_EVENT_REFRESH && control == b->list) {
        // Entries are shown as stored, tab included, so the rows need no conversion.
        refill_list(b->list, state, list_of(config->Environment).entries());
    } else if (event == HANDLER_EVENT_ACTION) {
        if (control == b->add)
            add_environment(b, state, config);
        else if (control == b->remove)
            remove_environment(b, state, config);
    }
}

void forwarding_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    auto* config = static_cast<session_config*>(data);
    auto* b = context_pointer<forwarding_block>(control->generic.context);
    if (event == HANDLER_EVENT_REFRESH) {
        if (control == b->list)
            refill_list(b->list, state, list_of(config->PortForwardings).entries());
        else if (control == b->direction || control == b->family)
            dialog_set_radio(control, state, 0);
    } else if (event == HANDLER_EVENT_ACTION) {
        if (control == b->add)
            add_forwarding(b, state, config);
        else if (control == b->remove)
            remove_forwarding(b, state, config);
    }
}
