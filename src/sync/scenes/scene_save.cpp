/*
 * Packs a saved scene folder, builds and uploads its delta, and keeps the saves of one version in
 * a queue. SceneSave::updateBlendScene asks SceneSaveRuns for the turn, then calls runSave for its
 * own request and for each one leave hands back. runSave makes sure the old archive exists, tars
 * the folder, diffs the two, stores the delta and passes its checksum and path to
 * updateComposableVersion, which talks to the backend. The steps share the container, which may go
 * away at a suspension, so a guard is tested before it is used again. Errors are kept in an
 * exception_ptr and handled after the try block.
 */
#include "sync/scenes/scene_save.h"

#include "backend/graphql/operations/app_ops.h"
#include "backend/repositories/repositories.h"
#include "backend/repositories/repository_base.h"
#include "backend/rest/api_exception.h"
#include "backend/rest/backend_error_message.h"
#include "backend/rest/service_clients.h"
#include "core/clock.h"
#include "core/files/file_download_request.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/files/run_on_worker.h"
#include "core/logger.h"
#include "core/redact.h"
#include "core/spawn.h"
#include "hdiff/hdiff_z_patch.h"
#include "sync/downloads/dep_helpers.h"
#include "sync/downloads/file_moves.h"
#include "sync/downloads/file_transfer_service.h"
#include "sync/downloads/upload_file.h"
#include "sync/holders/local_building_marker.h"
#include "sync/holders/plugin_updates.h"
#include "sync/rebuild/scene_archive_rebuild.h"
#include "sync/scenes/scene_folder_index.h"
#include "sync/scenes/scene_tar.h"
#include "sync/scenes/upload_progress.h"

#include <QCryptographicHash>
#include <QFile>
#include <QUuid>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <system_error>

QH_LOGGER("composable_version_state_controller");

namespace qh::sync {

namespace fs = std::filesystem;

namespace {

// Waited twice in a successful save, once for each BuildingDelta state set after the first, which
// adds 1.32 seconds in all.
constexpr std::chrono::milliseconds kStepPause{660};
constexpr const char* kCreatingDelta = "Creating Delta";
constexpr const char* kCapturing = "Capturing project file changes...";
constexpr const char* kMovingFiles = "Moving Files";
constexpr const char* kPreparing = "Preparing files for upload...";
// Used when the upload slot answer holds no message that getErrorMessage can show.
constexpr const char* kSlotUnknownError = "An unknown error occured when creating upload slot.";

std::string cid(std::int64_t id)
{
    return "c-" + std::to_string(id);
}

// The text form of an error as the failure states carry it: a REST failure
// by the backend's user text, any other by its message.
std::string errorText(const std::exception& e)
{
    // The pointer form of dynamic_cast gives null for other exception types instead of throwing,
    // so they fall through to what().
    if (const auto* api = dynamic_cast<const backend::ApiException*>(&e)) {
        return api->toString();
    }
    return e.what();
}

core::Instant nowOf(core::ProviderContainer& container)
{
    return container.read(core::clockProvider)->now();
}

// Pushes a state to the composable's add-ons without waiting for it.
void push(core::ProviderContainer& container, std::int64_t composableId, const ComposableVersionState& state)
{
    // The text form prints URLs without their query; the sink redacts anyway.
    const std::string text = state.toString();
    // Reads the container, so a caller that has been suspended must check its guard first. The
    // "done" line below means the send was started, not that it has arrived.
    logger.finer("sending plugin connection update for " + cid(composableId) + " " + text);
    auto updates = container.read(pluginUpdatesProvider);
    core::spawn(updates->sendPluginConnectionUpdate(composableId, state), "plugin connection update", logger);
    logger.finer("done sending plugin connection update for " + cid(composableId) + " " + text);
}

// A save or upload that resumes after the provider container went (the app
// quits) stops there: nothing of the container is read again.
struct SaveAbandoned : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Meant for the point after a co_await, before the container is used again. SaveAbandoned is a
// std::runtime_error, so the ordinary std::exception handlers catch it; they then find the guard
// dead and end without setting a state.
void stopWhenGone(const core::AliveGuard& life, std::int64_t versionId)
{
    if (!life) {
        throw SaveAbandoned("the save of cv-" + std::to_string(versionId) + " stopped: the app is closing");
    }
}

std::string newUuid()
{
    // A fresh name for each temporary file keeps saves of different versions apart in the shared
    // temporary folder. The braces are left off, so the text is hexadecimal digits and hyphens.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// Blocks while it reads the whole file, so call it on a worker. The result is base64, not hex: the
// 16 digest bytes become 24 characters ending in "==".
std::string md5OfFile(const fs::path& path)
{
    QFile file(core::toQString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + core::toUtf8(path) + ": " + file.errorString().toStdString());
    }
    QCryptographicHash md5(QCryptographicHash::Md5);
    // Reads the device to its end and returns false when that fails, so a half-read file never
    // yields a checksum.
    if (!md5.addData(&file)) {
        throw std::runtime_error("cannot read " + core::toUtf8(path) + ": " + file.errorString().toStdString());
    }
    return md5.result().toBase64().toStdString();
}

void removeQuietly(const fs::path& path)
{
    // The error_code form keeps a file system error, or a file already gone, from throwing;
    // clean-up must not replace the failure that led to it.
    std::error_code ignored;
    fs::remove(path, ignored);
}

// The version update that makes the new version from the uploaded delta.
core::Json updateBody(const model::ComposableVersion& from, const std::string& slotUid,
                      const std::string& finalChecksum)
{
    // The objects are built from the inside out and moved into their parent: delta_update into
    // scene_type, that into composable_type_in. The checksum here is that of the new tar, while
    // the delta is named only by its slot uid.
    core::Json deltaUpdate = core::Json::object();
    deltaUpdate["blend_delta_upload_slot_uid"] = slotUid;
    deltaUpdate["blend_final_checksum"] = finalChecksum;
    core::Json sceneType = core::Json::object();
    sceneType["scene_type_key"] = "BlenderComposableSceneType";
    sceneType["delta_update"] = std::move(deltaUpdate);
    core::Json typeIn = core::Json::object();
    typeIn["previous_content_version"] = from.contentVersion;
    typeIn["composable_type_key"] = "SceneComposableType";
    typeIn["scene_type"] = std::move(sceneType);
    core::Json body = core::Json::object();
    body["name"] = "Blend Original";
    body["platform_type"] = "BlenderPlatformType";
    body["auto_generate_proxy"] = false;
    body["composable_type_in"] = std::move(typeIn);
    return body;
}

struct Slot {
    std::string uid;
    UploadParams params;
};

Slot slotOf(const core::Json& data)
{
    // The url and the form fields are both taken as text; fields is handed on as it came, without
    // being parsed here.
    const core::Json& slot = data.at("createUploadSlot");
    const core::Json& params = slot.at("upload_params");
    return Slot{slot.at("uid").get<std::string>(),
                UploadParams{params.at("url").get<std::string>(), params.at("fields").get<std::string>()}};
}

// Runs one save from start to end. A std::exception ends as a failed synced state; anything else
// is rethrown to the queue loop in updateBlendScene. The request is taken by value so that it
// lives in the coroutine frame.
QCoro::Task<void> runSave(core::ProviderContainer& container, std::shared_ptr<VersionHolderPort> host,
                          SceneSaveRequest request)
{
    // These references point into the coroutine's own copy of the request, so they stay valid
    // across the suspensions below.
    const model::Composable& composable = request.composable;
    const model::ComposableVersion& version = request.version;
    // Taken before the first co_await, since the container may already be gone when that wait
    // ends.
    const core::AliveGuard life = container.guard();
    // An extraction of the version may still be writing its folder: packing
    // it now would upload half a scene.
    co_await host->extractionEnded();
    if (!life) {
        logger.fine("save of cv-" + std::to_string(version.id) + " not started: the app is closing");
        co_return;
    }
    // Set only once the guard has been checked, so the early return above has nothing to undo.
    // From here on, each way out clears the marker if the container still lives.
    LocalBuildingMarker::set(container, composable.id, host->versionId());

    const ComposableVersionState start = ComposableVersionState::BuildingDelta{0, kCreatingDelta, kCapturing, version};
    host->setStateIfMounted(start);
    push(container, composable.id, start);

    auto clock = container.read(core::clockProvider);
    auto folders = container.read(core::foldersProvider);
    // Declared outside the try block so that the failure path can find the tar. An empty path
    // means there is none to remove.
    fs::path tarPath;
    std::exception_ptr failure;
    std::string failureText;
    try {
        auto paths = [folders] { return std::make_pair(folders->depsPath(), folders->tmpDirectory()); };
        const auto [store, tmp] = co_await core::runOnWorker(std::move(paths));

        // This archive, named by the checksum of the version the scene was built from, is the old
        // side of the delta.
        const fs::path finalArchive = getBlendFinalDepPath(request.finalChecksum, store);
        auto exists = [finalArchive] {
            // With an error_code, a path that cannot be examined counts as missing, which leads to
            // compaction instead of an exception.
            std::error_code ec;
            return fs::is_regular_file(finalArchive, ec);
        };
        if (!co_await core::runOnWorker(std::move(exists))) {
            logger.fine("needs compacting " + std::to_string(version.contentVersion));
            // Has to finish before the delta step, which reads the archive at finalArchive.
            co_await compactVersion(request.finalChecksum, finalArchive, version, store, tmp);
            stopWhenGone(life, version.id);
        }

        const auto folder = co_await SceneSave::sceneFolderFor(container, composable.uid, request.savedFile);
        stopWhenGone(life, version.id);
        if (!folder) {
            // Thrown to reach the common failure path; the user then reads "Failed to build blend
            // scene: Blend scene folder not found".
            throw std::runtime_error("Blend scene folder not found");
        }

        // Assigned before the tar is written, so a partly written one is removed too when
        // createTar fails.
        tarPath = tmp / core::pathFromUtf8(newUuid() + ".tar");
        // The tar is hashed as it is written: its checksum is the new final one.
        const std::string newFinalChecksum = co_await SceneTar::createTar(*folder, tarPath);
        stopWhenGone(life, version.id);
        // Sends whatever the holder shows now, not the start state built above.
        push(container, composable.id, host->state());

        const fs::path deltaPath = tmp / core::pathFromUtf8(newUuid() + ".blend_delta");
        logger.info("creating delta " + core::toUtf8(finalArchive) + " % " + core::toUtf8(tarPath) + " -> "
                    + core::toUtf8(deltaPath));
        host->setStateIfMounted(ComposableVersionState::BuildingDelta{0.2, kCreatingDelta, kCapturing, version});
        co_await clock->delay(kStepPause);

        // The argument order matters: old archive, new tar, output. Applying the result to the old
        // archive must give the tar whose checksum is posted later. A false result is turned into
        // an exception so that it takes the common failure path.
        const bool created = co_await hdiff::HDiffZPatch::createDeltaAsync(
            core::toQString(finalArchive), core::toQString(tarPath), core::toQString(deltaPath));
        logger.info(std::string("deltaCreateResult=") + (created ? "true" : "false"));
        if (!created) {
            throw std::runtime_error("Failed to compact final blend file.");
        }
        stopWhenGone(life, version.id);

        const ComposableVersionState moving = ComposableVersionState::BuildingDelta{
            0.2, kMovingFiles, kPreparing, version};
        host->setStateIfMounted(moving);
        push(container, composable.id, moving);
        co_await clock->delay(kStepPause);

        auto hashDelta = [deltaPath] { return md5OfFile(deltaPath); };
        // Hashed before the move because the place in the store is worked out from the checksum.
        // The same value is later sent with the upload slot request.
        const std::string deltaChecksum = co_await core::runOnWorker(std::move(hashDelta));
        core::FileDownloadRequest stored;
        stored.checksum = deltaChecksum;
        stored.fileType = core::FileDownloadType::tarDelta;
        const fs::path storePath = DepHelpers::depPath(stored, store);
        logger.info("moving " + core::toUtf8(deltaPath) + " -> " + core::toUtf8(storePath));
        auto move = [deltaPath, storePath] {
            moveFileInto(deltaPath, storePath);
            return true;
        };
        // Must be done before the update starts, since the upload reads the delta from storePath.
        co_await core::runOnWorker(std::move(move));

        auto dropTar = [tarPath] {
            removeQuietly(tarPath);
            return true;
        };
        co_await core::runOnWorker(std::move(dropTar));
        // Tells the failure path that the tar is already dealt with if a later step fails. Only
        // its checksum is needed from here on.
        tarPath.clear();

        stopWhenGone(life, version.id);
        ComposableVersionState::Synced synced = co_await host->judged(version, load_source::Network{});
        stopWhenGone(life, version.id);
        // This state is the one the update falls back to, so an old failure or building flag must
        // not be carried into it.
        synced.wasLocalBuilding = false;
        synced.failure.reset();
        // The returned version is not needed here. When this call fails it has already set and
        // pushed an update failure; its rethrown error is caught below, and the building failure
        // then takes that state's place.
        co_await SceneSave::updateComposableVersion(
            container, host, synced, composable, deltaChecksum, storePath, newFinalChecksum);
    } catch (const std::exception& e) {
        // No co_await inside a handler: keep the error and finish below.
        failure = std::current_exception();
        failureText = errorText(e);
    } catch (...) {
        // An error that is no std::exception has no text to show, so only the marker is cleared
        // before updateBlendScene gets it.
        if (life) {
            LocalBuildingMarker::clear(container, composable.id);
        }
        throw;
    }

    if (failure) {
        // Comes before the guard check because it needs nothing of the container, so the tar is
        // removed even while the app closes.
        if (!tarPath.empty()) {
            auto dropTar = [tarPath] {
                removeQuietly(tarPath);
                return true;
            };
            co_await core::runOnWorker(std::move(dropTar));
        }
        if (!life) {
            logger.fine("save of cv-" + std::to_string(version.id)
                        + " ended after the app closed: " + core::redactSecrets(failureText));
            co_return;
        }
        logger.severe("failed update " + core::redactSecrets(failureText));
        ComposableVersionState::Synced failed;
        try {
            // The files may have changed during the save, so they are judged afresh. If that fails
            // too, a plain synced state is put together from the version, so the holder still
            // leaves its building state.
            failed = co_await host->judged(version, load_source::Network{});
        } catch (const std::exception& e) {
            logger.warning("cannot judge the files of cv-" + std::to_string(version.id) + ": " + e.what());
            failed.data = version;
            failed.loadSource = load_source::Network{};
            // nowOf reads the container, which may have gone while judged was suspended.
            if (life) {
                failed.loadTime = nowOf(container);
            }
        }
        if (!life) {
            logger.fine("save of cv-" + std::to_string(version.id)
                        + " failed as the app closed: " + core::redactSecrets(failureText));
            co_return;
        }
        failed.wasLocalBuilding = false;
        // The prefix goes before the kept text: a failed delta reads "Failed to build blend scene:
        // Failed to compact final blend file."
        failed.failure = CVFailure::buildingFailure("Failed to build blend scene: " + failureText, nowOf(container));
        host->setStateIfMounted(failed);
        push(container, composable.id, failed);
    }
    // Reached after success and after a reported failure alike, once the final state has been set.
    if (life) {
        LocalBuildingMarker::clear(container, composable.id);
    }
}

} // namespace

namespace {

// The folder a save names: that of its saved file; a save without one packs
// the composable's first folder, and such saves share one place.
fs::path savedFolderOf(const SceneSaveRequest& request)
{
    // The empty path serves as the shared key of saves without a file.
    if (!request.savedFile) {
        return {};
    }
    // Normalised by text alone, without touching the disk: "/work/a/../b/x.blend" gives "/work/b".
    // Links are not resolved, so two spellings through a link count as two folders.
    fs::path folder = request.savedFile->parent_path().lexically_normal();
    // "a/./b" becomes "a/" (a trailing separator), the same folder as "a".
    return folder.has_filename() ? folder : folder.parent_path();
}

} // namespace

// An entry in the map means a save of that version is running; the running request itself is not
// stored. A caller that gets true must call leave until it returns nothing, or later saves of the
// version would wait forever. Example: with A1 running, the arrivals A2, B1, A3 leave A3 and B1
// waiting, and leave hands them out in that order.
bool SceneSaveRuns::enter(std::int64_t versionId, SceneSaveRequest request)
{
    auto it = m_running.find(versionId);
    if (it == m_running.end()) {
        m_running.emplace(versionId, Run{});
        return true;
    }
    auto& waiting = it->second.waiting;
    const fs::path folder = savedFolderOf(request);
    for (auto& w : waiting) {
        if (savedFolderOf(w) == folder) {
            // Replaced in place, so the folder keeps its turn in the queue while its newer request
            // wins.
            w = std::move(request);
            return false;
        }
    }
    waiting.push_back(std::move(request));
    return false;
}

std::optional<SceneSaveRequest> SceneSaveRuns::leave(std::int64_t versionId)
{
    auto it = m_running.find(versionId);
    if (it == m_running.end()) {
        return std::nullopt;
    }
    auto& waiting = it->second.waiting;
    if (waiting.empty()) {
        // The entry goes only when nothing waits. Between two queued saves it stays, so a save
        // arriving then still waits instead of starting beside the next one.
        m_running.erase(it);
        return std::nullopt;
    }
    SceneSaveRequest next = std::move(waiting.front());
    waiting.erase(waiting.begin());
    return next;
}

// Saves must share one registry: with a fresh one, enter would find no running entry and two saves
// of a version could overlap.
const core::Provider<SceneSaveRuns> sceneSaveRunsProvider{
    "sceneSaveRunsProvider", core::Lifetime::keepAlive, [](core::Ref&) { return std::make_unique<SceneSaveRuns>(); }};

// Tries the saved file's own folder first, then searches by uid. Saving "/s/x/scene.blend" reads
// "/s/x/scene.yaml"; a missing manifest, or one naming another composable, leads to the search.
QCoro::Task<std::optional<fs::path>> SceneSave::sceneFolderFor(core::ProviderContainer& container,
                                                               std::string composableUid,
                                                               std::optional<fs::path> savedFile)
{
    const core::AliveGuard life = container.guard();
    if (savedFile) {
        const fs::path folder = savedFile->parent_path();
        auto read = [folder] { return SceneFolderIndex::readManifest(folder / "scene.yaml"); };
        const std::optional<model::SceneFile> manifest = co_await core::runOnWorker(std::move(read));
        // The search below needs the container. The empty answer is not taken for a missing
        // folder, because runSave checks its own guard before it looks at the result.
        if (!life) {
            co_return std::nullopt;
        }
        if (manifest && manifest->composableUid == composableUid) {
            co_return folder;
        }
        logger.info("the saved file's folder " + core::toUtf8(folder) + " is no scene folder of " + composableUid
                    + ", looking for one");
    }
    co_return co_await DepHelpers::getBlendSceneFolderByComposableUid(composableUid, container);
}

QCoro::Task<void> SceneSave::updateBlendScene(core::ProviderContainer& container,
                                              std::shared_ptr<VersionHolderPort> host, SceneSaveRequest request)
{
    const core::AliveGuard life = container.guard();
    auto runs = container.read(sceneSaveRunsProvider);
    const std::int64_t id = host->versionId();
    // Passes a copy, so the request is still here to run when the answer is true. When it is false
    // the task ends at once, before that save has been done; it later runs with the host of the
    // call that holds the turn.
    if (!runs->enter(id, request)) {
        logger.info("save of cv-" + std::to_string(id) + " waits for the one running");
        co_return;
    }
    // However a save ends, the one waiting runs next, so that the version's
    // entry never stays with nothing to take it up; the first failure that
    // escaped a save is passed on once the queue is done.
    std::exception_ptr escaped;
    std::optional<SceneSaveRequest> next = std::move(request);
    while (next) {
        try {
            co_await runSave(container, host, std::move(*next));
        } catch (...) {
            if (!escaped) {
                escaped = std::current_exception();
            }
        }
        // Called after a failed save as well, because leave is what either takes up the next
        // request or frees the version.
        next = runs->leave(id);
        if (next && !life) {
            logger.fine("save of cv-" + std::to_string(id) + " dropped: the app is closing");
            next.reset();
        }
    }
    if (escaped) {
        std::rethrow_exception(escaped);
    }
}

// Takes start as both the version to update and the state to return to. Each std::exception is
// rethrown after the holder has been set, or without a state when the container is gone.
QCoro::Task<model::ComposableVersion>
SceneSave::updateComposableVersion(core::ProviderContainer& container, std::shared_ptr<VersionHolderPort> host,
                                   ComposableVersionState::Synced start, model::Composable composable,
                                   std::string deltaChecksum, fs::path deltaPath, std::string newFinalChecksum)
{
    logger.finer("updating latest composable version " + std::to_string(start.data.id));
    const core::AliveGuard life = container.guard();
    const ComposableVersionState updating = ComposableVersionState::Updating{0, start.data};
    host->setStateIfMounted(updating);
    push(container, composable.id, updating);

    std::exception_ptr failure;
    std::string failureText;
    try {
        auto slots = container.read(backend::repositories::uploadSlotRepositoryProvider);
        const schema::GUploadSlotIn input = schema::GUploadSlotInBuilder()
                                                .checksum(deltaChecksum)
                                                .file_class(schema::GFileClass::scene_blend_delta)
                                                .build();
        auto stream = slots->createUploadSlot(backend::graphql::ops::GCreateUploadSlotVars{input});
        const backend::graphql::OperationResponse answer = co_await backend::repositories::firstResult(stream);
        stopWhenGone(life, start.data.id);
        // An answer without data is a failure even if it lists no errors, since the slot is read
        // from that data.
        if (answer.hasErrors() || !answer.data) {
            if (answer.graphqlErrors) {
                for (const auto& error : *answer.graphqlErrors) {
                    logger.severe("upload slot error: " + core::redactSecrets(error.message));
                }
            }
            if (answer.linkError) {
                logger.severe("upload slot link error: " + core::redactSecrets(answer.linkError->message));
            }
            const std::string message = backend::getErrorMessage(backend::graphql::errorMessages(answer),
                                                                 kSlotUnknownError);
            // Takes the holder out of Updating with the earlier load time, flag and failure. The
            // throw that follows leads to the handling below, which sets the update failure over
            // this state.
            ComposableVersionState::Synced back = co_await host->judged(start.data, start.loadSource);
            stopWhenGone(life, start.data.id);
            back.loadTime = start.loadTime;
            back.wasLocalBuilding = start.wasLocalBuilding;
            back.failure = start.failure;
            host->setStateIfMounted(back);
            throw std::runtime_error(message);
        }
        const Slot slot = slotOf(*answer.data);
        logger.info("uploading slot " + slot.uid + " created");

        // Read once up front, so the progress callback does not have to go to the container during
        // the upload.
        auto frames = container.read(frameClockProvider);
        const model::ComposableVersion shown = start.data;
        UploadProgressView view{[host] { return host->mounted(); },
                                [host]() -> std::optional<double> {
                                    // Kept in a local because u points into it. A holder that has
                                    // left Updating answers none, so there is no progress to go on
                                    // from.
                                    const ComposableVersionState now = host->state();
                                    const auto* u = now.as<ComposableVersionState::Updating>();
                                    return u ? std::optional<double>(u->progress) : std::nullopt;
                                },
                                [host, shown](double p) {
                                    host->setStateIfMounted(ComposableVersionState::Updating{p, shown});
                                }};
        auto progress = [view, frames](double p) {
            // Started on its own so that the transfer does not wait for the display. The step gets
            // copies of the view and the frame clock, because it may still run when this function
            // has moved on.
            core::spawn(stepUploadProgress(p, view, frames), "upload progress", logger);
        };
        auto transfers = container.read(fileTransferServiceProvider);
        co_await uploadFile(*transfers, slot.params, deltaPath, progress);
        stopWhenGone(life, start.data.id);

        auto api = container.read(backend::composableApiClientProvider);
        // Posted only after the upload has ended, because the body refers to the uploaded delta by
        // its slot uid.
        const model::ComposableVersion next = co_await api->updateComposableVersionV2(
            start.data.id, updateBody(start.data, slot.uid, newFinalChecksum));
        stopWhenGone(life, start.data.id);
        co_await host->writeToCache(next, next.updatedAt);
        stopWhenGone(life, start.data.id);

        ComposableVersionState::Synced pushed = co_await host->judged(next, load_source::Network{});
        stopWhenGone(life, start.data.id);
        pushed.wasLocalBuilding = false;
        pushed.failure.reset();
        push(container, composable.id, pushed);

        // The add-ons were sent the new version, but this holder keeps showing the one it started
        // with. It takes over only the file flags of the new version and is marked as built
        // locally.
        ComposableVersionState::Synced shownAfter = start;
        shownAfter.downloaded = pushed.downloaded;
        shownAfter.extracted = pushed.extracted;
        shownAfter.wasLocalBuilding = true;
        host->setStateIfMounted(shownAfter);
        co_return next;
    } catch (const std::exception& e) {
        failure = std::current_exception();
        failureText = errorText(e);
    }

    if (!life) {
        // The caller sees the failure and ends quietly too.
        logger.fine("update of cv-" + std::to_string(start.data.id)
                    + " ended after the app closed: " + core::redactSecrets(failureText));
        // The container may not be read any more, so no time can be taken for a failure state; the
        // caller still gets the error.
        std::rethrow_exception(failure);
    }
    logger.severe("error updating composable version cv-" + std::to_string(start.data.id) + ": "
                  + core::redactSecrets(failureText));
    ComposableVersionState::Synced failed = start;
    try {
        // Only the downloaded flag is refreshed; the rest stays as in start, and so does the flag
        // itself if judging fails.
        failed.downloaded = (co_await host->judged(start.data, start.loadSource)).downloaded;
    } catch (const std::exception& e) {
        logger.warning("cannot judge the files of cv-" + std::to_string(start.data.id) + ": " + e.what());
    }
    if (!life) {
        logger.fine("update of cv-" + std::to_string(start.data.id)
                    + " failed as the app closed: " + core::redactSecrets(failureText));
        std::rethrow_exception(failure);
    }
    failed.failure = CVFailure::updateFailure(failureText, nowOf(container));
    host->setStateIfMounted(failed);
    push(container, composable.id, failed);
    // Passed on after the state is set and pushed, so that runSave does not take the update for a
    // success.
    std::rethrow_exception(failure);
}

} // namespace qh::sync
