/*
 * Handlers are stored with inclusive id ranges, and a command or an update query is offered to
 * each target of the chain until one takes it. Within a target the first matching range wins, so a
 * narrow range must be registered before a wider one that covers it.
 */
#include "framework/command_target.h"

void FwCommandTarget::OnCommandRange(unsigned first, unsigned last, std::function<void(unsigned)> handler)
{
    commands_.push_back({first, last, std::move(handler)});
}

void FwCommandTarget::OnUpdateRange(unsigned first, unsigned last, std::function<void(FwCmdUI&)> handler)
{
    updates_.push_back({first, last, std::move(handler)});
}

bool FwCommandTarget::RunOwn(unsigned id)
{
    for (auto& entry : commands_) {
        if (id >= entry.first && id <= entry.last) {
            // The handler may close the window that owns this target: copy
            // it out of the table before it runs.
            auto handler = entry.handler;
            handler(id);
            // Leaves at once, touching neither the table nor this target, since the handler may
            // have destroyed both.
            return true;
        }
    }
    return false;
}

bool FwCommandTarget::UpdateOwn(FwCmdUI& ui)
{
    for (auto& entry : updates_) {
        if (ui.id >= entry.first && ui.id <= entry.last) {
            entry.handler(ui);
            return true;
        }
    }
    // Reached only without a matching update handler; ui then keeps the state the caller gave it.
    for (auto& entry : commands_) {
        if (ui.id >= entry.first && ui.id <= entry.last)
            return true;  // handled and always available
    }
    return false;
}

bool FwCommandTarget::RouteCommand(unsigned id)
{
    std::vector<FwCommandTarget*> chain;
    CommandChain(chain);
    for (FwCommandTarget* target : chain) {
        // Null entries in the chain are skipped.
        if (target && target->RunOwn(id))
            return true;
    }
    return false;
}

bool FwCommandTarget::RouteUpdate(FwCmdUI& ui)
{
    std::vector<FwCommandTarget*> chain;
    CommandChain(chain);
    for (FwCommandTarget* target : chain) {
        if (target && target->UpdateOwn(ui))
            return true;
    }
    ui.enabled = false;
    return false;
}
