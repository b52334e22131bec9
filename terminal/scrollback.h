// The scrollback's store of compressed lines (module TERMINAL).
//
// Lines are kept oldest first and addressed by index. Lines only join at the
// newest end and leave at either end, so their bytes are packed one after
// another into blocks that are used in order and given back whole: a line
// that scrolls off costs a copy, not a heap allocation and a tree update.
#pragma once

#include <cstddef>
#include <cstdint>

struct scrollback_store;

scrollback_store* scrollback_new();
void scrollback_free(scrollback_store* store);

int32_t scrollback_count(const scrollback_store* store);
// The compressed line at `index` (0 the oldest, count-1 the newest); null
// out of range. Valid until the line leaves the store.
const unsigned char* scrollback_line(const scrollback_store* store, int32_t index);
// Takes a copy of `length` bytes of a compressed line as the newest line.
void scrollback_push(scrollback_store* store, const unsigned char* data, size_t length);
void scrollback_drop_oldest(scrollback_store* store);
void scrollback_drop_newest(scrollback_store* store);
void scrollback_clear(scrollback_store* store);
