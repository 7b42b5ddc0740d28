/*
 * Keeps one balance up to date from the processing-jobs tracker, the account state and realtime
 * events. Only a signed-in account moves the state from uninitialized to synced; until then the
 * other two sources are ignored. Afterwards each source replaces the balance, while the set of
 * creating takes is changed by the tracker alone. The listeners are attached after construction,
 * by the provider's factory at the end.
 */
#include "media/flow_optimistic_balance_controller.h"

#include "auth/me_controller.h"
#include "core/logger.h"
#include "entity/missing_seam.h"

#include <memory>

namespace qh::media {

QH_LOGGER("flow_optimistic_balance_controller");

const core::Provider<MainWindowQuery> mainWindowQueryProvider{
    "mainWindowQueryProvider", core::Lifetime::keepAlive, [](core::Ref&) -> std::unique_ptr<MainWindowQuery> {
        throw entity::MissingSeam("mainWindowQueryProvider");
    }};

// The balance is handed out as last reported: nothing is subtracted for the takes in
// creatingTakes.
std::optional<model::RenderTokenWalletBalance> FlowOptimisticBalanceState::unclearedBalance() const
{
    if (const auto* synced = as<FlowBalanceSynced>()) {
        return model::RenderTokenWalletBalance{synced->latestBalance.balance, synced->latestBalance.tokenBalances};
    }
    return std::nullopt;
}

std::int64_t FlowOptimisticBalanceState::unclearedBalanceTotal() const
{
    const auto balance = unclearedBalance();
    // 0 can mean a real balance of zero or no balance at all; unclearedBalance() tells the two
    // apart.
    return balance ? balance->balance : 0;
}

std::string FlowOptimisticBalanceState::toString() const
{
    if (const auto* synced = as<FlowBalanceSynced>()) {
        return "FlowOptimisticBalanceState.synced(latestBalance: " + synced->latestBalance.toString()
               + ", creatingTakes: " + creatingTakesText(synced->creatingTakes) + ")";
    }
    return is<FlowBalanceFailed>() ? "FlowOptimisticBalanceState.failed()" : "FlowOptimisticBalanceState.unitialized()";
}

FlowOptimisticBalanceController::FlowOptimisticBalanceController(core::Ref ref)
    : StateHolder(FlowOptimisticBalanceState{FlowBalanceUninitialized{}}), m_ref(ref)
{}

void FlowOptimisticBalanceController::initializePersistedListener(core::Ref& ref)
{
    ref.listen(
        processingTakeStateProvider,
        [this](const ProcessingJobState& jobs) {
            const auto* synced = jobs.as<ProcessingJobSynced>();
            // Tracker values that come before the account has supplied a balance are dropped, not
            // kept for later.
            if (!mounted() || synced == nullptr || !state().is<FlowBalanceSynced>()) {
                return;
            }
            setState(FlowOptimisticBalanceState{FlowBalanceSynced{synced->latestBalance, synced->creatingTakes}});
        },
        core::Subscribe::withCurrent);
    ref.listen(
        auth::meProvider,
        [this](const auth::MeState& account) {
            if (!mounted()) {
                return;
            }
            if (const auto* authenticated = account.as<auth::MeAuthenticated>()) {
                if (const auto* synced = state().as<FlowBalanceSynced>()) {
                    // Only the balance is replaced. With 50 and two creating takes held, a profile
                    // reporting 40 leaves 40 and the same two takes.
                    setState(FlowOptimisticBalanceState{
                        FlowBalanceSynced{authenticated->backendData.renderTokenBalance, synced->creatingTakes}});
                } else {
                    logger.finer("initializing latest balance");
                    setState(FlowOptimisticBalanceState{
                        FlowBalanceSynced{authenticated->backendData.renderTokenBalance, {}}});
                }
            } else if (account.is<auth::MeLoggedOut>() && !state().is<FlowBalanceUninitialized>()) {
                // Logging out discards this holder instead of setting a state, so the next use
                // builds a new one. The check for uninitialized matters because the current
                // account state is delivered while the factory is still setting the holder up:
                // without it, a logged-out start would invalidate the provider in the middle of
                // its own creation.
                m_ref.container().invalidate(flowOptimisticBalanceProvider);
            }
        },
        core::Subscribe::withCurrent);
}

void FlowOptimisticBalanceController::updateFromSSE(const backend::events::RenderTokenBalanceUpdate& update)
{
    logger.fine("loading sseData renderTokenBalanceUpdate");
    const auto* synced = state().as<FlowBalanceSynced>();
    // Tested before the window query is read, so an event in an unsynced state never touches that
    // provider, which throws until the app has installed it.
    if (synced == nullptr) {
        logger.finest("flow balance not synced");
        return;
    }
    if (!m_ref.read(mainWindowQueryProvider)->isMainWindowShown()) {
        return;
    }
    // synced points into the present state, so its takes are copied into the new value before
    // setState replaces what it points to.
    setState(FlowOptimisticBalanceState{FlowBalanceSynced{update.balance, synced->creatingTakes}});
}

const core::Provider<FlowOptimisticBalanceController> flowOptimisticBalanceProvider{
    "flowOptimisticBalanceProvider", core::Lifetime::autoDispose, [](core::Ref& ref) {
        auto controller = std::make_unique<FlowOptimisticBalanceController>(ref);
        controller->initializePersistedListener(ref);
        return controller;
    }};

} // namespace qh::media
