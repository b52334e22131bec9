// Constant keyboard tables of the character-set module: the compose key's
// pairs and the Cyrillic characters on the keys of a US keyboard (for Caps
// Lock as the Cyrillic switch). Shared by every session thread.
#pragma once

#include <cstdint>

// The Unicode character composed from two typed characters, or -1. Tries the
// pair as typed, swapped, upper-cased, and upper-cased and swapped.
int32_t compose_pair(int first, int second);
int32_t compose_lookup(int first, int second, bool no_retry);

uint16_t cyrillic_for_us_key(int character);
