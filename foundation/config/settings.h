// Saved sessions: the mapping between a session_config and the named values
// of its registry key. Saving writes every value; loading reads every value
// and takes the default of each one that is missing, of the wrong type or
// too long (or, for numbers, out of the field's range), so loading never
// fails.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/config/config.h"
#include "foundation/config/registry.h"

// One row of a preference table: a value below 32, its name, and where a
// missing value is put back (relative value -1 = none; side negative =
// before it or at the end, 0 or more = after it or at the start).
struct preference_entry {
    const char* name;
    int32_t value;
    int32_t relative;
    int32_t side;
};

extern const preference_entry cipher_preferences[CIPHER_COUNT];
extern const preference_entry kex_preferences[KEX_COUNT];
extern const preference_entry gsslib_preferences[GSSLIB_COUNT];

const char* preference_name_of(const preference_entry* table, int32_t size, int32_t value);
int32_t preference_value_of(const preference_entry* table, int32_t size, const char* name);

// The 53 terminal mode names, in order.
extern const char* const terminal_mode_names[53];

// Null on success, else a heap error text that the caller shows and frees.
char* session_config_save(const char* name, const session_config* config);
void session_config_write(registry_key key, const session_config* config);
void session_config_load(const char* name, session_config* config);
void session_config_read(registry_key key, session_config* config);
// Holds a record that did not come from the store (a duplicated session's
// block) to the bounds a loaded one gets: each value that loading would
// refuse takes its default (a protocol without a back end takes the default
// protocol and port, a password without its end is wiped), each clamped one
// is clamped, and the lists and preferences are decoded again.
void session_config_check(session_config* config);
// The range a whole-number field of session_config is loaded within, by the
// field's offset: what a saved value must lie in, and so what the settings
// dialog may put there. False for a field that is no such number.
bool session_config_number_range(size_t offset, int32_t* min, int32_t* max);
// Load, then remember the loaded password for the first password prompt of
// the session, bound to the host it was saved with.
void session_config_load_defaults(const char* name, session_config* config);

// Value readers and writers (null key: every read gives the default and
// every write does nothing).
void read_text_setting(registry_key key, const char* name, const char* default_text, char* buffer,
                       size_t capacity);
void read_int_setting(registry_key key, const char* name, int32_t default_value, int32_t* out);
void read_file_setting(registry_key key, const char* name, file_path* out);
void read_font_setting(registry_key key, const char* name, font_setting* out);
void read_escaped_list(registry_key key, const char* name, const char* default_text, char* buffer,
                       size_t capacity);
void read_preference_list(registry_key key, const char* name, const char* default_text,
                          const preference_entry* table, int32_t size, int32_t* out);
void write_escaped_list(registry_key key, const char* name, const char* list, size_t capacity);
void write_preference_list(registry_key key, const char* name, const preference_entry* table, int32_t size,
                           const int32_t* values);

// The list codecs on their own, for the readers above and for tests.
void escaped_list_decode(const char* text, char* list, size_t capacity);
void escaped_list_encode(const char* list, size_t capacity, char* text, size_t text_capacity);
void preference_list_decode(const char* text, const preference_entry* table, int32_t size, int32_t* out);

// Platform defaults, consulted before the built-in default of a value.
char* default_text_for_key(const char* name);
int32_t default_int_for_key(const char* name, int32_t default_value);
file_path default_file_for_key(const char* name);
font_setting default_font_for_key(const char* name);
