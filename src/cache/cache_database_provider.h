#pragma once
// The run's one live cache instance, opened on first use and kept open until
// the provider goes. Every user awaits database() once per operation.

#include "cache/cache_database.h"
#include "core/provider.h"

#include <QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qh::core {
class Clock;
class Folders;
class PreferencesSource;
} // namespace qh::core

namespace qh::cache {

class CacheDatabaseProvider {
public:
    struct Options {
        // The cache database folder (created by the opening when missing).
        std::function<QCoro::Task<std::filesystem::path>()> folder;
        // Writes an integer to the preferences store; the layout marker goes
        // through it after every opening. May be empty where no store exists.
        std::function<QCoro::Task<void>(std::string key, std::int64_t value)> writePreference;
        std::function<core::Instant()> clock;
        std::string name = "db";
        std::int64_t maxSizeMiB = 128;
        std::function<int(std::string_view)> faultInjector;
        // The records removed last when room is made (the holders mounted).
        std::shared_ptr<const ShownRecords> shown;
    };

    // The value the marker holds after every start: the version of the cache
    // layout as the service's other clients count it. Nothing decides on it.
    static constexpr std::int64_t kLayoutMarker = 4;
    static std::string layoutMarkerKey(std::string_view instanceName);

    // The run's own sources: the cache database folder under the app-support
    // folder, the preferences store and the clock.
    static Options runOptions(std::shared_ptr<const core::Folders> folders,
                              std::shared_ptr<core::PreferencesSource> preferences,
                              std::shared_ptr<const core::Clock> clock);

    explicit CacheDatabaseProvider(Options options);
    ~CacheDatabaseProvider();
    CacheDatabaseProvider(const CacheDatabaseProvider&) = delete;
    CacheDatabaseProvider& operator=(const CacheDatabaseProvider&) = delete;

    // The open instance. The first call starts the opening (the file work runs
    // on a worker thread); calls made meanwhile await the same opening, and its
    // outcome, instance or failure, holds for the provider's life. The pointer
    // stays valid as long as the provider.
    QCoro::Task<CacheDatabase*> database();

private:
    struct State;
    QCoro::Task<void> openOnce();
    std::shared_ptr<State> m_state;
};

// The run's instance, built from the folders, preferences and clock providers;
// tests override those (or this one) in their container.
extern const core::Provider<CacheDatabaseProvider> cacheDatabaseProvider;

// The records whose holders are mounted, for the run: each entity holder
// shows its record here while it lives, and the run's instance makes room
// from the others first.
extern const core::Provider<ShownRecords> shownRecordsProvider;

// The clearing step that sign-out starts (and does not await): empties every
// table of the live instance, so the next account sees nothing of this one.
// The instance stays open.
QCoro::Task<void> clearCacheDatabase(CacheDatabaseProvider& provider);

} // namespace qh::cache
