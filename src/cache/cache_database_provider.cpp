#include "cache/cache_database_provider.h"

#include "cache/cache_log_p.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>

namespace qh::cache {

namespace {

struct Opened {
    std::shared_ptr<CacheDatabase> db;
    std::exception_ptr error;
};

} // namespace

struct CacheDatabaseProvider::State {
    Options options;
    bool started = false;
    QPromise<void> settled;
    QFuture<void> settledFuture;
    std::shared_ptr<CacheDatabase> db;
    std::exception_ptr error;
};

std::string CacheDatabaseProvider::layoutMarkerKey(std::string_view instanceName)
{
    return "cacheLayout_" + std::string(instanceName) + "_version";
}

CacheDatabaseProvider::CacheDatabaseProvider(Options options)
    : m_state(std::make_shared<State>())
{
    m_state->options = std::move(options);
    m_state->settledFuture = m_state->settled.future();
    m_state->settled.start();
}

CacheDatabaseProvider::~CacheDatabaseProvider()
{
    if (!m_state->settledFuture.isFinished()) {
        m_state->settled.finish();
    }
}

QCoro::Task<CacheDatabase*> CacheDatabaseProvider::database()
{
    const std::shared_ptr<State> state = m_state;
    if (!state->started) {
        state->started = true;
        co_await openOnce();
    } else if (!state->settledFuture.isFinished()) {
        co_await state->settledFuture;
    }
    if (state->error) {
        std::rethrow_exception(state->error);
    }
    if (!state->db) {
        throw CacheError("the cache database provider was destroyed before it opened");
    }
    co_return state->db.get();
}

QCoro::Task<void> CacheDatabaseProvider::openOnce()
{
    const std::shared_ptr<State> state = m_state;
    try {
        std::filesystem::path folder = co_await state->options.folder();
        qCInfo(lcCacheDatabase) << "opening the cache database in"
                                << QString::fromStdString(folder.string());

        CacheDatabaseOptions dbOptions;
        dbOptions.folder = folder;
        dbOptions.name = state->options.name;
        dbOptions.maxSizeMiB = state->options.maxSizeMiB;
        dbOptions.clock = state->options.clock;
        dbOptions.faultInjector = state->options.faultInjector;
        // Creating the folder, the integrity check and the migrations touch
        // the disk: they run off the UI thread. The connection is used only
        // by the UI thread afterwards.
        QFuture<Opened> opening = QtConcurrent::run([dbOptions]() -> Opened {
            try {
                return Opened{std::shared_ptr<CacheDatabase>(CacheDatabase::open(dbOptions)), {}};
            } catch (...) {
                return Opened{nullptr, std::current_exception()};
            }
        });
        Opened opened = co_await opening;
        if (opened.error) {
            std::rethrow_exception(opened.error);
        }
        if (state->options.writePreference) {
            const std::string key = layoutMarkerKey(state->options.name);
            co_await state->options.writePreference(key, kLayoutMarker);
        }
        state->db = std::move(opened.db);
        qCInfo(lcCacheDatabase) << "cache database open in"
                                << QString::fromStdString(folder.string());
    } catch (...) {
        state->error = std::current_exception();
    }
    state->settled.finish();
}

QCoro::Task<void> clearCacheDatabase(CacheDatabaseProvider& provider)
{
    CacheDatabase* db = co_await provider.database();
    db->clear();
    qCInfo(lcCacheDatabase) << "cache database cleared";
}

} // namespace qh::cache
