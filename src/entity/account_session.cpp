/*
 * Ties cache access to a session counter and to the last clearing started. Ending the session
 * raises the counter, publishes a future for the clearing and spawns it; a later request for the
 * database waits on that future before it asks the provider.
 */
#include "entity/account_session.h"

#include "cache/cache_database_provider.h"
#include "core/logger.h"
#include "core/spawn.h"

#include <QCoroFuture>
#include <QPromise>

QH_LOGGER("account_session");

namespace qh::entity {

const core::Provider<AccountSession> accountSessionProvider{
    "accountSessionProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
        return std::make_unique<AccountSession>(ref.read(cache::cacheDatabaseProvider));
    }};

AccountSession::AccountSession(std::shared_ptr<cache::CacheDatabaseProvider> cache) : m_cache(std::move(cache)) {}

void AccountSession::ensureCurrent(std::uint64_t generation) const
{
    if (!isCurrent(generation)) {
        throw SessionEnded();
    }
}

bool AccountSession::clearingDone() const
{
    // A default-constructed future is not valid, which here means that no clearing was ever
    // started.
    return !m_clearing.isValid() || m_clearing.isFinished();
}

QCoro::Task<cache::CacheDatabase*> AccountSession::database()
{
    // Copies: the session may start another clearing while this one waits.
    const std::shared_ptr<cache::CacheDatabaseProvider> cache = m_cache;
    if (!clearingDone()) {
        QFuture<void> clearing = m_clearing;
        co_await clearing;
    }
    cache::CacheDatabase* db = co_await cache->database();
    co_return db;
}

void AccountSession::end()
{
    ++m_generation;
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    // Stored before the clearing is spawned, so a database request made from then on finds it and
    // waits.
    m_clearing = done->future();
    core::spawn(runClearing(std::move(done)), "clearing the cache database", logger);
}

QCoro::Task<void> AccountSession::runClearing(std::shared_ptr<QPromise<void>> done)
{
    const std::shared_ptr<cache::CacheDatabaseProvider> cache = m_cache;
    std::exception_ptr failure;
    try {
        co_await cache::clearCacheDatabase(*cache);
    } catch (...) {
        failure = std::current_exception();
    }
    // Finished on failure too, or waiting database requests would never resume; the error is
    // rethrown afterwards for the spawned task to report.
    done->finish();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace qh::entity
