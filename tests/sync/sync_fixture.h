/*
 * Runs the version and composable holders in a provider container whose clock, cache, service
 * client and file checks are set by the test, while requests go to a local service. SetUp starts
 * the log capture, takes a token, installs the overrides and fetches one version and one
 * composable; it then notes how many requests were made, so that restCalls() reports later ones. A
 * test gets holders by id, steers them through FakeHooks and the service's rules, calls settle(),
 * and looks at the logs and requests. The cache, the client and the log stamps share one
 * FakeClock.
 */
#pragma once
// The holders of composables and versions in a container of their own: the
// local service over loopback, a real cache database in a temporary folder,
// virtual time, and a log capture that stamps each record with that time.

#include "backend/rest/service_clients.h"
#include "backend/rest/service_endpoint.h"
#include "cache/cache_database.h"
#include "cache/cache_database_provider.h"
#include "core/clock.h"
#include "core/logger.h"
#include "core/provider.h"
#include "support/run_task.h"
#include "support/service_client.h"
#include "support/temp_home.h"
#include "support/test_container.h"
#include "support/token_sources.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/holders/composable_version_state_controller.h"
#include "sync/holders/version_hooks.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace qh::sync::test {

using namespace std::chrono_literals;
using core::Instant;
using core::Json;

inline Instant at(const char* iso) { return core::DateTimeHelpers::parse(iso); }

// File checks the test decides; records every automatic check it is given.
class FakeHooks final : public VersionHooks {
public:
    // The two answers are read after hold() returns, so a test can still change them while a check
    // is waiting.
    bool downloaded = false;
    bool extracted = false;
    std::vector<core::FileDownloadRequest> deps;
    // Holder ids in the order of the calls. A holder checked twice appears twice, so a test can
    // tell a repeated check from a single one.
    std::vector<std::int64_t> checks;
    // While set, the file checks wait (counted in `waiting`); with `checksFail`
    // they then fail as an unreadable store would.
    bool held = false;
    bool checksFail = false;
    // The number of checks inside the loop of hold() at this moment. A test can wait for it to
    // rise before it changes something under a running check.
    int waiting = 0;

    QCoro::Task<bool> composableVersionIsDownloaded(const model::ComposableVersion&) override
    {
        co_await hold();
        co_return downloaded;
    }
    QCoro::Task<bool> composableVersionIsExtracted(const model::ComposableVersion&) override
    {
        co_await hold();
        co_return extracted;
    }
    std::vector<core::FileDownloadRequest> getComposableDeps(const model::ComposableVersion&) override { return deps; }
    QCoro::Task<void> checkForAutoDownloadAndExtraction(VersionHolderRef holder, ComposableVersionState::Synced) override
    {
        checks.push_back(holder.id);
        co_return;
    }
    QCoro::Task<void> onDownloaded(VersionHolderRef) override { co_return; }
    QCoro::Task<void> extract(VersionHolderRef) override { co_return; }

private:
    // Looks at `held` again every 5 ms of the event loop's time, not of the fake clock, so a
    // waiting check goes on even when virtual time stands still. `checksFail` is read after the
    // release and has no effect on a check that found `held` false on entry: to stage a failure,
    // set both, then clear `held`.
    QCoro::Task<void> hold()
    {
        if (!held) {
            co_return;
        }
        ++waiting;
        while (held) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
        // Counted down before the throw, so that a failed check does not stay in the count.
        --waiting;
        if (checksFail) {
            throw std::runtime_error("the store cannot be read");
        }
    }
};

// Keeps a copy of the record, so it can be examined after the logging call has returned.
struct TimedRecord {
    core::LogRecord record;
    Instant virtualTime;
};

class SyncFixture : public ::testing::Test {
protected:
    // A fixed start, so that expected times can be written as constants.
    static constexpr const char* kStart = "2027-06-01T12:00:00Z";

    explicit SyncFixture(core::FakeClock::Mode mode = core::FakeClock::Mode::autoAdvance)
        : fake(std::make_shared<core::FakeClock>(at(kStart), mode))
    {
    }

    void SetUp() override
    {
        // Kept for TearDown: the root level is not the fixture's own, and a test that runs later
        // in the same process would inherit it.
        previousLevel = core::logging::rootLevel();
        core::logging::setRootLevel(core::LogLevel::finest);
        // The handler holds a bare `this`, so it must be removed before the fixture goes. The lock
        // is there because records may come from other threads than the test's.
        logHandler = core::logging::addRootHandler([this](const core::LogRecord& r) {
            std::lock_guard lock(logMutex);
            logs.push_back({r, fake->now()});
        });

        tokens->token = service.client().creatorIdToken();
        // A fatal failure here ends SetUp, and GoogleTest then skips the test body but still runs
        // TearDown.
        ASSERT_TRUE(tokens->token && !tokens->token->empty());

        // The overrides come before the first read of the container, so that the client read below
        // is already the one for the local service.
        install(container, home.sub("cache"));

        // The service's own versions and composables, as the holders would cache them.
        auto client = container.read(backend::composableApiClientProvider);
        version200 = qh::test::runTask(client->getComposableVersionV2(200));
        composable100 = qh::test::runTask(client->getComposable(100));
        // Opened now, so that a load's first cache read does not wait for a worker.
        db();
        // The two fetches above are in the service's list by now; restCalls() starts after them.
        requestsSoFar = requests().size();
    }

    // The fixture's clock, cache (in `cacheDir`), service client and hooks in `c`.
    void install(core::ProviderContainer& c, const std::filesystem::path& cacheDir)
    {
        auto clock = std::make_shared<qh::test::ClockView>(fake);
        qh::test::useClock(c, fake);
        // `cacheDir` is captured by value because the factory runs on a later read, when the
        // caller's path may be gone.
        c.overrideWith(cache::cacheDatabaseProvider, [this, cacheDir](core::Ref&) {
            cache::CacheDatabaseProvider::Options o;
            o.folder = [dir = cacheDir]() -> QCoro::Task<std::filesystem::path> {
                // The captures of a coroutine lambda live in the lambda object and not in the
                // coroutine's frame. The local copy belongs to the frame.
                std::filesystem::path copy = dir;
                co_return copy;
            };
            o.clock = [f = fake] { return f->now(); };
            o.maxSizeMiB = cacheMiB;
            return std::make_unique<cache::CacheDatabaseProvider>(std::move(o));
        });
        c.overrideWith(backend::composableApiClientProvider, [this, clock](core::Ref&) {
            return std::make_unique<backend::ComposableApiClient>(
                service.baseUrl(), backend::runCorrelationId(), tokens, clock);
        });
        // Each container owns a proxy of its own, and the proxies share one FakeHooks. A second
        // container set up with install() therefore obeys the same flags and adds to the same list
        // of checks.
        c.overrideWith(versionHooksProvider, [this](core::Ref&) -> std::unique_ptr<VersionHooks> {
            return std::make_unique<HookProxy>(hooks);
        });
    }

    void TearDown() override
    {
        // The container is destroyed after TearDown, and what its holders log while they go must
        // not reach `logs`.
        core::logging::removeRootHandler(logHandler);
        core::logging::setRootLevel(previousLevel);
    }

    // The reference owns nothing; use it only while the container holds the provider.
    cache::CacheDatabase& db() { return *qh::test::runTask(container.read(cache::cacheDatabaseProvider)->database()); }

    std::shared_ptr<ComposableVersionStateController> version(std::int64_t id)
    {
        return container.read(composableVersionStateControllerProvider, id);
    }
    std::shared_ptr<ComposableStateController> composable(std::int64_t id)
    {
        return container.read(composableStateControllerProvider, id);
    }

    // Waits until every queue of both kinds is idle and no fetch is pending.
    bool settle(std::chrono::milliseconds timeout = 10s)
    {
        auto versions = container.read(composableVersionQueuesProvider);
        auto composables = container.read(composableQueuesProvider);
        // A few turns first, so that work posted just now has started.
        qh::test::waitUntil([] { return false; }, 30ms);
        // Both kinds must be idle in the same look. The result is false when the time runs out, so
        // a caller has to check it.
        return qh::test::waitUntil([&] { return versions->idle() && composables->idle(); }, timeout);
    }

    // The REST paths the service received since SetUp, without the service's prefix.
    std::vector<std::string> restCalls()
    {
        std::vector<std::string> out;
        auto all = requests();
        for (std::size_t i = requestsSoFar; i < all.size(); ++i) {
            const auto path = all[i].value("path", std::string());
            const std::string prefix = "/composable-api/v2/";
            // rfind with position 0 matches at the start alone, so this is a "starts with" test.
            // The prefix has 19 characters, and "/composable-api/v2/x" would come out as "x". A
            // request with another path, or with none, is left out.
            if (path.rfind(prefix, 0) == 0) {
                out.push_back(path.substr(prefix.size()));
            }
        }
        return out;
    }

    // The level must be equal, not merely as high, and `part` is a case-sensitive piece of the
    // message. The result is a copy, so the caller can walk it without the lock while more records
    // arrive.
    std::vector<TimedRecord> logged(core::LogLevel level, const std::string& part)
    {
        std::lock_guard lock(logMutex);
        std::vector<TimedRecord> out;
        for (const auto& r : logs) {
            if (r.record.level == level && r.record.message.find(part) != std::string::npos) {
                out.push_back(r);
            }
        }
        return out;
    }
    std::size_t countLogged(core::LogLevel level, const std::string& part) { return logged(level, part).size(); }
    std::vector<std::string> allMessages()
    {
        std::lock_guard lock(logMutex);
        std::vector<std::string> out;
        for (const auto& r : logs) {
            out.push_back(r.record.message);
        }
        return out;
    }

    void failNext(const std::string& path, int status, const Json& body = nullptr, int count = 1)
    {
        Json rule = {{"path", path}, {"status", status}, {"count", count}};
        // A null body is left out of the rule instead of being sent as an explicit null.
        if (!body.is_null()) {
            rule["body"] = body;
        }
        service.client().hook("fail-next", rule);
    }
    void holdNext(const std::string& path, int ms, int count = 1) { service.client().holdNext(path, ms, count); }
    // Asks the service anew on each call. The list includes the requests of SetUp.
    std::vector<Json> requests()
    {
        const Json list = service.client().requests();
        return {list.begin(), list.end()};
    }

    // Forwards to the test's FakeHooks, which outlives the container's copy.
    class HookProxy final : public VersionHooks {
    public:
        explicit HookProxy(std::shared_ptr<FakeHooks> h) : m_h(std::move(h)) {}
        QCoro::Task<bool> composableVersionIsDownloaded(const model::ComposableVersion& v) override
        {
            // The inner task is handed on without being awaited here, so the proxy adds no
            // coroutine of its own.
            return m_h->composableVersionIsDownloaded(v);
        }
        QCoro::Task<bool> composableVersionIsExtracted(const model::ComposableVersion& v) override
        {
            return m_h->composableVersionIsExtracted(v);
        }
        std::vector<core::FileDownloadRequest> getComposableDeps(const model::ComposableVersion& v) override
        {
            return m_h->getComposableDeps(v);
        }
        QCoro::Task<void> checkForAutoDownloadAndExtraction(VersionHolderRef r, ComposableVersionState::Synced s) override
        {
            return m_h->checkForAutoDownloadAndExtraction(std::move(r), std::move(s));
        }
        QCoro::Task<void> onDownloaded(VersionHolderRef r) override { return m_h->onDownloaded(std::move(r)); }
        QCoro::Task<void> extract(VersionHolderRef r) override { return m_h->extract(std::move(r)); }

    private:
        std::shared_ptr<FakeHooks> m_h;
    };

    std::shared_ptr<core::FakeClock> fake;
    qh::test::TempHome home;
    qh::test::LocalServiceRun service;
    // Shared with the clients that install() makes, so the fixture and its clients look at one
    // token source.
    std::shared_ptr<qh::test::FixedIdTokenSource> tokens = std::make_shared<qh::test::FixedIdTokenSource>();
    std::shared_ptr<FakeHooks> hooks = std::make_shared<FakeHooks>();
    model::ComposableVersion version200;
    model::Composable composable100;
    std::size_t requestsSoFar = 0;
    // The cache database's size limit; set before SetUp opens it.
    std::int64_t cacheMiB = 128;

    std::mutex logMutex;
    std::vector<TimedRecord> logs;
    std::uint64_t logHandler = 0;
    core::LogLevel previousLevel = core::LogLevel::info;

    // Last, so that it goes first: the holders it owns use everything above.
    core::ProviderContainer container;
};

} // namespace qh::sync::test
