// The loopback bridge under load, beside a minimal HTTP server on QTcpServer
// that answers the same bytes: signs the demo creator in on a running local
// service, binds the bridge through its provider with the entity holders
// behind it and the demo scene downloaded and extracted, connects 50
// add-ons, records the bridge's heartbeat and information replies, and starts the reference server, which answers a
// heartbeat at once and an information request after the same two service
// fetches (the composable, then its current version) that the bridge makes.
// Writes "bridge PORT", "reference PORT" and the request bodies into
// OUT-FOLDER, then serves until it is killed; run-bridge-bench.sh drives ab
// against both.
//
// usage: bridge_bench BASE-URL OUT-FOLDER

#include "bench_service.h"

#include "backend/graphql/auth_token_source.h"
#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/graphql_providers.h"
#include "backend/graphql/normalized_cache.h"
#include "backend/rest/service_clients.h"
#include "backend/rest/service_endpoint.h"
#include "bridge/holder_request_handlers.h"
#include "bridge/plugin_controller.h"
#include "core/clock.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/json.h"
#include "core/provider.h"
#include "core/remote_config_getters.h"
#include "core/settings/in_memory_preferences.h"
#include "core/settings/local_settings_controller.h"
#include "core/settings/preferences_source.h"
#include "core/settings/scene_location_controller.h"
#include "sync/downloads/dep_helpers.h"
#include "sync/downloads/download_version_hooks.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/holders/composable_version_state_controller.h"
#include "sync/scenes/scene_extraction.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

using namespace qh;

namespace {

// The numeric id goes into service requests and the uid into bridge messages; both must name the
// same composable.
constexpr std::int64_t kComposableId = 100;
constexpr const char* kComposableUid = "c-demo-blender-scene";
constexpr int kConnections = 50;

// Used both to fetch the files to download and in the reference server's second request, so it
// must belong to the composable above.
constexpr std::int64_t kVersionId = 201;

// The heartbeat sweep runs every second over every entry, but time holds
// still for it, so no entry expires while ab sends its requests to one id.
class StillClock final : public core::Clock {
public:
    // Returns the instant taken at construction, so an entry's age stays at zero however long the
    // process serves.
    core::Instant now() const override { return m_at; }
    // Delays still take real time; if they stood still too, periodic work would never run.
    QCoro::Task<void> delay(std::chrono::milliseconds ms) override { co_await m_system.delay(ms); }

private:
    core::SystemClock m_system;
    core::Instant m_at = core::SystemClock().now();
};

// Hands the same token to each REST call and never renews it, so a run lasts no longer than the
// service accepts that token.
class FixedToken final : public backend::IdTokenSource {
public:
    explicit FixedToken(std::string token) : m_token(std::move(token)) {}
    QCoro::Task<std::optional<std::string>> idToken() override
    {
        std::optional<std::string> copy = m_token;
        co_return copy;
    }

private:
    std::string m_token;
};

// The GraphQL counterpart of FixedToken: it reports a logged-in state from the start, so no
// sign-in flow has to run inside the container.
class RawToken final : public backend::graphql::AuthTokenSource {
public:
    explicit RawToken(std::string token) : m_token(std::move(token)) {}
    backend::graphql::AuthStateKind authState() const override { return backend::graphql::AuthStateKind::loggedIn; }
    QCoro::Task<std::string> currentIdToken() override { co_return m_token; }

private:
    std::string m_token;
};

// Heartbeats and information read no remote configuration.
class NoRemoteConfig final : public core::RemoteConfigGetters {
public:
    double getDouble(std::string_view) const override { return 0.0; }
    std::int64_t getInt(std::string_view) const override { return 0; }
    std::string getString(std::string_view) const override { return {}; }
};

// One POST with a JSON body; the reply's raw bytes.
QByteArray postRaw(QNetworkAccessManager& nam, const QString& url, const QByteArray& body, const QByteArray& auth = {})
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Callers pass the bare token and the scheme is added here, unlike bench::post, which sends
    // its argument unchanged.
    if (!auth.isEmpty()) {
        request.setRawHeader("Authorization", "Bearer " + auth);
    }
    QNetworkReply* reply = nam.post(request, body);
    // The timeout is tested first, then the error, which for Qt includes HTTP statuses of 400 and
    // above. The error text is copied before the reply is released.
    if (!bench::spinUntil([&] { return reply->isFinished(); }, 60000) || reply->error() != QNetworkReply::NoError) {
        const std::string why = reply->errorString().toStdString();
        reply->deleteLater();
        throw std::runtime_error("POST " + url.toStdString() + " failed: " + why);
    }
    const QByteArray bytes = reply->readAll();
    reply->deleteLater();
    return bytes;
}

// Wraps a value already at hand as a task. The parameter is taken by value so that the coroutine
// frame owns it, whatever happens to the caller's copy.
QCoro::Task<model::Composable> composableNow(model::Composable composable)
{
    co_return composable;
}

// Blocks like postRaw but sends no Authorization header, so the URL must be readable without one.
QByteArray getRaw(QNetworkAccessManager& nam, const QString& url)
{
    QNetworkReply* reply = nam.get(QNetworkRequest{QUrl(url)});
    if (!bench::spinUntil([&] { return reply->isFinished(); }, 60000) || reply->error() != QNetworkReply::NoError) {
        reply->deleteLater();
        throw std::runtime_error("a download failed");
    }
    const QByteArray bytes = reply->readAll();
    reply->deleteLater();
    return bytes;
}

// Builds the envelope for bridge requests: {"jdi_key": ..., "event": {"key": ..., "data": ...}}.
// The connection, heartbeat and information requests differ just in these three arguments.
QByteArray message(const char* jdiKey, const char* key, const core::Json& data)
{
    return QByteArray::fromStdString(core::Json{{"jdi_key", jdiKey}, {"event", {{"key", key}, {"data", data}}}}.dump());
}

// What the reference answers: a heartbeat at once, an information request
// after the service fetches, both with the bridge's own bytes.
class ReferenceServer final : public QObject {
public:
    // Starts listening at once on a free local port and throws if it cannot, so port() is valid
    // for any constructed server.
    ReferenceServer(QString base, QByteArray token, QByteArray heartbeat, QByteArray info)
        : m_base(std::move(base)), m_token(std::move(token)), m_heartbeat(std::move(heartbeat)), m_info(std::move(info))
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRead(socket); });
                // A socket deletes itself once its client has gone, which is why onRead keeps a
                // guarded pointer across its fetches.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        if (!m_server.listen(QHostAddress::LocalHost, 0)) {
            throw std::runtime_error("the reference server cannot listen");
        }
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    // Collects bytes until one request is complete, cuts it from the buffer and answers it, either
    // directly or after two service fetches. Incomplete input just returns and waits for the next
    // readyRead.
    void onRead(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return;
        }
        qsizetype length = 0;
        // HTTP/1.1 keeps a connection open by default and HTTP/1.0 closes it; a Connection header
        // then overrides this. "POST / HTTP/1.0" with "Connection: Keep-Alive" starts as false and
        // ends as true.
        bool keepAlive = buffer.startsWith("POST") && !buffer.left(headEnd).contains("HTTP/1.0");
        for (const QByteArray& line : buffer.left(headEnd).split('\n')) {
            const QByteArray lower = line.trimmed().toLower();
            if (lower.startsWith("content-length:")) {
                // 15 is the length of "content-length:". Without the header the length stays 0 and
                // the request ends at the blank line.
                length = lower.mid(15).trimmed().toLongLong();
            } else if (lower.startsWith("connection:")) {
                keepAlive = lower.contains("keep-alive");
            }
        }
        // With a head of 150 bytes and a body of 90, the request is complete at 150 + 4 + 90 = 244
        // bytes.
        if (buffer.size() < headEnd + 4 + length) {
            return;
        }
        // The body is a copy, so it outlives both the cut on the next line and the removal of the
        // whole buffer in reply().
        const QByteArray body = buffer.mid(headEnd + 4, length);
        // Removing just this request lets a kept-alive connection begin its next one at the front
        // of the buffer.
        buffer.remove(0, headEnd + 4 + length);
        // The client may disconnect while the fetches run, and the socket is then deleted; the
        // guarded pointer turns null and the late answer is dropped.
        QPointer<QTcpSocket> alive(socket);
        // The kind is found by searching for the quoted key rather than by parsing; every other
        // body is treated as an information request.
        if (body.contains("\"heartbeat_request\"")) {
            reply(socket, m_heartbeat, keepAlive);
            return;
        }
        // The same two reads the bridge's information makes of the service.
        fetchThen(QStringLiteral("/composable-api/v2/composables/detail/%1").arg(kComposableId), [=, this] {
            // Nested, so the second fetch starts after the first has finished and their times add
            // up instead of overlapping.
            fetchThen(QStringLiteral("/composable-api/v2/composable-versions/detail/%1").arg(m_versionId), [=, this] {
                if (alive) {
                    reply(alive, m_info, keepAlive);
                }
            });
        });
    }

    // Sends an authorised POST with an empty body and runs `then` when it has finished. Qt emits
    // finished() on errors as well, so the caller's chain goes on either way.
    void fetchThen(const QString& path, std::function<void()> then)
    {
        QNetworkRequest request{QUrl(m_base + path)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setRawHeader("Authorization", "Bearer " + m_token);
        QNetworkReply* r = m_nam.post(request, QByteArray());
        connect(r, &QNetworkReply::finished, this, [r, then = std::move(then)] {
            r->readAll();
            r->deleteLater();
            then();
        });
    }

    // Sends the recorded body under a fresh head. Content-Length is what tells a kept-alive client
    // where the answer ends, since the connection does not close.
    void reply(QTcpSocket* socket, const QByteArray& body, bool keepAlive)
    {
        QByteArray out = "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: "
                         + QByteArray::number(body.size()) + "\r\n"
                         + (keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n") + "\r\n" + body;
        socket->write(out);
        if (!keepAlive) {
            // The entry goes together with the connection. References into it, such as the one in
            // onRead, are invalid from here on.
            m_buffers.remove(socket);
            // disconnectFromHost() closes after the pending bytes are written, so the answer is
            // not cut short.
            socket->disconnectFromHost();
        }
    }

    QTcpServer m_server;
    QNetworkAccessManager m_nam;
    QString m_base;
    QByteArray m_token;
    QByteArray m_heartbeat;
    QByteArray m_info;
    std::int64_t m_versionId = kVersionId;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

// Replaces the file's content and throws on a short write; the file is closed when `f` leaves
// scope, so it is complete once this returns.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

} // namespace

// Each stage waits for the one before and throws on failure, which ends the process with 1; a
// missing argument gives 2. The order matters: token, overrides, settings, scene, bridge,
// connections, recorded replies, and last the files that announce the ports.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bridge_bench BASE-URL OUT-FOLDER\n");
        return 2;
    }
    const QString base = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    try {
        QNetworkAccessManager nam;
        const std::string token = bench::signIn(nam, base);
        // Inside OUT-FOLDER, which the script removes: the process is killed.
        const std::filesystem::path root = core::toPath(out) / "home";
        const core::FolderRoots roots{
            root / "support", root / "cache", root / "documents", root / "temp", root / "config"};

        // The overrides are set before the first read below, so that what is read is built on
        // them.
        core::ProviderContainer c;
        c.overrideWith(core::foldersProvider, [roots](core::Ref&) { return std::make_unique<core::Folders>(roots); });
        // Preferences live in memory, so a run starts from defaults and leaves no settings behind.
        c.overrideWith(core::preferencesSourceProvider, [](core::Ref&) {
            return std::make_unique<core::PreferencesSource>(std::make_shared<core::InMemoryPreferences>());
        });
        c.overrideWith(core::clockProvider, [](core::Ref&) { return std::make_unique<StillClock>(); });
        // The REST client gets a clock of its own that really advances; the still clock is for
        // what the container reads through clockProvider.
        c.overrideWith(backend::composableApiClientProvider, [base, token](core::Ref&) {
            return std::make_unique<backend::ComposableApiClient>(base,
                                                                  backend::runCorrelationId(),
                                                                  std::make_shared<FixedToken>(token),
                                                                  std::make_shared<core::SystemClock>());
        });
        c.overrideWith(backend::graphql::authTokenSourceProvider,
                       [token](core::Ref&) -> std::unique_ptr<backend::graphql::AuthTokenSource> {
                           return std::make_unique<RawToken>(token);
                       });
        const QUrl endpoint(base + QStringLiteral("/graphql"));
        c.overrideWith(backend::graphql::gqlClientStateProvider, [endpoint](core::Ref& ref) {
            auto auth = ref.watch(backend::graphql::authTokenSourceProvider);
            return std::make_unique<backend::graphql::GqlClientState>(
                *auth, endpoint, ref.watch(backend::graphql::graphqlCacheProvider));
        });
        sync::useDownloadVersionHooks(c);
        bridge::useHolderBridge(c, [](core::ProviderContainer&) { return std::make_shared<NoRemoteConfig>(); });

        auto settings = c.read(core::localSettingsStateProvider);
        auto location = c.read(core::sceneLocationControllerProvider);
        // Both load asynchronously and are waited for together, because the downloads and the
        // bridge come after them.
        if (!bench::spinUntil([&] { return settings->state().isInitialized() && location->state().isInitialized(); },
                              20000)) {
            throw std::runtime_error("the settings did not load");
        }
        // The composable in the cache, as the scene list leaves it, and its
        // scene downloaded and extracted, as it is while Blender has it open.
        bool cached = false;
        // Nothing awaits the coroutine's result, so an exception is carried out of it as text and
        // thrown again after the wait.
        std::string failure;
        // The coroutine reaches main's locals through this closure, so the closure needs a name: a
        // temporary one would be gone at the first suspension, leaving the captures dangling.
        auto fetch = [&]() -> QCoro::Task<void> {
            try {
                // Fetched through the state controller rather than the client, so the cached state
                // is filled; the value is used again for the extraction below.
                auto composable =
                    co_await c.read(sync::composableStateControllerProvider, kComposableId)->fetchLatestData();
                auto version = co_await c.read(backend::composableApiClientProvider)->getComposableVersionV2(kVersionId);
                const std::filesystem::path store = c.read(core::foldersProvider)->depsPath();
                // Files are fetched one after another. getRaw runs the event loop from inside this
                // coroutine, so other handlers can run between two files.
                for (const core::FileDownloadRequest& dep : sync::DepHelpers::getComposableDeps(version)) {
                    const QByteArray bytes = getRaw(nam, QString::fromStdString(dep.url));
                    const std::filesystem::path target = sync::DepHelpers::depPath(dep, store);
                    std::filesystem::create_directories(target.parent_path());
                    // The temporary stream closes at the end of the statement, so each file is
                    // flushed before extraction reads it. Binary mode keeps line-ending
                    // translation away from the data.
                    std::ofstream(target, std::ios::binary).write(bytes.constData(), bytes.size());
                }
                // Answers the extraction's request for the composable with the one already
                // fetched, held by copy, so no further service call is made for it.
                sync::SceneExtraction::ComposableFetch same = [composable] { return composableNow(composable); };
                co_await sync::SceneExtraction::extractBlenderScene(c, version, std::move(same));
                // Extraction hands back nothing that is used here, so its outcome is checked
                // separately; without this the bench could serve an incomplete scene.
                if (!co_await sync::DepHelpers::composableVersionIsExtracted(version, c)) {
                    throw std::runtime_error("the scene is not extracted");
                }
            } catch (const std::exception& e) {
                failure = e.what();
            }
            // Placed after the catch, so success and failure both end the wait.
            cached = true;
        };
        // A QCoro task starts at once and runs to its first suspension; the event loop in the wait
        // below carries it on.
        auto fetching = fetch();
        bench::spinUntil([&] { return cached; }, 120000);
        if (!failure.empty()) {
            throw std::runtime_error("the composable could not be fetched: " + failure);
        }

        // Read after the scene is in place. A non-null initialised() is the sign that the port is
        // known, and appPort is taken from it.
        auto controller = c.read(bridge::pluginControllerProvider);
        if (!bench::spinUntil([&] { return controller->state().initialised() != nullptr; }, 20000)) {
            throw std::runtime_error("the bridge did not bind");
        }
        const QString bridgeUrl = QStringLiteral("http://127.0.0.1:%1/").arg(controller->state().initialised()->appPort);
        QString firstId;
        for (int i = 0; i < kConnections; ++i) {
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            // Keeps the id from the first round; the heartbeat that is recorded and later replayed
            // names this connection.
            firstId = i == 0 ? id : firstId;
            // Each request is answered before the next is sent. The plugin ports run from 50000 to
            // 50049, so no two add-ons report the same one.
            postRaw(nam,
                    bridgeUrl,
                    message("ConnectionJdi",
                            "connection_request",
                            {{"software_platform", core::Json::object()},
                             {"composable_uid", kComposableUid},
                             {"connection_id", id.toStdString()},
                             {"plugin_port", 50000 + i}}));
        }
        // postRaw checks the transport but not the content of a reply, so the bridge's own list is
        // what shows that all connections were taken.
        if (controller->state().initialised()->connections.size() != std::size_t(kConnections)) {
            throw std::runtime_error("not every add-on connected");
        }
        // These same bytes are posted below and written to OUT-FOLDER, so the load repeats exactly
        // the request whose answer was recorded.
        const QByteArray heartbeat = message(
            "ConnectionJdi", "heartbeat_request", {{"connection_id", firstId.toStdString()}});
        const QByteArray info = message("ComposableJdi",
                                        "composable_info_request",
                                        {{"composable_uid", kComposableUid}, {"composable_version_uid", "any"}});
        // Recorded once from the running bridge and handed to the reference server, so both sides
        // send equal bodies and payload size does not skew the comparison.
        const QByteArray heartbeatReply = postRaw(nam, bridgeUrl, heartbeat);
        const QByteArray infoReply = postRaw(nam, bridgeUrl, info);
        // A successful HTTP status does not show that the request was fulfilled; the result key in
        // the body does.
        if (!infoReply.contains("\"info_result\"")) {
            throw std::runtime_error("the information request failed: " + infoReply.toStdString());
        }

        // Lives in this scope together with the container, so both stay up for as long as exec()
        // below runs.
        ReferenceServer reference(base, QByteArray::fromStdString(token), heartbeatReply, infoReply);
        writeFile(out + QStringLiteral("/heartbeat.json"), heartbeat);
        writeFile(out + QStringLiteral("/info.json"), info);
        // Written after the request bodies, so that whoever finds the ports also finds the files
        // to send.
        writeFile(out + QStringLiteral("/ports.tmp"),
                  "bridge " + QByteArray::number(controller->state().initialised()->appPort) + "\nreference "
                      + QByteArray::number(reference.port()) + "\n");
        // The rename makes the file appear with its full content. QFile::rename does not replace
        // an existing file, so OUT-FOLDER must not already hold one named "ports".
        QFile::rename(out + QStringLiteral("/ports.tmp"), out + QStringLiteral("/ports"));
        std::printf("serving\n");
        // Output to a pipe or file is buffered, and a killed process does not flush it, so the
        // line is pushed out now.
        std::fflush(stdout);
        return QCoreApplication::exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bridge_bench: %s\n", e.what());
        return 1;
    }
}
