#include "media/take_state_controller.h"

#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/files/run_on_worker.h"
#include "entity/entity_holder_impl.h"
#include "media/take_state_download_controller.h"
#include "sync/downloads/dep_helpers.h"

#include <filesystem>
#include <optional>
#include <vector>

QH_LOGGER("take_state_controller");

template class qh::entity::EntityHolder<qh::media::TakeTraits>;

namespace qh::media {

namespace {

namespace fs = std::filesystem;
using Holder = TakeStateController;
using State = TakeState;
namespace load_source = entity::load_source;

// A live update keeps the source and load time of a synced take; it is the
// source only of a take that was not synced.
void applyLive(const TakeTraits::Ref& ref, model::Take take, entity::LoadSource sourceIfNew)
{
    auto* holder = ref.mounted();
    if (holder == nullptr) {
        return;
    }
    if (const auto* synced = holder->state().synced()) {
        // Made without a copy of the take it replaces: a delta comes at
        // every event.
        Holder::setIfMounted(ref, State::Synced{std::move(take), synced->error, synced->loadSource, synced->loadTime});
    } else {
        Holder::setIfMounted(ref,
                             State::Synced{std::move(take), std::nullopt, std::move(sourceIfNew), Holder::nowOf(ref)});
    }
}

struct CaptureCheck {
    bool downloaded = false;
    std::vector<core::FileDownloadRequest> deps;
};

} // namespace

const core::Logger& TakeTraits::log()
{
    return logger;
}

QCoro::Task<State::Synced> TakeTraits::synced(Ref ref, Data data, entity::LoadSource source)
{
    co_return State::Synced{std::move(data), std::nullopt, std::move(source), Holder::nowOf(ref)};
}

QCoro::Task<bool> TakeTraits::extraRefresh(Ref ref, Data take)
{
    const fs::path store = ref.container->read(core::foldersProvider)->depsPath();
    auto work = [take, store] {
        return CaptureCheck{sync::DepHelpers::isTakeDownloadedIn(take, nullptr, store),
                            sync::DepHelpers::getTakeDeps(take, store)};
    };
    const CaptureCheck check = co_await core::runOnWorker(std::move(work));
    // The container may have gone during the check (the app quits): its
    // clock went with it, and the load that asked stops anyway.
    if (check.downloaded || !ref.containerAlive) {
        co_return false;
    }
    const auto now = Holder::nowOf(ref);
    for (const auto& dep : check.deps) {
        if (dep.urlExpiresAt < now) {
            logger.finer(Holder::textId(ref.id) + " dep=" + dep.checksum + std::string(core::getExtension(dep.fileType))
                         + " " + core::DateTimeHelpers::toIso8601(now) + " > "
                         + core::DateTimeHelpers::toIso8601(dep.urlExpiresAt));
            co_return true;
        }
    }
    co_return false;
}

QCoro::Task<void> TakeTraits::applyFetched(Ref ref, Data data, bool)
{
    Holder::setIfMounted(ref, State::Synced{std::move(data), std::nullopt, load_source::Network{}, Holder::nowOf(ref)});
    co_return;
}

QCoro::Task<void> TakeTraits::applyDelta(Ref ref, Data data)
{
    applyLive(ref, std::move(data), load_source::WebsocketDeltaUpdate{});
    co_return;
}

QCoro::Task<void> TakeTraits::applyFull(Ref ref, Data data)
{
    applyLive(ref, std::move(data), load_source::WebsocketFullUpdate{});
    co_return;
}

TakeStateController::TakeStateController(core::ProviderContainer& container, std::int64_t id)
    : EntityHolder(container, id)
{}

QCoro::Task<void> TakeStateController::renameTake(std::string name)
{
    const auto r = ref();
    core::ProviderContainer* container = &this->container();
    logger.finer("renaming " + textId(r.id));
    auto client = container->read(backend::renderApiClientProvider);
    core::Json body = core::Json::object();
    body["name"] = std::move(name);
    auto take = co_await client->updateTakeV2(r.id, std::move(body));
    // The service's live update brings the new name to a later run; with the
    // container gone (the app quits) there is no clock to stamp it with.
    if (!r.containerAlive) {
        co_return;
    }
    // Only while the holder is mounted and its account still signed in.
    setIfMounted(r, State::Synced{std::move(take), std::nullopt, load_source::Network{}, nowOf(r)});
    logger.finer("done renaming " + textId(r.id));
}

QCoro::Task<void> TakeStateController::checkDownload(model::Take take, model::ComposableVersion version)
{
    logger.finer("checkDownload t-" + std::to_string(take.id));
    core::ProviderContainer* container = &this->container();
    const core::AliveGuard containerAlive = container->guard();
    const bool downloaded = co_await sync::DepHelpers::takeIsDownloaded(take, version, *container);
    // The caller keeps this holder, not its container: when the app quits
    // during the look-up, there is nothing left to download into.
    if (!containerAlive) {
        co_return;
    }
    if (!downloaded) {
        // The download holder outlives this one: it is read from the
        // container, not through this holder's guard.
        const std::int64_t id = take.id;
        container->read(takeDownloadControllerProvider, id)->downloadTake(std::move(take), std::move(version));
    }
}

const core::FamilyProvider<TakeStateController, std::int64_t> takeStateControllerProvider{
    "takeStateControllerProvider",
    [](core::Ref& ref, const std::int64_t& id) { return std::make_unique<TakeStateController>(ref.container(), id); }};

const core::Provider<entity::EntityQueues> takeQueuesProvider = entity::entityQueuesProvider("takeQueuesProvider");

} // namespace qh::media
