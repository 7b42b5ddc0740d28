/*
 * Runs the loopback HTTP endpoint that add-ons talk to, keeps the set of their connections, starts
 * Blender runs and pushes version updates back. Construction spawns the search for a port; once a
 * server listens, the state becomes Initialised, and the message handlers throw without it. A
 * request goes from JSON parsing through route to one handler, whose HTTPResponse is turned into
 * the HTTP reply by respond. The connection set lives in the state and is replaced as a whole,
 * while m_lastHeartbeats beside it holds the times that the periodic sweep compares. Other work
 * can run during a co_await, so state read before one must be read again after it.
 */
#include "bridge/plugin_controller.h"

#include "backend/rest/api_exception.h"
#include "core/errors.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/redact.h"
#include "core/settings/local_settings_controller.h"
#include "core/settings/package_info.h"
#include "core/spawn.h"

#include <QRandomGenerator>
#include <QSaveFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>

#include <algorithm>

QH_LOGGER("plugin_controller");

namespace qh::bridge {

namespace {

using namespace protocol;

// The body of the 501 reply: the client gets this fixed text, while the actual reason goes to the
// log.
constexpr auto kUnknownError = "Unknown error occured during handling of the request";
// Milliseconds for a whole push, counted from its construction; progress on the socket does not
// extend it.
constexpr int kPushTimeoutMs = 10000;

// what() may quote outside input, as the TypeError carrying the dumped request body does, so
// secrets are taken out before the text goes to a log or an add-on.
std::string exceptionText(const std::exception& e)
{
    return core::redactSecrets(std::string(e.what()));
}

// What the add-on reads of a caught failure: the failure's text form with
// every "Exception:" turned into "Error:". A REST failure's text form is the
// service's own reason; any other failure's is "Exception: <message>".
std::string addOnErrorText(const std::exception& e)
{
    std::string text;
    if (const auto* api = dynamic_cast<const backend::ApiException*>(&e)) {
        text = core::redactSecrets(api->toString());
    } else {
        text = exceptionText(e);
        // Text that already starts with "Exception" gets no second prefix. A plain "composable not
        // found" becomes "Exception: composable not found" here and leaves the loop below as
        // "Error: composable not found".
        if (!text.starts_with("Exception")) {
            text = "Exception: " + text;
        }
    }
    // 10 is the length of "Exception:". Each replacement shortens the text, so the loop ends.
    for (auto at = text.find("Exception:"); at != std::string::npos; at = text.find("Exception:", at)) {
        text.replace(at, 10, "Error:");
    }
    return text;
}

HTTPResponse jsonReply(OutboundHandler message)
{
    return HTTPResponse::json(message.toJson());
}

// Gives the text an add-on sees as the update message. The switch has no default, so a compiler
// that warns about unhandled enumerators will point at a newly added stage; the last return serves
// values outside the named ones.
std::string buildingStageText(model::BuildingStage stage)
{
    using model::BuildingStage;
    switch (stage) {
    case BuildingStage::queuedForBuilding:
        return "Queued for Building";
    case BuildingStage::building:
        return "Building";
    case BuildingStage::queudForProxyGeneration:
        return "Queue for Proxy Generation";
    case BuildingStage::generatingProxy:
        return "Generating Proxy";
    case BuildingStage::queuedForSplatGeneration:
        return "Queue for Splat Generation";
    case BuildingStage::generatingSplat:
        return "Generating Splat";
    case BuildingStage::testing:
        return "Testing Scene";
    case BuildingStage::unknown:
        return "-";
    }
    return "-";
}

// One push: connects to the add-on, sends the request, reads the whole reply
// and drops it. Nothing is reported and nothing is retried.
class PluginPush : public QObject {
public:
    // Nobody has to hold on to a push: end() deletes it, and the parent does so if it goes first.
    // The signals are connected before connectToHost, so no outcome of the attempt is missed.
    PluginPush(quint16 port, QByteArray request, QObject* parent) : QObject(parent), m_request(std::move(request))
    {
        connect(&m_socket, &QTcpSocket::connected, this, [this] { m_socket.write(m_request); });
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { readReply(); });
        connect(&m_socket, &QTcpSocket::disconnected, this, [this] { end(); });
        connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] { end(); });
        // With this as the context object, the timer's call is dropped if the push has already
        // been deleted.
        QTimer::singleShot(kPushTimeoutMs, this, [this] { end(); });
        m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    }

private:
    // A reply can arrive in pieces, so each readyRead appends to the buffer and examines it from
    // the start, first for a complete head and then for a complete body.
    void readReply()
    {
        m_reply += m_socket.readAll();
        const auto headEnd = m_reply.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return;
        }
        // -1 stands for a reply without Content-Length; such a push ends when the add-on
        // disconnects or the timer fires.
        qint64 length = -1;
        for (const QByteArray& line : m_reply.left(headEnd).split('\n')) {
            const QByteArray l = line.trimmed().toLower();
            if (l.startsWith("content-length:")) {
                // 15 is the length of "content-length:"; the line was lower-cased above, so the
                // header's spelling does not matter.
                length = l.mid(15).trimmed().toLongLong();
            }
        }
        // The 4 bytes are the blank line that ends the head. With headEnd at 60 and a length of
        // 20, the reply is complete at 84 bytes.
        if (length >= 0 && m_reply.size() - headEnd - 4 >= length) {
            end();
        }
    }

    void end()
    {
        if (m_ended) {
            return;
        }
        // Set before abort(), which can itself emit disconnected and come back here. Reply,
        // disconnect, error and timeout may also follow one another, and only the first may act.
        m_ended = true;
        m_socket.abort();
        // end() can run inside a signal of m_socket, a member of this object, so deletion has to
        // wait for the event loop.
        deleteLater();
    }

    QTcpSocket m_socket;
    QByteArray m_request;
    QByteArray m_reply;
    bool m_ended = false;
};

} // namespace

PluginController::PluginController(std::shared_ptr<core::PreferencesSource> preferences,
                                   std::shared_ptr<core::Clock> clock, std::shared_ptr<PluginRequestHandlers> handlers,
                                   PluginControllerOptions options, QObject* parent)
    : StateHolder(PluginState::Uninitialised{}, parent), m_preferences(std::move(preferences)),
      m_clock(std::move(clock)), m_handlers(std::move(handlers)), m_options(std::move(options))
{
    // The timer is only set up here. startAppServer starts it after the state is Initialised,
    // because checkHeartBeats throws in any other state.
    m_heartbeatTimer.setInterval(kHeartbeatCheckInterval);
    connect(&m_heartbeatTimer, &QTimer::timeout, this, [this] { checkHeartBeats(); });
    core::spawn(startAppServer(), "startAppServer", logger);
}

PluginController::~PluginController() = default;

// Yields 9000 to 9999 by default, since bounded(1000) gives 0 to 999. A randomPortOffset option
// replaces the random draw.
quint16 PluginController::randomPort() const
{
    const int offset = m_options.randomPortOffset ? m_options.randomPortOffset()
                                                  : static_cast<int>(QRandomGenerator::global()->bounded(1000));
    return static_cast<quint16>(9000 + offset);
}

// Finds a port by binding to it: the stored one first, then random ones until one can be bound,
// with no limit on the tries. The probe lets go of the port before returning, so the caller must
// still expect its own bind to fail. Returns 0 when the controller is disposed during the wait for
// the preferences.
QCoro::Task<quint16> PluginController::findAvailablePort(bool forceRandom)
{
    auto alive = guard();
    auto store = co_await m_preferences->get();
    if (!alive) {
        co_return quint16{0};
    }
    // A forced search leaves out the stored port, because the caller's attempt before it has just
    // failed.
    const auto stored = forceRandom ? std::nullopt : store->getInt(core::prefkeys::kAppPort);
    std::optional<std::int64_t> candidate = stored;
    while (true) {
        const auto port = candidate ? static_cast<quint16>(*candidate) : randomPort();
        QTcpServer probe;
        // The port above is already narrowed to 16 bits, so 70000 would be probed as 4464. The
        // full value is therefore checked before the bind.
        if (candidate && (*candidate < 0 || *candidate > 65535)) {
            // A stored value no socket can take: choose anew.
            candidate.reset();
            continue;
        }
        if (probe.listen(QHostAddress(QHostAddress::LocalHost), port)) {
            probe.close();
            // The preference is written only when the port differs from the one read, so a start
            // on the usual port stores nothing. After a forced search stored is empty and the new
            // port is saved.
            if (!stored || *stored != port) {
                store->setInt(core::prefkeys::kAppPort, port);
            }
            co_return port;
        }
        // A stored port that is taken is tried once; later rounds draw random ones.
        candidate.reset();
    }
}

// Makes up to kExtraBindAttempts + 1 attempts, because another process can take the port between
// the probe and the real bind. If all of them fail, the state stays as it was and the heartbeat
// timer never starts.
QCoro::Task<void> PluginController::startAppServer()
{
    auto alive = guard();
    logger.finer("initializing app server");
    for (int attempt = 0; attempt <= kExtraBindAttempts; ++attempt) {
        const quint16 port = co_await findAvailablePort(attempt > 0);
        // Disposal during the wait ends the start here, before any member is touched; this is also
        // where a port of 0 from a disposed search is dropped.
        if (!alive) {
            co_return;
        }
        if (m_options.afterTestBind) {
            m_options.afterTestBind(port);
        }
        auto server = std::make_unique<LoopbackHttpServer>(
            [this](HttpRequest request) { return handleHttpRequest(std::move(request)); }, m_options.serverLimits);
        // On failure the local unique_ptr destroys this server, and the next attempt builds a new
        // one.
        if (!server->listen(port)) {
            logger.severe("app server could not bind 127.0.0.1:" + std::to_string(port) + " ("
                          + server->errorString().toStdString() + ")"
                          + (attempt < kExtraBindAttempts ? "; trying another port" : "; giving up"));
            continue;
        }
        // The order matters from here on: the server gets its owner, then the state becomes
        // Initialised, then the sweep that needs that state may run. onListening comes last, so
        // whoever learns the port from it finds the endpoint already up.
        m_appServer = std::move(server);
        logger.info("App Server running on IP : 127.0.0.1:" + std::to_string(port) + " ");
        setState(PluginState::Initialised{std::nullopt, port, {}});
        // Without a previous sweep time the first sweep measures no gap and shifts no heartbeat
        // times.
        m_lastSweep.reset();
        m_heartbeatTimer.start();
        if (m_options.onListening) {
            m_options.onListening(port);
        }
        co_return;
    }
}

// Stops the sweep and the taking of new connections. The server object stays in m_appServer, so
// requests already being served can still finish on their open connections.
void PluginController::onDispose()
{
    logger.fine("closing app server");
    if (state().initialised() != nullptr) {
        m_heartbeatTimer.stop();
        if (m_appServer) {
            m_appServer->close();
        }
    }
}

// The reference points into the held state. Do not use it after a setState or across a co_await;
// copy what is needed or call this again.
const PluginState::Initialised& PluginController::requireInitialised() const
{
    const auto* i = state().initialised();
    if (i == nullptr) {
        throw core::UnhandledStateError(state().toString());
    }
    return *i;
}

// Replaces the connections and carries the error and port over, so a connection change does not
// clear an error being shown. The new state is built from copies before setState takes it.
void PluginController::publishConnections(PluginConnections connections)
{
    const auto& current = requireInitialised();
    setState(PluginState::Initialised{current.error, current.appPort, std::move(connections)});
}

// Anything thrown as a std::exception by parsing, decoding or a handler ends in the 501 below. A
// failure that a handler reports through HTTPResponse::error goes out through respond with status
// 200 instead.
QCoro::Task<HttpReply> PluginController::handleHttpRequest(HttpRequest request)
{
    // Answered before the body is parsed and without looking at the connection state, so a probe
    // needs no JSON. Other paths are all treated alike as messages.
    if (request.path == "/health") {
        logger.finest("health check request");
        co_return HttpReply{200, "text/plain", "QUORVEL_IS_ALIVE"};
    }
    auto alive = guard();
    std::string failure;
    try {
        const auto body = core::Json::parse(request.body.begin(), request.body.end());
        if (!body.is_object()) {
            throw core::TypeError("request body is not a JSON object: " + body.dump());
        }
        auto message = InboundHandler::fromJson(body);
        const HTTPResponse response = co_await route(std::move(message));
        co_return respond(response);
    } catch (const std::exception& e) {
        failure = exceptionText(e);
    }
    logger.severe("error handling request " + failure);
    co_return HttpReply{501, "text/plain", kUnknownError};
}

// Picks the handler by the outer message kind and then by the event inside it. For connection and
// composable messages the second event is fetched with std::get, so a further event kind needs a
// branch of its own; without one std::get throws and the client gets the 501.
QCoro::Task<HTTPResponse> PluginController::route(InboundHandler message)
{
    if (const auto* c = std::get_if<InboundHandler::Connection>(&message.value)) {
        if (const auto* e = std::get_if<InboundConnectionJdi::ConnectionRequestEvent>(&c->event.value)) {
            co_return co_await handleConnectionRequest(e->requestData);
        }
        co_return handleHeartbeatRequest(
            std::get<InboundConnectionJdi::HeartbeatRequestEvent>(c->event.value).requestData);
    }
    if (const auto* c = std::get_if<InboundHandler::Composable>(&message.value)) {
        if (const auto* e = std::get_if<InboundComposableJdi::ComposableSaveRequestEvent>(&c->event.value)) {
            co_return co_await handleComposableSaveRequest(e->requestData);
        }
        co_return co_await handleComposableInfoRequest(
            std::get<InboundComposableJdi::ComposableInfoRequestEvent>(c->event.value).requestData);
    }
    if (const auto* t = std::get_if<InboundHandler::Take>(&message.value)) {
        if (const auto* e = std::get_if<InboundTakeJdi::TakeFeedRequestEvent>(&t->event.value)) {
            co_return co_await handleTakeFeedRequest(e->requestData);
        }
    }
    // Also reached by a take message whose event is not a feed request.
    co_return HTTPResponse::error(core::redactSecrets("unhandled message type " + message.toString()));
}

// Both outcomes have status 200; the content type tells them apart, JSON for an answer and
// text/plain for an error message.
HttpReply PluginController::respond(const HTTPResponse& response)
{
    return response.when<HttpReply>(
        [](const core::Json& json) {
            const std::string text = json.dump();
            return HttpReply{200, "application/json; charset=utf-8", QByteArray::fromStdString(text)};
        },
        [](const std::string& message) {
            return HttpReply{200, "text/plain", QByteArray::fromStdString(message)};
        });
}

// Registers a new connection or renews a known one. A known id keeps the composable id it already
// has, and only a new one needs the lookup by uid. An entry that launchBlender published as
// Connecting becomes Connected this way.
QCoro::Task<HTTPResponse> PluginController::handleConnectionRequest(ConnectionRequest request)
{
    auto alive = guard();
    {
        const auto& current = requireInitialised();
        const auto found = std::find_if(
            current.connections.begin(), current.connections.end(), [&](const PluginConnection& c) {
                return c.connectionId() == request.connectionId;
            });
        std::optional<PluginConnection> existing;
        if (found != current.connections.end()) {
            existing = *found;
        }
        const auto& package = core::packageInfo();
        const std::string hubVersion = package.version + " (" + package.buildNumber + ")";

        std::optional<PluginConnection::Connected> entry;
        if (!existing) {
            logger.info("connection c-[" + request.connectionId + "] does not exist ");
            const auto cached = co_await m_handlers->cachedComposableByUid(request.composableUid);
            if (!alive) {
                throw core::UnhandledStateError("PluginController(disposed)");
            }
            // Not caught in this handler, so it ends as the 501 of handleHttpRequest. The info,
            // save and take handlers instead put such a failure into their own reply.
            if (!cached) {
                throw std::runtime_error("composable not found");
            }
            entry = PluginConnection::Connected{
                request.softwarePlatform, request.connectionId, cached->id, request.pluginPort};
        } else {
            logger.info("connection " + request.connectionId + " found");
            entry = PluginConnection::Connected{
                request.softwarePlatform, request.connectionId, existing->composableId(), request.pluginPort};
        }
        // Stamped before the entry is published, because the sweep treats a Connected entry
        // without a time as expired.
        m_lastHeartbeats[request.connectionId] = m_clock->now();

        // The set as it is now, after the wait: a sweep or another request
        // may have changed it meanwhile.
        PluginConnections next;
        for (const auto& c : requireInitialised().connections) {
            if (c.connectionId() != request.connectionId) {
                next.push_back(c);
            }
        }
        // The old entry was left out of the copy above, so an id occurs once and a renewed
        // connection moves to the end.
        next.emplace_back(*entry);
        publishConnections(std::move(next));
        co_return jsonReply(OutboundHandler::of(
            ConnectionResponse{true, hubVersion, std::string(kCompositorVersion), request.connectionId}));
    }
}

// Accepts a heartbeat only from a Connected entry. An id that is still Connecting, or that a sweep
// has removed, gets the error text and must send a connection request first; no time is recorded
// for it.
HTTPResponse PluginController::handleHeartbeatRequest(const HeartBeatRequest& request)
{
    const auto& current = requireInitialised();
    const bool known = std::any_of(
        current.connections.begin(), current.connections.end(), [&](const PluginConnection& c) {
            return c.connected() != nullptr && c.connectionId() == request.connectionId;
        });
    if (!known) {
        logger.warning("received heartbeat from an unknown connection " + request.connectionId);
        return HTTPResponse::error("unknown connection, try reconnecting");
    }
    m_lastHeartbeats[request.connectionId] = m_clock->now();
    return jsonReply(OutboundHandler::of(HeartBeatResponse{}));
}

// Failures of the lookup or of composableInfo are sent as a normal JSON reply with the error
// filled in and no result. requireInitialised stands outside the try, so a missing state gives the
// 501 instead.
QCoro::Task<HTTPResponse> PluginController::handleComposableInfoRequest(ComposableInfoRequest request)
{
    logger.info("handleComposableInfoRequest " + request.toString());
    requireInitialised();
    auto alive = guard();
    std::string error;
    try {
        const auto cached = co_await m_handlers->cachedComposableByUid(request.composableUid);
        if (!cached) {
            throw std::runtime_error("composable not found");
        }
        auto result = co_await m_handlers->composableInfo(*cached);
        co_return jsonReply(OutboundHandler::of(ComposableInfoResponse{std::move(result), std::nullopt}));
    } catch (const std::exception& e) {
        logger.severe("error fetching composable info " + exceptionText(e));
        // The log keeps the plain message, while the add-on gets the "Error:" form, for example
        // "Error: composable not found".
        error = addOnErrorText(e);
    }
    co_return jsonReply(OutboundHandler::of(ComposableInfoResponse{std::nullopt, error}));
}

// Replies accepted only after saveComposable has finished. On failure the add-on gets a plain
// refusal, and the reason is written to the log alone.
QCoro::Task<HTTPResponse> PluginController::handleComposableSaveRequest(ComposableSaveRequest request)
{
    logger.info("received composableSaveRequest " + request.toString());
    requireInitialised();
    try {
        const auto cached = co_await m_handlers->cachedComposableByUid(request.composableUid);
        if (!cached) {
            throw std::runtime_error("composable c-" + request.composableUid + " not found");
        }
        co_await m_handlers->saveComposable(*cached, request);
        co_return jsonReply(OutboundHandler::of(ComposableSaveResponse::accepted()));
    } catch (const std::exception& e) {
        logger.severe("error saving composable " + exceptionText(e));
    }
    co_return jsonReply(OutboundHandler::of(ComposableSaveResponse::refused()));
}

QCoro::Task<HTTPResponse> PluginController::handleTakeFeedRequest(TakeFeedRequest request)
{
    logger.finer("received takeFeedRequest " + request.toString());
    requireInitialised();
    const std::string uid = request.composableUid;
    std::optional<std::string> error;
    try {
        const auto cached = co_await m_handlers->cachedComposableByUid(uid);
        if (!cached) {
            // A type of its own, so that the handlers below can tell a missing composable from a
            // failure to read its takes.
            throw TakeFeedComposableError("composable not found");
        }
        auto takes = co_await m_handlers->downloadedTakes(*cached, request);
        // Stable, so takes with equal sequence numbers keep the order in which downloadedTakes
        // returned them.
        std::stable_sort(takes.begin(), takes.end(), [](const JdiTake& a, const JdiTake& b) {
            return a.sequenceNumber < b.sequenceNumber;
        });
        logger.finer("responding with " + std::to_string(takes.size()) + " takes for c-" + uid);
        co_return jsonReply(OutboundHandler::of(TakeFeedResponse{std::move(takes), false, std::nullopt}));
    } catch (const TakeFeedComposableError& e) {
        // Must stay ahead of the std::exception handler, which would otherwise catch this type too
        // and answer with the text about takes.
        logger.severe("failed to fetch composable c-" + uid + " " + exceptionText(e));
        error = "Unable to fetch composable " + uid;
    } catch (const std::exception& e) {
        logger.severe("failed to fetch takes " + exceptionText(e));
        error = "Unable to fetch takes for composable " + uid;
    }
    co_return jsonReply(OutboundHandler::of(TakeFeedResponse{{}, false, error}));
}

// Has no wait of its own. As a coroutine it delivers what launchBlender throws through the task,
// to whoever awaits it.
QCoro::Task<void> PluginController::openBlenderScene(std::filesystem::path sceneFile, QString blenderExecutablePath,
                                                     std::int64_t composableId)
{
    launchBlender(sceneFile, blenderExecutablePath, composableId);
    co_return;
}

// Publishes a Connecting entry under a fresh id and starts Blender with the same id and the
// endpoint's port. The entry already holds the composable id, so the add-on's connection request
// with that id needs no lookup by uid. The id also names the run log and lets onBlenderRunEnded
// find the entry again.
void PluginController::launchBlender(const std::filesystem::path& sceneFile, const QString& blenderExecutablePath,
                                     std::int64_t composableId)
{
    const auto* current = state().initialised();
    if (current == nullptr) {
        throw std::runtime_error("uninitialised");
    }
    if (!m_options.folders) {
        throw std::runtime_error("no folders for the Blender run logs");
    }
    // Resolved before anything changes, so a logs folder that cannot be
    // made fails the call and leaves the state as it was.
    const std::string connectionId = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    // Outside the temporary folder: a Blender may outlive this run of the app
    // and go on writing its log while the next run starts.
    const QString runLog = core::toQString(m_options.folders->pluginConnectionLogPath(connectionId));
    // Taken now, because the setState calls below replace the state that current points into.
    const auto port = static_cast<quint16>(current->appPort);

    // A new launch clears the error left by an earlier run. After this current may be stale, so
    // the connections are read afresh below.
    if (current->error) {
        setState(PluginState::Initialised{std::nullopt, current->appPort, current->connections});
    }
    PluginConnections next = requireInitialised().connections;
    // A Connecting entry gets no heartbeat time and the sweep passes over it; it stays until the
    // add-on connects or the run ends.
    next.emplace_back(PluginConnection::Connecting{protocol::SoftwarePlatform{}, connectionId, composableId});
    publishConnections(std::move(next));

    auto* run = new blender::BlenderRun(
        blender::BlenderRunOptions{
            blenderExecutablePath, core::toQString(sceneFile), port, QString::fromStdString(connectionId), runLog},
        this);
    // Connected before start(), so the end of the run has its handler from the beginning. The id
    // is captured by value because this function returns long before that.
    connect(run, &blender::BlenderRun::ended, this, [this, run, connectionId](int exitCode) {
        onBlenderRunEnded(run, connectionId, exitCode);
    });
    run->start();
    m_blenderProcesses.push_back(run);
}

// Drops the run's connection, settles its log, records a failure and then lets go of the run. The
// state is looked up separately for the connection and for the error, so the second step builds on
// the set already reduced by the first.
void PluginController::onBlenderRunEnded(blender::BlenderRun* run, const std::string& connectionId, int exitCode)
{
    // The state as it is now: connections added and errors set while the
    // run lasted are kept.
    state().maybeWhenInitialised([&](const PluginState::Initialised& current) {
        PluginConnections kept;
        for (const auto& c : current.connections) {
            if (c.connectionId() != connectionId) {
                kept.push_back(c);
            }
        }
        // The sweep may have removed the entry already; then there is nothing to publish.
        if (kept.size() != current.connections.size()) {
            publishConnections(std::move(kept));
        }
    });

    // Stays empty when settling the log throws. The exception is caught here so that the error
    // state and the cleanup below still happen, just without a log path.
    std::optional<QString> keptLog;
    try {
        const QString tempLog = run->options().logPath;
        const QString keptPath = core::toQString(m_options.folders->pluginConnectionLogPath(connectionId));
        keptLog = blender::settleBlenderRunLog(exitCode, tempLog, keptPath);
    } catch (const std::exception& e) {
        logger.severe("error renaming log file " + exceptionText(e));
    }
    // An exit code of 0 leaves an error already in the state as it is.
    if (exitCode != 0) {
        state().maybeWhenInitialised([&](const PluginState::Initialised& current) {
            PluginError error{"blender-open failed with exit code " + std::to_string(exitCode),
                              m_clock->now(),
                              keptLog ? std::optional(keptLog->toStdString()) : std::nullopt};
            setState(PluginState::Initialised{std::move(error), current.appPort, current.connections});
        });
    }

    // Only this run leaves the list; every other Blender goes on.
    std::erase(m_blenderProcesses, run);
    // This runs from the run's own ended signal, so the object must outlive the call.
    run->deleteLater();
}

// Splits the connections into kept and expired, and publishes only if some expired, so a quiet
// sweep leaves the state untouched.
void PluginController::checkHeartBeats()
{
    const auto& current = requireInitialised();
    const Instant now = m_clock->now();
    // A gap of more than two intervals means the sweep itself was held up, and heartbeats may have
    // gone unserved for as long. The recorded times are moved forward by the gap less one normal
    // interval: after a gap of 5 intervals they move by 4, so connections do not expire for the
    // delay.
    if (m_lastSweep && now - *m_lastSweep > 2 * kHeartbeatCheckInterval) {
        const auto heldUp = now - *m_lastSweep - kHeartbeatCheckInterval;
        for (auto& [connectionId, seen] : m_lastHeartbeats) {
            seen += heldUp;
        }
    }
    m_lastSweep = now;
    PluginConnections kept;
    PluginConnections expired;
    for (const auto& c : current.connections) {
        bool isExpired = false;
        // Only Connected entries can expire. One with no recorded time counts as expired, and one
        // whose age equals kHeartbeatExpiry exactly is still kept.
        if (c.connected() != nullptr) {
            const auto it = m_lastHeartbeats.find(c.connectionId());
            isExpired = it == m_lastHeartbeats.end() || now - it->second > kHeartbeatExpiry;
        }
        (isExpired ? expired : kept).push_back(c);
    }
    if (expired.empty()) {
        return;
    }
    std::string text = "{";
    for (std::size_t i = 0; i < expired.size(); ++i) {
        text += (i > 0 ? ", " : "") + expired[i].toString();
        // Times are dropped together with their connections, so the map does not keep ids that the
        // sweep has removed.
        m_lastHeartbeats.erase(expired[i].connectionId());
    }
    logger.warning("expiredConnections=" + text + "}");
    publishConnections(std::move(kept));
}

// Describes a composable's version for the add-on. updating starts as true and becomes false only
// for a Synced state whose status is not a build in progress.
ComposableInfoResult PluginController::generateInfoResult(const std::string& composableName,
                                                          const sync::ComposableVersionState& state, Instant now)
{
    using S = sync::ComposableVersionState;
    ComposableInfoResult r;
    r.composableName = composableName;
    const auto* version = state.data();
    // With no version data there is no content version or update time to report, so 0 and the
    // given time stand in for them.
    if (version == nullptr) {
        r.backendContentVersion = 0;
        r.updatedAt = core::DateTimeHelpers::toIso8601(now);
        r.updating = true;
        r.updateMessage = "Not Synced";
        return r;
    }
    r.backendContentVersion = version->contentVersion;
    r.updatedAt = core::DateTimeHelpers::toIso8601(version->updatedAt);
    r.updating = true;
    if (state.is<S::Synced>()) {
        r.updating = false;
        version->status.match([&](const model::ComposableVersionStatusDefault&) { r.updateMessage = "Default"; },
                              [&](const model::ComposableVersionStatusDeleted&) { r.updateMessage = "Deleted"; },
                              [&](const model::ComposableVersionStatusBuilding& b) {
                                  // Synced covers a version the service is still building, so
                                  // updating is set back to true and the stage supplies the text.
                                  r.updating = true;
                                  r.updateMessage = buildingStageText(b.stage);
                              },
                              [&](const model::ComposableVersionStatusCancelled&) { r.updateMessage = "Cancelled"; },
                              [&](const model::ComposableVersionStatusFailed& f) {
                                  r.updateMessage = "Failed";
                                  // Joins the failure's name and its redacted message with ": ";
                                  // when there is no message, the text ends after the colon.
                                  r.errorMessage = std::string(model::failureToString(f.error)) + ": "
                                                   + core::redactSecrets(f.message.value_or(""));
                              },
                              [&](const model::ComposableVersionStatusUnknown&) { r.updateMessage = "Unknown"; });
    } else if (state.is<S::Building>()) {
        r.updateMessage = "Building";
    } else if (state.is<S::Retrying>()) {
        r.updateMessage = "Retrying";
    } else if (state.is<S::Cancelling>()) {
        r.updateMessage = "Cancelling";
    } else if (state.is<S::Extracting>()) {
        r.updateMessage = "Extracting";
    } else if (state.is<S::Updating>()) {
        r.updateMessage = "Updating";
    } else if (const auto* d = state.as<S::BuildingDelta>()) {
        // This state brings its own progress text, which is passed on unchanged.
        r.updateMessage = d->progressMessage;
    }
    return r;
}

// A take that is neither still nor video leaves the preference empty. An empty optional equals
// neither value below, so the result is disabled, as it is for any other preference.
JdiHumanOcclusionType PluginController::humanOcclusionTypeOf(const model::TakeType& takeType)
{
    std::optional<model::HumanOcclusionPreference> preference;
    if (const auto* s = takeType.still()) {
        preference = s->humanOcclusion;
    } else if (const auto* v = takeType.video()) {
        preference = v->humanOcclusion;
    }
    if (preference == model::HumanOcclusionPreference::preferHumanDepth) {
        return JdiHumanOcclusionType::depth;
    }
    if (preference == model::HumanOcclusionPreference::preferHumanStencil) {
        return JdiHumanOcclusionType::stencil;
    }
    return JdiHumanOcclusionType::disabled;
}

// Sends the given version state to every Connected add-on working on this composable. The
// connections are read only after the lookup has finished, so those that came or went meanwhile
// are accounted for. A composable that is not cached makes the task fail.
QCoro::Task<void> PluginController::sendPluginConnectionUpdate(std::int64_t composableId,
                                                               sync::ComposableVersionState state)
{
    logger.finer("sending plugin connection update for c-" + std::to_string(composableId));
    auto alive = guard();
    const auto cached = co_await m_handlers->cachedComposableById(composableId);
    if (!cached) {
        throw std::runtime_error("composable not found");
    }
    if (!alive) {
        co_return;
    }
    const auto* current = this->state().initialised();
    if (current == nullptr) {
        co_return;
    }
    // Copies of the entries, so the loop below does not depend on pointers into the state.
    std::vector<PluginConnection::Connected> targets;
    for (const auto& c : current->connections) {
        if (const auto* connected = c.connected(); connected != nullptr && connected->composableId == composableId) {
            targets.push_back(*connected);
        }
    }
    for (const auto& entry : targets) {
        const std::string entryText = PluginConnection(entry).toString();
        logger.finer("sending composable version update to " + entryText + " " + std::to_string(entry.pluginPort));
        // Skips this entry only; the remaining targets still get their push. post relies on this
        // check when it narrows the port to 16 bits.
        if (!isPushablePort(entry.pluginPort)) {
            logger.warning("not pushing to " + entryText + ": its plugin port is outside 1024-65535");
            continue;
        }
        const auto message = OutboundHandler::of(
            ComposableVersionUpdatedNotifier{generateInfoResult(cached->name, state, m_clock->now())});
        const std::string body = message.toJson().dump();
        logger.info("sending plugin connection update for " + body + " to " + entryText);
        // Only starts the push and returns at once, so the log line after it marks the hand-over,
        // not the delivery.
        post(entry, body);
        logger.finest("sent composable version update to " + entryText);
    }
}

void PluginController::post(const PluginConnection::Connected& entry, const std::string& body)
{
    const auto port = static_cast<quint16>(entry.pluginPort); // checked by isPushablePort
    // Content-Length counts the bytes of the std::string, which fromStdString copies unchanged, so
    // header and body agree. "Connection: close" asks the add-on to hang up after replying, which
    // also ends a push whose reply carries no length.
    QByteArray request = "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                         + "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: "
                         + QByteArray::number(static_cast<qint64>(body.size())) + "\r\nConnection: close\r\n\r\n"
                         + QByteArray::fromStdString(body);
    // The pointer is not kept: the push deletes itself when done, or goes with this controller as
    // its parent.
    new PluginPush(port, std::move(request), this);
}

QCoro::Task<void> PluginControllerUpdates::sendPluginConnectionUpdate(std::int64_t composableId,
                                                                      sync::ComposableVersionState state)
{
    // Read at each push: the controller is kept alive for the run, and
    // composing the app does not start the endpoint by itself.
    auto controller = m_container.read(pluginControllerProvider);
    co_await controller->sendPluginConnectionUpdate(composableId, std::move(state));
}

void useBridge(core::ProviderContainer& container)
{
    // Until the entity holders answer the add-ons, every composable reads as
    // not cached: the add-ons get the replies of an empty cache.
    container.overrideWith(pluginRequestHandlersProvider, [](core::Ref&) -> std::unique_ptr<PluginRequestHandlers> {
        return std::make_unique<UncachedRequestHandlers>();
    });
}

namespace {

// A function-local static is built on first use, so it does not depend on the order in which
// globals are initialised. An empty path means that no port file is written.
std::filesystem::path& portFileSetting()
{
    static std::filesystem::path file;
    return file;
}

} // namespace

// Has to be called before the controller is first built, because the provider reads the path once
// at that point.
void setBridgePortFile(std::filesystem::path file)
{
    portFileSetting() = std::move(file);
}

// Writes the port as decimal text with a newline, such as "9123" and a line end. QSaveFile writes
// to a temporary file and puts it in place on commit, so a reader never sees half a file and a
// failure leaves the previous one intact.
bool writeBridgePortFile(const std::filesystem::path& file, quint16 port)
{
    QSaveFile out(core::toQString(file));
    if (!out.open(QIODevice::WriteOnly)) {
        logger.warning("cannot write the bridge port file: " + out.errorString().toStdString());
        return false;
    }
    out.write(QByteArray::number(port) + '\n');
    // A failed write also shows up here, since QSaveFile remembers the error and commit() then
    // returns false.
    if (!out.commit()) {
        logger.warning("cannot write the bridge port file: " + out.errorString().toStdString());
        return false;
    }
    return true;
}

const core::Provider<PluginController> pluginControllerProvider{
    "pluginControllerProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
        PluginControllerOptions options;
        if (const auto file = portFileSetting(); !file.empty()) {
            // The path is captured by value, because the callback runs later, once the server
            // listens. The result can be ignored: a failure is logged, and the endpoint works
            // without the file.
            options.onListening = [file](quint16 port) { writeBridgePortFile(file, port); };
        }
        options.folders = ref.read(core::foldersProvider);
        return std::make_unique<PluginController>(ref.read(core::preferencesSourceProvider),
                                                  ref.read(core::clockProvider),
                                                  ref.read(pluginRequestHandlersProvider),
                                                  std::move(options));
    }};

} // namespace qh::bridge
