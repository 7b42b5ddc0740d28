/*
 * Builds one kind's four work queues on a shared clock and keeps at most one refused ask per id,
 * which is handed out once and then forgotten.
 */
#include "entity/entity_queues.h"

#include "core/clock.h"

namespace qh::entity {

EntityQueues::EntityQueues(std::shared_ptr<core::Clock> clock)
    : m_load(core::entity_queues::load, clock), m_fetch(core::entity_queues::fetch, clock),
      m_fetchWs(core::entity_queues::fetchWs, clock), m_update(core::entity_queues::update, std::move(clock))
{}

void EntityQueues::keepRefused(std::int64_t id, std::function<void()> askAgain)
{
    // A later ask for the same id replaces the earlier one.
    m_refused[id] = std::move(askAgain);
}

std::function<void()> EntityQueues::takeRefused(std::int64_t id)
{
    auto it = m_refused.find(id);
    if (it == m_refused.end()) {
        // An empty function means nothing was kept; calling it would throw, so test it first.
        return {};
    }
    auto askAgain = std::move(it->second);
    m_refused.erase(it);
    return askAgain;
}

bool EntityQueues::idle() const
{
    // Asks kept in m_refused are not counted here.
    for (const auto* queue : {&m_load, &m_fetch, &m_fetchWs, &m_update}) {
        if (queue->running() != 0 || queue->waiting() != 0) {
            return false;
        }
    }
    return m_fetchingIds->size() == 0;
}

core::Provider<EntityQueues> entityQueuesProvider(const char* name)
{
    return core::Provider<EntityQueues>{name, core::Lifetime::keepAlive, [](core::Ref& ref) {
                                            return std::make_unique<EntityQueues>(ref.read(core::clockProvider));
                                        }};
}

} // namespace qh::entity
