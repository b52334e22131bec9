/*
 * Reads the X display setting and splits a command line into arguments. The splitter skips blanks
 * and copies one argument in turn until the line ends; the copies lie end to end in one buffer,
 * while parallel arrays record each copy and where it began in the line.
 */
#include "foundation/platform_helpers.h"

#include <cstdlib>
#include <cstring>

#include "foundation/misc.h"

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Copies one argument from `p` into `out`, translating quotes and
// backslashes; returns where the argument ends in the line.
const char* copy_argument(const char* p, char*& out)
{
    bool quoting = false;
    while (*p && (quoting || !is_blank(*p))) {
        if (*p != '"' && *p != '\\') {
            *out++ = *p++;
            continue;
        }
        int backslashes = 0;
        while (*p == '\\') {
            ++backslashes;
            ++p;
        }
        int quotes = 0;
        while (*p == '"') {
            ++quotes;
            ++p;
        }
        if (quotes == 0) {
            while (backslashes-- > 0)
                *out++ = '\\';
            continue;
        }
        for (int i = 0; i < backslashes / 2; ++i)
            *out++ = '\\';
        // Three backslashes and a quote give one backslash and a literal quote, which then no
        // longer counts in the run.
        if (backslashes % 2) {
            *out++ = '"';
            --quotes;
        }
        if (quotes > 0) {
            if (!quoting) {
                quoting = true;
                --quotes;
            }
            // Four quotes outside quoting: one opens it, and the remaining three give one literal
            // quote and leave quoting on. Two quotes inside quoting give one literal quote and end
            // it.
            for (int i = 0; i < (quotes + 1) / 3; ++i)
                *out++ = '"';
            quoting = quotes % 3 == 0;
        }
    }
    *out++ = '\0';
    return p;
}

}  // namespace

char* x_display_from_environment()
{
    const char* display = std::getenv("DISPLAY");
    return display ? copy_string(display) : nullptr;
}

void command_line_split(const char* line, int* count, char*** arguments, const char*** starts)
{
    while (is_blank(*line))
        ++line;
    if (!*line) {
        *count = 0;
        if (arguments)
            *arguments = nullptr;
        if (starts)
            *starts = nullptr;
        return;
    }

    size_t length = std::strlen(line);
    // Copying never lengthens an argument, and its terminator takes the room of the blank or line
    // end after it, so length + 1 bytes are enough.
    char* buffer = static_cast<char*>(checked_alloc(length + 1, 1));
    char** args = checked_alloc_array<char*>(length);
    const char** arg_starts = checked_alloc_array<const char*>(length);

    int n = 0;
    char* out = buffer;
    const char* p = line;
    for (;;) {
        while (is_blank(*p))
            ++p;
        if (!*p)
            break;
        args[n] = out;
        arg_starts[n] = p;
        ++n;
        p = copy_argument(p, out);
    }

    *count = n;
    if (arguments) {
        *arguments = static_cast<char**>(checked_realloc(args, static_cast<size_t>(n), sizeof(char*)));
    } else {
        // When the texts are wanted, the caller frees this buffer through arguments[0].
        checked_free(buffer);
        checked_free(args);
    }
    if (starts)
        *starts = static_cast<const char**>(checked_realloc(arg_starts, static_cast<size_t>(n), sizeof(char*)));
    else
        checked_free(arg_starts);
}
