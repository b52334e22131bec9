// Shell-style pattern matching (module WILDCARD), used to recognise peers by
// their version text. Matching is exact and case-sensitive, byte by byte, and
// the whole target must match.
//
//   *      any run of characters, including none
//   ?      any one character
//   \c     the character c literally
//   [...]  one character of a class; "[^...]" inverts it; "a-z" is a range
//          (either order); "\" makes the next character literal; the first
//          "]" closes the class, so "[]" is empty
#pragma once

enum {
    WILDCARD_NO_MATCH = 0,
    WILDCARD_MATCH = 1,
    // The pattern ends right after a "\".
    WILDCARD_TRAILING_BACKSLASH = -1,
    // A "[" class has no closing "]".
    WILDCARD_UNCLOSED_CLASS = -2,
    // A range whose "-" is followed by "]".
    WILDCARD_INVALID_RANGE = -3,
};

// 1 on a match, 0 on none, or one of the negative codes above for a malformed
// pattern. Only the part of the pattern that matching reaches is checked.
int wildcard_match(const char* pattern, const char* target);
