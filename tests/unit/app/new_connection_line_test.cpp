/*
 * Checks how connection fields become a session command line, both against exact strings and by
 * splitting the line back into arguments with a separate parser. The split shows that a field with
 * blanks or quotes stays one argument. The remaining tests cover the length limit, the problem
 * check that yields a message or null, and the protocol table whose index the fields carry.
 */
#include "app/new_connection_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The session thread's splitting of a command line (the Windows quoting
// rules with runs of backslashes and quotes), written here from its rules as
// an oracle independent of the quoting code.
std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> out;
    size_t i = 0, n = line.size();
    auto blank = [&](size_t k) { return line[k] == ' ' || line[k] == '\t'; };
    while (true) {
        while (i < n && blank(i))
            i++;
        if (i >= n)
            break;
        std::string arg;
        bool quoting = false;
        // A blank ends the argument only outside quotes; inside them it is ordinary text.
        while (i < n && (quoting || !blank(i))) {
            char c = line[i];
            if (c != '"' && c != '\\') {
                arg += c;
                i++;
                continue;
            }
            // Backslashes and the quotes right after them are counted as one run, because the
            // meaning of each depends on both counts.
            size_t b = 0, q = 0;
            while (i < n && line[i] == '\\') {
                b++;
                i++;
            }
            while (i < n && line[i] == '"') {
                q++;
                i++;
            }
            if (q == 0) {
                // With no quote behind them backslashes are literal, so C:\path keeps its single
                // one.
                arg.append(b, '\\');
                continue;
            }
            // Before a quote, each pair gives one backslash and an odd one makes the first quote
            // literal. Three backslashes and a quote give one backslash and one quote, and leave
            // the quoting state alone.
            arg.append(b / 2, '\\');
            if (b % 2) {
                arg += '"';
                q--;
            }
            if (q > 0) {
                if (!quoting) {
                    quoting = true;
                    q--;
                }
                // The opening quote is already taken off q. Three quotes outside quoting leave q
                // at 2: (2 + 1) / 3 adds one literal quote, and 2 % 3 ends the quoting. A lone
                // opening quote leaves 0, which adds nothing and keeps quoting on.
                arg.append((q + 1) / 3, '"');
                quoting = q % 3 == 0;
            }
        }
        // Pushed even when empty, so a bare pair of quotes counts as an argument.
        out.push_back(arg);
    }
    return out;
}

using Words = std::vector<std::string>;

TEST(CommandLineQuote, EveryFieldComesBackAsExactlyOneArgument)
{
    const char* cases[] = {
        "plain", "two words", "tab\there", "\"quoted\"", "trailing\\", "C:\\path with blanks\\", "a\\\"b",
        "\\\\server\\share", "-pw", "-P 1 -l root", "\"", "\\\\\"", "ends with quote\"", "x \\\\\\\" y",
    };
    for (const char* text : cases) {
        std::string quoted = command_line_quote_argument(text);
        // The words on both sides would change if the field swallowed a neighbour or spilled into
        // it.
        EXPECT_EQ(split("-l " + quoted + " host"), (Words{"-l", text, "host"})) << text << " as " << quoted;
    }
    EXPECT_EQ(command_line_quote_argument("plain"), "plain");
    EXPECT_EQ(command_line_quote_argument("two words"), "\"two words\"");
}

TEST(NewConnectionLine, BuildsOptionsForEachProtocol)
{
    // One set of fields is changed step by step, so values not reassigned carry over into the next
    // line. Emptied fields lose their option as well as their value.
    new_connection_fields f;
    f.host = "host1";
    f.port = "23";
    f.user_name = "admin";
    f.save_as = "host1";
    f.protocol_index = 1;
    EXPECT_EQ(*new_connection_command_line(f), "-telnet -P 23 -l admin -save host1 host1");
    f.protocol_index = 2;
    f.user_name.clear();
    f.save_as.clear();
    f.port = "22";
    EXPECT_EQ(*new_connection_command_line(f), "-ssh -1 -P 22 host1");
    f.protocol_index = 3;
    f.port = "5000";
    f.host = "127.0.0.1";
    EXPECT_EQ(*new_connection_command_line(f), "-raw -P 5000 127.0.0.1");
    // No protocol chosen: no protocol option at all (not a lone "-").
    f.protocol_index = -1;
    EXPECT_EQ(*new_connection_command_line(f), "-P 5000 127.0.0.1");
}

TEST(NewConnectionLine, BlanksInFieldsCannotAddOptions)
{
    new_connection_fields f;
    f.protocol_index = 0;
    f.host = "victim -pw guess";
    f.port = "22 -load evil";
    f.user_name = "root -m /etc/passwd";
    f.save_as = "my session";
    std::string line = *new_connection_command_line(f);
    EXPECT_EQ(split(line), (Words{"-ssh", "-P", "22 -load evil", "-l", "root -m /etc/passwd", "-save", "my session",
                                  "victim -pw guess"}));
}

TEST(NewConnectionLine, SavedSessionNameIsTakenWhole)
{
    new_connection_fields f;
    f.selected_session = "office server";
    // A selected session wins over the host, and its name follows the @ without quotes despite the
    // blank.
    f.host = "ignored";
    EXPECT_EQ(*new_connection_command_line(f), "@office server");
}

TEST(NewConnectionLine, TooLongLinesAreRefusedNotCut)
{
    new_connection_fields f;
    f.protocol_index = 0;
    f.port = "22";
    // The options take 11 characters, so the line is 491 long and fits. The quoted user name with
    // its option adds 17, and 508 is refused.
    f.host = std::string(480, 'h');
    ASSERT_TRUE(new_connection_command_line(f));
    EXPECT_LE(new_connection_command_line(f)->size(), NEW_CONNECTION_LINE_LIMIT);
    f.user_name = "a user name";
    EXPECT_FALSE(new_connection_command_line(f));
    new_connection_fields saved;
    // With the @ this makes 498 characters, the longest accepted here; one more is refused.
    saved.selected_session = std::string(497, 's');
    EXPECT_TRUE(new_connection_command_line(saved));
    saved.selected_session += "s";
    EXPECT_FALSE(new_connection_command_line(saved));
}

TEST(NewConnectionLine, ProblemsAreReportedBeforeAnythingStarts)
{
    new_connection_fields f;
    f.protocol_index = 3;
    f.host = "127.0.0.1";
    EXPECT_STREQ(new_connection_problem(f), "You need to provide valid values for Host name and port!!");
    f.port = "5000";
    EXPECT_EQ(new_connection_problem(f), nullptr);
    // A leading dash is a problem even though host and port are both filled in.
    f.host = "-pw";
    EXPECT_NE(new_connection_problem(f), nullptr);
    f.host = std::string(600, 'h');
    EXPECT_NE(new_connection_problem(f), nullptr);
    new_connection_fields saved;
    saved.selected_session = "office";
    EXPECT_EQ(new_connection_problem(saved), nullptr);  // host and port are not needed
}

TEST(NewConnectionLine, ProtocolTableGivesPortsAndIndexes)
{
    int32_t count;
    const new_connection_protocol* table = new_connection_protocols(&count);
    ASSERT_EQ(count, 5);
    EXPECT_STREQ(table[0].default_port, "22");
    EXPECT_STREQ(table[1].default_port, "23");
    // No default port here, so the user must supply one for this protocol.
    EXPECT_STREQ(table[3].default_port, "");
    EXPECT_EQ(new_connection_protocol_index("rlogin"), 4);
    EXPECT_EQ(new_connection_protocol_index("ssh"), -1);
}

}  // namespace
