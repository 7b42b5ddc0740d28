#pragma once
// Where the realtime channel hands each decoded event: one call per event
// kind that has an owner. The owners (the take, render, composable, version
// and workspace holders, the creator profile, the jobs tracker and the
// balance) live in libraries above this one or beside it, so the app's
// composition root installs the implementation over their families with
// overrideWith(eventDispatchProvider, ...).
//
// Every call returns at once: the owners queue or spawn their own work, so
// the channel hands events over in arrival order and never waits.

#include "backend/events/event_payloads.h"
#include "core/provider.h"

namespace qh::live {

class EventDispatch {
public:
    virtual ~EventDispatch() = default;

    virtual void renderTokenBalanceUpdate(const backend::events::RenderTokenBalanceUpdate& update) = 0;
    virtual void creatorDeltaUpdate(const backend::events::CreatorDeltaUpdate& update) = 0;
    virtual void composableFullUpdate(const backend::events::ComposableFullUpdate& update) = 0;
    virtual void composableDeltaUpdate(const backend::events::ComposableDeltaUpdate& update) = 0;
    virtual void composableVersionFullUpdate(const backend::events::ComposableVersionFullUpdate& update) = 0;
    virtual void composableVersionDeltaUpdate(const backend::events::ComposableVersionDeltaUpdate& update) = 0;
    virtual void takeFullUpdate(const backend::events::TakeFullUpdate& update) = 0;
    virtual void takeDeltaUpdate(const backend::events::TakeDeltaUpdate& update) = 0;
    virtual void renderFullUpdate(const backend::events::RenderFullUpdate& update) = 0;
    virtual void renderDeltaUpdate(const backend::events::RenderDeltaUpdate& update) = 0;
    virtual void jobsFullUpdate(const backend::events::JobsFullUpdate& update) = 0;
    virtual void workspaceFullUpdate(const backend::events::WorkspaceFullUpdate& update) = 0;
    virtual void workspaceDeltaUpdate(const backend::events::WorkspaceDeltaUpdate& update) = 0;
};

// Kept alive; a seam: the app installs it, and reading it before that throws
// entity::MissingSeam.
extern const core::Provider<EventDispatch> eventDispatchProvider;

} // namespace qh::live
