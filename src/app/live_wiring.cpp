/*
 * Hands realtime events to the state holders that own the data, and tells the media code whether
 * the main window is showing. installLiveDispatch registers a factory for each of the two
 * interfaces, and both implementations keep only a reference to the container. An event enters
 * through its override, which picks a holder by the id in the payload, or a single shared holder
 * where there is no id to pick by, and passes the change on. Nothing is cached here, so every
 * event looks its holder up again.
 */
#include "app/live_wiring.h"

#include "app/app_flow.h"
#include "auth/me_controller.h"
#include "auth/workspace_state_controller.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "entity/delta_update.h"
#include "live/event_dispatch.h"
#include "media/flow_optimistic_balance_controller.h"
#include "media/processing_take_state_controller.h"
#include "media/render_state_controller.h"
#include "media/take_state_controller.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/holders/composable_version_state_controller.h"

namespace qh::app {

// Also handed to core::spawn as the log for the creator update's task.
QH_LOGGER("live_wiring");

namespace {

namespace events = backend::events;

// Each owner is read, not watched: the family creates the holder when none
// exists for the id, and the holder queues or spawns its own work.
class OwnerDispatch final : public live::EventDispatch {
public:
    // The container is held by reference and must outlive this object.
    explicit OwnerDispatch(core::ProviderContainer& container) : m_c(container) {}

    void renderTokenBalanceUpdate(const events::RenderTokenBalanceUpdate& u) override
    {
        // One balance holder serves the whole app, so it gets the event whole and no id selects
        // it.
        m_c.read(media::flowOptimisticBalanceProvider)->updateFromSSE(u);
    }
    void creatorDeltaUpdate(const events::CreatorDeltaUpdate& u) override
    {
        // deltaUpdate returns a task, and this handler is void and cannot await it; spawn runs it
        // under the given label.
        core::spawn(m_c.read(auth::meProvider)->deltaUpdate(u.ownerId, u.resultDiff), "creator delta update", logger);
    }
    void composableFullUpdate(const events::ComposableFullUpdate& u) override
    {
        // A full update carries the whole record, so the family key comes from the record itself.
        m_c.read(sync::composableStateControllerProvider, u.composable.id)->fullUpdate(u.composable);
    }
    void composableDeltaUpdate(const events::ComposableDeltaUpdate& u) override
    {
        // A delta has no record to take an id from, so the event's own id field is used twice: as
        // the family key and inside the DeltaUpdate. Both must name the same composable.
        m_c.read(sync::composableStateControllerProvider, u.composableId)
            ->deltaUpdate(entity::DeltaUpdate(u.correlationId, u.composableId, u.resultDiff));
    }
    void composableVersionFullUpdate(const events::ComposableVersionFullUpdate& u) override
    {
        m_c.read(sync::composableVersionStateControllerProvider, u.composableVersion.id)
            ->fullUpdate(u.composableVersion);
    }
    void composableVersionDeltaUpdate(const events::ComposableVersionDeltaUpdate& u) override
    {
        // Keyed by the version's id, not the composable's: versions have a holder family of their
        // own.
        m_c.read(sync::composableVersionStateControllerProvider, u.composableVersionId)
            ->deltaUpdate(entity::DeltaUpdate(u.correlationId, u.composableVersionId, u.resultDiff));
    }
    void takeFullUpdate(const events::TakeFullUpdate& u) override
    {
        m_c.read(media::takeStateControllerProvider, u.take.id)->fullUpdate(u.take);
    }
    void takeDeltaUpdate(const events::TakeDeltaUpdate& u) override
    {
        m_c.read(media::takeStateControllerProvider, u.takeId)
            ->deltaUpdate(entity::DeltaUpdate(u.correlationId, u.takeId, u.resultDiff));
    }
    void renderFullUpdate(const events::RenderFullUpdate& u) override
    {
        m_c.read(media::renderStateControllerProvider, u.render.id)->fullUpdate(u.render);
    }
    void renderDeltaUpdate(const events::RenderDeltaUpdate& u) override
    {
        m_c.read(media::renderStateControllerProvider, u.renderId)
            ->deltaUpdate(entity::DeltaUpdate(u.correlationId, u.renderId, u.resultDiff));
    }
    void jobsFullUpdate(const events::JobsFullUpdate& u) override
    {
        // Takes in processing share one holder, which receives the whole jobs payload.
        m_c.read(media::processingTakeStateProvider)->updateFromSSE(u);
    }
    void workspaceFullUpdate(const events::WorkspaceFullUpdate& u) override
    {
        // By the record's own id, not the payload's workspace id.
        m_c.read(auth::workspaceStateControllerProvider, u.workspace.id)->fullUpdate(u.workspace);
    }
    void workspaceDeltaUpdate(const events::WorkspaceDeltaUpdate& u) override
    {
        // Unlike the other DeltaUpdates built here, this one takes no correlation id from the
        // event.
        m_c.read(auth::workspaceStateControllerProvider, u.workspaceId)
            ->deltaUpdate(entity::DeltaUpdate("", u.workspaceId, u.resultDiff));
    }

private:
    core::ProviderContainer& m_c;
};

class FlowQuery final : public media::MainWindowQuery {
public:
    explicit FlowQuery(core::ProviderContainer& container) : m_c(container) {}
    bool isMainWindowShown() const override
    {
        // The flow's state is read on every call, so the answer follows each transition; every
        // kind but this one counts as not shown.
        return m_c.read(appFlowProvider)->state().kind() == AppFlow::Kind::dozizeri;
    }

private:
    core::ProviderContainer& m_c;
};

} // namespace

void installLiveDispatch(core::ProviderContainer& container)
{
    // The factory uses the container of the ref it is given, rather than capturing the one passed
    // to this function.
    container.overrideWith(live::eventDispatchProvider, [](core::Ref& ref) -> std::unique_ptr<live::EventDispatch> {
        return std::make_unique<OwnerDispatch>(ref.container());
    });
    container.overrideWith(media::mainWindowQueryProvider,
                           [](core::Ref& ref) -> std::unique_ptr<media::MainWindowQuery> {
                               return std::make_unique<FlowQuery>(ref.container());
                           });
}

} // namespace qh::app
