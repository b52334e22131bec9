/*
 * Checks how a command, or the state of a menu item, finds its handler along a chain of targets.
 * Routing starts at the target it is called on, whose CommandChain() adds itself and then whatever
 * follows it, so the order of the list is the order of precedence. The targets write to one shared
 * log, which shows who ran.
 */
#include "framework/command_target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A chain like the shell's: view -> document -> child frame -> main frame
// -> application, each recording what it ran.
struct Target : FwCommandTarget {
    std::string name;
    std::vector<std::string>* log;
    Target* next = nullptr;
    Target(std::string n, std::vector<std::string>* l) : name(std::move(n)), log(l) {}
    void Handle(unsigned id) { OnCommand(id, [this, id] { log->push_back(name + ":" + std::to_string(id)); }); }
    void CommandChain(std::vector<FwCommandTarget*>& chain) override
    {
        chain.push_back(this);
        if (next)
            next->CommandChain(chain);
    }
    using FwCommandTarget::OnCommandRange;
    using FwCommandTarget::OnUpdate;
};

// log is declared before the targets that point to it, so it is destroyed after them.
struct Chain : ::testing::Test {
    std::vector<std::string> log;
    Target view{"view", &log}, document{"document", &log}, frame{"frame", &log}, app{"app", &log};
    void SetUp() override
    {
        view.next = &document;
        document.next = &frame;
        frame.next = &app;
    }
};

TEST_F(Chain, FirstTargetWithAHandlerTakesTheCommand)
{
    view.Handle(57607);     // the view's restart wins over the frame's
    frame.Handle(57607);
    document.Handle(32789);
    app.Handle(57600);
    EXPECT_TRUE(view.RouteCommand(57607));
    EXPECT_TRUE(view.RouteCommand(32789));
    EXPECT_TRUE(view.RouteCommand(57600));
    EXPECT_FALSE(view.RouteCommand(1));
    EXPECT_EQ(log, (std::vector<std::string>{"view:57607", "document:32789", "app:57600"}));
    // Routed from the frame, the view is not part of the chain.
    EXPECT_TRUE(frame.RouteCommand(57607));
    EXPECT_EQ(log.back(), "frame:57607");
}

TEST_F(Chain, RangesAndUpdatesDecideHowMenuItemsLook)
{
    int look = 210;
    frame.OnCommandRange(205, 219, [&](unsigned id) { look = int(id); });
    frame.OnUpdate(210, [&](FwCmdUI& ui) { ui.checked = look == 210; ui.radio = true; });
    EXPECT_TRUE(view.RouteCommand(208));
    EXPECT_EQ(look, 208);

    FwCmdUI handled;
    // 215 lies in the command range 205 to 219 but has no update handler; the command handler
    // alone leaves it enabled.
    handled.id = 215;
    EXPECT_TRUE(view.RouteUpdate(handled));
    EXPECT_TRUE(handled.enabled);

    FwCmdUI updated;
    // look is 208 by now, so the handler for 210 clears checked and sets radio.
    updated.id = 210;
    EXPECT_TRUE(view.RouteUpdate(updated));
    EXPECT_FALSE(updated.checked);
    EXPECT_TRUE(updated.radio);

    // Nobody handles it: shown greyed.
    FwCmdUI orphan;
    orphan.id = 32794;
    EXPECT_FALSE(view.RouteUpdate(orphan));
    EXPECT_FALSE(orphan.enabled);
}

TEST_F(Chain, AHandlerMayDestroyItsOwnTarget)
{
    // On the heap because its handler deletes it. The handler is destroyed while it runs, so
    // RouteCommand() must not touch the target after the call.
    auto* doomed = new Target("doomed", &log);
    doomed->OnCommandRange(1, 1, [doomed](unsigned) { delete doomed; });
    EXPECT_TRUE(doomed->RouteCommand(1));
}

}  // namespace
