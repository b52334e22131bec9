// Noise for the random pool of the session thread, gathered from the system
// at four rates: a heavy poll when the pool starts, a light poll at every
// stir, a regular poll every five minutes and a sample of every network and
// window event. The pool decides how the bytes are mixed.
#pragma once

#include <cstddef>
#include <cstdint>

using noise_sink = void (*)(const void* bytes, size_t length);

void noise_slow_poll(noise_sink sink);
void noise_light_poll(noise_sink sink);
void noise_periodic_poll();
void noise_event_sample(uint32_t word);
// Fresh seed data to the random seed file, only while the pool is in use.
void seed_file_save();
// The random seed file's contents, handed to the sink in chunks.
void noise_seed_file_into(noise_sink sink);
// The operating system's cryptographic generator; false when it failed.
bool noise_system_random(unsigned char* out, size_t length);
