// Sends a burst of deltas from a running local service to this process and
// measures what the UI thread feels: the lateness of a 1 ms precise probe
// timer, the UI thread's CPU time per event, and how late the last delta
// arrived (or, with holders, was merged) after its send time.
//
// usage: live_bench BASE-URL MODE COUNT RATE
//   MODE parse:   take and version deltas; the event-stream client and the
//                 event reader only
//   MODE channel: the same burst; the app's realtime channel, its events
//                 handed to a dispatch that only counts them
//   MODE holders: the same burst; the app's realtime channel and its own
//                 dispatch into the take and version holders, 200 of them
//                 watched, on a real cache database
//   MODE slow:    render and composable deltas (each waits 10 ms on its
//                 holder's queue) through the same holders
// Prints one line of "name value" pairs.

#include "app/live_wiring.h"
#include "auth/me_controller.h"
#include "backend/events/sse_client.h"
#include "backend/events/sse_event.h"
#include "backend/events/sse_state.h"
#include "bench_service.h"
#include "core/date_time.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/json.h"
#include "core/settings/local_settings_controller.h"
#include "core/settings/scene_location_controller.h"
#include "entity/entity_queues.h"
#include "live/event_dispatch.h"
#include "live/sse_state_controller.h"
#include "media/render_state_controller.h"
#include "media/take_state_controller.h"
#include "sync/downloads/download_version_hooks.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/holders/composable_version_state_controller.h"
#include "sync/holders/plugin_updates.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

using namespace qh;
namespace events = backend::events;

namespace {

using bench::post;
using bench::signIn;

bool spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    // The loop sleeps between events: a busy wait would count as the UI
    // thread's own time.
    QEventLoop loop;
    QElapsedTimer t;
    t.start();
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || t.elapsed() > timeoutMs) {
            loop.quit();
        }
    });
    check.start(10);
    if (!done()) {
        loop.exec();
    }
    return done();
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// What arrived: deltas counted, and the lag of the last one behind its send
// time (the "updated_at" of its result diff).
struct Arrivals {
    int deltas = 0;
    double lastLagMs = 0;

    void delta(const core::Json& diff)
    {
        ++deltas;
        const auto sent = core::DateTimeHelpers::parse(diff.at("updated_at").get<std::string>());
        const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
        lastLagMs = double((now - sent).count()) / 1e3;
    }
};

class CountingDispatch final : public live::EventDispatch {
public:
    explicit CountingDispatch(Arrivals* arrivals) : m_arrivals(arrivals) {}
    void renderTokenBalanceUpdate(const events::RenderTokenBalanceUpdate&) override {}
    void creatorDeltaUpdate(const events::CreatorDeltaUpdate&) override {}
    void composableFullUpdate(const events::ComposableFullUpdate&) override {}
    void composableDeltaUpdate(const events::ComposableDeltaUpdate&) override {}
    void composableVersionFullUpdate(const events::ComposableVersionFullUpdate&) override {}
    void composableVersionDeltaUpdate(const events::ComposableVersionDeltaUpdate& u) override
    {
        m_arrivals->delta(u.resultDiff);
    }
    void takeFullUpdate(const events::TakeFullUpdate&) override {}
    void takeDeltaUpdate(const events::TakeDeltaUpdate& u) override { m_arrivals->delta(u.resultDiff); }
    void renderFullUpdate(const events::RenderFullUpdate&) override {}
    void renderDeltaUpdate(const events::RenderDeltaUpdate&) override {}
    void jobsFullUpdate(const events::JobsFullUpdate&) override {}
    void workspaceFullUpdate(const events::WorkspaceFullUpdate&) override {}
    void workspaceDeltaUpdate(const events::WorkspaceDeltaUpdate&) override {}

private:
    Arrivals* m_arrivals;
};

class BenchUser final : public auth::AuthUser {
public:
    explicit BenchUser(std::string token) : m_token(std::move(token)) {}
    std::string uid() const override { return "bench"; }
    bool isAnonymous() const override { return false; }
    QCoro::Task<std::string> idToken(bool) override
    {
        std::string token = m_token;
        co_return token;
    }

private:
    std::string m_token;
};

class BenchMe final : public auth::MeController {
public:
    using MeController::MeController;
    void set(auth::MeState state) { setState(std::move(state)); }
};

// No add-on is connected: a version's push goes nowhere, as it does in the
// app when no add-on has the composable open.
class NoAddOns final : public sync::PluginUpdates {
public:
    QCoro::Task<void> sendPluginConnectionUpdate(std::int64_t, sync::ComposableVersionState) override { co_return; }
    bool anyConnectedTo(std::int64_t) const override { return false; }
};

// Every merge a watched holder shows: a held entity whose update time moved
// on is one more delta merged, its lag the time since that update time (the
// delta's send time).
template <class Holder>
void countMerges(core::Watch<Holder>& holder, Arrivals* arrivals, QObject* context)
{
    auto last = std::make_shared<core::Instant>();
    holder->subscribe(
        context,
        [arrivals, last](const auto& state) {
            const auto* data = state.data();
            if (data == nullptr) {
                return;
            }
            if (*last != core::Instant{} && data->updatedAt > *last) {
                ++arrivals->deltas;
                const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(
                    std::chrono::system_clock::now());
                arrivals->lastLagMs = double((now - data->updatedAt).count()) / 1e3;
            }
            *last = std::max(*last, data->updatedAt);
        },
        core::Subscribe::withCurrent);
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: live_bench BASE-URL parse|channel COUNT RATE\n");
        return 2;
    }
    const QString base = QString::fromLocal8Bit(argv[1]);
    const std::string mode = argv[2];
    const int count = std::atoi(argv[3]);
    const double rate = std::atof(argv[4]);
    const bool holders = mode == "holders" || mode == "slow";
    if ((mode != "parse" && mode != "channel" && !holders) || count < 2 || !(rate > 0)) {
        std::fprintf(stderr, "live_bench: MODE is parse, channel, holders or slow, COUNT at least 2, RATE positive\n");
        return 2;
    }
    qputenv("QUORVEL_REALTIME_URL", base.toUtf8());
    qputenv("QUORVEL_SERVICE_URL", base.toUtf8());
    QNetworkAccessManager nam;
    const std::string token = signIn(nam, base);
    if (token.empty()) {
        std::fprintf(stderr, "live_bench: the sign-in failed\n");
        return 1;
    }

    Arrivals arrivals;
    bool connected = false;
    // The parse-only client: the stream and the reader, nothing handed on.
    events::SseClient client;
    QObject::connect(&client, &events::SseClient::message, &app, [&](const events::SseMessage& m) {
        if (m.event.empty()) {
            return;
        }
        const auto event = events::SSEEvent::fromJson(core::Json::parse(m.data));
        if (event.kind() == events::SSEEventKind::rigConnectionCreate) {
            connected = true;
        } else if (const auto* t = event.as<events::TakeDeltaUpdate>()) {
            arrivals.delta(t->resultDiff);
        } else if (const auto* v = event.as<events::ComposableVersionDeltaUpdate>()) {
            arrivals.delta(v->resultDiff);
        }
    });
    QTemporaryDir home;
    core::ProviderContainer container;
    core::Watch<live::SSEStateController> channel;
    std::vector<core::Watch<media::TakeStateController>> takeHolders;
    std::vector<core::Watch<media::RenderStateController>> renderHolders;
    std::vector<core::Watch<sync::ComposableStateController>> composableHolders;
    std::vector<core::Watch<sync::ComposableVersionStateController>> versionHolders;
    if (mode == "parse") {
        const core::Json owner = {{"owner_id", 1}};
        std::vector<events::RigSubscription> subscriptions;
        for (const char* type : {"take-full-update",
                                 "take-delta-update",
                                 "composable-version-full-update",
                                 "composable-version-delta-update"}) {
            subscriptions.push_back({type, {owner}});
        }
        QUrl url(base + QStringLiteral("/_rig/v1/connection/sse"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("subscriptions"),
                           QString::fromUtf8(QUrl::toPercentEncoding(
                               QString::fromStdString(events::subscriptionsText(subscriptions)))));
        url.setQuery(query);
        client.subscribe(url, {{"Accept", "text/event-stream"}, {"Cache-Control", "no-cache"}});
    } else {
        container.overrideWith(auth::meProvider, [](core::Ref& ref) -> std::unique_ptr<auth::MeController> {
            return std::make_unique<BenchMe>(ref.container());
        });
        if (holders) {
            const auto root = core::toPath(home.path());
            const core::FolderRoots roots{
                root / "support", root / "cache", root / "docs", root / "tmp", root / "config"};
            container.overrideWith(core::foldersProvider,
                                   [roots](core::Ref&) { return std::make_unique<core::Folders>(roots); });
            container.overrideWith(sync::pluginUpdatesProvider, [](core::Ref&) -> std::unique_ptr<sync::PluginUpdates> {
                return std::make_unique<NoAddOns>();
            });
            sync::useDownloadVersionHooks(container);
            app::installLiveDispatch(container);
            auto settings = container.read(core::localSettingsStateProvider);
            auto location = container.read(core::sceneLocationControllerProvider);
            spinUntil([&] { return settings->state().isInitialized() && location->state().isInitialized(); }, 10000);
            // 200 holders watched, as a view of many cards would: those the
            // burst feeds and others that only wait.
            for (std::int64_t i = 0; i < 100; ++i) {
                if (mode == "holders") {
                    takeHolders.push_back(
                        container.watch(media::takeStateControllerProvider, i < 3 ? 300 + i : 1000 + i));
                    versionHolders.push_back(container.watch(sync::composableVersionStateControllerProvider,
                                                             i < 3 ? std::array{200, 201, 204}[i] : 2000 + i));
                } else {
                    renderHolders.push_back(
                        container.watch(media::renderStateControllerProvider, i < 3 ? 400 + i : 1000 + i));
                    composableHolders.push_back(
                        container.watch(sync::composableStateControllerProvider, i < 3 ? 100 + i : 2000 + i));
                }
            }
            for (auto* list : {&takeHolders}) {
                for (auto& h : *list) {
                    countMerges(h, &arrivals, &app);
                }
            }
            for (auto& h : versionHolders) {
                countMerges(h, &arrivals, &app);
            }
            for (auto& h : renderHolders) {
                countMerges(h, &arrivals, &app);
            }
            for (auto& h : composableHolders) {
                countMerges(h, &arrivals, &app);
            }
        } else {
            container.overrideWith(live::eventDispatchProvider,
                                   [&arrivals](core::Ref&) -> std::unique_ptr<live::EventDispatch> {
                                       return std::make_unique<CountingDispatch>(&arrivals);
                                   });
        }
        auto me = std::static_pointer_cast<BenchMe>(container.read(auth::meProvider));
        channel = container.watch(live::sseStateProvider);
        auth::MeAuthenticated state;
        state.uid = "creator-demo";
        state.firebaseUser = std::make_shared<BenchUser>(token);
        state.backendData.id = 1;
        state.backendData.uid = "creator-demo";
        me->set(state);
    }
    if (!spinUntil([&] { return connected || (channel && channel->state().is<events::SSEStateConnected>()); }, 10000)) {
        std::fprintf(stderr, "live_bench: the stream did not connect\n");
        return 1;
    }

    // The probe: how late each 1 ms tick comes after the one before.
    std::vector<double> lateness;
    lateness.reserve(static_cast<std::size_t>(double(count) / rate * 1000 * 2 + 1000));
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = clock.nsecsElapsed();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, &app, [&] {
        const qint64 now = clock.nsecsElapsed();
        lateness.push_back(std::max(0.0, double(now - lastTick) / 1e6 - 1.0));
        lastTick = now;
    });

    // Two kinds, half each, together at the rate asked for: takes and
    // versions, or (slow) renders and composables. A burst starts with a full
    // update per id, so every holder has its record before the deltas.
    const int first = count / 2;
    const bool slow = mode == "slow";
    const double cpuBefore = threadCpuMs();
    probe.start();
    post(nam,
         base + QStringLiteral("/_test/push-burst"),
         {{"kind", slow ? "render" : "take"},
          {"ids", slow ? core::Json{400, 401, 402} : core::Json{300, 301, 302}},
          {"count", first},
          {"rate", rate / 2}});
    post(nam,
         base + QStringLiteral("/_test/push-burst"),
         {{"kind", slow ? "composable" : "composable-version"},
          {"ids", slow ? core::Json{100, 101, 102} : core::Json{200, 201, 204}},
          {"count", count - first},
          {"rate", rate / 2}});
    // With holders, two deltas of one id sent within the same millisecond
    // show as one merge: the burst is over once every queue has gone idle
    // after its last send.
    QElapsedTimer burst;
    burst.start();
    const qint64 burstMs = static_cast<qint64>(double(count) / rate * 1000);
    auto queuesIdle = [&] {
        for (const auto* queues : {&media::takeQueuesProvider,
                                   &media::renderQueuesProvider,
                                   &sync::composableQueuesProvider,
                                   &sync::composableVersionQueuesProvider}) {
            if (!container.read(*queues)->idle()) {
                return false;
            }
        }
        return true;
    };
    const bool all = spinUntil(
        [&] { return arrivals.deltas >= count || (holders && burst.elapsed() > burstMs + 500 && queuesIdle()); },
        int(burstMs) + 30000);
    probe.stop();
    const double cpuMs = threadCpuMs() - cpuBefore;
    if (!all || arrivals.deltas == 0) {
        std::fprintf(stderr, "live_bench: %d of %d deltas arrived\n", arrivals.deltas, count);
        return 1;
    }
    std::printf("mode %s deltas %d probe_p50_ms %.3f probe_p99_ms %.3f probe_max_ms %.3f ui_cpu_us_per_event %.2f "
                "last_lag_ms %.1f\n",
                mode.c_str(),
                arrivals.deltas,
                percentile(lateness, 0.5),
                percentile(lateness, 0.99),
                percentile(lateness, 1.0),
                cpuMs * 1000 / arrivals.deltas,
                arrivals.lastLagMs);
    return 0;
}
