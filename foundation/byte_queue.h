// First-in first-out byte buffer in blocks (module MISC). Small additions
// fill blocks of 512 bytes; a larger one takes blocks of its own length, up
// to BYTE_QUEUE_BULK_BLOCK each, so that a flood costs a few allocations and
// gives a gathering writer a few pieces rather than one per 512 bytes. A
// queue keeps up to BYTE_QUEUE_SPARE_BLOCKS emptied blocks of the bulk size
// for its next flood: memory given back in such amounts is returned to the
// system and mapped afresh each time.
#pragma once

#include <cstdint>

// A block's record; its `capacity` bytes of data follow it in the same
// allocation.
struct byte_queue_block {
    byte_queue_block* next;
    int32_t end;       // bytes written into data
    int32_t start;     // first unread byte
    int32_t capacity;  // bytes the block holds
    unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(this + 1); }
};

struct byte_queue {
    byte_queue_block* head = nullptr;
    byte_queue_block* tail = nullptr;
    int32_t buffersize = 0;
    byte_queue_block* spare = nullptr;  // emptied blocks of the bulk size
    int32_t spare_count = 0;
};

constexpr int32_t BYTE_QUEUE_BLOCK_SIZE = 512;
constexpr int32_t BYTE_QUEUE_BULK_BLOCK = 0x10000;
constexpr int32_t BYTE_QUEUE_SPARE_BLOCKS = 16;

// A run of unread bytes inside one block.
struct byte_queue_piece {
    const unsigned char* bytes;
    int32_t length;
};

void byte_queue_init(byte_queue* queue);
void byte_queue_clear(byte_queue* queue);
int32_t byte_queue_size(const byte_queue* queue);
void byte_queue_add(byte_queue* queue, const void* bytes, int32_t length);
void byte_queue_consume(byte_queue* queue, int32_t length);
// The unread part of the head block; only on a non-empty queue.
void byte_queue_first_block(const byte_queue* queue, const unsigned char** bytes, int32_t* length);
void byte_queue_peek(const byte_queue* queue, void* destination, int32_t length);
// The unread bytes from the front, one piece per block, into at most
// `max_pieces` pieces: what a writer hands to one gathering system call
// before consuming what it took. Returns the number of pieces filled.
int32_t byte_queue_pieces(const byte_queue* queue, byte_queue_piece* pieces, int32_t max_pieces);
