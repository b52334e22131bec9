/*
 * Moves seed bytes between the random pool and the seed file: saving draws them from the pool, and
 * reading wraps a plain noise sink in a context record to suit the file reader's callback.
 */
#include "crypto/entropy.h"

#include "crypto/random_pool.h"
#include "foundation/misc.h"
#include "foundation/config/registry_store.h"

void seed_file_save()
{
    if (entropy_pool_current()->random_active <= 0)
        return;
    unsigned char* data = nullptr;
    size_t length = 0;
    entropy_pool_seed_data(&data, &length);
    seed_file_write(data, length);
    // The bytes will seed a later pool, so no copy stays in freed memory.
    memory_wipe(data, length);
    checked_free(data);
}

namespace {

struct seed_chunk_sink {
    noise_sink sink;
};

void seed_chunk(void* context, const void* data, size_t length)
{
    static_cast<seed_chunk_sink*>(context)->sink(data, length);
}

} // namespace

// The seed file's contents, in chunks of up to 1,024 bytes.
void noise_seed_file_into(noise_sink sink)
{
    seed_chunk_sink s{sink};
    seed_file_read(seed_chunk, &s);
}
