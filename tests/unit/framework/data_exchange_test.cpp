#include "framework/data_exchange.h"

#include <gtest/gtest.h>

#include <map>

namespace {

struct FakeControls : FwControlAccess {
    std::map<int, std::string> texts;
    std::map<int, int> checks;
    std::map<int, int> writes;
    std::string GetText(int id) override { return texts[id]; }
    void SetText(int id, const std::string& text) override
    {
        texts[id] = text;
        writes[id]++;
    }
    int GetCheck(int id) override { return checks[id]; }
    void SetCheck(int id, int state) override { checks[id] = state; }
};

struct Members {
    std::string host, port = "22", password;
    int save_password = 0;
    void Exchange(FwDataExchange& dx)
    {
        dx.Text(1001, host);
        dx.Text(1002, port);
        dx.Check(1006, save_password);
        dx.SecretText(1007, password);
    }
};

TEST(DataExchange, WritesMembersToControlsAndReadsThemBack)
{
    FakeControls controls;
    Members members;
    members.host = "example";
    FwDataExchange write(controls, false);
    members.Exchange(write);
    EXPECT_EQ(controls.texts[1001], "example");
    EXPECT_EQ(controls.texts[1002], "22");
    EXPECT_EQ(controls.checks[1006], 0);

    controls.texts[1001] = "127.0.0.1";
    controls.texts[1002] = "";
    controls.checks[1006] = 1;
    controls.texts[1007] = "s3cret word";
    FwDataExchange read(controls, true);
    EXPECT_TRUE(read.saving());
    members.Exchange(read);
    EXPECT_EQ(members.host, "127.0.0.1");
    EXPECT_EQ(members.port, "");  // an emptied field empties the member
    EXPECT_EQ(members.save_password, 1);
    EXPECT_EQ(members.password, "s3cret word");
}

// Writing a text puts a real control's caret at its start: a control
// that already shows the member's value is left alone, so that a handler
// writing the members back while the user types does not move the caret.
TEST(DataExchange, ControlsThatAlreadyShowTheValueAreNotWritten)
{
    FakeControls controls;
    Members members;
    members.host = "127.0";
    members.password = "pw";
    controls.texts[1001] = "127.0";
    controls.texts[1002] = "23";
    controls.texts[1007] = "pw";
    FwDataExchange write(controls, false);
    members.Exchange(write);
    EXPECT_EQ(controls.writes[1001], 0);
    EXPECT_EQ(controls.writes[1007], 0);
    EXPECT_EQ(controls.writes[1002], 1);
    EXPECT_EQ(controls.texts[1002], "22");
}

TEST(DataExchange, WipedStringIsEmptyAndItsBytesAreZero)
{
    std::string secret = "a fairly long password that is on the heap";
    const char* bytes = secret.data();
    size_t length = secret.size();
    fw_wipe_string(secret);
    EXPECT_TRUE(secret.empty());
    // clear() keeps the buffer: its old content must be gone.
    for (size_t i = 0; i < length; i++)
        ASSERT_EQ(bytes[i], '\0') << i;
}

}  // namespace
