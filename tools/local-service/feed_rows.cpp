// Long feeds for paging tests and benchmarks: copies of the first demo scene
// and of its first take, numbered so that every page is told apart.
#include "local_service_p.h"

namespace qh::localservice {

void LocalService::Impl::seedFeedRows(int count)
{
    if (!store.composables.count(100) || !store.takes.count(300)) {
        throw std::runtime_error("the feed rows need the demo seed");
    }
    const Json scene = store.composables[100];
    const Json take = store.takes[300];
    // Older than every demo row, so the demo rows stay on the first page.
    const char* const updated = "2026-10-01T00:00:00.000Z";
    for (int i = 0; i < count; ++i) {
        const qint64 id = 1000000 + i;
        Json c = scene;
        c["id"] = id;
        c["uid"] = "c-feed-" + std::to_string(i);
        c["name"] = "Feed Scene " + std::to_string(i);
        c["updated_at"] = updated;
        c["nested_updated_at"] = updated;
        store.composables[id] = std::move(c);

        Json t = take;
        t["id"] = id;
        t["uid"] = "t-feed-" + std::to_string(i);
        t["sequence_number"] = 100 + i;
        t["created_at"] = updated;
        t["updated_at"] = updated;
        store.takes[id] = std::move(t);
    }
    store.creator["scene_count"] = store.creator["scene_count"].get<int>() + count;
    // The takes are the first scene's: its take count says so.
    store.composables[100]["take_count"] = store.composables[100]["take_count"].get<int>() + count;
    store.composables[100]["completed_take_count"] =
        store.composables[100]["completed_take_count"].get<int>() + count;
}

} // namespace qh::localservice
