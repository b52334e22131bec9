#include "foundation/wildcard.h"

#include <cstring>

namespace {

// Matches one class at `*f` (just past its "[") against the byte `c`. On
// success `*f` is left past the closing "]".
int match_class(const char** f, unsigned char c)
{
    const char* p = *f;
    bool invert = false;
    bool matched = false;
    if (*p == '^') {
        invert = true;
        ++p;
    }
    while (*p != ']') {
        if (*p == '\\')
            ++p;
        if (!*p)
            return WILDCARD_UNCLOSED_CLASS;
        unsigned char lower = static_cast<unsigned char>(*p++);
        unsigned char upper = lower;
        if (*p == '-') {
            ++p;
            if (*p == ']')
                return WILDCARD_INVALID_RANGE;
            if (*p == '\\')
                ++p;
            if (!*p)
                return WILDCARD_UNCLOSED_CLASS;
            upper = static_cast<unsigned char>(*p++);
            if (upper < lower) {
                unsigned char t = lower;
                lower = upper;
                upper = t;
            }
        }
        if (c >= lower && c <= upper)
            matched = true;
    }
    *f = p + 1;
    return matched != invert ? WILDCARD_MATCH : WILDCARD_NO_MATCH;
}

// Matches the fragment at `*pattern` (up to the next "*" or the end) at
// `*target`. On a match both are advanced past what was matched. Every
// pattern item takes exactly one target character, so a fragment's matched
// length does not depend on where it matched.
int wildcard_match_fragment(const char** pattern, const char** target)
{
    const char* f = *pattern;
    const char* t = *target;
    while (*f && *f != '*' && *t) {
        unsigned char c = static_cast<unsigned char>(*t);
        if (*f == '?') {
            ++f;
        } else if (*f == '[') {
            ++f;
            int r = match_class(&f, c);
            if (r != WILDCARD_MATCH)
                return r;
        } else {
            if (*f == '\\' && !*++f)
                return WILDCARD_TRAILING_BACKSLASH;
            if (static_cast<unsigned char>(*f) != c)
                return WILDCARD_NO_MATCH;
            ++f;
        }
        ++t;
    }
    if (*f && *f != '*')
        return WILDCARD_NO_MATCH;  // the target ended first
    *pattern = f;
    *target = t;
    return WILDCARD_MATCH;
}

}  // namespace

int wildcard_match(const char* pattern, const char* target)
{
    if (*pattern != '*') {
        int r = wildcard_match_fragment(&pattern, &target);
        if (r != WILDCARD_MATCH)
            return r;
    }
    while (*pattern) {
        while (*pattern == '*')
            ++pattern;
        if (!*pattern)
            return WILDCARD_MATCH;
        int r = WILDCARD_NO_MATCH;
        for (; *target; ++target) {
            const char* p = pattern;
            const char* t = target;
            r = wildcard_match_fragment(&p, &t);
            if (r < 0)
                return r;
            if (r == WILDCARD_MATCH && !*p && *t) {
                // The last fragment must end where the target ends.
                const char* anchored = t + std::strlen(t);
                anchored -= t - target;
                p = pattern;
                return wildcard_match_fragment(&p, &anchored);
            }
            if (r == WILDCARD_MATCH) {
                pattern = p;
                target = t;
                break;
            }
        }
        if (r != WILDCARD_MATCH)
            return WILDCARD_NO_MATCH;
    }
    return *target ? WILDCARD_NO_MATCH : WILDCARD_MATCH;
}
