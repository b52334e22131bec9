/*
 * Keeps sessions, host keys, script paths and recent-session names in the current user's registry
 * through registry(), and the random seed in a file. Session and script names are escaped to
 * become key names, and the listing functions undo this when they read the keys back. Readers
 * check a value's type and size before they use its bytes. Deleting a session calls the jump-list
 * hooks, whose defaults update the recent list, so both work under the one recursive store_lock().
 * Session keys handed out stay open until the caller closes them.
 */
#include "foundation/config/registry_store.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/misc.h"
#include "foundation/config/store_platform.h"

// Escaping turns the blank into "%20", so the key itself is named "Default%20Settings".
const char default_session_name[] = "Default Settings";

// Compares without regard to ASCII case; an empty name also counts as the default session. The
// loop stops at the shorter name's end, and the final test accepts only if both ended there:
// "default settings" matches, "Default" does not. `name` must not be null.
bool store_names_default_session(const char* name)
{
    const char* a = name;
    const char* b = default_session_name;
    for (; *a && *b; ++a, ++b) {
        char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
        char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
        if (x != y)
            return false;
    }
    return !name[0] || *a == *b;
}

namespace {

const char hex_digits[] = "0123456789ABCDEF";

const char* session_or_default(const char* name)
{
    return (name && *name) ? name : default_session_name;
}

// Reads a text value whose stored form, terminator included, is at most
// `capacity` bytes. A value without a terminator must leave room for one.
bool read_text_value(registry_key key, const char* name, size_t capacity, std::string* text)
{
    // A null key is accepted and reads as "no value", so callers can pass a holder whose open
    // failed.
    if (!key || capacity == 0)
        return false;
    registry_value value = registry().query(key, name, capacity);
    if (!value.exists || value.too_large || value.type != REGISTRY_TYPE_SZ)
        return false;
    const char* bytes = reinterpret_cast<const char*>(value.data.data());
    size_t length = 0;
    while (length < value.data.size() && bytes[length] != '\0')
        ++length;
    // With a capacity of 4, "abc" plus its NUL passes, while four letters without a NUL need 5
    // bytes and are refused. `text` is left alone on every failure.
    if (length + 1 > capacity)
        return false;
    text->assign(bytes, length);
    return true;
}

void default_add_session(const char* name)
{
    store_recent_add(name);
}

void default_remove_session(const char* name)
{
    store_recent_remove(name);
}

void default_clear() {}

const store_jumplist_hooks default_hooks = {default_add_session, default_remove_session, default_clear};
// Null selects default_hooks. Only the pointer is kept, so an installed table must outlive its
// use.
std::atomic<const store_jumplist_hooks*> installed_hooks{nullptr};

}  // namespace

// Recursive because store_session_delete holds it while the default hook enters
// store_recent_update, which locks it again on the same thread; a plain mutex would deadlock
// there.
std::recursive_mutex& store_lock()
{
    static std::recursive_mutex lock;
    return lock;
}

void store_install_jumplist_hooks(const store_jumplist_hooks* hooks)
{
    installed_hooks.store(hooks);
}

const store_jumplist_hooks& store_jumplist()
{
    const store_jumplist_hooks* hooks = installed_hooks.load();
    return hooks ? *hooks : default_hooks;
}

// Makes a name usable as a single key name: a backslash would otherwise split it into two path
// levels, and "%" is escaped so that the result can be decoded without ambiguity. "a b" becomes
// "a%20b" and ".x" becomes "%2Ex", while the dot in "x.y" stays. A null name gives an empty
// string.
std::string store_escape_name(const char* name)
{
    std::string out;
    if (!name)
        return out;
    for (const char* p = name; *p; ++p) {
        // Unsigned, so that bytes from 0x80 up meet the range test and give digit indexes from 0
        // to 15: 0xE9 becomes "%E9".
        unsigned char c = static_cast<unsigned char>(*p);
        bool escape = c == ' ' || c == '\\' || c == '*' || c == '?' || c == '%' || c < 0x20 || c >= 0x7F ||
                      (c == '.' && p == name);
        if (escape) {
            out.push_back('%');
            out.push_back(hex_digits[c >> 4]);
            out.push_back(hex_digits[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Reverses store_escape_name into a buffer of `size` bytes, terminator included. A longer name is
// cut short without notice, and a size of 0 writes nothing.
void store_unescape_name(const char* escaped, char* out, size_t size)
{
    if (size == 0)
        return;
    size_t used = 0;
    const char* p = escaped ? escaped : "";
    while (*p && used + 1 < size) {
        // Both characters after "%" must exist before three are consumed, which keeps the read
        // inside the string: a trailing "%" or "%4" is copied as it stands. "%2G" gives 2 * 16 + 0
        // = 32, a blank.
        if (*p == '%' && p[1] && p[2]) {
            // A character that is not a digit counts as 0.
            auto digit = [](char c) { return std::max(hex_digit_value(c), 0); };
            out[used++] = static_cast<char>(digit(p[1]) * 16 + digit(p[2]));
            p += 3;
        } else {
            out[used++] = *p++;
        }
    }
    out[used] = '\0';
}

// Opens the session's key, creating it if needed. The caller owns the returned key and ends with
// store_session_close_write. `error_text` may be null; otherwise it is set to null first and
// receives a message only on failure.
registry_key store_session_open_write(const char* name, char** error_text)
{
    if (error_text)
        *error_text = nullptr;
    registry_key_holder sessions(registry().open(nullptr, STORE_SESSIONS, true));
    if (!sessions) {
        if (error_text)
            *error_text = format_string("Unable to create registry key\nHKEY_CURRENT_USER\\%s", STORE_SESSIONS);
        return nullptr;
    }
    std::string escaped = store_escape_name(session_or_default(name));
    registry_key key = registry().open(sessions.get(), escaped.c_str(), true);
    if (!key && error_text)
        *error_text = format_string("Unable to create registry key\nHKEY_CURRENT_USER\\%s\\%s", STORE_SESSIONS,
                                    escaped.c_str());
    return key;
}

// Creates nothing, so null also means that the session is not stored; store_session_exists relies
// on this.
registry_key store_session_open_read(const char* name)
{
    registry_key_holder sessions(registry().open(nullptr, STORE_SESSIONS, false));
    if (!sessions)
        return nullptr;
    std::string escaped = store_escape_name(session_or_default(name));
    return registry().open(sessions.get(), escaped.c_str(), false);
}

void store_session_close_write(registry_key key)
{
    if (key)
        registry().close(key);
}

void store_session_close_read(registry_key key)
{
    if (key)
        registry().close(key);
}

void store_write_text(registry_key key, const char* name, const char* text)
{
    if (!key)
        return;
    // The stored size counts the terminating NUL. The result of set() is dropped, so callers do
    // not learn of a failed write.
    registry().set(key, name, REGISTRY_TYPE_SZ, text, std::strlen(text) + 1);
}

void store_write_int(registry_key key, const char* name, int32_t value)
{
    if (!key)
        return;
    // The bytes are laid out least significant first whatever the machine's own order: 258 is
    // stored as 02 01 00 00. The shifts work on the unsigned copy, so negative values keep their
    // two's-complement bits.
    unsigned char bytes[4];
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(v >> (8 * i));
    registry().set(key, name, REGISTRY_TYPE_DWORD, bytes, 4);
}

char* store_read_text(registry_key key, const char* name, char* buffer, size_t capacity)
{
    std::string text;
    if (!read_text_value(key, name, capacity, &text))
        return nullptr;
    // read_text_value accepted only text whose length plus terminator fits `capacity`, so this
    // copy stays inside the buffer. On failure the buffer is not touched.
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}

// Tells a text that store_read_text refuses for its length from one that is missing or of another
// type, both of which give false here.
bool store_text_too_long(registry_key key, const char* name, size_t capacity)
{
    if (!key || capacity == 0)
        return false;
    registry_value value = registry().query(key, name, capacity);
    if (!value.exists || value.type != REGISTRY_TYPE_SZ)
        return false;
    if (value.too_large)
        return true;
    size_t length = 0;
    while (length < value.data.size() && value.data[length] != 0)
        ++length;
    // True here only for a value that fills `capacity` without a terminator; larger ones were
    // caught by too_large.
    return length + 1 > capacity;
}

// Accepts only a DWORD of exactly four bytes and rebuilds it least significant byte first, the
// order store_write_int uses. `value` is unchanged on failure.
bool store_read_dword(registry_key key, const char* name, int32_t* value)
{
    if (!key)
        return false;
    registry_value stored = registry().query(key, name, 4);
    if (!stored.exists || stored.too_large || stored.type != REGISTRY_TYPE_DWORD || stored.data.size() != 4)
        return false;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(stored.data[i]) << (8 * i);
    *value = static_cast<int32_t>(v);
    return true;
}

int32_t store_read_int(registry_key key, const char* name, int32_t default_value)
{
    int32_t value;
    return store_read_dword(key, name, &value) ? value : default_value;
}

// Loads a font from four values: the name itself and the same name with "IsBold", "CharSet" and
// "Height" added. `font` is assigned only when all four were read, so a caller's defaults survive
// a partial entry.
bool store_read_font(registry_key key, const char* name, font_setting* font)
{
    font_setting read{};
    if (!store_read_text(key, name, read.name, sizeof read.name))
        return false;
    std::string base(name);
    read.isbold = store_read_int(key, (base + "IsBold").c_str(), -1);
    read.charset = store_read_int(key, (base + "CharSet").c_str(), -1);
    read.height = store_read_int(key, (base + "Height").c_str(), INT32_MIN);
    // The defaults passed above double as "missing" marks, so a stored -1 for the first two or
    // INT32_MIN for the height also rejects the font.
    if (read.isbold == -1 || read.charset == -1 || read.height == INT32_MIN)
        return false;
    *font = read;
    return true;
}

void store_write_font(registry_key key, const char* name, const font_setting& font)
{
    std::string base(name);
    store_write_text(key, name, font.name);
    store_write_int(key, (base + "IsBold").c_str(), font.isbold);
    store_write_int(key, (base + "CharSet").c_str(), font.charset);
    store_write_int(key, (base + "Height").c_str(), font.height);
}

bool store_read_file(registry_key key, const char* name, file_path* path)
{
    // Read into a zeroed local first, so a failed read leaves the caller's path as it was and a
    // short path is followed by zeros.
    file_path read{};
    if (!store_read_text(key, name, read.path, sizeof read.path))
        return false;
    *path = read;
    return true;
}

void store_write_file(registry_key key, const char* name, const file_path& path)
{
    store_write_text(key, name, path.path);
}

// Removes the session's key, then has the jump-list hook drop its name. Without a sessions key it
// returns before the hook is called.
void store_session_delete(const char* name)
{
    std::lock_guard<std::recursive_mutex> guard(store_lock());
    {
        registry_key_holder sessions(registry().open(nullptr, STORE_SESSIONS, false));
        if (!sessions)
            return;
        std::string escaped = store_escape_name(session_or_default(name));
        // The result is ignored: the hook below runs even when this session had no key. The inner
        // scope closes the sessions key first.
        registry().delete_subkey(sessions.get(), escaped.c_str());
    }
    store_jumplist().remove_session(name);
}

namespace {

// Null when the key at `path` does not exist, which the other listing calls accept as an empty
// listing. Otherwise the listing owns the open key until store_enum_finish.
store_enum* enum_start(const char* path)
{
    registry_key key = registry().open(nullptr, path, false);
    if (!key)
        return nullptr;
    store_enum* listing = checked_alloc_array<store_enum>(1);
    listing->key = key;
    listing->next_index = 0;
    return listing;
}

}  // namespace

store_enum* store_session_enum_start()
{
    return enum_start(STORE_SESSIONS);
}

store_enum* store_script_enum_start()
{
    return enum_start(STORE_SCRIPTS);
}

// Returns the next subkey's name, decoded into `buffer`, or null past the last one. The position
// is a plain index, so deleting subkeys during a walk can make it skip entries.
char* store_enum_next(store_enum* listing, char* buffer, size_t size)
{
    if (!listing)
        return nullptr;
    std::string name;
    if (!registry().enum_subkey(listing->key, listing->next_index, &name))
        return nullptr;
    ++listing->next_index;
    store_unescape_name(name.c_str(), buffer, size);
    return buffer;
}

void store_enum_finish(store_enum* listing)
{
    if (!listing)
        return;
    registry().close(listing->key);
    checked_free(listing);
}

// Sorts the default session's name, matched exactly with its case, before every other name; two
// default names compare equal.
int saved_name_compare(const char* a, const char* b)
{
    bool a_default = std::strcmp(a, default_session_name) == 0;
    bool b_default = std::strcmp(b, default_session_name) == 0;
    if (a_default || b_default)
        return a_default == b_default ? 0 : (a_default ? -1 : 1);
    return std::strcmp(a, b);  // byte by byte as unsigned characters
}

namespace {

// The entries point into `text`, or for the first into default_session_name, so only two blocks
// are freed. Clearing the fields lets the list be built again.
void free_name_list(saved_name_list* list)
{
    checked_free(list->names);
    checked_free(list->text);
    list->names = nullptr;
    list->text = nullptr;
    list->count = 0;
}

// Fills the list with the default name followed by the sorted stored names. An earlier content is
// freed first, so the pointers must be null or from a previous build. Stored names "b" and "a"
// give the text "a", NUL, "b", NUL, NUL (5 bytes) and a count of 3.
void build_name_list(saved_name_list* list, store_enum* (*start)())
{
    free_name_list(list);
    std::vector<std::string> names;
    size_t text_size = 1;
    if (store_enum* listing = start()) {
        std::vector<char> buffer(2048);
        while (store_enum_next(listing, buffer.data(), buffer.size())) {
            // The default name is put in front below whether or not it is stored; without this
            // skip it would appear twice.
            if (std::strcmp(buffer.data(), default_session_name) == 0)
                continue;
            names.emplace_back(buffer.data());
            text_size += names.back().size() + 1;
        }
        store_enum_finish(listing);
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return saved_name_compare(a.c_str(), b.c_str()) < 0; });
    list->text = checked_alloc_array<char>(text_size);
    // One slot more than the stored names, for the default entry, so the count is at least 1.
    list->names = checked_alloc_array<const char*>(names.size() + 1);
    list->names[0] = default_session_name;
    char* at = list->text;
    for (size_t i = 0; i < names.size(); ++i) {
        std::memcpy(at, names[i].c_str(), names[i].size() + 1);
        list->names[i + 1] = at;
        at += names[i].size() + 1;
    }
    *at = '\0';
    list->count = static_cast<int32_t>(names.size() + 1);
}

}  // namespace

void build_session_list(saved_name_list* list)
{
    build_name_list(list, store_session_enum_start);
}

void free_session_list(saved_name_list* list)
{
    free_name_list(list);
}

void build_script_list(saved_name_list* list)
{
    build_name_list(list, store_script_enum_start);
}

void free_script_list(saved_name_list* list)
{
    free_name_list(list);
}

bool store_session_exists(const std::string& name)
{
    registry_key key = store_session_open_read(name.c_str());
    if (!key)
        return false;
    store_session_close_read(key);
    return true;
}

// Builds names such as "rsa@22:alpha". Type and port are part of the name, so one host can have a
// separate key for each pair of them.
std::string store_host_key_value_name(const char* host, int32_t port, const char* key_type)
{
    char number[16];
    std::snprintf(number, sizeof number, "%d", static_cast<int>(port));
    return std::string(key_type) + "@" + number + ":" + store_escape_name(host);
}

namespace {

// One number of the older SSH-1 key form: 16-bit words, least significant
// first, each as four hexadecimal digits. Empty when the text is not that.
std::string old_form_number(const std::string& words)
{
    if (words.empty() || words.size() % 4 != 0)
        return std::string();
    for (char c : words)
        if (hex_digit_value(c) < 0)
            return std::string();
    std::string digits;
    // Taking the words from the end puts the most significant first: "00010002" becomes
    // "00020001", and without its leading zeros the result is "0x20001".
    for (size_t i = words.size(); i >= 4; i -= 4)
        digits += words.substr(i - 4, 4);
    size_t first = digits.find_first_not_of('0');
    // A number made only of zeros keeps one digit and gives "0x0".
    digits = first == std::string::npos ? "0" : digits.substr(first);
    return "0x" + digits;
}

// Turns "exponent/modulus" into the present "0x...,0x..." form: "0023/00010002" becomes
// "0x23,0x20001". Without a slash, or with a part that is not whole words, it fails and leaves
// `present` alone.
bool convert_old_rsa_form(const std::string& old_text, std::string* present)
{
    size_t slash = old_text.find('/');
    if (slash == std::string::npos)
        return false;
    std::string exponent = old_form_number(old_text.substr(0, slash));
    std::string modulus = old_form_number(old_text.substr(slash + 1));
    if (exponent.empty() || modulus.empty())
        return false;
    *present = exponent + "," + modulus;
    return true;
}

}  // namespace

// Returns 0 when the stored key equals `key`, 1 when none is found and 2 when a different one is
// stored. For "rsa" keys without a present entry it falls back to the older form.
int32_t store_host_key_check(const char* host, int32_t port, const char* key_type, const char* key)
{
    std::string value_name = store_host_key_value_name(host, port, key_type);
    registry_key_holder keys(registry().open(nullptr, STORE_HOST_KEYS, false));
    if (!keys)
        return 1;
    // Room for exactly the offered key. A larger stored text cannot be equal to it, so the answer
    // is 2 without reading it.
    size_t room = std::strlen(key) + 1;
    registry_value stored = registry().query(keys.get(), value_name.c_str(), room);
    if (stored.exists && stored.type == REGISTRY_TYPE_SZ && stored.too_large)
        return 2;
    std::string text;
    bool found = read_text_value(keys.get(), value_name.c_str(), room, &text);
    if (!stored.exists && std::strcmp(key_type, "rsa") == 0) {
        // The older entry is named by the escaped host alone: "rsa@22:alpha" leads to "alpha",
        // whatever the port.
        std::string old_name = value_name.substr(value_name.find(':') + 1);
        std::string old_text;
        // The older form is about as long as the present one; allow for the
        // four-digit words and the lost leading zeros.
        if (read_text_value(keys.get(), old_name.c_str(), 2 * room + 64, &old_text)) {
            std::string converted;
            // An older entry that cannot be converted counts as a different key, not as an unknown
            // host.
            if (!convert_old_rsa_form(old_text, &converted))
                return 2;
            // Saved under the present name only when it matches, so a differing key changes
            // nothing in the store. The older entry stays in place.
            if (converted == key)
                store_write_text(keys.get(), value_name.c_str(), converted.c_str());
            text = converted;
            found = true;
        }
    }
    if (!found)
        return 1;
    return text == key ? 0 : 2;
}

// Replaces any key stored for the same host, port and type. The caller gets no word of a failure.
void store_host_key_save(const char* host, int32_t port, const char* key_type, const char* key)
{
    registry_key_holder keys(registry().open(nullptr, STORE_HOST_KEYS, true));
    if (!keys)
        return;
    store_write_text(keys.get(), store_host_key_value_name(host, port, key_type).c_str(), key);
}

namespace {

// Every script operation names the key by the escaped form of the script's
// name, the form the listing reads back: a name with blanks, "%", "*", "?"
// or "\\" is saved, found and deleted under one key.
std::string script_key_path(const char* name)
{
    // Escaping keeps a backslash in the script's name from adding a key level: a\b becomes a%5Cb.
    return std::string(STORE_SCRIPTS) + "\\" + store_escape_name(name);
}

}  // namespace

void store_script_save(const char* name, const char* path)
{
    std::lock_guard<std::recursive_mutex> hold(store_lock());
    registry_key_holder key(registry().open(nullptr, script_key_path(name).c_str(), true));
    // The key is named by the escaped name, but the value inside it by the name as given;
    // store_script_path must look it up the same way. If the open failed, the null key makes this
    // do nothing.
    store_write_text(key.get(), name, path);
}

// False when the script has no key or its path, terminator included, exceeds STORE_SCRIPT_PATH_MAX
// bytes; `path` is then unchanged.
bool store_script_path(const char* name, std::string* path)
{
    registry_key_holder key(registry().open(nullptr, script_key_path(name).c_str(), false));
    return read_text_value(key.get(), name, STORE_SCRIPT_PATH_MAX, path);
}

void store_script_delete(const char* name)
{
    std::lock_guard<std::recursive_mutex> hold(store_lock());
    registry_key_holder scripts(registry().open(nullptr, STORE_SCRIPTS, false));
    if (!scripts)
        return;
    registry().delete_subkey(scripts.get(), store_escape_name(name).c_str());
}

// Returns a new copy of the text, at most 39 characters long, or of an empty string when the value
// is missing, too long or not text. The key is opened with `create`, so even a read leaves it
// existing.
char* store_shell_value_read(const char* item)
{
    std::string key_path = std::string(STORE_SHELL) + "\\" + item;
    registry_key_holder key(registry().open(nullptr, key_path.c_str(), true));
    std::string text;
    if (!read_text_value(key.get(), item, 40, &text))
        text.clear();
    return copy_string(text.c_str());
}

void store_shell_value_write(const char* item, const char* text)
{
    std::string key_path = std::string(STORE_SHELL) + "\\" + item;
    registry_key_holder key(registry().open(nullptr, key_path.c_str(), true));
    store_write_text(key.get(), item, text);
}

namespace {

const char recent_value[] = "Recent sessions";
// Far above any real list; a larger value is not a list of ours.
const size_t recent_limit = 1 << 20;

char* multi_string_copy(const std::vector<std::string>& names)
{
    // Two bytes beyond the names: one NUL ends the list, and an empty list needs the second. For
    // "a" and "bc" that is 2 + 2 + 3 = 7 bytes, of which 6 are written.
    size_t size = 2;
    for (const auto& name : names)
        size += name.size() + 1;
    char* out = checked_alloc_array<char>(size);
    char* at = out;
    for (const auto& name : names) {
        std::memcpy(at, name.c_str(), name.size() + 1);
        at += name.size() + 1;
    }
    at[0] = '\0';
    if (names.empty())
        at[1] = '\0';
    return out;
}

}  // namespace

// Reads the recent list, edits it if `add` or `remove` is given, and can hand back a copy. Returns
// 0 on success, 2 when the key cannot be opened, 3 when the stored value is too large or cannot be
// cleared, and 4 when the write fails. With 2 or 3 `out_list` is not set; with 4 it still receives
// the edited list.
int32_t store_recent_update(const char* add, const char* remove, char** out_list)
{
    std::lock_guard<std::recursive_mutex> guard(store_lock());
    registry_key_holder key(registry().open(nullptr, STORE_JUMPLIST, true));
    if (!key)
        return 2;
    std::vector<std::string> names;
    registry_value stored = registry().query(key.get(), recent_value, recent_limit);
    if (stored.exists) {
        if (stored.too_large)
            return 3;
        if (stored.type != REGISTRY_TYPE_MULTI_SZ) {
            // A value of another type is deleted and the list starts empty.
            if (!registry().delete_value(key.get(), recent_value))
                return 3;
        } else {
            const std::vector<unsigned char>& data = stored.data;
            size_t n = data.size();
            // A list must end with two NULs inside the data; else it is empty.
            bool well_formed = (n >= 2 && data[n - 1] == 0 && data[n - 2] == 0) || (n == 1 && data[0] == 0);
            if (well_formed) {
                size_t start = 0;
                // An empty string marks the end of the list, so the walk stops at the first NUL
                // found where a name should start.
                while (start < n && data[start] != 0) {
                    size_t end = start;
                    while (end < n && data[end] != 0)
                        ++end;
                    names.emplace_back(reinterpret_cast<const char*>(data.data()) + start, end - start);
                    start = end + 1;
                }
            }
        }
    }
    int32_t result = 0;
    // With both arguments null this is a pure read: nothing is filtered or written.
    if (add || remove) {
        std::vector<std::string> updated;
        // The added name goes first, and its old entry is dropped below, so x, y, z with y added
        // becomes y, x, z. It is not checked for a stored session, unlike the older entries.
        if (add && *add)
            updated.emplace_back(add);
        for (const auto& name : names) {
            if (remove && name == remove)
                continue;
            if (add && *add && name == add)
                continue;
            // Each edit also drops older names whose session no longer exists.
            if (!store_session_exists(name))
                continue;
            updated.push_back(name);
        }
        names.swap(updated);
        std::vector<char> data;
        for (const auto& name : names) {
            data.insert(data.end(), name.begin(), name.end());
            data.push_back('\0');
        }
        data.push_back('\0');
        // An empty list is written as two NULs, the ending that the check above expects.
        if (names.empty())
            data.push_back('\0');
        if (!registry().set(key.get(), recent_value, REGISTRY_TYPE_MULTI_SZ, data.data(), data.size()))
            result = 4;
    }
    if (out_list)
        *out_list = multi_string_copy(names);
    return result;
}

// Passing the name as both `add` and `remove` moves an existing entry to the front.
int32_t store_recent_add(const char* name)
{
    return store_recent_update(name, name, nullptr);
}

int32_t store_recent_remove(const char* name)
{
    return store_recent_update(nullptr, name, nullptr);
}

// Returns a list in every case: a failed read gives an empty one, so callers need no null check.
char* store_recent_list()
{
    char* list = nullptr;
    if (store_recent_update(nullptr, nullptr, &list) != 0 || !list) {
        checked_free(list);
        return multi_string_copy({});
    }
    return list;
}

struct seed_file {
    void* handle;
};

namespace {

const char seed_file_name[] = "\\KEVRA.RND";
const size_t seed_path_limit = 530;

// Lists the paths to try in order: the configured file first, then the fixed file name in each of
// the platform's seed folders.
std::vector<std::string> seed_candidates()
{
    std::vector<std::string> paths;
    {
        registry_key_holder root(registry().open(nullptr, STORE_ROOT, false));
        std::string configured;
        if (read_text_value(root.get(), "RandSeedFile", seed_path_limit, &configured) && !configured.empty())
            paths.push_back(configured);
    }
    for (const auto& folder : store_seed_folders()) {
        std::string path = folder + seed_file_name;
        // The same limit, terminator included, applies to the configured path. A longer path is
        // left out, not cut, since a cut one would name another file.
        if (path.size() + 1 <= seed_path_limit)
            paths.push_back(path);
    }
    return paths;
}

}  // namespace

int32_t seed_file_try_path(const char* path, int32_t mode, seed_file** out)
{
    *out = nullptr;
    // Mode 0 deletes the file and reports 0, "not opened", so that seed_file_open goes on to the
    // next candidate.
    if (mode == 0) {
        store_file_delete(path);
        return 0;
    }
    void* handle = store_file_open(path, mode);
    if (!handle)
        return 0;
    *out = checked_alloc_array<seed_file>(1);
    (*out)->handle = handle;
    return 1;
}

// Returns the first candidate that opens, to be closed with seed_file_close. With mode 0 no
// candidate counts as opened, so all of them are deleted and the result is null.
seed_file* seed_file_open(int32_t mode)
{
    for (const auto& path : seed_candidates()) {
        seed_file* file = nullptr;
        if (seed_file_try_path(path.c_str(), mode, &file))
            return file;
    }
    return nullptr;
}

void seed_file_close(seed_file* file)
{
    if (!file)
        return;
    store_file_close(file->handle);
    checked_free(file);
}

// Passes the seed to the callback in pieces of up to 1024 bytes. The block is reused for each
// piece, so the callback must use or copy the data before it returns. Without a seed file it is
// never called.
void seed_file_read(void (*callback)(void* context, const void* data, size_t length), void* context)
{
    seed_file* file = seed_file_open(1);
    if (!file)
        return;
    unsigned char block[1024];
    size_t got;
    while ((got = store_file_read(file->handle, block, sizeof block)) > 0)
        callback(context, block, got);
    // Clears the seed bytes from the stack before returning.
    memory_wipe(block, sizeof block);
    seed_file_close(file);
}

void seed_file_write(const void* data, size_t length)
{
    // Never truncate the seed in place: a crash half way would leave a short
    // file, and other users must not read it.
    for (const auto& path : seed_candidates()) {
        // Stops at the first candidate that could be replaced; if none can, the seed is not saved
        // and the caller is not told.
        if (store_file_replace(path.c_str(), data, length))
            return;
    }
}

// Deletes everything below `key`, deepest level first because delete_subkey refuses a key that
// still has subkeys. The key itself and its values remain.
bool store_delete_tree(registry_key key)
{
    std::string name;
    // Asks for index 0 each time because every deletion moves the rest down. Each failure has to
    // return, or the loop would meet the same subkey forever.
    while (registry().enum_subkey(key, 0, &name)) {
        if (name.size() > 260)
            return false;
        {
            // The scope closes the child before its deletion below.
            registry_key_holder child(registry().open(key, name.c_str(), false));
            if (!child || !store_delete_tree(child.get()))
                return false;
        }
        if (!registry().delete_subkey(key, name.c_str()))
            return false;
    }
    return true;
}

void store_remove_all()
{
    // Has to come before the registry is emptied: the configured seed path is itself read from
    // STORE_ROOT.
    seed_file_open(0);
    store_jumplist().clear();
    {
        registry_key_holder root(registry().open(nullptr, STORE_ROOT, false));
        if (root)
            store_delete_tree(root.get());
    }
    registry_key_holder maker(registry().open(nullptr, "Software\\Halvorn", false));
    if (!maker)
        return;
    registry().delete_subkey(maker.get(), "Fennick");
    std::string name;
    // The parent key is removed only when no subkey is left in it, so keys of other programs there
    // survive. Its handle is closed before the deletion.
    bool has_subkeys = registry().enum_subkey(maker.get(), 0, &name);
    maker.reset();
    if (!has_subkeys) {
        registry_key_holder software(registry().open(nullptr, "Software", false));
        registry().delete_subkey(software.get(), "Halvorn");
    }
}
