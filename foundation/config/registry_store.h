// The registry store: everything the program keeps between runs, under
// HKEY_CURRENT_USER\Software\Halvorn\Fennick, and the random seed file.
//
// Operations keep no state between calls and close every key they open, so
// any thread may call them. Saving, deleting and the recent-list update take
// one process-wide lock (store_lock) so that two session threads cannot
// interleave their changes to one session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/config/config.h"
#include "foundation/config/registry.h"

#define STORE_ROOT "Software\\Halvorn\\Fennick"
#define STORE_SESSIONS STORE_ROOT "\\Sessions"
#define STORE_HOST_KEYS STORE_ROOT "\\SshHostKeys"
#define STORE_JUMPLIST STORE_ROOT "\\Jumplist"
#define STORE_SCRIPTS STORE_ROOT "\\Scripts"
#define STORE_SHELL STORE_ROOT "\\shell"

extern const char default_session_name[];  // "Default Settings"
// Whether a session name is the one of "Default Settings": the store keeps
// the empty name under it, and key names do not depend on case.
bool store_names_default_session(const char* name);

std::recursive_mutex& store_lock();

// Name escape for session keys and host names: space, "\", "*", "?", "%",
// control bytes, bytes from 0x7F up and a leading "." become "%XX".
std::string store_escape_name(const char* name);
// The reverse; bounded by `size` and always terminated inside it.
void store_unescape_name(const char* escaped, char* out, size_t size);

// Session keys. The empty name (or null) is "Default Settings".
registry_key store_session_open_write(const char* name, char** error_text);
registry_key store_session_open_read(const char* name);
void store_session_close_write(registry_key key);
void store_session_close_read(registry_key key);

void store_write_text(registry_key key, const char* name, const char* text);
void store_write_int(registry_key key, const char* name, int32_t value);
char* store_read_text(registry_key key, const char* name, char* buffer, size_t capacity);
// Whether a text value is stored that does not fit `capacity` bytes with its
// terminator (store_read_text refuses it).
bool store_text_too_long(registry_key key, const char* name, size_t capacity);
int32_t store_read_int(registry_key key, const char* name, int32_t default_value);
// A stored value of `type` whose size is exactly right, e.g. a DWORD.
bool store_read_dword(registry_key key, const char* name, int32_t* value);
bool store_read_font(registry_key key, const char* name, font_setting* font);
void store_write_font(registry_key key, const char* name, const font_setting& font);
bool store_read_file(registry_key key, const char* name, file_path* path);
void store_write_file(registry_key key, const char* name, const file_path& path);

void store_session_delete(const char* name);

// Listing the saved sessions or scripts.
struct store_enum {
    registry_key key;
    uint32_t next_index;
};
store_enum* store_session_enum_start();
store_enum* store_script_enum_start();
char* store_enum_next(store_enum* listing, char* buffer, size_t size);
void store_enum_finish(store_enum* listing);

struct saved_name_list {
    int32_t count;       // entries, entry 0 ("Default Settings") included
    const char** names;  // entry 0 first
    char* text;          // every name but entry 0, each terminated
};
// The saved sessions (or scripts), sorted, "Default Settings" first; a list
// built before is freed first. A list starts all zero and is freed once.
void build_session_list(saved_name_list* list);
void free_session_list(saved_name_list* list);
void build_script_list(saved_name_list* list);
void free_script_list(saved_name_list* list);
int saved_name_compare(const char* a, const char* b);
// Whether a saved session of that name can be read.
bool store_session_exists(const std::string& name);

// Known host keys.
std::string store_host_key_value_name(const char* host, int32_t port, const char* key_type);
// 0 the stored key equals `key`, 1 none stored, 2 a different one stored.
int32_t store_host_key_check(const char* host, int32_t port, const char* key_type, const char* key);
void store_host_key_save(const char* host, int32_t port, const char* key_type, const char* key);

// Script registrations: the key of a script is its escaped name, the value
// in it is named by the name itself and holds the script file's path.
void store_script_save(const char* name, const char* path);
// The path a script is registered with; false when there is none (nothing is
// created by asking). Paths longer than the bound are refused.
enum : size_t { STORE_SCRIPT_PATH_MAX = 2000 };
bool store_script_path(const char* name, std::string* path);
// The script editor's form of the call; the two middle arguments are unused.
inline void store_script_save(const char* name, const void*, const void*, const char* path)
{
    store_script_save(name, path);
}
void store_script_delete(const char* name);

// Small named values of the application shell (at most 39 characters).
char* store_shell_value_read(const char* item);
void store_shell_value_write(const char* item, const char* text);

// The recent-sessions list of the jump list (REG_MULTI_SZ, most recent first).
// 0 success, 2 the key cannot be opened, 3 the list cannot be read (or a
// wrongly typed one deleted), 4 the new list cannot be written. `out_list`,
// when given, receives a heap multi-string the caller frees.
int32_t store_recent_update(const char* add, const char* remove, char** out_list);
int32_t store_recent_add(const char* name);
int32_t store_recent_remove(const char* name);
char* store_recent_list();

// The jump list's reactions to loading and deleting saved sessions. The
// session engine installs the real ones; by default only the recent list is
// kept up to date.
struct store_jumplist_hooks {
    void (*add_session)(const char* name);
    void (*remove_session)(const char* name);
    void (*clear)();
};
void store_install_jumplist_hooks(const store_jumplist_hooks* hooks);
const store_jumplist_hooks& store_jumplist();

// The random seed file "KEVRA.RND".
struct seed_file;
// Mode 1 opens an existing file for reading, 2 creates or truncates one for
// writing, 0 deletes every candidate and returns null.
seed_file* seed_file_open(int32_t mode);
int32_t seed_file_try_path(const char* path, int32_t mode, seed_file** out);
void seed_file_close(seed_file* file);
void seed_file_read(void (*callback)(void* context, const void* data, size_t length), void* context);
void seed_file_write(const void* data, size_t length);

// Deletes every trace of the program: seed files, the jump list, the whole
// Fennick key and Halvorn when it is left empty.
void store_remove_all();
// Deletes every subkey of the key, depth first; stops at the first failure.
bool store_delete_tree(registry_key key);

struct local_time {
    int32_t tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
};
local_time local_time_get();
