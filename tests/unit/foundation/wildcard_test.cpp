#include "foundation/wildcard.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* pattern;
    const char* target;
    int expected;
};

const Case cases[] = {
    {"OpenSSH_2.[5-9]*", "OpenSSH_2.5.1p2", 1},
    {"OpenSSH_2.[5-9]*", "OpenSSH_2.3.0", 0},
    {"* VShell", "2.1.0 VShell", 1},
    {"* VShell", "VShell 2", 0},
    // The last fragment is tried at the end even when it matched earlier too.
    {"*ab", "abxab", 1},
    {"*ab", "abxa", 0},
    {"a*b*c", "abc", 1},
    {"a*b*c", "aXbYc", 1},
    {"a*b*c", "aXbYcd", 0},
    {"a**c", "ac", 1},
    {"a*", "a", 1},
    {"*", "", 1},
    {"", "", 1},
    {"", "a", 0},
    {"abc", "abcd", 0},
    {"abc", "ab", 0},
    {"ABC", "abc", 0},
    {"a?c", "abc", 1},
    {"a?c", "ac", 0},
    {"[^a-c]x", "dx", 1},
    {"[^a-c]x", "bx", 0},
    {"[c-a]", "b", 1},
    {"[]", "a", 0},
    {"[]a]", "a", 0},  // "[]" is an empty class, then "a]" must follow
    {"[\\]]", "]", 1},
    {"[a\\-z]", "-", 1},
    {"[a\\-z]", "b", 0},
    {"[\x80-\xff]", "\xe9", 1},  // bytes compare unsigned
    {"[\x01-\x7f]", "\xe9", 0},
    {"a\\*", "a*", 1},
    {"a\\*", "ab", 0},
    {"a\\*", "a", 0},
    {"ab\\", "abc", WILDCARD_TRAILING_BACKSLASH},
    {"ab\\", "ab", 0},
    {"[ab", "a", WILDCARD_UNCLOSED_CLASS},
    {"[a\\", "a", WILDCARD_UNCLOSED_CLASS},
    {"[a-", "a", WILDCARD_UNCLOSED_CLASS},
    {"[a-]", "a", WILDCARD_INVALID_RANGE},
    {"*[ab", "xa", WILDCARD_UNCLOSED_CLASS},
    // Errors past the point where matching already failed are not reported.
    {"x[ab", "a", 0},
    {"a*[ab", "a", 0},
};

TEST(Wildcard, Table)
{
    for (const Case& c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.target), c.expected)
            << "pattern \"" << c.pattern << "\" target \"" << c.target << "\"";
}

}  // namespace
