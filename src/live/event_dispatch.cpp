#include "live/event_dispatch.h"

#include "core/logger.h"

#include <memory>
#include <string>

namespace qh::live {

QH_LOGGER("event_dispatch");

namespace {

namespace events = backend::events;

class UnroutedEventDispatch final : public EventDispatch {
public:
    void renderTokenBalanceUpdate(const events::RenderTokenBalanceUpdate&) override
    {
        drop("render-token-balance-update");
    }
    void creatorDeltaUpdate(const events::CreatorDeltaUpdate&) override { drop("creator-delta-update"); }
    void composableFullUpdate(const events::ComposableFullUpdate&) override { drop("composable-full-update"); }
    void composableDeltaUpdate(const events::ComposableDeltaUpdate&) override { drop("composable-delta-update"); }
    void composableVersionFullUpdate(const events::ComposableVersionFullUpdate&) override
    {
        drop("composable-version-full-update");
    }
    void composableVersionDeltaUpdate(const events::ComposableVersionDeltaUpdate&) override
    {
        drop("composable-version-delta-update");
    }
    void takeFullUpdate(const events::TakeFullUpdate&) override { drop("take-full-update"); }
    void takeDeltaUpdate(const events::TakeDeltaUpdate&) override { drop("take-delta-update"); }
    void renderFullUpdate(const events::RenderFullUpdate&) override { drop("render-full-update"); }
    void renderDeltaUpdate(const events::RenderDeltaUpdate&) override { drop("render-delta-update"); }
    void jobsFullUpdate(const events::JobsFullUpdate&) override { drop("jobs-full-update"); }
    void workspaceFullUpdate(const events::WorkspaceFullUpdate&) override { drop("workspace-full-update"); }
    void workspaceDeltaUpdate(const events::WorkspaceDeltaUpdate&) override { drop("workspace-delta-update"); }

private:
    static void drop(const char* type) { logger.warning(std::string("no owner is installed for ") + type + " events"); }
};

} // namespace

const core::Provider<EventDispatch> eventDispatchProvider{
    "eventDispatchProvider", core::Lifetime::keepAlive, [](core::Ref&) -> std::unique_ptr<EventDispatch> {
        return std::make_unique<UnroutedEventDispatch>();
    }};

} // namespace qh::live
