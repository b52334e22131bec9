#include "app/script_file.h"

#include <cstdio>
#include <memory>

namespace {

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

}  // namespace

bool read_script_text(const std::string& path, std::string* text)
{
    text->clear();
    file_handle file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    std::string bytes;
    char buffer[8192];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        if (bytes.size() + got > SCRIPT_FILE_MAX)
            return false;
        bytes.append(buffer, got);
    }
    if (std::ferror(file.get()))
        return false;
    *text = std::move(bytes);
    return true;
}

bool write_script_text(const std::string& path, const std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    bool closed = std::fclose(file) == 0;
    return written && closed;
}

std::string script_name_from_path(const std::string& path)
{
    size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
