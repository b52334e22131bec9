#include "foundation/resumable.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "foundation/fatal.h"

namespace {

// A toy line reader: the owner appends input and resumes; the phase takes
// whole lines and waits when none is complete.
struct line_source {
    std::string input;
    std::string take_line()
    {
        auto nl = input.find('\n');
        std::string line = input.substr(0, nl);
        input.erase(0, nl + 1);
        return line;
    }
    bool has_line() const { return input.find('\n') != std::string::npos; }
};

phase read_line(line_source& src, std::string& out)
{
    while (!src.has_line())
        co_await phase_wait_input{};
    out = src.take_line();
    co_return static_cast<int>(out.size());
}

phase login(line_source& src, std::string& user, std::string& password, int& total)
{
    total = co_await read_line(src, user);
    total += co_await read_line(src, password);
    if (password == "fatal")
        frontend_fatal_error_modal("login refused");
    co_return 1;
}

TEST(Resumable, PhaseWaitsForInputAndKeepsItsLocals)
{
    line_source src;
    std::string user, password;
    int total = 0;
    phase p = login(src, user, password, total);
    EXPECT_FALSE(p.resume());
    src.input += "ali";
    EXPECT_FALSE(p.resume());
    src.input += "ce\nsec";
    EXPECT_FALSE(p.resume());
    EXPECT_EQ(user, "alice");
    phase moved = std::move(p);  // the owner may keep its phase in a moved record
    src.input += "ret\nextra";
    EXPECT_TRUE(moved.resume());
    EXPECT_EQ(password, "secret");
    EXPECT_EQ(total, 11);
    EXPECT_EQ(moved.result(), 1);
    EXPECT_EQ(src.input, "extra");
    EXPECT_TRUE(moved.resume());  // resuming a finished phase is harmless
}

TEST(Resumable, FatalConditionInsideASubPhaseReachesTheOwner)
{
    line_source src;
    std::string user, password;
    int total = 0;
    phase p = login(src, user, password, total);
    src.input = "bob\nfatal\n";
    EXPECT_THROW(p.resume(), session_fatal);
    EXPECT_TRUE(p.done());
}

// What the phase shows may come straight back as input (a terminal that
// answers a query at once): the owner's resume() from inside the phase
// does nothing, and the owner serves what came once the phase waits.
struct echoing_owner {
    phase run;
    std::string input;
    std::string held;
    int entries = 0;
    void deliver(const std::string& text)
    {
        if (run.running()) {
            EXPECT_FALSE(run.resume());
            held += text;
            return;
        }
        input += text;
        run.resume();
        while (!held.empty() && !run.done()) {
            input += std::exchange(held, "");
            run.resume();
        }
    }
};

phase show_and_read(echoing_owner& owner, std::string& seen)
{
    for (int shown = 0; shown < 2;) {
        owner.entries++;
        if (owner.input.empty()) {
            co_await phase_wait_input{};
            continue;
        }
        seen += std::exchange(owner.input, "");
        owner.deliver("answer" + std::to_string(++shown) + ";");  // the shown text answered at once
    }
    co_return 1;
}

TEST(Resumable, ARunningPhaseIsNotResumedFromInsideItself)
{
    echoing_owner owner;
    std::string seen;
    owner.run = show_and_read(owner, seen);
    owner.deliver("typed;");
    EXPECT_TRUE(owner.run.done());
    EXPECT_FALSE(owner.run.running());
    EXPECT_EQ(seen, "typed;answer1;");
    EXPECT_EQ(owner.entries, 3) << "each input taken once the phase waited";
}

TEST(Resumable, DestroyingAWaitingPhaseFreesItsChain)
{
    line_source src;
    std::string user, password;
    int total = 0;
    {
        phase p = login(src, user, password, total);
        src.input = "carol\n";
        EXPECT_FALSE(p.resume());
    }  // AddressSanitizer reports a leak or a double free here if the chain is wrong
    SUCCEED();
}

}  // namespace
