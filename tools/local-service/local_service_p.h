#pragma once
// Internals of LocalService, shared by its source files.

#include "core/json.h"
#include "http_server.h"
#include "local_service.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qh::localservice {

using Json = qh::core::Json;

// A stored file that signed URLs point at.
struct StoredFile {
    std::string id;
    QString path;
    std::string md5Base64;
    qint64 size = 0;
    QByteArray contentType;
};

struct FirebaseUser {
    std::string localId;
    std::string provider; // "anonymous" or "custom"
    qint64 createdAtMs = 0;
    qint64 lastLoginAtMs = 0;
};

struct LoginToken {
    std::string uid;
    std::string token;
    bool verified = false;
    bool used = false;
    // The Firebase uid a confirmed login signs into: the demo creator's
    // unless the confirmation named another account.
    std::string account;
    std::string createdAt;
    std::optional<std::string> updatedAt;
};

struct UploadSlot {
    std::string uid;
    Json fields; // the form fields the slot prescribes, in their order
    std::string fileClass;
    std::string checksum;
    std::string expiresAt;
    bool consumed = false;
    qint64 sizeBytes = 0;
    std::string fileId; // the stored file once consumed
};

// Everything the seed restores; the test hooks and the API change it.
struct Store {
    Json creator;                    // the demo creator's full profile
    std::string creatorFirebaseUid;  // the account a confirmed login signs into
    // A second creator who owns nothing: no scenes, assets, takes, renders,
    // jobs, workspaces or tokens (confirm-login with "account": "second").
    Json secondCreator;
    std::string secondCreatorFirebaseUid;
    std::map<qint64, Json> workspaces;
    std::map<qint64, Json> composables;
    std::map<qint64, Json> versions;
    std::map<qint64, Json> takes;
    std::map<qint64, Json> renders;
    std::map<qint64, Json> jobs;
    Json remoteConfig;
    Json appcast;
    Json addonIndex;
    std::map<std::string, StoredFile> files;
    qint64 nextId = 1000;
};

struct FailRule {
    QString path;
    QString operation;
    std::optional<qint64> skip; // a GraphQL page: only the one with these variables.skip
    int status = 503;
    int count = 1;
    QByteArray body;
    QByteArray contentType;
    // Set: the answer announces its whole body and the connection closes
    // after this many bytes of it, as a transfer that breaks off.
    std::optional<qint64> cutAfter;
    // With cutAfter: the connection stays open after those bytes, as a
    // transfer that stalls.
    bool stall = false;
};

struct HoldRule {
    QString path;
    QString operation;
    std::optional<qint64> skip;
    int ms = 0;
    int count = 1;
};

// Closes the connection of the next matching requests after `bytes` bytes
// of their body (POST /_test/cut-next).
struct CutRule {
    QString path;
    qint64 bytes = 0;
    int count = 1;
};

// Matching downloads are served at this many bytes per second (POST /_test/throttle),
// and when `unsized`, without a Content-Length: the body ends with the connection.
struct ThrottleRule {
    QString path;
    qint64 bytesPerSecond = 0;
    bool unsized = false;
};

struct StreamClient {
    std::shared_ptr<Responder> responder;
    Json subscriptions;
};

// A burst of deltas sent at a fixed rate (POST /_test/push-burst).
struct Burst {
    std::string kind;
    std::vector<qint64> ids;
    int count = 0;
    double rate = 1000;
    int sent = 0;
    QElapsedTimer elapsed;
    QTimer timer;
};

// An ordered render on its way to completion (--render-step-ms): the
// statuses still to come, and a token that a newer start or a reset makes
// stale, so a timer of an earlier one does nothing.
struct RenderProgress {
    std::uint64_t token = 0;
    std::string correlationId;
    std::vector<Json> statuses; // the next ones, in order
    std::size_t next = 0;
    Json current; // the status this progression set last
};

struct LocalService::Impl {
    LocalService* q = nullptr;
    ServiceOptions options;
    std::unique_ptr<HttpServer> server;
    std::unique_ptr<QTemporaryDir> tempDir;
    QString dataDir;
    QByteArray secret;
    Store store;

    std::map<std::string, FirebaseUser> users;         // by local id
    std::map<std::string, std::string> refreshTokens;  // token -> local id
    std::map<std::string, LoginToken> loginTokens;     // by uid
    std::map<std::string, UploadSlot> uploadSlots;     // by uid
    std::vector<FailRule> failRules;
    std::vector<HoldRule> holdRules;
    std::vector<CutRule> cutRules;
    std::vector<ThrottleRule> throttleRules;
    std::string uploadBase; // where new slots point instead of this service (POST /_test/upload-base)
    Json requestLog = Json::array();
    Json crashEnvelopes = Json::array(); // what the crash-report ingest took, oldest first
    std::vector<std::shared_ptr<StreamClient>> streams;
    std::vector<std::unique_ptr<Burst>> bursts;
    QTimer heartbeat;
    int urlTtlSeconds = 3600;

    // local_service.cpp: the request entry (log, fail and hold rules), routing and reset.
    void handle(const HttpRequest& req, const std::shared_ptr<Responder>& res);
    // The body bytes after which a request's connection is cut, or -1.
    qint64 cutAfter(const QString& path);
    void route(const HttpRequest& req, const std::shared_ptr<Responder>& res);
    void reset();
    QString baseUrl() const;
    qint64 now() const;
    static std::string isoNow(qint64 offsetSeconds = 0);
    std::string newUid(const char* prefix);

    // auth.cpp
    // The claims of a live ID token: one of the service's own, or, with an
    // auth emulator configured, one of the emulator's.
    std::optional<Json> verifyIdToken(const QByteArray& token) const;
    QByteArray issueIdToken(const FirebaseUser& user);
    std::string issueRefreshToken(const FirebaseUser& user);
    // The user of a request's bearer (REST) or raw (GraphQL) token.
    std::optional<FirebaseUser> requestUser(const HttpRequest& req, bool raw) const;
    bool isCreatorUser(const FirebaseUser& user) const;
    bool isSecondCreatorUser(const FirebaseUser& user) const;
    // The Firebase uid of a confirm-login "account" ("demo", "second"), or
    // empty for an unknown one.
    std::string accountFirebaseUid(const std::string& account) const;
    // Marks a login token verified (or expired) for a Firebase uid and pushes
    // login-token-update; false when no such token exists.
    bool confirmLogin(const std::string& token, bool verified, const std::string& firebaseUid);
    // The bytes per second a download of this path is held to, 0 for no limit.
    qint64 throttleFor(const QString& path) const;
    bool unsizedFor(const QString& path) const;

    void handleAuth(const HttpRequest& req, const std::shared_ptr<Responder>& res);

    // crash_reports.cpp
    void handleEnvelope(const HttpRequest& req, const std::shared_ptr<Responder>& res);

    // test_hooks.cpp
    void handleTestHook(const HttpRequest& req, const std::shared_ptr<Responder>& res);

    // files.cpp: signed URLs, the placeholders the seed writes into records, downloads and uploads.
    void handleFile(const HttpRequest& req, const std::shared_ptr<Responder>& res);
    void handleUpload(const HttpRequest& req, const std::shared_ptr<Responder>& res);
    std::string signedUrl(const std::string& fileId, qint64 expires) const;
    Json render(const Json& doc) const;
    const StoredFile& addFile(const std::string& id, const QByteArray& bytes, const QByteArray& contentType);
    const StoredFile& addFileFromPath(const std::string& id, const QString& path, const QByteArray& contentType);

    // streams.cpp
    void handleStream(const HttpRequest& req, const std::shared_ptr<Responder>& res);
    void publish(const std::string& type, const Json& data, const Json& context);
    void pushRaw(const Json& envelope);
    static bool filterMatches(const Json& filter, const Json& context, const Impl& self);
    void sendHeartbeats();
    // Empty when the burst was started, else why it was refused.
    std::string startBurst(const std::string& kind, std::vector<qint64> ids, int count, double rate);
    void publishBurstFull(const Burst& burst, qint64 id);
    void publishBurstDelta(const Burst& burst, qint64 id, int sequence);

    // hls_streams.cpp: the signed-cookie HLS streams of video renders.
    enum class StreamAccess { valid, missing, wrong, expired };
    void handleHlsStream(const HttpRequest& req, const std::shared_ptr<Responder>& res);
    std::string streamUrl(const std::string& renderUid, qint64 expires) const;
    QByteArray streamSignature(const QByteArray& policy) const;
    StreamAccess streamAccess(const HttpRequest& req) const;
    static const char* streamAccessName(StreamAccess access);

    // graphql.cpp
    void handleGraphql(const HttpRequest& req, const std::shared_ptr<Responder>& res);
    Json runOperation(const std::string& name, const Json& variables, const FirebaseUser& user,
                      const std::string& correlationId, int& httpStatus);

    // rest.cpp
    void handleRest(const HttpRequest& req, const std::shared_ptr<Responder>& res);
    // A saved scene's new version: its final archive is rebuilt from the
    // previous one and the uploaded delta off the request path, then the
    // version is tested and made default, or failed when its checksum differs.
    void rebuildSavedScene(qint64 fromId, qint64 newId, const std::string& correlationId);
    void finishSavedScene(qint64 newId, const std::string& uid, const std::string& correlationId, const QString& final,
                          const std::string& error);
    std::map<qint64, QString> finalArchives; // version id -> its rebuilt final tar

    // render_progress.cpp: ordered renders that move on by themselves.
    std::map<qint64, RenderProgress> renderProgress; // by render id
    std::uint64_t nextProgressToken = 0;
    // Starts (or starts again) the progression of an ordered render; it moves
    // on a timer when --render-step-ms is set.
    void startRenderProgress(qint64 id, const std::string& correlationId);
    // The status set, or none when the progression ended or was stopped.
    std::optional<Json> stepRender(qint64 id, std::uint64_t token, bool timed);
    // One stage now (POST /_test/step-render); none when the render is not on its way.
    std::optional<Json> stepRenderNow(qint64 id);
    void completeRender(qint64 id, const std::string& correlationId);
    // The base64 MD5 of the stream folder's playlist (the HlsHq checksum).
    std::string streamChecksum() const;
    // asset_builds.cpp: new assets and new source versions built on the timer.
    struct AssetBuild {
        int stage = 0;
        std::string correlationId;
    };
    void startAssetBuild(qint64 versionId, const std::string& correlationId);
    void stepAssetBuilds();
    std::map<qint64, AssetBuild> assetBuilds; // by version id
    QTimer buildTimer;
    int buildStepMs = 400;
    bool buildsPaused = false;

    // seed.cpp
    void seedDemo();
    // Assets 114 to 117 (called by seedDemo, after the four kinds).
    void seedDemoAssets();
    void seedLargeScene(int megabytes);
    // feed_rows.cpp: `count` more scenes and `count` more takes of the first scene.
    void seedFeedRows(int count);
    void seedBenchTakes(int count);
    // render_exports.cpp: renders 403 (every exported kind), 404 (single
    // frames) and 405 (previews only); `renderMb` > 0 makes their files large.
    void seedExportRenders(int renderMb);
    void seedAddons();
    Json creatorBase() const;

    // graphql.cpp: feed rows, in the GraphQL shape (gql) or the REST shape.
    Json composablePeek(const Json& composable) const;
    Json takePeek(const Json& take, bool gql) const;
    Json renderPeek(const Json& render, bool gql) const;
    Json jobRecord(const Json& job, bool gql) const;
    // jobs_feed.cpp: "processing", "completed", "failed", "cancelled" or
    // "gone" (its render or take deleted or missing), and whether a jobs feed
    // filter (`feed_filter_in`) lists the job.
    std::string jobStage(const Json& job) const;
    bool jobListed(const Json& job, const Json& filter) const;

    // Who a change concerns, for the event stream's filters.
    Json eventContext(std::optional<qint64> workspaceId, const std::string& correlationId) const;
    std::optional<qint64> workspaceOfComposable(qint64 composableId) const;
    void publishComposable(qint64 id, const std::string& correlationId, const Json& diff);
    void publishVersion(qint64 id, const std::string& correlationId, const Json& diff);
    void publishTake(qint64 id, const std::string& correlationId, const Json& diff);
    void publishRender(qint64 id, const std::string& correlationId, const Json& diff);
    void publishJobs(const std::string& correlationId);

    // record_patches.cpp: POST /_test/patch. Empty when the record was
    // patched, else why it was refused.
    std::string patchRecord(const std::string& kind, qint64 id, Json diff);
};

// Helpers shared by the source files.
bool isAuthPath(const QString& path);     // auth.cpp
bool isSafeFileId(const QString& id);     // files.cpp: a stored file's id, never a path step
bool isEnvelopePath(const QString& path); // crash_reports.cpp: /api/<project id>/envelope/
QByteArray dumpJson(const Json& value);
std::optional<Json> parseJsonObject(const QByteArray& body);
Json backendError(const std::string& message, int code);

} // namespace qh::localservice
