#pragma once
// The signed-in account's session as the profile and every entity holder share
// it: a generation that sign-out moves on, and the cache database behind the
// clearing step that sign-out starts.
//
// Every asynchronous step of those holders notes the generation before its
// first await and checks it after each one, before it touches a state or the
// cache: an answer that arrives after sign-out belongs to the previous
// account and is dropped, so nothing of that account is written back into a
// cache that has just been emptied.

#include "core/provider.h"

#include <QCoroTask>
#include <QFuture>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace qh::cache {
class CacheDatabase;
class CacheDatabaseProvider;
} // namespace qh::cache

namespace qh::entity {

// Thrown inside a step whose session has ended; the step's outer frame
// catches it and stops without a trace.
struct SessionEnded : std::runtime_error {
    SessionEnded() : std::runtime_error("the session ended while the step was running") {}
};

class AccountSession {
public:
    explicit AccountSession(std::shared_ptr<cache::CacheDatabaseProvider> cache);

    std::uint64_t generation() const noexcept { return m_generation; }
    bool isCurrent(std::uint64_t generation) const noexcept { return generation == m_generation; }
    // Throws SessionEnded when `generation` is no longer the current one.
    void ensureCurrent(std::uint64_t generation) const;

    // The live cache database, once a clearing step that is running has
    // ended (whatever its outcome), so the next account never reads what the
    // previous one left.
    QCoro::Task<cache::CacheDatabase*> database();

    // Ends the session: every step of it stops at its next check, and the
    // cache's clearing step starts. The clearing is not awaited; its failure
    // is logged.
    void end();

    // The clearing step that end() started last has ended (or none ran).
    bool clearingDone() const;

private:
    QCoro::Task<void> runClearing(std::shared_ptr<QPromise<void>> done);

    std::shared_ptr<cache::CacheDatabaseProvider> m_cache;
    std::uint64_t m_generation = 0;
    QFuture<void> m_clearing;
};

extern const core::Provider<AccountSession> accountSessionProvider;

} // namespace qh::entity
