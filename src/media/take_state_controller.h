#pragma once
// The holder of one take: the entity kit's holder (load under a
// LoadBehaviour, REST and channel fetches, live full and delta updates, the
// cache writes) with the take's traits, plus the rename.
//
// Where a take differs from a render: a full update is applied whatever its
// age; a live update on a synced take keeps where the take came from and
// when; the cached record is always the take's own JSON form; a refresh is
// also due when the take's capture files are not all in the dependency store
// and one of their signed URLs has expired.

#include "backend/rest/service_clients.h"
#include "core/provider.h"
#include "entity/entity_holder.h"
#include "media/take_state.h"
#include "model/composable_version.h"
#include "model/take.h"

#include <QCoroTask>

#include <cstdint>
#include <string>

namespace qh::core {
class Logger;
}

namespace qh::media {

class TakeStateController;

extern const core::Provider<entity::EntityQueues> takeQueuesProvider;

struct TakeTraits : entity::TraitDefaults<model::Take, TakeState, TakeStateController> {
    static constexpr const char* kTextPrefix = "t-";
    static constexpr const char* kRecordName = "take";
    static constexpr const char* kParseFailureName = "take";
    static constexpr const char* kUnknownError = "An unknown error occurred";
    static constexpr const char* kPeekLogName = "peek.updatedAt";
    static constexpr bool kFullUpdateDropsOlder = false;
    static constexpr bool kCacheWriteNamesUid = true;
    // One load at a time, its whole decision before the next starts: two
    // loads of one record would both read the cache and ask for a fetch.
    static constexpr bool kSpacesWholeLoad = true;
    static constexpr entity::OtherFailures kFetchOthers = entity::OtherFailures::shout;
    using Client = backend::RenderApiClient;
    static constexpr const core::Provider<Client>* kClient = &backend::renderApiClientProvider;
    static constexpr auto kFetch = &Client::getTakeV2;
    static constexpr auto kFetchWs = &Client::getTakeWsV2;

    static const core::Logger& log();
    static constexpr const core::Provider<entity::EntityQueues>* kQueues = &takeQueuesProvider;
    static constexpr auto kTable = &cache::CacheDatabase::takeWrappers;

    static QCoro::Task<State::Synced> synced(Ref ref, Data data, entity::LoadSource source);
    // The capture files: see the class comment.
    static QCoro::Task<bool> extraRefresh(Ref ref, Data data);

    static QCoro::Task<void> applyFetched(Ref ref, Data data, bool autoDownload);
    static QCoro::Task<void> applyDelta(Ref ref, Data data);
    static QCoro::Task<void> applyFull(Ref ref, Data data);
};

class TakeStateController final : public entity::EntityHolder<TakeTraits> {
    Q_OBJECT
public:
    TakeStateController(core::ProviderContainer& container, std::int64_t id);

    // Renames the take on the service and shows the answer (the cache is
    // not written: the service's live update does that). A failure reaches
    // the caller and leaves the state as it was.
    QCoro::Task<void> renameTake(std::string name);

    // Starts the take's download (takeDownloadControllerProvider) unless the
    // take and the version's sky image are all in the store; a download that
    // runs already is left alone. A failed store check reaches the caller.
    // A look-up that returns after the container went starts nothing.
    QCoro::Task<void> checkDownload(model::Take take, model::ComposableVersion version);
};

extern const core::FamilyProvider<TakeStateController, std::int64_t> takeStateControllerProvider;

} // namespace qh::media

extern template class qh::entity::EntityHolder<qh::media::TakeTraits>;
