/*
 * Carries one source file of an existing asset to a new version of that asset, as a chain of
 * states: waiting for a file, loaded, uploading, uploaded, updating, then updated or failed.
 * srcDoneDrop starts the upload coroutine, and the slot uid it obtains stays in the state until
 * updateComposable passes it on to the version request. Both coroutines take the value of m_run
 * they were started with and write through setIfCurrent, so a result that arrives after newRun is
 * dropped. A failed upload or request is put into the state first and then thrown out of the
 * spawned task.
 */
#include "upload/asset_upload_controller.h"

#include "backend/rest/api_exception.h"
#include "backend/rest/service_clients.h"
#include "cache/cache_database_provider.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/logger.h"
#include "core/redact.h"
#include "core/spawn.h"
#include "sync/downloads/upload_file.h"
#include "sync/holders/composable_version_state_controller.h"
#include "upload/asset_kinds.h"
#include "upload/slot_upload.h"

#include <QPointer>

#include <stdexcept>

QH_LOGGER("asset_upload_controller");

namespace qh::upload {

const core::Provider<AssetUploadController> assetUploadProvider{
    "assetUploadProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
        return std::make_unique<AssetUploadController>(ref.container());
    }};

AssetUploadController::AssetUploadController(core::ProviderContainer& container, QObject* parent)
    : core::StateHolder<AssetUploadState>(AssetUploadUninitialized{}, parent), m_container(container)
{}

AssetUploadController::~AssetUploadController()
{
    if (m_abort) {
        m_abort->abort();
    }
}

// Opening a run that nothing uses aborts the upload in progress and raises m_run, so whatever
// finishes later is no longer current.
void AssetUploadController::onDispose()
{
    newRun();
}

// Ends the previous run and opens the next. The id only counts up, so an id captured by an older
// coroutine doesn't match again, and the fresh UploadAbort keeps an earlier abort from reaching
// the new upload. Callers must read m_run and m_abort after this call.
void AssetUploadController::newRun()
{
    if (m_abort) {
        m_abort->abort();
    }
    m_abort = std::make_shared<sync::UploadAbort>();
    ++m_run;
}

void AssetUploadController::setIfCurrent(std::uint64_t run, AssetUploadState next)
{
    if (current(run)) {
        setState(std::move(next));
    }
}

core::Instant AssetUploadController::now() const
{
    return m_container.read(core::clockProvider)->now();
}

void AssetUploadController::initiateForSrcUpdate()
{
    newRun();
    setState(WaitingForSrcFile{});
}

void AssetUploadController::resetAssetUpload()
{
    newRun();
    setState(AssetUploadUninitialized{});
}

// Accepts a file only while waiting. After a failed upload the state is SrcFileLoaded with an
// error, so another drop throws until initiateForSrcUpdate has been called again.
void AssetUploadController::srcDoneDrop(const std::string& path)
{
    logger.info("srcDoneDrop: " + path);
    if (!state().is<WaitingForSrcFile>()) {
        throw core::UnhandledStateError(state().toString());
    }
    const std::optional<AssetUploadFileType> type = assetUploadFileTypeOf(path);
    if (!type) {
        const std::size_t slash = path.find_last_of("/\\");
        logger.severe("invalid file " + (slash == std::string::npos ? path : path.substr(slash + 1)));
        // The state stays a waiting one, now with the error, so another file can be dropped
        // without restarting the flow.
        setState(WaitingForSrcFile{AssetUploadError::invalidSrcFile(now())});
        return;
    }
    setState(SrcFileLoaded{path, *type, std::nullopt});
    // Must come before the spawn, whose arguments read m_run: the upload has to get the id and the
    // abort of the new run.
    newRun();
    core::spawn(uploadSrc(path, *type, m_run), "asset source upload", logger);
}

QCoro::Task<void> AssetUploadController::uploadSrc(std::string path, AssetUploadFileType type, std::uint64_t run)
{
    setIfCurrent(run, SrcUploading{path, 0, type});
    SlotUploadRequest request;
    request.file = path;
    request.fileClass = fileClassOf(type);
    // A QCoro::Task runs at once up to its first suspension, so m_abort is read here while it
    // still belongs to this run.
    request.abort = m_abort;
    // The holder outlives every run (it is kept alive, and a disposal aborts
    // the run first), but the check stays for a run that ends after that.
    QPointer<AssetUploadController> self(this);
    request.progress = [self, run, path, type](double p) {
        if (self) {
            self->setIfCurrent(run, SrcUploading{path, p, type});
        }
    };
    const SlotUploadOutcome outcome = co_await uploadThroughSlot(m_container, std::move(request));
    // self is tested first because current() reads members, which are gone if the holder was
    // destroyed during the await.
    if (!self || std::holds_alternative<UploadCancelled>(outcome) || !current(run)) {
        logger.info("Upload was cancelled");
        co_return;
    }
    auto failed = [&](const std::string& message) {
        setIfCurrent(run, SrcFileLoaded{path, type, AssetUploadError::srcUploadFailure(message, now())});
    };
    if (const auto* done = std::get_if<SlotUploaded>(&outcome)) {
        setIfCurrent(run, SrcUploadComplete{done->slotUid, type, path});
    } else if (const auto* refused = std::get_if<SlotRefused>(&outcome)) {
        failed(refused->message);
        throw std::runtime_error(refused->message);
    } else if (const auto* status = std::get_if<UploadRefused>(&outcome)) {
        const std::string message = "Failed to upload src file (" + std::to_string(status->status) + ")";
        failed(message);
        std::string body;
        try {
            body = readResponseAsString(status->body);
        } catch (const std::exception& e) {
            body = e.what();
        }
        throw std::runtime_error(message + " " + core::redactSecrets(body));
    } else if (const auto* notStarted = std::get_if<UploadNotStarted>(&outcome)) {
        logger.severe(core::redactSecrets(notStarted->message));
        failed(notStarted->message);
        throw std::runtime_error(notStarted->message);
    } else if (const auto* broken = std::get_if<TransferFailed>(&outcome)) {
        logger.severe(core::redactSecrets(broken->message));
        failed(broken->message);
        throw std::runtime_error(broken->message);
    }
}

// Copies path, slot uid and type out of the state before requestVersion replaces it. A retry after
// AssetUpdateFailed reuses the same slot uid, so the file isn't uploaded again. No new run is
// opened: the request belongs to the run of the upload, and a reset outdates both.
void AssetUploadController::updateComposable(std::int64_t composableId, model::ComposableVersion oldComposableVersion)
{
    std::string path;
    std::string slotUid;
    AssetUploadFileType type{};
    if (const auto* complete = state().as<SrcUploadComplete>()) {
        path = complete->srcFilePath;
        slotUid = complete->srcUploadSlotUid;
        type = complete->srcFileType;
    } else if (const auto* failed = state().as<AssetUpdateFailed>()) {
        path = failed->srcFilePath;
        slotUid = failed->srcUploadSlotUid;
        type = failed->srcFileType;
    } else {
        throw core::UnhandledStateError(state().toString());
    }
    core::spawn(requestVersion(composableId, std::move(oldComposableVersion), path, type, slotUid, m_run),
                "asset version creation",
                logger);
}

QCoro::Task<void> AssetUploadController::requestVersion(std::int64_t composableId, model::ComposableVersion old,
                                                        std::string path, AssetUploadFileType type, std::string slotUid,
                                                        std::uint64_t run)
{
    setIfCurrent(run, AssetUpdating{slotUid, type, path, old});
    QPointer<AssetUploadController> self(this);
    // Held as a local because the code after the co_await needs the container even when this
    // holder no longer exists.
    core::ProviderContainer& container = m_container;
    std::string failure;
    std::exception_ptr error;
    try {
        core::Json assetType = core::Json::object();
        assetType["from_composable_version_id"] = old.id;
        assetType["asset_type_key"] = kindInfo(type).assetTypeKeyText;
        // Sends all four slot keys, with the uid under the one of the kind and null under the
        // others. For glb, index 1, gltf_src_upload_slot_uid carries it. This relies on the enum
        // having the order of kAssetKinds.
        for (std::size_t i = 0; i < kAssetKinds.size(); ++i) {
            assetType[kAssetKinds[i].slotKey] = i == std::size_t(type) ? core::Json(slotUid) : core::Json(nullptr);
        }
        core::Json body = core::Json::object();
        body["name"] = "Asset Update";
        body["composable_id"] = composableId;
        body["composable_type_in"] = {{"composable_type_key", "AssetComposableType"}, {"asset_type", assetType}};

        auto api = container.read(backend::composableApiClientProvider);
        const model::ComposableVersion created = co_await api->createComposableVersionV2(std::move(body));
        // The new version exists on the service: it goes into the cache even
        // when this flow has been replaced meanwhile.
        auto databases = container.read(cache::cacheDatabaseProvider);
        cache::CacheDatabase* db = co_await databases->database();
        if (db != nullptr) {
            sync::ComposableVersionStateController::writeToCache(created, *db, created.updatedAt);
        }
        if (self) {
            self->setIfCurrent(run, AssetUpdated{slotUid, type, path, old});
        }
        co_return;
    } catch (const backend::ApiException& e) {
        failure = e.toString();
        error = std::current_exception();
    } catch (const std::exception& e) {
        failure = e.what();
        error = std::current_exception();
    }
    logger.shout("e: " + core::redactSecrets(failure));
    logger.severe(core::redactSecrets(failure));
    if (self) {
        self->setIfCurrent(run, AssetUpdateFailed{slotUid, type, path, old, AssetUpdateError{failure, now()}});
    }
    std::rethrow_exception(error);
}

std::string AssetUploadController::readResponseAsString(const QByteArray& body)
{
    return upload::readResponseAsString(body);
}

} // namespace qh::upload
