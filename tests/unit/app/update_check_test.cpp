/*
 * Tests the parts of the update check that need no network: comparing versions, the step machine,
 * the stored settings and refusals, the signer rule and the swap script's text. The step machine
 * does no work itself: it names a pending step, and the caller answers with success or failure and
 * sometimes a text, so a test can play out a whole check by hand. Settings and refusals are read
 * through an installed registry, which the fixture replaces with one in memory. The signer and
 * script tests call plain functions and look at the result.
 */
#include "app/update_check.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/update_check_settings.h"
#include "app/update_check_swap.h"
#include "app/update_schedule.h"
#include "foundation/config/registry.h"

namespace {

TEST(UpdateVersion, OnlyANewerVersionIsOffered)
{
    struct {
        std::string offered;
        bool newer;
    } cases[] = {
        {"1.2", false},
        {"1.2\n", false},
        {" 1.2\r\n", false},
        {"1.2.0", false},
        {"1.1", false},
        {"1.1.9", false},
        {"0.9", false},
        {"1.3", true},
        {"1.3\r\n", true},
        {"1.10", true},
        {"1.2.0.1", true},
        {"2", true},
        // Not a version at all: nothing is offered.
        {"", false},
        {"\r\n", false},
        {"1.3beta", false},
        {"v1.3", false},
        {"1..3", false},
        {".3", false},
        {"1.3.", false},
        {"-1.3", false},
        {"1.3 1.4", false},
        {"1.2.3.4.5", false},
        {"1234567890.0", false},
        {std::string("1.3\0", 4), false},
        {"<html><body>Not found</body></html>", false},
        {std::string(300, ' ') + "1.3", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(update_is_newer("1.2", c.offered), c.newer) << '"' << c.offered << '"';
    // Part by part 10 is above 9, although as text "1.10" sorts before "1.9.9".
    EXPECT_TRUE(update_is_newer("1.9.9", "1.10"));
    // When the running version cannot be read there is nothing to compare with, so even 9.9 is not
    // offered.
    EXPECT_FALSE(update_is_newer("not ours", "9.9"));
}

TEST(UpdateVersion, PartsCompareAsNumbers)
{
    // The result is dereferenced unchecked, so this helper is only for texts that parse.
    auto version = [](const char* text) { return *parse_program_version(text); };
    // A leading zero does not count: 02 and 2 are the same part.
    EXPECT_EQ(compare_program_versions(version("1.02"), version("1.2")), 0);
    EXPECT_LT(compare_program_versions(version("1.9"), version("1.10")), 0);
    // Nine digits still fit in a part, and the first part decides: 999999999 against 1, whatever
    // follows.
    EXPECT_GT(compare_program_versions(version("999999999"), version("1.999999999")), 0);
}

// A check run to its end, each step answered from the scenario.
struct scenario {
    const char* name;
    bool version_fetched;
    // Handed over only when version_fetched is true; a failed fetch is answered with an empty
    // text.
    const char* version_text;
    bool yes;
    bool program_fetched;
    bool verified;
    bool swap_started;
    // The steps expected in order, the last being the one whose answer ends the check.
    std::vector<update_step> trace;
    update_outcome outcome;
};

// Plays one check from start to end and returns the steps it asked for. The outcome is handed back
// through the pointer, which must not be null. The refusal is what an earlier check is taken to
// have left behind; by default there is none.
std::vector<update_step> run_check(const scenario& s, update_outcome* outcome, update_refusal refusal = {})
{
    update_check check("1.2", refusal);
    std::vector<update_step> trace;
    check.start();
    // The limit keeps a machine that never finishes from hanging the test. The longest trace
    // expected is seven steps, so a run of 20 fails the comparison.
    while (!check.done() && trace.size() < 20) {
        update_step step = check.pending();
        trace.push_back(step);
        switch (step) {
        case update_step::fetch_version:
            check.complete(s.version_fetched, s.version_fetched ? s.version_text : "");
            break;
        case update_step::ask_user:
            check.complete(s.yes);
            break;
        case update_step::fetch_program:
            check.complete(s.program_fetched);
            break;
        case update_step::verify_program:
            // The verify step is the one whose failure carries a reason, which the check keeps for
            // its message.
            check.complete(s.verified, s.verified ? "" : "it carries no signature");
            break;
        case update_step::start_swap:
            check.complete(s.swap_started);
            break;
        // Deleting, recording, reporting and ending the program succeed in every scenario; their
        // failure is not played here.
        default:
            check.complete(true);
            break;
        }
    }
    *outcome = check.outcome();
    return trace;
}

TEST(UpdateCheckSteps, EachFailureEndsTheCheckBeforeAnythingIsInstalled)
{
    using S = update_step;
    using O = update_outcome;
    const S fetch = S::fetch_version, ask = S::ask_user, download = S::fetch_program, verify = S::verify_program,
            remove = S::delete_program, swap = S::start_swap, record = S::record_time, end = S::end_program,
            refused = S::record_refusal, report = S::report_refusal;
    // Answers after the deciding one stay true, so a check that wrongly went on would show a
    // longer trace. A bad signature and a swap that did not start both delete the download, but
    // only the bad signature is recorded as a refusal and reported.
    const scenario scenarios[] = {
        {"no version file", false, "", true, true, true, true, {fetch}, O::no_version},
        {"equal", true, "1.2", true, true, true, true, {fetch}, O::up_to_date},
        {"equal with a line end", true, "1.2\r\n", true, true, true, true, {fetch}, O::up_to_date},
        {"older", true, "1.1", true, true, true, true, {fetch}, O::up_to_date},
        {"no version in the file", true, "<html>", true, true, true, true, {fetch}, O::up_to_date},
        {"declined", true, "1.3", false, true, true, true, {fetch, ask}, O::declined},
        {"download failed", true, "1.3", true, false, true, true, {fetch, ask, download}, O::download_failed},
        {"bad signature",
         true,
         "1.3",
         true,
         true,
         false,
         true,
         {fetch, ask, download, verify, remove, refused, report},
         O::rejected},
        {"swap not started",
         true,
         "1.3",
         true,
         true,
         true,
         false,
         {fetch, ask, download, verify, swap, remove},
         O::install_failed},
        {"installed", true, "1.3\n", true, true, true, true, {fetch, ask, download, verify, swap, record, end},
         O::installing},
    };
    for (const scenario& s : scenarios) {
        update_outcome outcome = O::pending;
        EXPECT_EQ(run_check(s, &outcome), s.trace) << s.name;
        EXPECT_EQ(outcome, s.outcome) << s.name;
    }
}

// A version whose download failed its signature check is neither offered
// nor fetched again while that check is recent; another version is, and so
// is the same one once the check is due again. The reason is kept for the
// message.
TEST(UpdateCheckSteps, ARefusedVersionIsNotFetchedAgainUntilTheCheckIsDue)
{
    using S = update_step;
    // The user says no here, so a version that is offered ends at ask_user as declined. The trace
    // and outcome in this scenario are not used; the expected values stand in the checks below.
    scenario offered{"offered", true, " 1.3\r\n", false, true, true, true, {}, update_outcome::pending};
    update_outcome outcome = update_outcome::pending;
    EXPECT_EQ(run_check(offered, &outcome, {"1.3", true}), std::vector<S>{S::fetch_version});
    EXPECT_EQ(outcome, update_outcome::refused_before);
    // The refused version is compared by value and not as text: 1.3.0 is the 1.3 on offer, so it
    // is held back as well.
    EXPECT_EQ(run_check(offered, &outcome, {"1.3.0", true}), std::vector<S>{S::fetch_version});
    // The same version with a refusal that is no longer recent gets as far as the question.
    EXPECT_EQ(run_check(offered, &outcome, {"1.3", false}), (std::vector<S>{S::fetch_version, S::ask_user}));
    EXPECT_EQ(outcome, update_outcome::declined);
    offered.version_text = "1.4";
    EXPECT_EQ(run_check(offered, &outcome, {"1.3", true}), (std::vector<S>{S::fetch_version, S::ask_user}));
    // A stored refusal that is not a version matches nothing and so holds nothing back.
    EXPECT_EQ(run_check(offered, &outcome, {"not a version", true}),
              (std::vector<S>{S::fetch_version, S::ask_user}));

    // Driven by hand, because run_check does not give out the check object whose texts are looked
    // at here.
    update_check check("1.2");
    check.start();
    check.complete(true, "1.3\n");
    EXPECT_EQ(check.offered_version(), "1.3");
    // These two answers are the user's yes and the finished download; the false one after them
    // answers verify_program.
    check.complete(true);
    check.complete(true);
    check.complete(false, "it is signed by \"Someone Else\"");
    EXPECT_EQ(check.pending(), S::delete_program);
    EXPECT_EQ(check.refusal_reason(), "it is signed by \"Someone Else\"");
}

// Covers both times when no step is pending: before start() and after the check is done.
TEST(UpdateCheckSteps, AnAnswerWithoutAPendingStepChangesNothing)
{
    update_check check("1.2");
    check.complete(true, "1.3");
    EXPECT_EQ(check.pending(), update_step::none);
    check.start();
    check.complete(true, "1.2");
    ASSERT_TRUE(check.done());
    // Had this late answer been taken, 1.3 would have been an offer and the outcome would no
    // longer be up_to_date.
    check.complete(true, "1.3");
    EXPECT_EQ(check.outcome(), update_outcome::up_to_date);
}

// Gives each test an empty store of its own in memory, so values set by one test do not reach the
// next.
class UpdateSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        memory_ = registry_memory_new();
        registry_install(memory_.get());
    }
    // Runs before the members are destroyed, so the installed pointer is taken back while memory_
    // still lives.
    void TearDown() override { registry_install(nullptr); }

    void set_text(const char* name, const std::string& text)
    {
        // The holder keeps the key for the length of the call. The name is opened anew each time,
        // so a test may change a value between two loads.
        registry_key_holder key(registry().open(nullptr, STORE_UPDATE, true));
        // The size counts the closing zero, as registry strings are stored with it.
        registry().set(key.get(), name, REGISTRY_TYPE_SZ, text.c_str(), text.size() + 1);
    }
    void set_number(const char* name, uint32_t value)
    {
        registry_key_holder key(registry().open(nullptr, STORE_UPDATE, true));
        // Lowest byte first, the layout of a registry DWORD: 3 is stored as 03 00 00 00.
        unsigned char bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
        registry().set(key.get(), name, REGISTRY_TYPE_DWORD, bytes, sizeof bytes);
    }

    // Owns the store; registry_install is given only the bare pointer.
    std::unique_ptr<registry_ops> memory_;
};

// Nothing is stored, so these are the built-in values. The top-level name "invalid" is reserved
// and never resolves, so a default setup cannot reach a host by accident.
TEST_F(UpdateSettings, DefaultsNameNoRealHost)
{
    update_settings settings = update_settings_load();
    EXPECT_EQ(update_version_address(settings), "https://download.tolvane.invalid/Download/version1.ver");
    EXPECT_EQ(update_program_address(settings), "https://download.tolvane.invalid/Download/Tolvane1.ex_");
    EXPECT_EQ(settings.signer_name, "Halvorn");
    EXPECT_EQ(settings.signer_thumbprint, "");
    EXPECT_EQ(settings.timeout_seconds, 30u);
}

TEST_F(UpdateSettings, StoredValuesAreTakenWhenTheyMakeSense)
{
    // The slash at the end must not be doubled when the path is joined on, which the version
    // address below shows.
    set_text("DownloadSite", "http://127.0.0.1:8080/");
    set_text("SignerName", "Test Signer");
    set_number("Timeout", 3);
    update_settings settings = update_settings_load();
    EXPECT_EQ(update_version_address(settings), "http://127.0.0.1:8080/Download/version1.ver");
    EXPECT_EQ(settings.signer_name, "Test Signer");
    EXPECT_EQ(settings.timeout_seconds, 3u);

    // Each of these replaces the site stored before it, and the load falls back to the default
    // instead of keeping the last good one.
    for (const char* site : {"ftp://127.0.0.1", "127.0.0.1", "http://a b", "file:///C:/x", ""}) {
        set_text("DownloadSite", site);
        EXPECT_EQ(update_settings_load().site, "https://download.tolvane.invalid") << site;
    }
    // Zero, one above the limit and the largest DWORD all give the default; a value too large is
    // not cut down to the limit.
    for (uint32_t timeout : {0u, UPDATE_TIMEOUT_LIMIT + 1, 0xFFFFFFFFu}) {
        set_number("Timeout", timeout);
        EXPECT_EQ(update_settings_load().timeout_seconds, 30u) << timeout;
    }
    // A text under the name of a number has the wrong type and is not converted, so the result is
    // 30 and not 5.
    set_text("Timeout", "5");
    set_text("SignerName", "");
    settings = update_settings_load();
    EXPECT_EQ(settings.timeout_seconds, 30u);
    EXPECT_EQ(settings.signer_name, "Halvorn");
}

// The name must match exactly, case included. A pinned thumbprint is a further condition and does
// not replace the name.
TEST(UpdateSigner, NameMustMatchAndThumbprintWhenPinned)
{
    const std::string print = "d42ac4280f795a24e9335f18b9260f2e3ee86d5b";
    update_settings by_name;
    by_name.signer_name = "Halvorn";
    update_settings pinned = by_name;
    // The same forty digits in capitals and in pairs, so case and blanks must not matter in the
    // setting.
    pinned.signer_thumbprint = "D4 2A C4 28 0F 79 5A 24 E9 33 5F 18 B9 26 0F 2E 3E E8 6D 5B";
    update_settings mistyped = by_name;
    // Matches the first ten digits of the real one. An incomplete pin must refuse the signer; it
    // may neither match as a prefix nor be ignored.
    mistyped.signer_thumbprint = "d42ac4280f";
    struct {
        const update_settings& settings;
        std::string name;
        std::string thumbprint;
        bool accepted;
    } cases[] = {
        {by_name, "Halvorn", print, true},
        {by_name, "Halvorn", "", true},
        {by_name, "halvorn", print, false},
        {by_name, "Halvorn Ltd", print, false},
        {by_name, "", print, false},
        {pinned, "Halvorn", print, true},
        {pinned, "Halvorn", "dc33252a0d168e3ea11fd891ab5d5f96e211c24b", false},
        {pinned, "Halvorn", "", false},
        {pinned, "Someone", print, false},
        {mistyped, "Halvorn", print, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(update_signer_accepted(c.settings, c.name, c.thumbprint), c.accepted)
            << c.name << " " << c.thumbprint << " against " << c.settings.signer_thumbprint;
}

// Inside quotes the command processor takes blanks, & and ^ as they are, but in a batch file it
// still expands %PATH%. Doubling each percent sign gives a single one when the script runs. The
// byte 0x82 passes through unchanged.
TEST(UpdateSwapScript, NamesAreQuotedAndPercentSignsDoubled)
{
    struct {
        std::string program;
        std::string quoted;
    } cases[] = {
        {"C:\\Tolvane\\tolvane.exe", "\"C:\\Tolvane\\tolvane.exe\""},
        {"C:\\Program Files (x86)\\A&B ^x !y\\t.exe", "\"C:\\Program Files (x86)\\A&B ^x !y\\t.exe\""},
        {"C:\\100% sure\\%PATH%.exe", "\"C:\\100%% sure\\%%PATH%%.exe\""},
        {"C:\\Caf\x82\\t.exe", "\"C:\\Caf\x82\\t.exe\""},
    };
    for (const auto& c : cases) {
        std::optional<std::string> script = update_swap_script({c.program, "C:\\Users\\u\\Update\\Tolvane1.exe"});
        ASSERT_TRUE(script) << c.program;
        // The blank after the closing quote makes sure that the whole name was found and not just
        // the start of a longer one.
        EXPECT_NE(script->find("move /y " + c.quoted + " "), std::string::npos) << *script;
        // start takes its first quoted argument as a window title, so an empty title has to stand
        // before the quoted program.
        EXPECT_NE(script->find("start \"\" /d "), std::string::npos) << *script;
    }
    // The program starts in its own folder; a drive's root keeps its slash.
    EXPECT_NE(update_swap_script({"C:\\tolvane.exe", "D:\\n.exe"})->find("/d \"C:\\\" \"C:\\tolvane.exe\""),
              std::string::npos);
}

// A quote would end the quoted name early, and a line end would turn the rest into a command of
// its own. Quoting cannot help there, so no script is made at all.
TEST(UpdateSwapScript, NamesThatCannotBeQuotedAreRefused)
{
    const std::string good = "C:\\Tolvane\\tolvane.exe";
    for (const std::string& bad : {std::string(""), std::string("C:\\a\"b.exe"), std::string("C:\\a\r\nb.exe"),
                                  std::string("C:\\a\nstart evil.exe"), std::string("C:\\a\tb.exe"),
                                  std::string("C:\\a\x1b.exe")}) {
        // Each bad name is tried in both places, as the program and as its replacement.
        EXPECT_FALSE(update_swap_script({bad, good})) << bad;
        EXPECT_FALSE(update_swap_script({good, bad})) << bad;
    }
}

// A refused version is remembered with the time; it rests until the check
// is due again (30 days), and a stored time that is no time, or one still
// to come, makes no refusal.
TEST_F(UpdateSettings, ARefusalRestsUntilTheCheckIsDueAgain)
{
    // A fixed time, so that the result does not depend on the day the test runs.
    const int64_t now = 2000000000;
    EXPECT_EQ(update_refusal_load(now).version, "");
    update_refusal_record("1.3", now - 10);
    update_refusal refusal = update_refusal_load(now);
    EXPECT_EQ(refusal.version, "1.3");
    EXPECT_TRUE(refusal.recent);
    // Exactly one interval after the recorded time the refusal is over; the limit itself no longer
    // counts as recent.
    EXPECT_FALSE(update_refusal_load(now - 10 + UPDATE_CHECK_INTERVAL).recent);
    // The last one lies 100 seconds after now. The version stays stored throughout, so only the
    // time decides.
    for (const char* when : {"soon", "", "-5", "2000000100"}) {
        set_text("RefusedAt", when);
        EXPECT_FALSE(update_refusal_load(now).recent) << when;
    }
}

// An empty problem means that the signer is accepted.
TEST_F(UpdateSettings, ASignerNotExpectedIsNamedInTheProblem)
{
    update_settings settings;
    settings.signer_name = "Halvorn";
    EXPECT_EQ(update_signer_problem(settings, "Halvorn", "ab"), "");
    EXPECT_EQ(update_signer_problem(settings, "Someone Else", "ab"),
              "it is signed by \"Someone Else\", not by \"Halvorn\"");
    settings.signer_thumbprint = "AB CD";
    EXPECT_EQ(update_signer_problem(settings, "Halvorn", "abcd"), "");
    // The right name with a thumbprint one digit off: the text must speak of the thumbprint, as
    // the name is not at fault.
    EXPECT_NE(update_signer_problem(settings, "Halvorn", "abce").find("other than the one expected"), std::string::npos);
    EXPECT_FALSE(update_signer_accepted(settings, "", "abcd"));
}

}  // namespace
