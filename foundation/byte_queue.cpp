/*
 * A first-in, first-out queue of bytes kept in a linked list of blocks: bytes are added at the
 * tail and consumed from the head. In each block the unread bytes lie between start and end, and
 * buffersize is their total over the list. A linked block is never left empty. Drained bulk blocks
 * go to a short spare list for reuse, so byte_queue_init must come before any other call and
 * byte_queue_clear releases both lists.
 */
#include "foundation/byte_queue.h"

#include <algorithm>
#include <cstring>

#include "foundation/fatal.h"
#include "foundation/misc.h"

namespace {

void free_blocks(byte_queue_block* block)
{
    while (block) {
        byte_queue_block* next = block->next;
        checked_free(block);
        block = next;
    }
}

byte_queue_block* new_block(byte_queue* queue, int32_t capacity)
{
    byte_queue_block* block = nullptr;
    // The spare list holds only blocks of the bulk capacity, so its first block fits without a
    // further check.
    if (capacity == BYTE_QUEUE_BULK_BLOCK && queue->spare) {
        block = queue->spare;
        queue->spare = block->next;
        queue->spare_count--;
    } else {
        block = static_cast<byte_queue_block*>(checked_alloc(sizeof(byte_queue_block) + size_t(capacity), 1));
    }
    block->next = nullptr;
    block->start = block->end = 0;
    block->capacity = capacity;
    return block;
}

void drop_block(byte_queue* queue, byte_queue_block* block)
{
    if (block->capacity == BYTE_QUEUE_BULK_BLOCK && queue->spare_count < BYTE_QUEUE_SPARE_BLOCKS) {
        block->next = queue->spare;
        queue->spare = block;
        queue->spare_count++;
    } else {
        checked_free(block);
    }
}

}  // namespace

// Overwrites the pointers without freeing anything, so a queue that holds blocks must go through
// byte_queue_clear instead.
void byte_queue_init(byte_queue* queue)
{
    queue->head = queue->tail = nullptr;
    queue->buffersize = 0;
    queue->spare = nullptr;
    queue->spare_count = 0;
}

void byte_queue_clear(byte_queue* queue)
{
    free_blocks(queue->head);
    free_blocks(queue->spare);
    byte_queue_init(queue);
}

int32_t byte_queue_size(const byte_queue* queue)
{
    return queue->buffersize;
}

void byte_queue_add(byte_queue* queue, const void* bytes, int32_t length)
{
    ENGINE_ASSERT("MISC", length >= 0);
    // Written as a subtraction so that the check itself cannot overflow; it keeps buffersize
    // within an int32.
    ENGINE_ASSERT("MISC", length <= INT32_MAX - queue->buffersize);
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    queue->buffersize += length;

    // Free room in the last block is used first, which keeps the bytes in order and saves a block
    // for small additions.
    if (queue->tail && queue->tail->end < queue->tail->capacity) {
        int32_t n = std::min(length, queue->tail->capacity - queue->tail->end);
        std::memcpy(queue->tail->data() + queue->tail->end, p, static_cast<size_t>(n));
        queue->tail->end += n;
        p += n;
        length -= n;
    }
    while (length > 0) {
        // A small remainder gets a standard block with room to grow. A larger one gets a block of
        // just its length, up to the bulk size, and anything beyond that goes round the loop
        // again.
        int32_t capacity = length <= BYTE_QUEUE_BLOCK_SIZE ? BYTE_QUEUE_BLOCK_SIZE
                                                           : std::min(length, BYTE_QUEUE_BULK_BLOCK);
        int32_t n = std::min(length, capacity);
        byte_queue_block* block = new_block(queue, capacity);
        block->end = n;
        std::memcpy(block->data(), p, static_cast<size_t>(n));
        if (queue->tail)
            queue->tail->next = block;
        else
            queue->head = block;
        queue->tail = block;
        p += n;
        length -= n;
    }
}

void byte_queue_consume(byte_queue* queue, int32_t length)
{
    ENGINE_ASSERT("MISC", length >= 0);
    ENGINE_ASSERT("MISC", queue->buffersize >= length);
    while (length > 0) {
        byte_queue_block* block = queue->head;
        ENGINE_ASSERT("MISC", block != nullptr);
        int32_t avail = block->end - block->start;
        int32_t used;
        if (length < avail) {
            block->start += length;
            used = length;
        } else {
            // The block is used up and leaves the list. If it was the last, tail must be cleared
            // as well, or the next add would write into a dropped block. Consuming 15 bytes from
            // blocks of 10 and 20 drops the first, then moves start by 5 in the second.
            queue->head = block->next;
            if (!queue->head)
                queue->tail = nullptr;
            drop_block(queue, block);
            used = avail;
        }
        queue->buffersize -= used;
        length -= used;
    }
}

// Gives a pointer into the queue's own block, not a copy, so it must not be used after those bytes
// are consumed or the queue is cleared. The queue must not be empty.
void byte_queue_first_block(const byte_queue* queue, const unsigned char** bytes, int32_t* length)
{
    ENGINE_ASSERT("MISC", queue->head != nullptr);
    *bytes = queue->head->data() + queue->head->start;
    *length = queue->head->end - queue->head->start;
}

void byte_queue_peek(const byte_queue* queue, void* destination, int32_t length)
{
    ENGINE_ASSERT("MISC", length >= 0);
    ENGINE_ASSERT("MISC", queue->buffersize >= length);
    unsigned char* out = static_cast<unsigned char*>(destination);
    const byte_queue_block* block = queue->head;
    // Copies across block borders without moving start, so the same bytes can still be consumed
    // afterwards.
    while (length > 0) {
        ENGINE_ASSERT("MISC", block != nullptr);
        int32_t n = std::min(length, block->end - block->start);
        std::memcpy(out, block->data() + block->start, static_cast<size_t>(n));
        out += n;
        length -= n;
        block = block->next;
    }
}

// Describes the unread bytes in order without copying them. When there are more blocks than
// max_pieces, only the front of the queue is covered; an empty queue gives 0.
int32_t byte_queue_pieces(const byte_queue* queue, byte_queue_piece* pieces, int32_t max_pieces)
{
    int32_t count = 0;
    for (const byte_queue_block* block = queue->head; block && count < max_pieces; block = block->next)
        pieces[count++] = {block->data() + block->start, block->end - block->start};
    return count;
}
