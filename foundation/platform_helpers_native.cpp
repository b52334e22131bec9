// The native stand-ins of the Windows helpers, for the portable tests.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "foundation/misc.h"
#include "foundation/platform_helpers.h"

// Supplies the user name and whole-file reading through the C library. The name comes from the
// USER variable, and an empty value counts as unset.
char* user_name_get()
{
    const char* name = std::getenv("USER");
    return name && *name ? copy_string(name) : nullptr;
}

file_read_result file_read_whole(const char* path, size_t limit, std::string* text)
{
    text->clear();
    struct closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, closer> file(std::fopen(path, "rb"));
    if (!file)
        return file_read_result::failed;
    std::string bytes;
    char buffer[8192];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        // The bytes kept never exceed the limit, so the subtraction cannot wrap. With a limit of
        // 10000, a first chunk of 8192 leaves room for 1808.
        if (got > limit - bytes.size())
            return file_read_result::too_large;
        bytes.append(buffer, got);
    }
    if (std::ferror(file.get()))
        return file_read_result::failed;
    *text = std::move(bytes);
    return file_read_result::read;
}
