/*
 * Opens one cache database on the first request and keeps that outcome for later ones. The first
 * call to database() runs openOnce(), which awaits the folder, opens the file on a worker thread,
 * writes the layout marker and then settles a future; calls made meanwhile wait on that future,
 * and later ones read the stored result. Provider and coroutines share one State, so an opening in
 * flight can finish after the provider is gone. State has no lock, so calls belong on one thread.
 */
#include "cache/cache_database_provider.h"

#include "core/clock.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text_utf8.h"
#include "core/logger.h"
#include "core/settings/local_settings_controller.h"
#include "core/settings/preferences_source.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>

QH_LOGGER("cache_database_provider");

namespace {
// The opening's two lines belong to the database itself, whoever opens it.
constexpr ::qh::core::Logger openingLogger{"cache_database"};
} // namespace

namespace qh::cache {

namespace {

// Carries the worker's outcome back as a value: db on success, error on failure.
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

const core::Provider<ShownRecords> shownRecordsProvider{
    "shownRecordsProvider", core::Lifetime::keepAlive, [](core::Ref&) { return std::make_unique<ShownRecords>(); }};

const core::Provider<CacheDatabaseProvider> cacheDatabaseProvider{
    "cacheDatabaseProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
        auto options = CacheDatabaseProvider::runOptions(
            ref.read(core::foldersProvider), ref.read(core::preferencesSourceProvider), ref.read(core::clockProvider));
        // runOptions leaves this empty; it must be the same ShownRecords the holders report to, or
        // room would be made without regard to what is on screen.
        options.shown = ref.read(shownRecordsProvider);
        return std::make_unique<CacheDatabaseProvider>(std::move(options));
    }};

CacheDatabaseProvider::Options CacheDatabaseProvider::runOptions(std::shared_ptr<const core::Folders> folders,
                                                                 std::shared_ptr<core::PreferencesSource> preferences,
                                                                 std::shared_ptr<const core::Clock> clock)
{
    Options o;
    o.folder = [folders]() -> QCoro::Task<std::filesystem::path> {
        std::filesystem::path folder = folders->cacheDatabaseDirectory();
        co_return folder;
    };
    o.writePreference = [preferences](std::string key, std::int64_t value) -> QCoro::Task<void> {
        const std::shared_ptr<core::PreferencesStore> store = co_await preferences->get();
        store->setInt(key, value);
    };
    o.clock = [clock]() { return clock->now(); };
    return o;
}

std::string CacheDatabaseProvider::layoutMarkerKey(std::string_view instanceName)
{
    // The instance name keeps markers apart: "db" gives "cacheLayout_db_version".
    return "cacheLayout_" + std::string(instanceName) + "_version";
}

CacheDatabaseProvider::CacheDatabaseProvider(Options options)
    : m_state(std::make_shared<State>())
{
    m_state->options = std::move(options);
    m_state->settledFuture = m_state->settled.future();
    m_state->settled.start();
}

// Wakes calls still waiting on an unfinished opening; with neither db nor error set, they throw
// CacheError instead of hanging.
CacheDatabaseProvider::~CacheDatabaseProvider()
{
    if (!m_state->settledFuture.isFinished()) {
        m_state->settled.finish();
    }
}

QCoro::Task<CacheDatabase*> CacheDatabaseProvider::database()
{
    // Held in the coroutine's frame, because the provider, and m_state with it, may be gone after
    // an await.
    const std::shared_ptr<State> state = m_state;
    if (!state->started) {
        // Set before the first suspension, so that a second call made while the file opens waits
        // below instead of opening it again.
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
        openingLogger.info("opening the cache database in " + core::toUtf8(folder));

        CacheDatabaseOptions dbOptions;
        dbOptions.folder = folder;
        dbOptions.name = state->options.name;
        dbOptions.maxSizeMiB = state->options.maxSizeMiB;
        dbOptions.clock = state->options.clock;
        dbOptions.faultInjector = state->options.faultInjector;
        dbOptions.shown = state->options.shown;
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
        // A marker write that throws fails the whole opening: db is assigned after it, so the
        // error is kept and the instance is not handed out.
        if (state->options.writePreference) {
            const std::string key = layoutMarkerKey(state->options.name);
            co_await state->options.writePreference(key, kLayoutMarker);
        }
        state->db = std::move(opened.db);
        openingLogger.info("cache database open in " + core::toUtf8(folder));
    } catch (...) {
        state->error = std::current_exception();
    }
    // Must follow the storing of db or error, since waiters read them on waking. It runs after a
    // failure too, or they would wait on.
    state->settled.finish();
}

QCoro::Task<void> clearCacheDatabase(CacheDatabaseProvider& provider)
{
    // Opens the database first if nothing has yet, and rethrows a failed opening, in which case
    // nothing is cleared. The provider must outlive this await.
    CacheDatabase* db = co_await provider.database();
    db->clear();
    logger.info("cache database cleared");
}

} // namespace qh::cache
