/*
 * Gives the registry store its files through stdio, and replaces whole files through POSIX calls.
 * Handles travel as void pointers to FILE objects, so reading, writing and closing need exactly
 * what store_file_open returned. The seed folder list is shared by the whole process, empty until
 * set, and guarded by a mutex.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "foundation/config/store_platform.h"

namespace {
std::mutex folders_mutex;
std::vector<std::string> seed_folders;
}

void store_seed_folders_set(const std::vector<std::string>& folders)
{
    std::lock_guard<std::mutex> lock(folders_mutex);
    seed_folders = folders;
}

std::vector<std::string> store_seed_folders()
{
    std::lock_guard<std::mutex> lock(folders_mutex);
    // Copied under the lock, so a later set cannot disturb the caller's list.
    return seed_folders;
}

void* store_file_open(const char* path, int mode)
{
    return std::fopen(path, mode == 1 ? "rb" : "wb");
}

size_t store_file_read(void* file, void* buffer, size_t size)
{
    return std::fread(buffer, 1, size, static_cast<std::FILE*>(file));
}

bool store_file_write(void* file, const void* data, size_t size)
{
    return std::fwrite(data, 1, size, static_cast<std::FILE*>(file)) == size;
}

void store_file_close(void* file)
{
    std::fclose(static_cast<std::FILE*>(file));
}

void store_file_delete(const char* path)
{
    std::remove(path);
}

bool store_file_replace(const char* path, const void* data, size_t size)
{
    // Same folder as the target, since rename cannot cross file systems.
    std::string temporary = std::string(path) + ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);  // an older leftover may have had wider rights
    const char* bytes = static_cast<const char*>(data);
    bool ok = true;
    // One write may take fewer bytes than asked: 60 of 100 leaves 40 for the next round.
    while (ok && size > 0) {
        ssize_t n = ::write(fd, bytes, size);
        if (n <= 0)
            ok = false;
        else {
            bytes += n;
            size -= static_cast<size_t>(n);
        }
    }
    // Flushed before the rename, so the final name does not get unwritten data. The calls come
    // before "&& ok" so that they run, and the descriptor is released, even after a failed write.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), path) == 0)
        return true;
    ::unlink(temporary.c_str());
    return false;
}

local_time local_time_get()
{
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    local_time result{};
    result.tm_sec = parts.tm_sec;
    result.tm_min = parts.tm_min;
    result.tm_hour = parts.tm_hour;
    result.tm_mday = parts.tm_mday;
    result.tm_mon = parts.tm_mon;
    // Years count from 1900, so 1899 (-1) becomes 0.
    result.tm_year = parts.tm_year < 0 ? 0 : parts.tm_year;
    result.tm_wday = parts.tm_wday;
    result.tm_yday = -1;
    result.tm_isdst = 0;
    return result;
}
