// The security alerts: which box a host key gets, what each answer does to
// the stored keys, answers that come later, and the other three questions.
#include "foundation/config/registry_store.h"
#include "tests/unit/ssh/ssh_fixture.h"

namespace {

// Sends the questions to a scripted box that answers from the record and notes there what was
// asked. The record outlives a test, so it is reset before each one.
class AlertsTest : public testing::Test {
protected:
    void SetUp() override
    {
        record() = ssh_record{};
        alerts_set_box(scripted_alert);
    }
    void TearDown() override { alerts_set_box(nullptr); }
    int32_t host_key(const char* host, const char* key)
    {
        return confirm_host_key(nullptr, fresh_host(host).c_str(), 22, "rsa2", key, "ssh-rsa 2048 aa:bb", answered,
                                this);
    }
    // Looks the key up without asking anything; 0 means that this very key is stored.
    int32_t stored(const char* host, const char* key)
    {
        return store_host_key_check(fresh_host(host).c_str(), 22, "rsa2", key);
    }
    // The callback is a plain function pointer, so the fixture travels as its context and is cast
    // back here.
    static void answered(void* context, int32_t answer) { static_cast<AlertsTest*>(context)->late = answer; }
    // Starts at a value that is neither of the answers 0 and 1, so a callback that never ran
    // cannot pass for one.
    int32_t late = -5;
};

TEST_F(AlertsTest, HostKeyAnswers)
{
    // Four answers serve five calls, because the third call finds its key stored and uses none.
    record().answers = {ALERT_NO, ALERT_YES, ALERT_CANCEL, ALERT_YES};
    EXPECT_EQ(host_key("h1", "key-a"), 1) << "No connects once";
    EXPECT_EQ(record().alerts.back().kind, ALERT_HOST_KEY_ABSENT);
    EXPECT_EQ(host_key("h1", "key-a"), 1) << "asked again, Yes stores";
    EXPECT_EQ(record().alerts.size(), 2u);
    EXPECT_EQ(host_key("h1", "key-a"), 1) << "the stored key is accepted silently";
    EXPECT_EQ(record().alerts.size(), 2u);
    EXPECT_EQ(host_key("h1", "key-b"), 0) << "Cancel abandons";
    EXPECT_EQ(record().alerts.back().kind, ALERT_HOST_KEY_CHANGED);
    EXPECT_EQ(host_key("h1", "key-b"), 1) << "Yes replaces the stored key";
    EXPECT_EQ(stored("h1", "key-b"), 0);

    const alert_seen& changed = record().alerts.back();
    EXPECT_EQ(changed.caption, "Fennick Security Alert");
    // 37 is the length of the heading with its line break, so the text must begin with exactly
    // this line.
    EXPECT_EQ(changed.text.compare(0, 37, "WARNING - POTENTIAL SECURITY BREACH!\n"), 0);
    EXPECT_NE(changed.text.find("The new rsa2 key fingerprint is:\nssh-rsa 2048 aa:bb\n"), std::string::npos);
    EXPECT_NE(changed.text.find("hit Yes to update Fennick's cache"), std::string::npos);
}

TEST_F(AlertsTest, PendingHostKeyAnswerComesThroughTheCallback)
{
    record().answers = {ALERT_PENDING, ALERT_PENDING};
    // A negative result means undecided: nothing may be stored until the callback brings the
    // answer.
    EXPECT_LT(host_key("h2", "key-a"), 0);
    record().pending_callback(record().pending_context, ALERT_YES);
    EXPECT_EQ(late, 1);
    EXPECT_EQ(stored("h2", "key-a"), 0);
    EXPECT_LT(host_key("h2", "key-c"), 0);
    record().pending_callback(record().pending_context, ALERT_CANCEL);
    EXPECT_EQ(late, 0);
    // Cancelling the changed key must leave the earlier key in place.
    EXPECT_EQ(stored("h2", "key-a"), 0);
}

TEST_F(AlertsTest, OtherQuestions)
{
    record().answers = {ALERT_YES, ALERT_NO, ALERT_YES, ALERT_NO, ALERT_CANCEL};
    EXPECT_EQ(confirm_weak_algorithm(nullptr, "client-to-server cipher", "arcfour128", nullptr, nullptr), 1);
    EXPECT_EQ(record().alerts[0].text,
              "The first client-to-server cipher supported by the server\nis arcfour128, which is below the "
              "configured\nwarning threshold.\nDo you want to continue with this connection?\n");
    EXPECT_EQ(confirm_weak_algorithm(nullptr, "key-exchange algorithm", "rsa1024-sha1", nullptr, nullptr), 0);
    // The log question tells three answers apart: Yes gives 2, No gives 1 and Cancel gives 0.
    EXPECT_EQ(ask_log_file_action(nullptr, "C:\\logs\\session.log", nullptr, nullptr), 2);
    EXPECT_EQ(ask_log_file_action(nullptr, "C:\\logs\\session.log", nullptr, nullptr), 1);
    EXPECT_EQ(ask_log_file_action(nullptr, "C:\\logs\\session.log", nullptr, nullptr), 0);
    EXPECT_EQ(record().alerts[2].caption, "Fennick Log to File");
    // The five scripted answers are used up by now; this warning returns nothing to its caller.
    warn_old_key_file_format();
    EXPECT_EQ(record().alerts.back().kind, ALERT_OLD_KEY_FILE);
    EXPECT_EQ(record().alerts.back().caption, "Fennick Key File Warning");
}

TEST(AlertsNative, WithoutAUserEveryQuestionIsCancelled)
{
#ifdef _WIN32
    GTEST_SKIP() << "the Windows box would wait for a user";
#endif
    // With no replacement box set, the platform's own box is called directly, and it must cancel
    // rather than accept a key nobody has seen.
    alerts_set_box(nullptr);
    EXPECT_EQ(alert_platform_box({ALERT_HOST_KEY_ABSENT, "", ""}), ALERT_CANCEL);
}

}  // namespace
