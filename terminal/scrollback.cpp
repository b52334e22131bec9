#include "terminal/scrollback.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "foundation/fatal.h"
#include "foundation/misc.h"
#include "terminal/compressed_line.h"
#include "terminal/screen_line.h"

namespace {

// Most compressed lines take well under 200 bytes: a block holds a few
// hundred of them. A longer line gets a block of its own size.
constexpr size_t BLOCK_SIZE = 16384;
// The cells of the lines kept whole: past this the oldest of them is
// compressed (some 800 KB; the usual scrollback of a few hundred lines of
// ordinary width fits).
constexpr int64_t WHOLE_CELLS_MAX = 65536;

struct block {
    unsigned char* data;
    size_t size;
    size_t used;
    int32_t lines;  // lines of the store in this block
};

}  // namespace

struct scrollback_store {
    // The compressed lines' places, a ring: the oldest at `head`.
    std::vector<const unsigned char*> ring;
    int32_t head = 0;
    int32_t count = 0;
    // The newest lines, as they left the screen, behind the compressed ones.
    std::deque<screen_line*> whole;
    int64_t whole_cells = 0;
    // The blocks in the order they were filled: the oldest line lies in the
    // first, the newest in the last.
    std::deque<block> blocks;
    block spare{};  // an emptied block kept for the next one needed
};

namespace {

size_t ring_index(const scrollback_store* s, int32_t index)
{
    return static_cast<size_t>((s->head + index) % static_cast<int32_t>(s->ring.size()));
}

const unsigned char*& slot(scrollback_store* s, int32_t index)
{
    return s->ring[ring_index(s, index)];
}

void grow_ring(scrollback_store* s)
{
    std::vector<const unsigned char*> bigger(std::max<size_t>(64, s->ring.size() * 2));
    for (int32_t i = 0; i < s->count; ++i)
        bigger[static_cast<size_t>(i)] = slot(s, i);
    s->ring.swap(bigger);
    s->head = 0;
}

void retire(scrollback_store* s, const block& b)
{
    if (!s->spare.data && b.size == BLOCK_SIZE)
        s->spare = {b.data, b.size, 0, 0};
    else
        checked_free(b.data);
}

block& block_with_room(scrollback_store* s, size_t length)
{
    if (!s->blocks.empty() && s->blocks.back().size - s->blocks.back().used >= length)
        return s->blocks.back();
    if (length <= BLOCK_SIZE && s->spare.data) {
        s->blocks.push_back(s->spare);
        s->spare = {};
    } else {
        size_t size = std::max(BLOCK_SIZE, length);
        s->blocks.push_back({checked_alloc_array<unsigned char>(size), size, 0, 0});
    }
    return s->blocks.back();
}

// The block that held a line which has just left is given back when the
// line was its last; the only block is kept for the next lines.
void line_left(scrollback_store* s, bool oldest)
{
    block& b = oldest ? s->blocks.front() : s->blocks.back();
    if (--b.lines > 0)
        return;
    if (s->blocks.size() == 1) {
        b.used = 0;
        return;
    }
    retire(s, b);
    if (oldest)
        s->blocks.pop_front();
    else
        s->blocks.pop_back();
}

void push_compressed(scrollback_store* store, const unsigned char* data, size_t length)
{
    if (store->count == static_cast<int32_t>(store->ring.size()))
        grow_ring(store);
    block& b = block_with_room(store, length);
    unsigned char* at = b.data + b.used;
    std::memcpy(at, data, length);
    b.used += length;
    ++b.lines;
    slot(store, store->count++) = at;
}

// The oldest line kept whole joins the compressed ones, which all come
// before it.
void compress_oldest_whole(scrollback_store* store)
{
    screen_line* line = store->whole.front();
    store->whole.pop_front();
    store->whole_cells -= line->size;
    size_t length = 0;
    const unsigned char* packed = screen_line_compress_scratch(line, &length);
    push_compressed(store, packed, length);
    screen_line_free(line);
}

}  // namespace

scrollback_store* scrollback_new()
{
    return new scrollback_store;
}

void scrollback_free(scrollback_store* store)
{
    if (!store)
        return;
    scrollback_clear(store);
    checked_free(store->spare.data);
    delete store;
}

int32_t scrollback_count(const scrollback_store* store)
{
    return store ? store->count + static_cast<int32_t>(store->whole.size()) : 0;
}

const unsigned char* scrollback_line(scrollback_store* store, int32_t index)
{
    if (!store || index < 0 || index >= scrollback_count(store))
        return nullptr;
    scrollback_settle(store);
    return store->ring[ring_index(store, index)];
}

void scrollback_push(scrollback_store* store, const unsigned char* data, size_t length)
{
    scrollback_settle(store);
    push_compressed(store, data, length);
}

void scrollback_push_line(scrollback_store* store, screen_line* line)
{
    store->whole.push_back(line);
    store->whole_cells += line->size;
    while (store->whole_cells > WHOLE_CELLS_MAX)
        compress_oldest_whole(store);
}

void scrollback_settle(scrollback_store* store)
{
    while (store && !store->whole.empty())
        compress_oldest_whole(store);
}

screen_line* scrollback_drop_oldest(scrollback_store* store)
{
    if (store->count == 0) {
        ENGINE_ASSERT("TERMINAL", !store->whole.empty());
        screen_line* line = store->whole.front();
        store->whole.pop_front();
        store->whole_cells -= line->size;
        return line;
    }
    store->head = (store->head + 1) % static_cast<int32_t>(store->ring.size());
    --store->count;
    line_left(store, true);
    return nullptr;
}

void scrollback_drop_newest(scrollback_store* store)
{
    if (!store->whole.empty()) {
        screen_line* line = store->whole.back();
        store->whole.pop_back();
        store->whole_cells -= line->size;
        screen_line_free(line);
        return;
    }
    ENGINE_ASSERT("TERMINAL", store->count > 0);
    const unsigned char* newest = slot(store, store->count - 1);
    --store->count;
    // The newest line was the last one written into the last block.
    block& b = store->blocks.back();
    b.used = static_cast<size_t>(newest - b.data);
    line_left(store, false);
}

void scrollback_clear(scrollback_store* store)
{
    if (!store)
        return;
    for (screen_line* line : store->whole)
        screen_line_free(line);
    store->whole.clear();
    store->whole_cells = 0;
    for (const block& b : store->blocks)
        retire(store, b);
    store->blocks.clear();
    store->head = store->count = 0;
}
