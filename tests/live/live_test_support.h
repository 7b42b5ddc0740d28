/*
 * Stands in for the owners of realtime updates and turns each callback into a short string, so
 * that a test can compare a whole run of events with one list and see order, kind and target
 * together. The callbacks append to one shared list; take deltas also leave their content in a
 * second one. Neither list has a lock, so callbacks and the test's reads must share a thread.
 */
#pragma once
// What the realtime channel's tests share besides the account fakes: a
// dispatch that records what reached it.

#include "backend/events/event_payloads.h"
#include "live/event_dispatch.h"
#include "support/account_fakes.h"

#include <string>
#include <vector>

namespace qh::test {

// Each call noted as "<kind>:<id>" in arrival order.
class RecordingDispatch final : public live::EventDispatch {
public:
    void renderTokenBalanceUpdate(const backend::events::RenderTokenBalanceUpdate& u) override
    {
        // The amount stands where other entries have an id: a balance of 1250 gives
        // "balance:1250".
        note("balance:" + std::to_string(u.balance.balance));
    }
    void creatorDeltaUpdate(const backend::events::CreatorDeltaUpdate& u) override
    {
        note("creator:" + std::to_string(u.ownerId));
    }
    void composableFullUpdate(const backend::events::ComposableFullUpdate& u) override
    {
        note("composable-full:" + std::to_string(u.composable.id));
    }
    void composableDeltaUpdate(const backend::events::ComposableDeltaUpdate& u) override
    {
        note("composable-delta:" + std::to_string(u.composableId));
    }
    void composableVersionFullUpdate(const backend::events::ComposableVersionFullUpdate& u) override
    {
        note("version-full:" + std::to_string(u.composableVersion.id));
    }
    void composableVersionDeltaUpdate(const backend::events::ComposableVersionDeltaUpdate& u) override
    {
        note("version-delta:" + std::to_string(u.composableVersionId));
    }
    void takeFullUpdate(const backend::events::TakeFullUpdate& u) override
    {
        note("take-full:" + std::to_string(u.take.id));
    }
    void takeDeltaUpdate(const backend::events::TakeDeltaUpdate& u) override
    {
        note("take-delta:" + std::to_string(u.takeId));
        // Copied, since the event is just a reference for the length of the call. The index counts
        // take deltas alone: takeDiffs[1] belongs to the second "take-delta:" entry, wherever that
        // stands in calls.
        takeDiffs.push_back(u.resultDiff);
    }
    void renderFullUpdate(const backend::events::RenderFullUpdate& u) override
    {
        note("render-full:" + std::to_string(u.render.id));
    }
    void renderDeltaUpdate(const backend::events::RenderDeltaUpdate& u) override
    {
        note("render-delta:" + std::to_string(u.renderId));
    }
    void jobsFullUpdate(const backend::events::JobsFullUpdate& u) override
    {
        // A list of jobs has no single id, so its length is noted: three jobs give "jobs:3", and
        // an empty list "jobs:0".
        note("jobs:" + std::to_string(u.processingJobs.size()));
    }
    void workspaceFullUpdate(const backend::events::WorkspaceFullUpdate& u) override
    {
        note("workspace-full:" + std::to_string(u.workspace.id));
    }
    void workspaceDeltaUpdate(const backend::events::WorkspaceDeltaUpdate& u) override
    {
        note("workspace-delta:" + std::to_string(u.workspaceId));
    }

    // Grows until the test clears it, so a test with several steps either clears it or compares
    // the sum of them.
    std::vector<std::string> calls;
    std::vector<core::Json> takeDiffs;

private:
    void note(std::string call) { calls.push_back(std::move(call)); }
};

} // namespace qh::test
