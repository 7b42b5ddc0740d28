#pragma once
// The take and render holders in a container of their own: the local service
// over loopback, a real cache database and folders in a temporary home, and
// a manual clock that starts at the wall-clock time (so the service's signed
// URLs are valid for an hour of it), moved only by the test. It starts on a
// whole millisecond, the precision of the records' times.

#include "cache/cache_database.h"
#include "cache/cache_database_provider.h"
#include "core/clock.h"
#include "core/date_time.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/provider.h"
#include "media/render_state_controller.h"
#include "media/take_state_controller.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/service_client.h"
#include "support/temp_home.h"
#include "support/test_container.h"
#include "support/token_sources.h"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <atomic>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qh::media::test {

using namespace std::chrono_literals;
using core::Instant;
using core::Json;
using entity::CacheFirstNetworkFallback;
using entity::FeedDataSource;
using entity::LoadBehaviour;
using entity::NetworkFirstWebsocketEager;
using entity::Websockets;
namespace load_source = entity::load_source;

inline Instant wallClockNow()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

class HolderFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        tokens->token = service.client().creatorIdToken();
        ASSERT_TRUE(tokens->token && !tokens->token->empty());
        install(container, home.sub("cache-db"));
        auto client = container.read(backend::renderApiClientProvider);
        take300 = qh::test::runTask(client->getTakeV2(300));
        take301 = qh::test::runTask(client->getTakeV2(301));
        render400 = qh::test::runTask(client->getRenderV2(400));
        render401 = qh::test::runTask(client->getRenderV2(401));
        db();
        mark();
    }

    // The service, the folders, the clock and a cache database in `cacheFolder`.
    void install(core::ProviderContainer& into, const std::filesystem::path& cacheFolder)
    {
        qh::test::useFolders(into, home);
        qh::test::useClock(into, fake);
        qh::test::useRestService(into, service.baseUrl(), tokens);
        into.overrideWith(cache::cacheDatabaseProvider, [this, cacheFolder](core::Ref&) {
            cache::CacheDatabaseProvider::Options o;
            o.folder = [dir = cacheFolder]() -> QCoro::Task<std::filesystem::path> {
                std::filesystem::path copy = dir;
                co_return copy;
            };
            o.clock = [f = fake] { return f->now(); };
            o.faultInjector = [refuse = refuseTakeWrites](std::string_view sql) {
                return *refuse && sql.starts_with("INSERT INTO \"TakeWrapper\"") ? 10 /* SQLITE_IOERR */ : 0;
            };
            return std::make_unique<cache::CacheDatabaseProvider>(std::move(o));
        });
    }

    cache::CacheDatabase& db() { return *qh::test::runTask(container.read(cache::cacheDatabaseProvider)->database()); }
    std::shared_ptr<TakeStateController> take(std::int64_t id)
    {
        return container.read(takeStateControllerProvider, id);
    }
    std::shared_ptr<RenderStateController> render(std::int64_t id)
    {
        return container.read(renderStateControllerProvider, id);
    }

    // Runs the event loop, and moves the clock over the queues' pauses, until
    // both kinds' queues are idle, no fetch is pending and no worker runs, and
    // that has held for a short stretch of turns. A load's branch runs by
    // itself between the queues: it reads the cache and looks at files on a
    // worker before it queues its fetch, so idle queues alone do not mean the
    // load has decided.
    bool settle()
    {
        auto takes = container.read(takeQueuesProvider);
        auto renders = container.read(renderQueuesProvider);
        const auto quiet = [&] {
            return takes->idle() && renders->idle() && QThreadPool::globalInstance()->activeThreadCount() == 0;
        };
        // Bounded by the wall clock, not by a count of turns: on a crowded machine the queues'
        // cache writes take longer than any fixed number of short waits.
        const auto until = std::chrono::steady_clock::now() + qh::test::scaledTimeout(std::chrono::seconds(15));
        std::optional<std::chrono::steady_clock::time_point> quietSince;
        int advances = 0;
        while (std::chrono::steady_clock::now() < until) {
            qh::test::waitUntil(quiet, 20ms);
            if (quiet()) {
                const auto now = std::chrono::steady_clock::now();
                if (!quietSince) {
                    quietSince = now;
                } else if (now - *quietSince >= 50ms) {
                    return true;
                }
                // Lets a worker's answer, queued to this thread, come in.
                qh::test::waitUntil([] { return false; }, 10ms);
                continue;
            }
            quietSince.reset();
            if (fake->pendingDelays() > 0 && advances < 100) {
                fake->advance(100ms);
                ++advances;
            }
        }
        return false;
    }

    // From here on, restCalls() lists what the service receives.
    void mark() { requestsSoFar = service.client().requests().size(); }
    // The render API paths the service received since mark(), without their prefix.
    std::vector<std::string> restCalls()
    {
        std::vector<std::string> out;
        const Json all = service.client().requests();
        for (std::size_t i = requestsSoFar; i < all.size(); ++i) {
            const auto path = all[i].value("path", std::string());
            const std::string prefix = "/render-api/v2/";
            if (path.rfind(prefix, 0) == 0) {
                out.push_back(path.substr(prefix.size()));
            }
        }
        return out;
    }
    Json lastRequestTo(const std::string& path)
    {
        const Json all = service.client().requests();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (it->value("path", std::string()) == path) {
                return *it;
            }
        }
        return nullptr;
    }
    void failNext(const std::string& path, int status, const Json& body = nullptr)
    {
        Json rule = {{"path", path}, {"status", status}, {"count", 1}};
        if (!body.is_null()) {
            rule["body"] = body;
        }
        service.client().hook("fail-next", rule);
    }

    qh::test::LogCapture logs{core::LogLevel::all};
    std::shared_ptr<core::FakeClock> fake = std::make_shared<core::FakeClock>(wallClockNow(),
                                                                              core::FakeClock::Mode::manual);
    qh::test::TempHome home;
    qh::test::LocalServiceRun service;
    std::shared_ptr<qh::test::FixedIdTokenSource> tokens = std::make_shared<qh::test::FixedIdTokenSource>();
    model::Take take300;
    model::Take take301;
    model::Render render400;
    model::Render render401;
    std::size_t requestsSoFar = 0;
    // While set, the file refuses every write of a take (on any thread).
    std::shared_ptr<std::atomic<bool>> refuseTakeWrites = std::make_shared<std::atomic<bool>>(false);

    // Last, so that it goes first: the holders it owns use everything above.
    core::ProviderContainer container;
};

} // namespace qh::media::test
