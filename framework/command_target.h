// Command routing of the application framework.
//
// A menu item, accelerator or toolbar button yields a command identifier. It
// travels along a chain of command targets (the active view, its document,
// the view's child frame, the main frame, the application) and the first
// target with a handler for it takes it. The same chain answers "may this
// command run now?" for menus and toolbars: a command that no target handles
// is shown greyed.
#pragma once

#include <functional>
#include <vector>

// What a menu item or toolbar button should look like.
struct FwCmdUI {
    unsigned id = 0;
    bool enabled = true;
    bool checked = false;
    bool radio = false;
};

class FwCommandTarget {
public:
    virtual ~FwCommandTarget() = default;

    // Runs the command on the first target of the chain that handles it.
    bool RouteCommand(unsigned id);
    // Fills `ui` from the first target that handles or updates the command;
    // false (and `ui` disabled) when none does.
    bool RouteUpdate(FwCmdUI& ui);

    // The targets a command visits, this one included, in order.
    virtual void CommandChain(std::vector<FwCommandTarget*>& chain) { chain.push_back(this); }

protected:
    void OnCommand(unsigned id, std::function<void()> handler) { OnCommandRange(id, id, [h = std::move(handler)](unsigned) { h(); }); }
    void OnCommandRange(unsigned first, unsigned last, std::function<void(unsigned)> handler);
    void OnUpdate(unsigned id, std::function<void(FwCmdUI&)> handler) { OnUpdateRange(id, id, std::move(handler)); }
    void OnUpdateRange(unsigned first, unsigned last, std::function<void(FwCmdUI&)> handler);

private:
    template <class Handler>
    struct Entry {
        unsigned first;
        unsigned last;
        Handler handler;
    };
    std::vector<Entry<std::function<void(unsigned)>>> commands_;
    std::vector<Entry<std::function<void(FwCmdUI&)>>> updates_;

    bool RunOwn(unsigned id);
    bool UpdateOwn(FwCmdUI& ui);
};
