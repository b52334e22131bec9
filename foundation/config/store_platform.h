// Platform services of the registry store (store_platform_win32.cpp and
// store_platform_native.cpp): the folders that may hold the seed file and
// plain file access with the sharing the seed file needs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "foundation/config/registry_store.h"

// Candidate folders for the seed file after the "RandSeedFile" value, in
// order: local application data, roaming application data, HOMEDRIVE +
// HOMEPATH, the Windows folder. Folders that cannot be found are left out.
std::vector<std::string> store_seed_folders();

// Mode 1: an existing file for reading (shared); mode 2: created or
// truncated for writing (unshared). Null on failure.
void* store_file_open(const char* path, int mode);
// Bytes read (0 at the end or on error).
size_t store_file_read(void* file, void* buffer, size_t size);
bool store_file_write(void* file, const void* data, size_t size);
void store_file_close(void* file);
void store_file_delete(const char* path);
// Replaces the file at `path` with `data` as one step: the bytes go to a new
// file beside it that only the current user may open, which then takes the
// old file's place. A failure leaves any old file as it was.
bool store_file_replace(const char* path, const void* data, size_t size);

// Native builds: the folders store_seed_folders reports (tests).
void store_seed_folders_set(const std::vector<std::string>& folders);
