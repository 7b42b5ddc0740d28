/*
 * Supplies the render-specific steps of the entity holder and sends the service a new render's
 * order, a retry or a cancel. The apply functions stamp a record with its source and the current
 * time and set it as the holder's state, while extraRefresh decides whether lost image files or an
 * expired stream URL call for another fetch. An order takes another path: a body is built, the
 * service answers with the new render, and that goes to the cache database and back to the caller.
 * The app can close or the account sign out while an order waits, so both are tested before the
 * write.
 */
#include "media/render_state_controller.h"

#include "backend/rest/api_exception.h"
#include "core/cache_keys.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/files/run_on_worker.h"
#include "entity/account_session.h"
#include "entity/entity_holder_impl.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

// Defines the logger used by the helpers below and handed out by RenderTraits::log().
QH_LOGGER("render_state_controller");

// The header declares this instantiation extern, so the files that include it rely on the one made
// here. It needs the member bodies from entity_holder_impl.h; without it the program would not
// link.
template class qh::entity::EntityHolder<qh::media::RenderTraits>;

namespace qh::media {

namespace {

namespace fs = std::filesystem;
using Holder = RenderStateController;
using State = RenderState;
namespace load_source = entity::load_source;

// One preview artifact's two image-cache files and whether its URL can
// still fetch them.
struct PreviewProbe {
    fs::path thumbnail;
    fs::path square;
    // Worked out from one clock reading before the worker starts, so all probes of a call are
    // judged against the same moment.
    bool expired = false;
};

// The first file that is missing where its artifact can no longer be
// fetched, as the refresh rule tests them; none when every preview can be shown.
std::optional<fs::path> missingPreview(const std::vector<PreviewProbe>& probes)
{
    // With an error code, exists() returns false instead of throwing, so a file that cannot be
    // examined counts as missing.
    std::error_code ec;
    for (const auto& p : probes) {
        // A missing file alone is no reason to refresh, since a URL that has not expired can still
        // fetch it. With an expired URL, a thumbnail on disk and no square, this test passes over
        // the thumbnail and the last one returns the square.
        if (!fs::exists(p.thumbnail, ec) && p.expired) {
            return p.thumbnail;
        }
        if (fs::exists(p.square, ec)) {
            continue;
        }
        if (p.expired) {
            return p.square;
        }
    }
    return std::nullopt;
}

// A created render goes to the cache of the account that ordered it; an
// order answered after sign-out is not written into the emptied cache, nor
// one answered after the container went (the app quits): the cache went
// with it.
QCoro::Task<void> cacheCreated(core::ProviderContainer* container, core::AliveGuard containerAlive,
                               std::uint64_t generation, model::Render render)
{
    const auto closing = [&] {
        logger.fine("dropped the cache write of created " + Holder::textId(render.id) + ": the app is closing");
    };
    if (!containerAlive) {
        closing();
        co_return;
    }
    const auto session = container->read(entity::accountSessionProvider);
    cache::CacheDatabase* db = co_await session->database();
    // Getting the database is a second wait in which the container may go, so the earlier test no
    // longer counts.
    if (!containerAlive) {
        closing();
        co_return;
    }
    // Tested after the last wait: nothing suspends between here and the write, so the session
    // cannot end in between on this thread.
    if (!session->isCurrent(generation)) {
        logger.fine("dropped the cache write of created " + Holder::textId(render.id) + ": its session has ended");
        co_return;
    }
    Holder::writeToCache(render, *db, render.updatedAt);
}

// Sends either kind of order, caches the answer and returns it. After a wait the container pointer
// is used only where the guard still holds. The take's id serves the log line alone; the service
// gets it inside the body.
QCoro::Task<model::Render> order(core::ProviderContainer* container, bool video, core::Json body, std::int64_t takeId)
{
    std::string failure;
    try {
        // The guard and the generation are taken before the request goes out. A generation read
        // after the answer would belong to whichever session is current by then, and cacheCreated
        // could not notice the change.
        const core::AliveGuard containerAlive = container->guard();
        const auto generation = container->read(entity::accountSessionProvider)->generation();
        const auto client = container->read(backend::renderApiClientProvider);
        model::Render render;
        if (video) {
            render = co_await client->createVideoRenderV2(std::move(body));
            logger.finer("done creating render for t-" + std::to_string(takeId));
        } else {
            render = co_await client->createStillRenderV2(std::move(body));
        }
        co_await cacheCreated(container, containerAlive, generation, render);
        co_return render;
    } catch (const std::exception& e) {
        // The service's reason for a refusal ("Not enough render tokens"),
        // never the bare HTTP status.
        failure = backend::userTextOf(e);
    } catch (...) {
        failure = "unknown error";
    }
    // Reached only from the two handlers, so whatever type was caught, the caller sees a
    // std::runtime_error with the text kept above.
    throw std::runtime_error(failure);
}

} // namespace

const core::Logger& RenderTraits::log()
{
    return logger;
}

// Nothing is awaited here; it is a coroutine because the trait returns a task. The load time is
// the moment of this call, not a time from the record.
QCoro::Task<State::Synced> RenderTraits::synced(Ref ref, Data data, entity::LoadSource source)
{
    co_return State::Synced{std::move(data), std::move(source), Holder::nowOf(ref)};
}

// Answers true at the first reason found: previews first, then the stream. The render is taken by
// value and so lives in the coroutine's frame across the wait for the worker, after which its
// stream is still read.
QCoro::Task<bool> RenderTraits::extraRefresh(Ref ref, Data render)
{
    const auto now = Holder::nowOf(ref);
    std::vector<const model::RenderArtifact*> previews;
    for (const model::RenderArtifact* a : {render.stillPreviewArtifact(), render.imageViewArtifact()}) {
        // One artifact may fill both roles. The same pointer is kept once, so its files are not
        // tested twice.
        if (a != nullptr && std::find(previews.begin(), previews.end(), a) == previews.end()) {
            previews.push_back(a);
        }
    }
    if (!previews.empty()) {
        const auto folders = ref.container->read(core::foldersProvider);
        std::vector<PreviewProbe> probes;
        for (const auto* a : previews) {
            // The comparison is strict: a URL that expires at exactly this moment still counts as
            // fetchable. Both paths come from the same download URL and differ by the key's second
            // part.
            probes.push_back(
                {folders->getCachedImagePath(core::CacheKeys::getCacheUrl(a->downloadUrl, "render_thumbnail")),
                 folders->getCachedImagePath(core::CacheKeys::getCacheUrl(a->downloadUrl, "render_square")),
                 a->downloadExpire < now});
        }
        // The probes own their paths and flags, so the worker touches neither the render nor the
        // container, and the file tests do not block this thread.
        auto work = [probes = std::move(probes)] { return missingPreview(probes); };
        const std::optional<fs::path> missing = co_await core::runOnWorker(std::move(work));
        if (missing) {
            logger.finer(Holder::textId(ref.id) + " " + core::toUtf8(*missing) + " does not exist");
            co_return true;
        }
    }
    // No cached file is looked for here, unlike with the previews: an expired URL is enough to ask
    // for a refresh.
    if (const auto* stream = render.streamArtifact(); stream != nullptr && stream->downloadExpire < now) {
        logger.finer(Holder::textId(ref.id) + " " + stream->toString() + " needs refreshing");
        co_return true;
    }
    co_return false;
}

// Replaces the whole state with the fetched record and marks the network as its source. The
// unnamed flag has no effect for renders.
QCoro::Task<void> RenderTraits::applyFetched(Ref ref, Data data, bool)
{
    Holder::setIfMounted(ref, State::Synced{std::move(data), load_source::Network{}, Holder::nowOf(ref)});
    co_return;
}

// A live update's kind is the source whatever the state was, so a delta-fed
// render counts as needing a refresh at its next load.
QCoro::Task<void> RenderTraits::applyDelta(Ref ref, Data data)
{
    Holder::setIfMounted(ref, State::Synced{std::move(data), load_source::WebsocketDeltaUpdate{}, Holder::nowOf(ref)});
    co_return;
}

QCoro::Task<void> RenderTraits::applyFull(Ref ref, Data data)
{
    Holder::setIfMounted(ref, State::Synced{std::move(data), load_source::WebsocketFullUpdate{}, Holder::nowOf(ref)});
    co_return;
}

RenderStateController::RenderStateController(core::ProviderContainer& container, std::int64_t id)
    : EntityHolder(container, id)
{}

// The range starts at frame 0 and ends at the given last frame, unchecked: 119 is sent as
// frame_start 0 and frame_end 119.
core::Json RenderStateController::videoRenderBody(std::int64_t takeId, std::int64_t composableVersionId,
                                                  std::int64_t lastFrame, model::RendererResolutionKey resolution,
                                                  model::RendererFrameFileFormat format)
{
    core::Json body = core::Json::object();
    body["take_id"] = takeId;
    body["composable_version_id"] = composableVersionId;
    body["frame_start"] = 0;
    body["frame_end"] = lastFrame;
    body["render_resolution"] = std::string(model::toWire(resolution));
    body["render_frame_file_format"] = std::string(model::toWire(format));
    return body;
}

// Differs from the video body in having no frame_end; the frame is fixed at 0.
core::Json RenderStateController::stillRenderBody(std::int64_t takeId, std::int64_t composableVersionId,
                                                  model::RendererResolutionKey resolution,
                                                  model::RendererFrameFileFormat format)
{
    core::Json body = core::Json::object();
    body["take_id"] = takeId;
    body["composable_version_id"] = composableVersionId;
    body["frame_start"] = 0;
    body["render_resolution"] = std::string(model::toWire(resolution));
    body["render_frame_file_format"] = std::string(model::toWire(format));
    return body;
}

QCoro::Task<model::Render>
RenderStateController::createVideoRender(core::ProviderContainer& container, std::int64_t takeId,
                                         std::int64_t composableVersionId, std::int64_t lastFrame,
                                         model::RendererResolutionKey resolution, model::RendererFrameFileFormat format)
{
    // The body is complete before order() is called, and that task is handed on without a wait
    // here.
    return order(&container, true, videoRenderBody(takeId, composableVersionId, lastFrame, resolution, format), takeId);
}

QCoro::Task<model::Render> RenderStateController::createStillRender(core::ProviderContainer& container,
                                                                    std::int64_t takeId,
                                                                    std::int64_t composableVersionId,
                                                                    model::RendererResolutionKey resolution,
                                                                    model::RendererFrameFileFormat format)
{
    return order(&container, false, stillRenderBody(takeId, composableVersionId, resolution, format), takeId);
}

QCoro::Task<void> RenderStateController::retryRender(core::ProviderContainer& container, std::int64_t id)
{
    // The container is used only before the wait; the local client is what the request runs on.
    auto client = container.read(backend::renderApiClientProvider);
    co_await client->retryRenderV2(id);
}

QCoro::Task<void> RenderStateController::cancelRender(core::ProviderContainer& container, std::int64_t id)
{
    auto client = container.read(backend::renderApiClientProvider);
    co_await client->cancelRenderV2(id);
}

// The function builds a controller for the id it is given, tied to the container of the asking
// ref.
const core::FamilyProvider<RenderStateController, std::int64_t> renderStateControllerProvider{
    "renderStateControllerProvider", [](core::Ref& ref, const std::int64_t& id) {
        return std::make_unique<RenderStateController>(ref.container(), id);
    }};

// RenderTraits::kQueues holds this object's address. The extern declaration in the header gives
// the constant external linkage, which it would otherwise lack.
const core::Provider<entity::EntityQueues> renderQueuesProvider = entity::entityQueuesProvider("renderQueuesProvider");

} // namespace qh::media
