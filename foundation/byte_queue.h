// First-in first-out byte buffer in 512-byte blocks (module MISC).
#pragma once

#include <cstdint>

struct byte_queue_block {
    byte_queue_block* next;
    int32_t end;    // bytes written into data
    int32_t start;  // first unread byte
    unsigned char data[512];
};

struct byte_queue {
    byte_queue_block* head = nullptr;
    byte_queue_block* tail = nullptr;
    int32_t buffersize = 0;
};

constexpr int32_t BYTE_QUEUE_BLOCK_SIZE = 512;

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
