// The random pool of one session thread: 1,200 bytes stirred with the SHA-1
// compression function, fed with noise from the system and from the random
// seed file. Every random byte the engine uses comes from entropy_pool_byte.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int entropy_pool_size = 1200;
constexpr int entropy_noise_interval = 300000;  // ms
constexpr size_t entropy_seed_length = 600;

struct entropy_pool {
    uint32_t next_noise_time;
    unsigned char pool[entropy_pool_size];
    int32_t pool_position;
    uint32_t input_digest[5];
    unsigned char input_block[64];
    int32_t input_position;
    bool stirring;
    int32_t random_active;
    // Set once the pool has taken its heavy noise; no byte leaves it before.
    bool seeded;
};

// The calling session thread's pool.
entropy_pool* entropy_pool_current();

void entropy_pool_acquire();
void entropy_pool_release();
int entropy_pool_byte();
void entropy_pool_add_noise(const void* bytes, size_t count);
void entropy_pool_mix_bytes(const void* bytes, size_t count);
void entropy_pool_stir();
void entropy_pool_on_timer(void* context, uint32_t due_tick);
void entropy_pool_seed_data(unsigned char** out, size_t* out_length);
