// The scrollback's store of compressed lines (module TERMINAL).
//
// Lines are kept oldest first and addressed by index. Lines only join at the
// newest end and leave at either end, so their bytes are packed one after
// another into blocks that are used in order and given back whole: a line
// that scrolls off costs a copy, not a heap allocation and a tree update.
//
// A screen line handed over whole (scrollback_push_line) stays as it is,
// behind the compressed ones, until a line of the store is read, the store
// is settled, or the lines kept so hold too many cells: output that scrolls
// faster than the screen is drawn pushes most lines out again before then,
// and those are never compressed.
#pragma once

#include <cstddef>
#include <cstdint>

struct scrollback_store;
struct screen_line;

scrollback_store* scrollback_new();
void scrollback_free(scrollback_store* store);

int32_t scrollback_count(const scrollback_store* store);
// The compressed line at `index` (0 the oldest, count-1 the newest); null
// out of range. Valid until the line leaves the store. Reading settles the
// store first.
const unsigned char* scrollback_line(scrollback_store* store, int32_t index);
// Takes a copy of `length` bytes of a compressed line as the newest line.
void scrollback_push(scrollback_store* store, const unsigned char* data, size_t length);
// Takes `line` as the newest line; the store owns it from now on.
void scrollback_push_line(scrollback_store* store, screen_line* line);
// Compresses the lines kept whole and frees them.
void scrollback_settle(scrollback_store* store);
// The oldest line leaves. When it was still kept whole its screen line is
// handed back, the caller's to reuse or free; otherwise null.
screen_line* scrollback_drop_oldest(scrollback_store* store);
void scrollback_drop_newest(scrollback_store* store);
void scrollback_clear(scrollback_store* store);
