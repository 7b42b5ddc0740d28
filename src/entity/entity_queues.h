#pragma once
// The work queues and the fetching-ids set of one entity kind, shared by
// every holder of that kind for the whole run (one kept-alive provider per
// kind, made by entityQueuesProvider).

#include "core/provider.h"
#include "core/work_queue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

namespace qh::core {
class Clock;
}

namespace qh::entity {

class EntityQueues {
public:
    explicit EntityQueues(std::shared_ptr<core::Clock> clock);

    core::WorkQueue& load() { return m_load; }
    core::WorkQueue& fetch() { return m_fetch; }
    core::WorkQueue& fetchWs() { return m_fetchWs; }
    core::WorkQueue& update() { return m_update; }
    const std::shared_ptr<core::FetchingIds>& fetchingIds() const { return m_fetchingIds; }

    // A fetch that a mounted holder asked for while its id was being fetched.
    // When that fetch ends with its own holder gone (disposed, and replaced
    // by the one that asked), its answer reached no holder, so the last such
    // ask is made again; otherwise the ask was the same holder's, and the
    // answer has reached it.
    void keepRefused(std::int64_t id, std::function<void()> askAgain);
    std::function<void()> takeRefused(std::int64_t id);

    // Nothing runs, waits or is being fetched.
    bool idle() const;

private:
    core::WorkQueue m_load;
    core::WorkQueue m_fetch;
    core::WorkQueue m_fetchWs;
    core::WorkQueue m_update;
    std::shared_ptr<core::FetchingIds> m_fetchingIds = std::make_shared<core::FetchingIds>();
    std::unordered_map<std::int64_t, std::function<void()>> m_refused;
};

// A kind's queues on the container's clock.
core::Provider<EntityQueues> entityQueuesProvider(const char* name);

} // namespace qh::entity
