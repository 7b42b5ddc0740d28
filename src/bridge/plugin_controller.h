#pragma once
// The loopback bridge's state holder: binds the endpoint on 127.0.0.1 when
// it is created, answers the add-ons' requests, sweeps connections whose
// heartbeats stopped and pushes version states to the connected add-ons.
//
// Listening: the port stored under prefkeys::kAppPort, else 9000 plus a
// random number below 1000; a candidate is tried with a test bind first. If
// the real bind still fails (another program took the port in between), up
// to 20 further random ports are tried, each failure logged severe.
//
// Pushes go only to 127.0.0.1 and only to a plugin port in 1024-65535; an
// add-on that gave another port is kept connected but gets none.
//
// Blender runs: each launch adds its `connecting` entry and keeps its run in
// blenderProcesses() until that run ends. The end of one run never ends
// another Blender: a user may have several scenes open with unsaved work.
// Nor does the end of the controller (the app quitting): the runs' Blenders
// go on, and their add-ons connect to the next start on the same port.

#include "blender/blender_run.h"
#include "bridge/loopback_http_server.h"
#include "bridge/plugin_request_handlers.h"
#include "bridge/plugin_state.h"
#include "bridge/protocol/bridge_messages.h"
#include "core/clock.h"
#include "core/files/folders.h"
#include "core/provider.h"
#include "core/settings/preferences_source.h"
#include "core/state_holder.h"
#include "model/take_type.h"
#include "sync/holders/composable_version_state.h"
#include "sync/holders/plugin_updates.h"

#include <QCoroTask>
#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qh::bridge {

struct PluginControllerOptions {
    // 0 to 999: the offset of a new random port from 9000.
    std::function<int()> randomPortOffset;
    // Tests: runs between a candidate's test bind and the real bind.
    std::function<void(quint16)> afterTestBind;
    // Called once the endpoint listens, with its port.
    std::function<void(quint16)> onListening;
    // Where the Blender run logs go; a launch without it fails.
    std::shared_ptr<const core::Folders> folders;
    // What one local client can make the endpoint hold.
    LoopbackHttpServer::Limits serverLimits;
};

class PluginController final : public core::StateHolder<PluginState> {
    Q_OBJECT
public:
    static constexpr int kExtraBindAttempts = 20;
    static constexpr auto kHeartbeatExpiry = std::chrono::seconds(3);
    static constexpr auto kHeartbeatCheckInterval = std::chrono::seconds(1);

    PluginController(std::shared_ptr<core::PreferencesSource> preferences, std::shared_ptr<core::Clock> clock,
                     std::shared_ptr<PluginRequestHandlers> handlers, PluginControllerOptions options = {},
                     QObject* parent = nullptr);
    ~PluginController() override;

    // Chooses the port, binds, publishes initialised and starts the sweep.
    QCoro::Task<void> startAppServer();

    // One request as the server hands it over; never throws.
    QCoro::Task<HttpReply> handleHttpRequest(HttpRequest request);

    // The add-on requests, each on the decoded payload.
    QCoro::Task<HTTPResponse> handleConnectionRequest(protocol::ConnectionRequest request);
    HTTPResponse handleHeartbeatRequest(const protocol::HeartBeatRequest& request);
    QCoro::Task<HTTPResponse> handleComposableInfoRequest(protocol::ComposableInfoRequest request);
    QCoro::Task<HTTPResponse> handleComposableSaveRequest(protocol::ComposableSaveRequest request);
    QCoro::Task<HTTPResponse> handleTakeFeedRequest(protocol::TakeFeedRequest request);

    // Opens `sceneFile` in the Blender at `blenderExecutablePath` (taken
    // whole) for the composable and returns once the run is started; fails
    // with "uninitialised" while the endpoint is not bound. A Blender that
    // cannot start is reported through the run's end (exit code 257), as
    // every failed run is: through the state's error.
    QCoro::Task<void> openBlenderScene(std::filesystem::path sceneFile, QString blenderExecutablePath,
                                       std::int64_t composableId);
    // The runs started here that have not ended yet, in start order.
    const std::vector<blender::BlenderRun*>& blenderProcesses() const { return m_blenderProcesses; }

    // The heartbeat sweep (every second while initialised). A sweep that
    // comes more than two intervals after the previous one finds this thread
    // was held up: the heartbeats sent meanwhile still wait in their sockets,
    // so the time beyond one interval is not counted against any add-on.
    void checkHeartBeats();

    // Pushes the summary of `state` to every add-on connected to the
    // composable; fails when the composable is not cached. Deliveries run on
    // after it returns and fail silently.
    QCoro::Task<void> sendPluginConnectionUpdate(std::int64_t composableId, sync::ComposableVersionState state);

    // The summary an add-on sees of a version state; `now` stands in the
    // summary of a version that is not synced.
    static protocol::ComposableInfoResult generateInfoResult(const std::string& composableName,
                                                             const sync::ComposableVersionState& state, Instant now);
    static protocol::JdiHumanOcclusionType humanOcclusionTypeOf(const model::TakeType& takeType);

    // Whether a push may go to that plugin port.
    static bool isPushablePort(std::int64_t port) { return port >= 1024 && port <= 65535; }

private:
    void onDispose() override;
    QCoro::Task<quint16> findAvailablePort(bool forceRandom);
    quint16 randomPort() const;
    const PluginState::Initialised& requireInitialised() const;
    void publishConnections(PluginConnections connections);
    QCoro::Task<HTTPResponse> route(protocol::InboundHandler message);
    static HttpReply respond(const HTTPResponse& response);
    void post(const PluginConnection::Connected& entry, const std::string& body);
    void launchBlender(const std::filesystem::path& sceneFile, const QString& blenderExecutablePath,
                       std::int64_t composableId);
    void onBlenderRunEnded(blender::BlenderRun* run, const std::string& connectionId, int exitCode);

    std::shared_ptr<core::PreferencesSource> m_preferences;
    std::shared_ptr<core::Clock> m_clock;
    std::shared_ptr<PluginRequestHandlers> m_handlers;
    PluginControllerOptions m_options;
    std::unique_ptr<LoopbackHttpServer> m_appServer;
    QTimer m_heartbeatTimer;
    std::map<std::string, Instant> m_lastHeartbeats;
    std::optional<Instant> m_lastSweep;
    // Children of this holder; each leaves the list (and is deleted) at its end.
    std::vector<blender::BlenderRun*> m_blenderProcesses;
};

// The controller as the version holders' push target (sync::pluginUpdatesProvider).
class PluginControllerUpdates final : public sync::PluginUpdates {
public:
    explicit PluginControllerUpdates(core::ProviderContainer& container) : m_container(container) {}
    QCoro::Task<void> sendPluginConnectionUpdate(std::int64_t composableId,
                                                 sync::ComposableVersionState state) override;

private:
    core::ProviderContainer& m_container;
};

// Installs the bridge's request handlers. The push (PluginControllerUpdates)
// joins them once the handlers know the cached composables: before that a
// push for any composable would fail as not cached.
void useBridge(core::ProviderContainer& container);

// Tests and scripts: once the bridge listens, its port and a line feed are
// written to this file (under a temporary name, then renamed). Set once at
// start-up, before the provider is first read; empty: no file.
void setBridgePortFile(std::filesystem::path file);
// Writes the port file; false (and logs) when it cannot.
bool writeBridgePortFile(const std::filesystem::path& file, quint16 port);

extern const core::Provider<PluginController> pluginControllerProvider;

} // namespace qh::bridge
