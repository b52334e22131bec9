// A folder of this test process's own under the system's temporary folder,
// made on first use and removed when the process ends. The suites of several
// builds, and several runs on one machine, run at once: files of fixed names
// in the shared folder were written and removed under each other.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

struct test_temp_folder {
    std::filesystem::path path;
    test_temp_folder()
    {
        std::random_device random;
        path = std::filesystem::temp_directory_path() /
               ("tv-test-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(path);
    }
    ~test_temp_folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

inline const std::filesystem::path& test_temp_dir()
{
    static const test_temp_folder folder;
    return folder.path;
}
