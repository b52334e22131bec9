// An in-memory registry with the system registry's rules that the store
// relies on: case-insensitive names, keys that must be empty of subkeys to
// be deleted, and handles that stay harmless after their key was deleted.
#include <map>
#include <memory>
#include <mutex>

#include "foundation/config/registry.h"

namespace {

// Orders names with ASCII capitals folded, so "Run" and "RUN" are one map key and the spelling
// stored first is kept. Other bytes compare by their unsigned value, and a name that is a prefix
// of another sorts before it.
struct name_less {
    static unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
    bool operator()(const std::string& a, const std::string& b) const
    {
        size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < n; ++i) {
            unsigned char x = fold(static_cast<unsigned char>(a[i]));
            unsigned char y = fold(static_cast<unsigned char>(b[i]));
            if (x != y)
                return x < y;
        }
        return a.size() < b.size();
    }
};

struct memory_value {
    uint32_t type;
    std::vector<unsigned char> data;
};

// A node lives as long as its parent's map or an open handle shares it. `deleted` tells the
// remaining handles that the key has left the tree.
struct memory_node {
    std::map<std::string, std::shared_ptr<memory_node>, name_less> subkeys;
    std::map<std::string, memory_value, name_less> values;
    bool deleted = false;
};

}  // namespace

struct registry_key_handle {
    std::shared_ptr<memory_node> node;
};

namespace {

// One mutex guards the whole tree. close() takes no lock because it frees only the caller's
// handle; the node stays in its parent's map.
class memory_registry final : public registry_ops {
public:
    registry_key open(registry_key parent, const char* path, bool create) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::shared_ptr<memory_node> node = parent ? parent->node : root_;
        if (node->deleted)
            return nullptr;
        std::string rest = path ? path : "";
        size_t start = 0;
        // Takes one path part per round. With `create`, missing levels are added on the way down;
        // without it, the first missing level ends the search with null.
        while (start <= rest.size()) {
            size_t end = rest.find('\\', start);
            if (end == std::string::npos)
                end = rest.size();
            std::string part = rest.substr(start, end - start);
            start = end + 1;
            // Empty parts from leading, doubled or trailing backslashes are skipped, so a path
            // made only of them opens the starting node itself.
            if (part.empty()) {
                if (end == rest.size())
                    break;
                continue;
            }
            auto it = node->subkeys.find(part);
            if (it == node->subkeys.end()) {
                if (!create)
                    return nullptr;
                it = node->subkeys.emplace(part, std::make_shared<memory_node>()).first;
            }
            node = it->second;
        }
        return new registry_key_handle{node};
    }

    void close(registry_key key) override { delete key; }

    registry_value query(registry_key key, const char* name, size_t limit) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        registry_value result;
        if (!key || key->node->deleted)
            return result;
        auto it = key->node->values.find(name ? name : "");
        if (it == key->node->values.end())
            return result;
        result.exists = true;
        result.type = it->second.type;
        // A value of exactly `limit` bytes is still returned; one byte more sets too_large
        // instead.
        if (it->second.data.size() > limit)
            result.too_large = true;
        else
            result.data = it->second.data;
        return result;
    }

    bool set(registry_key key, const char* name, uint32_t type, const void* data, size_t size) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!key || key->node->deleted)
            return false;
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        key->node->values[name ? name : ""] = memory_value{type, std::vector<unsigned char>(bytes, bytes + size)};
        return true;
    }

    bool delete_value(registry_key key, const char* name) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!key || key->node->deleted)
            return false;
        return key->node->values.erase(name ? name : "") > 0;
    }

    bool enum_subkey(registry_key key, uint32_t index, std::string* name) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!key || key->node->deleted || index >= key->node->subkeys.size())
            return false;
        auto it = key->node->subkeys.begin();
        // Subkeys come in the map's folded order, so deleting one moves the later ones down by one
        // index.
        std::advance(it, index);
        *name = it->first;
        return true;
    }

    bool delete_subkey(registry_key key, const char* name) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!key || key->node->deleted)
            return false;
        auto it = key->node->subkeys.find(name ? name : "");
        if (it == key->node->subkeys.end() || !it->second->subkeys.empty())
            return false;
        // Marked before the erase, which invalidates `it`. Handles still open on the node share
        // it, and the flag makes their later calls fail instead of changing a key that is no
        // longer in the tree.
        it->second->deleted = true;
        key->node->subkeys.erase(it);
        return true;
    }

private:
    std::mutex mutex_;
    std::shared_ptr<memory_node> root_ = std::make_shared<memory_node>();
};

}  // namespace

std::unique_ptr<registry_ops> registry_memory_new()
{
    return std::make_unique<memory_registry>();
}
