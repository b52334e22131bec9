#include "foundation/platform_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/misc.h"
#include "tests/unit/foundation/display_variable.h"
#include "tests/unit/test_temp.h"

namespace {

struct SplitCase {
    const char* line;
    std::vector<std::string> arguments;
    std::vector<int> starts;
};

const SplitCase split_cases[] = {
    {"a b", {"a", "b"}, {0, 2}},
    {"  a \t  bc  ", {"a", "bc"}, {2, 7}},
    {"\"a b\" c", {"a b", "c"}, {0, 6}},
    {"\"a b", {"a b"}, {0}},                 // quoting runs to the end of the line
    {"\"\" x", {"", "x"}, {0, 3}},           // an empty piece
    {"a\"\"b c", {"ab", "c"}, {0, 5}},       // two quotes outside quoting open and close again
    {"\"a\"\"b c\"", {"a\"b", "c"}, {0, 6}}, // two quotes inside: a literal quote, quoting ends
    {"\"\"\"a\"\"\"", {"\"a\""}, {0}},       // three quotes: one literal quote each time
    {"\"\"\"\" x", {"\" x"}, {0}},           // four quotes: a literal one and quoting stays on
    {"\\\"a", {"\"a"}, {0}},                 // a backslash makes the quote literal
    {"\\\\\"a b\"", {"\\a b"}, {0}},         // two backslashes: one backslash and an opening quote
    {"\\\\\\\"a", {"\\\"a"}, {0}},           // three: one backslash and a literal quote
    {"a\\\\b c\\", {"a\\\\b", "c\\"}, {0, 5}}, // no quote follows: the backslashes stay
    {"x \"\"", {"x", ""}, {0, 2}},
};

TEST(CommandLineSplit, Table)
{
    for (const SplitCase& c : split_cases) {
        int count = -1;
        char** arguments = nullptr;
        const char** starts = nullptr;
        command_line_split(c.line, &count, &arguments, &starts);
        ASSERT_EQ(count, static_cast<int>(c.arguments.size())) << c.line;
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(arguments[i], c.arguments[static_cast<size_t>(i)]) << c.line << " argument " << i;
            EXPECT_EQ(starts[i] - c.line, c.starts[static_cast<size_t>(i)]) << c.line << " argument " << i;
        }
        checked_free(arguments[0]);
        checked_free(arguments);
        checked_free(starts);
    }
}

TEST(CommandLineSplit, BlankLineGivesNothingAndUnwantedArraysAreFreed)
{
    for (const char* line : {"", "   ", " \t "}) {
        int count = -1;
        char** arguments = reinterpret_cast<char**>(1);
        const char** starts = reinterpret_cast<const char**>(1);
        command_line_split(line, &count, &arguments, &starts);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(arguments, nullptr);
        EXPECT_EQ(starts, nullptr);
    }
    // Only the count wanted (the sanitizer build sees any leak).
    int count = 0;
    command_line_split("one \"two three\" four", &count, nullptr, nullptr);
    EXPECT_EQ(count, 3);
    const char** starts = nullptr;
    command_line_split("one two", &count, nullptr, &starts);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(starts[1], "two");
    checked_free(starts);
}

TEST(FilePath, KeepsAtMost259Characters)
{
    std::string long_text(300, 'x');
    file_path p = file_path_from_text(long_text.c_str());
    EXPECT_EQ(std::string(file_path_text(p)), long_text.substr(0, 259));
    EXPECT_TRUE(file_path_equal(p, file_path_from_text(long_text.substr(0, 280).c_str())));
    EXPECT_FALSE(file_path_equal(file_path_from_text("a.log"), file_path_from_text("A.log")));
    EXPECT_TRUE(file_path_is_empty(file_path_from_text("")));
    EXPECT_FALSE(file_path_is_empty(file_path_from_text("a")));
}

// A whole file byte for byte up to the limit; one byte more is refused
// without a partial text, and so is a file that is not there.
TEST(FileReadWhole, UpToTheLimitAndNoFurther)
{
    const std::filesystem::path path = test_temp_dir() / "tv-read-whole.bin";
    const std::string bytes = std::string("a\r\nb\0c", 6) + std::string(70000, 'x');
    std::ofstream(path, std::ios::binary) << bytes;
    std::string text = "old";
    EXPECT_EQ(file_read_whole(path.string().c_str(), bytes.size(), &text), file_read_result::read);
    EXPECT_EQ(text, bytes);
    text = "old";
    EXPECT_EQ(file_read_whole(path.string().c_str(), bytes.size() - 1, &text), file_read_result::too_large);
    EXPECT_EQ(text, "");
    std::ofstream(path, std::ios::binary | std::ios::trunc).flush();
    EXPECT_EQ(file_read_whole(path.string().c_str(), 0, &text), file_read_result::read);
    EXPECT_EQ(text, "");
    std::filesystem::remove(path);
    text = "old";
    EXPECT_EQ(file_read_whole(path.string().c_str(), 100, &text), file_read_result::failed);
    EXPECT_EQ(text, "");
}

TEST(XDisplay, CopiesTheEnvironmentOrGivesNull)
{
    const char* original = std::getenv("DISPLAY");
    std::string saved = original ? original : "";
    set_display_variable("localhost:7.0");
    char* display = x_display_from_environment();
    ASSERT_NE(display, nullptr);
    EXPECT_STREQ(display, "localhost:7.0");
    checked_free(display);
    set_display_variable(nullptr);
    EXPECT_EQ(x_display_from_environment(), nullptr);
    set_display_variable(original ? saved.c_str() : nullptr);
}

}  // namespace
