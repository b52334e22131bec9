#include "foundation/byte_queue.h"

#include <algorithm>
#include <cstring>

#include "foundation/fatal.h"
#include "foundation/misc.h"

void byte_queue_init(byte_queue* queue)
{
    queue->head = queue->tail = nullptr;
    queue->buffersize = 0;
}

void byte_queue_clear(byte_queue* queue)
{
    byte_queue_block* block = queue->head;
    while (block) {
        byte_queue_block* next = block->next;
        checked_free(block);
        block = next;
    }
    byte_queue_init(queue);
}

int32_t byte_queue_size(const byte_queue* queue)
{
    return queue->buffersize;
}

void byte_queue_add(byte_queue* queue, const void* bytes, int32_t length)
{
    ENGINE_ASSERT("MISC", length >= 0);
    ENGINE_ASSERT("MISC", length <= INT32_MAX - queue->buffersize);
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    queue->buffersize += length;

    if (queue->tail && queue->tail->end < BYTE_QUEUE_BLOCK_SIZE) {
        int32_t n = std::min(length, BYTE_QUEUE_BLOCK_SIZE - queue->tail->end);
        std::memcpy(queue->tail->data + queue->tail->end, p, static_cast<size_t>(n));
        queue->tail->end += n;
        p += n;
        length -= n;
    }
    while (length > 0) {
        int32_t n = std::min(length, BYTE_QUEUE_BLOCK_SIZE);
        byte_queue_block* block = checked_alloc_array<byte_queue_block>(1);
        block->next = nullptr;
        block->start = 0;
        block->end = n;
        std::memcpy(block->data, p, static_cast<size_t>(n));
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
            queue->head = block->next;
            if (!queue->head)
                queue->tail = nullptr;
            checked_free(block);
            used = avail;
        }
        queue->buffersize -= used;
        length -= used;
    }
}

void byte_queue_first_block(const byte_queue* queue, const unsigned char** bytes, int32_t* length)
{
    ENGINE_ASSERT("MISC", queue->head != nullptr);
    *bytes = queue->head->data + queue->head->start;
    *length = queue->head->end - queue->head->start;
}

void byte_queue_peek(const byte_queue* queue, void* destination, int32_t length)
{
    ENGINE_ASSERT("MISC", length >= 0);
    ENGINE_ASSERT("MISC", queue->buffersize >= length);
    unsigned char* out = static_cast<unsigned char*>(destination);
    const byte_queue_block* block = queue->head;
    while (length > 0) {
        ENGINE_ASSERT("MISC", block != nullptr);
        int32_t n = std::min(length, block->end - block->start);
        std::memcpy(out, block->data + block->start, static_cast<size_t>(n));
        out += n;
        length -= n;
        block = block->next;
    }
}

int32_t byte_queue_pieces(const byte_queue* queue, byte_queue_piece* pieces, int32_t max_pieces)
{
    int32_t count = 0;
    for (const byte_queue_block* block = queue->head; block && count < max_pieces; block = block->next)
        pieces[count++] = {block->data + block->start, block->end - block->start};
    return count;
}
