// The fixed file-name record of the configuration: 260 bytes, copied by
// value, always NUL-terminated inside the record.
#pragma once

#include <cstring>

struct file_path {
    char path[260];
};

inline file_path file_path_from_text(const char* text)
{
    file_path result{};
    if (text) {
        std::strncpy(result.path, text, sizeof result.path - 1);
        result.path[sizeof result.path - 1] = '\0';
    }
    return result;
}

inline const char* file_path_text(const file_path& path)
{
    return path.path;
}

inline bool file_path_equal(const file_path& a, const file_path& b)
{
    return std::strcmp(a.path, b.path) == 0;
}

inline bool file_path_is_empty(const file_path& path)
{
    return path.path[0] == '\0';
}
