// The dialogs test program: GoogleTest, plus --update-golden, which rewrites
// the golden dumps of the settings tree from what the builders produce now.
#include <gtest/gtest.h>

#include <cstring>

bool update_golden_files = false;

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--update-golden") == 0)
            update_golden_files = true;
    return RUN_ALL_TESTS();
}
