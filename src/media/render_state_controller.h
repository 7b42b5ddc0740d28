#pragma once
// The holder of one cloud render: the entity kit's holder (load under a
// LoadBehaviour, REST and channel fetches, live full and delta updates, the
// cache writes) with the render's traits, and the two render orders.
//
// Where a render differs from a take: a full update older than the cached
// record is dropped; a delta waits 10 ms, stores the merged JSON as it is and
// sets the delta as the source; a refresh is also due when a preview image
// is neither in the image cache nor still fetchable, or the stream's signed
// URL has expired. A failed REST fetch that the service answered ends in the
// state and is not passed on.

#include "backend/rest/service_clients.h"
#include "core/provider.h"
#include "entity/entity_holder.h"
#include "media/render_state.h"
#include "model/render.h"
#include "model/renderer_settings.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>

namespace qh::core {
class Logger;
}

namespace qh::media {

class RenderStateController;

extern const core::Provider<entity::EntityQueues> renderQueuesProvider;

struct RenderTraits : entity::TraitDefaults<model::Render, RenderState, RenderStateController> {
    static constexpr const char* kTextPrefix = "r-";
    static constexpr const char* kRecordName = "render";
    static constexpr const char* kParseFailureName = "render";
    static constexpr const char* kUnknownError = "An unknown error occurred";
    static constexpr const char* kFetchQueuedWarning = "render already in fetch queue";
    static constexpr bool kRethrowServiceAnswers = false;
    static constexpr entity::OtherFailures kFetchOthers = entity::OtherFailures::shout;
    static constexpr std::chrono::milliseconds kDeltaDelay{10};
    // One load at a time, its whole decision before the next starts: two
    // loads of one record would both read the cache and ask for a fetch.
    static constexpr bool kSpacesWholeLoad = true;
    using Client = backend::RenderApiClient;
    static constexpr const core::Provider<Client>* kClient = &backend::renderApiClientProvider;
    static constexpr auto kFetch = &Client::getRenderV2;
    static constexpr auto kFetchWs = &Client::getRenderWsV2;

    static const core::Logger& log();
    static constexpr const core::Provider<entity::EntityQueues>* kQueues = &renderQueuesProvider;
    static constexpr auto kTable = &cache::CacheDatabase::renderWrappers;

    static QCoro::Task<State::Synced> synced(Ref ref, Data data, entity::LoadSource source);
    // The preview images and the stream: see the class comment.
    static QCoro::Task<bool> extraRefresh(Ref ref, Data data);

    static QCoro::Task<void> applyFetched(Ref ref, Data data, bool autoDownload);
    static QCoro::Task<void> applyDelta(Ref ref, Data data);
    static QCoro::Task<void> applyFull(Ref ref, Data data);
};

class RenderStateController final : public entity::EntityHolder<RenderTraits> {
    Q_OBJECT
public:
    RenderStateController(core::ProviderContainer& container, std::int64_t id);

    // The two orders of a new render. Neither touches a holder: the render
    // the service created is cached (unless the account signed out while
    // it was ordered) and returned. Every failure becomes a std::runtime_error
    // carrying the failure's text.
    static QCoro::Task<model::Render> createVideoRender(core::ProviderContainer& container, std::int64_t takeId,
                                                        std::int64_t composableVersionId, std::int64_t lastFrame,
                                                        model::RendererResolutionKey resolution,
                                                        model::RendererFrameFileFormat format);
    static QCoro::Task<model::Render> createStillRender(core::ProviderContainer& container, std::int64_t takeId,
                                                        std::int64_t composableVersionId,
                                                        model::RendererResolutionKey resolution,
                                                        model::RendererFrameFileFormat format);

    // Asks the service to retry or to cancel a render. The holder is left
    // alone: the render's new state arrives as its live update. A failure
    // reaches the caller as the service client raised it (an ApiException
    // keeps the service's reason).
    static QCoro::Task<void> retryRender(core::ProviderContainer& container, std::int64_t id);
    static QCoro::Task<void> cancelRender(core::ProviderContainer& container, std::int64_t id);

    // The bodies the two orders send, key order included.
    static core::Json videoRenderBody(std::int64_t takeId, std::int64_t composableVersionId, std::int64_t lastFrame,
                                      model::RendererResolutionKey resolution, model::RendererFrameFileFormat format);
    static core::Json stillRenderBody(std::int64_t takeId, std::int64_t composableVersionId,
                                      model::RendererResolutionKey resolution, model::RendererFrameFileFormat format);
};

extern const core::FamilyProvider<RenderStateController, std::int64_t> renderStateControllerProvider;

} // namespace qh::media

extern template class qh::entity::EntityHolder<qh::media::RenderTraits>;
