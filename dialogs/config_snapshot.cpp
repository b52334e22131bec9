/*
 * Takes and gives back the configuration as raw bytes; restore must come before discard, which
 * wipes the bytes but leaves the block allocated.
 */
#include "dialogs/config_snapshot.h"

#include <cstring>

#include "foundation/misc.h"

config_snapshot::config_snapshot(const session_config& config) : saved_(std::make_unique<session_config>())
{
    std::memcpy(saved_.get(), &config, sizeof config);
}

config_snapshot::~config_snapshot()
{
    discard();
}

void config_snapshot::restore(session_config* config) const
{
    std::memcpy(config, saved_.get(), sizeof *config);
}

void config_snapshot::discard()
{
    memory_wipe(saved_.get(), sizeof *saved_);
}
