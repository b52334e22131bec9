// The narrow registry interface under which the store keeps everything it
// saves. Paths are relative to the current user's hive (HKEY_CURRENT_USER)
// or to an open key, separated by backslashes. Key and value names compare
// without regard to ASCII case, as in the system registry.
//
// The Win32 implementation (registry_win32.cpp) calls the real registry; the
// in-memory one serves the portable tests and is the process default in
// native builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Value types, with the system's numbers.
enum : uint32_t {
    REGISTRY_TYPE_SZ = 1,
    REGISTRY_TYPE_BINARY = 3,
    REGISTRY_TYPE_DWORD = 4,
    REGISTRY_TYPE_MULTI_SZ = 7,
};

// An open key; null is "no key". Closed with registry_ops::close.
typedef struct registry_key_handle* registry_key;

struct registry_value {
    bool exists = false;
    uint32_t type = 0;
    // True when the value holds more than the caller's limit; `data` is then
    // empty. A value's size is never trusted for a buffer.
    bool too_large = false;
    std::vector<unsigned char> data;
};

class registry_ops {
public:
    virtual ~registry_ops() = default;
    // Opens (or with `create` creates) the key at `path` below `parent`, or
    // below the user's hive when `parent` is null. Null on failure.
    virtual registry_key open(registry_key parent, const char* path, bool create) = 0;
    virtual void close(registry_key key) = 0;
    virtual registry_value query(registry_key key, const char* name, size_t limit) = 0;
    virtual bool set(registry_key key, const char* name, uint32_t type, const void* data, size_t size) = 0;
    virtual bool delete_value(registry_key key, const char* name) = 0;
    // The name of the index-th subkey, or false past the last.
    virtual bool enum_subkey(registry_key key, uint32_t index, std::string* name) = 0;
    // Deletes a subkey that has no subkeys of its own.
    virtual bool delete_subkey(registry_key key, const char* name) = 0;
};

// The process-wide registry: the system's on Windows, an in-memory one in
// native builds. Tests may install their own (null restores the default);
// the installed object must outlive its use.
registry_ops& registry();
void registry_install(registry_ops* ops);

std::unique_ptr<registry_ops> registry_memory_new();

// Closes a key when the holder leaves its scope.
class registry_key_holder {
public:
    explicit registry_key_holder(registry_key key = nullptr) : key_(key) {}
    ~registry_key_holder() { reset(); }
    registry_key_holder(const registry_key_holder&) = delete;
    registry_key_holder& operator=(const registry_key_holder&) = delete;
    registry_key get() const { return key_; }
    explicit operator bool() const { return key_ != nullptr; }
    void reset(registry_key key = nullptr)
    {
        if (key_)
            registry().close(key_);
        key_ = key;
    }
    registry_key release()
    {
        registry_key key = key_;
        key_ = nullptr;
        return key;
    }

private:
    registry_key key_;
};
