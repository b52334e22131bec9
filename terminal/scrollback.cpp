#include "terminal/scrollback.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "foundation/fatal.h"
#include "foundation/misc.h"

namespace {

// Most compressed lines take well under 200 bytes: a block holds a few
// hundred of them. A longer line gets a block of its own size.
constexpr size_t BLOCK_SIZE = 16384;

struct block {
    unsigned char* data;
    size_t size;
    size_t used;
    int32_t lines;  // lines of the store in this block
};

}  // namespace

struct scrollback_store {
    // The lines' places, a ring: the oldest at `head`.
    std::vector<const unsigned char*> ring;
    int32_t head = 0;
    int32_t count = 0;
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
    return store ? store->count : 0;
}

const unsigned char* scrollback_line(const scrollback_store* store, int32_t index)
{
    if (!store || index < 0 || index >= store->count)
        return nullptr;
    return store->ring[ring_index(store, index)];
}

void scrollback_push(scrollback_store* store, const unsigned char* data, size_t length)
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

void scrollback_drop_oldest(scrollback_store* store)
{
    ENGINE_ASSERT("TERMINAL", store->count > 0);
    store->head = (store->head + 1) % static_cast<int32_t>(store->ring.size());
    --store->count;
    line_left(store, true);
}

void scrollback_drop_newest(scrollback_store* store)
{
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
    for (const block& b : store->blocks)
        retire(store, b);
    store->blocks.clear();
    store->head = store->count = 0;
}
