/*
 * Supplies the composable's own steps for the generic entity holder, and the rename, reset and
 * delete calls to the service. Fetched data and full updates replace the state with a new source
 * and load time, while a delta keeps those already held. Rename and reset await the service and
 * then store its answer as a network load; delete leaves the state alone and reports failure by
 * throwing.
 */
#include "sync/holders/composable_state_controller.h"

#include "backend/rest/api_exception.h"
#include "backend/rest/service_clients.h"
#include "entity/entity_holder_impl.h"

QH_LOGGER("composable_state_controller");

// The header declares this instantiation extern, so the holder's member code is emitted here.
// Without this line, code using the holder would fail to link.
template class qh::entity::EntityHolder<qh::sync::ComposableTraits>;

namespace qh::sync {

const core::Logger& ComposableTraits::log()
{
    return logger;
}

QCoro::Task<ComposableState::Synced> ComposableTraits::synced(Ref ref, Data data, LoadSource source)
{
    co_return State::Synced{std::move(data), std::move(source), Holder::nowOf(ref)};
}

// The autoDownload argument is ignored: fetched data is stored the same way whatever its value.
QCoro::Task<void> ComposableTraits::applyFetched(Ref ref, Data data, bool)
{
    Holder::setIfMounted(ref, State::Synced{std::move(data), load_source::Network{}, Holder::nowOf(ref)});
    co_return;
}

QCoro::Task<void> ComposableTraits::applyDelta(Ref ref, Data data)
{
    if (auto* holder = ref.mounted()) {
        // A delta changes the data but not its origin: a composable loaded from the network at
        // 10:00 and patched at 10:05 still reads network, 10:00. With nothing held there is no
        // origin to keep, so the delta becomes the source and the current time is used.
        if (const auto* synced = holder->state().synced()) {
            holder->setStateIfMounted(State::Synced{std::move(data), synced->loadSource, synced->loadTime});
        } else {
            holder->setStateIfMounted(
                State::Synced{std::move(data), load_source::WebsocketDeltaUpdate{}, Holder::nowOf(ref)});
        }
    }
    co_return;
}

QCoro::Task<void> ComposableTraits::applyFull(Ref ref, Data data)
{
    Holder::setIfMounted(ref, State::Synced{std::move(data), load_source::WebsocketFullUpdate{}, Holder::nowOf(ref)});
    co_return;
}

ComposableStateController::ComposableStateController(core::ProviderContainer& container, std::int64_t id)
    : EntityHolder(container, id)
{}

QCoro::Task<void> ComposableStateController::renameComposable(std::string name)
{
    // Taken before the co_await because the holder may be gone when the coroutine resumes. The
    // steps after it go through this ref to check that the container lives and to store the
    // answer.
    const auto r = ref();
    core::ProviderContainer* container = &this->container();
    logger.finer("renaming " + textId(r.id));
    auto client = container->read(backend::composableApiClientProvider);
    core::Json body = core::Json::object();
    body["name"] = std::move(name);
    auto composable = co_await client->updateComposableV2(r.id, std::move(body));
    // The service's live update brings the new name to a later run; with the
    // container gone (the app quits) there is no clock to stamp it with.
    if (!r.containerAlive) {
        co_return;
    }
    setIfMounted(r, State::Synced{std::move(composable), load_source::Network{}, nowOf(r)});
    logger.finer("done renaming " + textId(r.id));
}

QCoro::Task<void> ComposableStateController::resetVersion(std::int64_t versionId)
{
    const auto r = ref();
    core::ProviderContainer* container = &this->container();
    // Built once, before the await, so both log lines carry the same text.
    const auto what = textId(r.id) + " to version " + std::to_string(versionId);
    logger.finer("resetting " + what);
    auto client = container->read(backend::composableApiClientProvider);
    auto composable = co_await client->resetVersion(r.id, versionId);
    logger.finer("done resetting " + what);
    // As for a rename: the reset reaches a later run through the service.
    if (!r.containerAlive) {
        co_return;
    }
    setIfMounted(r, State::Synced{std::move(composable), load_source::Network{}, nowOf(r)});
}

QCoro::Task<void> ComposableStateController::deleteComposable()
{
    const auto r = ref();
    core::ProviderContainer* container = &this->container();
    logger.finer("deleting " + textId(r.id));
    // Carries the text out of the catch block, so logging and throwing happen after the original
    // exception is done with. Callers therefore get a plain std::runtime_error such as "failed to
    // delete 42: ..." and cannot tell causes apart by type.
    std::string failure;
    try {
        auto client = container->read(backend::composableApiClientProvider);
        co_await client->deleteComposableV2(r.id);
        logger.finer("done deleted " + textId(r.id));
        co_return;
    } catch (const std::exception& e) {
        // The cause in the service's own words, as the "Delete Error" shows it.
        failure = "failed to delete " + std::to_string(r.id) + ": " + backend::userTextOf(e);
    }
    logger.severe(failure);
    throw std::runtime_error(failure);
}

const core::FamilyProvider<ComposableStateController, std::int64_t> composableStateControllerProvider{
    "composableStateControllerProvider", [](core::Ref& ref, const std::int64_t& id) {
        return std::make_unique<ComposableStateController>(ref.container(), id);
    }};

const core::Provider<EntityQueues> composableQueuesProvider = entity::entityQueuesProvider("composableQueuesProvider");

} // namespace qh::sync
