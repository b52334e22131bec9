/*
 * Reads and writes whole script files and derives a script's name from its path.
 */
#include "app/script_file.h"

#include <cstdio>

#include "foundation/platform_helpers.h"

bool read_script_text(const std::string& path, std::string* text)
{
    return file_read_whole(path.c_str(), SCRIPT_FILE_MAX, text) == file_read_result::read;
}

bool write_script_text(const std::string& path, const std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Runs even after a short write, so the file is closed on both outcomes.
    bool closed = std::fclose(file) == 0;
    return written && closed;
}

std::string script_name_from_path(const std::string& path)
{
    // "C:\a\b.vbs" gives "b.vbs"; a forward slash does not split.
    size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
