/*
 * Runs one version's download as coroutines and callbacks around a single state value.
 * downloadComposable asks getFilesToDownload what the store lacks, publishes that list in the
 * state and passes it to downloadFiles, whose callbacks return through the handle... methods. A
 * finished file goes through updateDownloadFileProgress, and the one that brings the mean to 1
 * starts completeDownload, which moves the files, tells the version's holder and invalidates this
 * controller. The state's file list is also the record of the temporary paths, so stopTransfers
 * has to run before the state is replaced. The generation counter ties callbacks to their attempt.
 */
#include "sync/downloads/composable_version_download_controller.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/files/run_on_worker.h"
#include "core/logger.h"
#include "core/redact.h"
#include "core/settings/local_settings_controller.h"
#include "core/spawn.h"
#include "sync/downloads/dep_helpers.h"
#include "sync/downloads/download_transfers.h"
#include "sync/downloads/file_moves.h"
#include "sync/downloads/file_transfer_service.h"
#include "sync/holders/composable_version_state_controller.h"

#include <QUuid>

#include <chrono>
#include <set>
#include <sstream>

QH_LOGGER("composable_version_download_controller");

namespace qh::sync {

namespace fs = std::filesystem;
using core::DownloadingFile;
using core::FileDownloadRequest;
using namespace std::chrono_literals;

namespace {

// Stands in the state for whatever exception downloadComposable catches; the exception's own text
// goes only to the log, redacted.
constexpr const char* kUnknownDownloadError = "An unknown error occured while downloading the composable.";

// The stream's default format keeps six significant digits and drops trailing zeros: 1.0 prints as
// "1", -2.0 as "-2" and a third as "0.333333", where std::to_string would print "1.000000".
std::string number(double v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

std::string errorText(const std::optional<DownloadError>& error)
{
    if (!error) {
        return "null";
    }
    return error->toString();
}

} // namespace

// The text leaves out the indeterminate flag, so two states that compare unequal can still print
// alike.
std::string ComposableVersionDownloadState::toString() const
{
    if (const auto* d = downloading()) {
        std::string files = "[";
        for (std::size_t i = 0; i < d->downloadingFiles.size(); ++i) {
            files += (i ? ", " : "") + d->downloadingFiles[i].toString();
        }
        files += "]";
        return "ComposableVersionDownloadState.downloading(data: " + d->data.toString()
               + ", progress: " + number(d->progress) + ", downloadingFiles: " + files
               + ", downloadFailure: " + (d->downloadFailure ? d->downloadFailure->toString() : "null") + ")";
    }
    // The variant has two alternatives and the other one returned above, so std::get cannot throw
    // here.
    return "ComposableVersionDownloadState.notDownloaded(error: "
           + errorText(std::get<VersionNotDownloaded>(value).error) + ")";
}

ComposableVersionDownloadController::ComposableVersionDownloadController(core::ProviderContainer& container,
                                                                         std::int64_t versionId)
    : StateHolder(ComposableVersionDownloadState{VersionNotDownloaded{}}), m_container(&container), m_id(versionId)
{}

// After onDispose this runs stopTransfers a second time. The handle list is empty by then, and a
// state that still says downloading only has the removal of the same temporary paths requested
// again.
ComposableVersionDownloadController::~ComposableVersionDownloadController()
{
    stopTransfers();
}

void ComposableVersionDownloadController::onDispose()
{
    // Let go of (sign-out, the dependency store cleared): nothing is left to
    // take the files over, so the transfers stop now and what they wrote goes.
    stopTransfers();
}

QCoro::Task<void> ComposableVersionDownloadController::downloadComposable(model::ComposableVersion version)
{
    auto alive = guard();
    auto clock = m_container->read(core::clockProvider);
    // A download stopped by a checksum mismatch is still in the downloading alternative but has a
    // failure set, so isRunning is false and a retry goes on past this block.
    if (state().isRunning()) {
        // The user asked for the version all the same: it stays on their list.
        try {
            m_container->read(core::localSettingsStateProvider)->addUserDownloadedComposable(version.uid);
        } catch (const std::exception& e) {
            logger.severe("downloadComposable error " + core::redactSecrets(std::string(e.what())));
        }
        // A second request (a view's button, the holder's automatic check)
        // must not throw away the bytes already received.
        logger.info("download cv-" + version.uid + " already running");
        co_return;
    }
    // Comes before the state changes below, because the temporary paths of an earlier failed
    // attempt are known only from the state it left behind.
    stopTransfers();
    const std::uint64_t generation = ++m_generation;
    try {
        auto settings = m_container->read(core::localSettingsStateProvider);
        settings->addUserDownloadedComposable(version.uid);

        setState({VersionNotDownloaded{}});
        // Entered before the first wait, so that a second request arriving during the delay or the
        // store checks finds a running download and returns early.
        setState({VersionDownloading{version, 0, {}, {}}});
        co_await clock->delay(100ms);
        // During a wait the controller may be destroyed, or a cancel or newer attempt may take
        // over. alive is tested first because m_generation is a member and must not be read once
        // the object is gone. The same test follows the store check.
        if (!alive || generation != m_generation) {
            co_return;
        }
        std::vector<DownloadingFile> all = co_await getFilesToDownload(version);
        if (!alive || generation != m_generation) {
            co_return;
        }
        std::vector<DownloadingFile> retained;
        for (auto& f : all) {
            // The store check sets progress to exactly 1 for a good copy and leaves 0 otherwise,
            // so the exact comparison is enough. With five files of which three are stored, two
            // are retained, and progress is counted over those two only.
            if (f.progress != 1) {
                retained.push_back(std::move(f));
            }
        }
        logger.info("downloading cv-" + version.uid + " (" + std::to_string(retained.size()) + " files)");
        // The file list has to be in the state before the transfers start: the callbacks look
        // their file up there, and stopTransfers reads the paths to delete from it.
        setState({VersionDownloading{version, 0, retained, {}}});
        if (retained.empty()) {
            // With nothing to fetch no completion callback would ever arrive, so the final step is
            // called directly. An exception from it lands in the catch below and becomes the
            // state's error.
            co_await completeDownload({});
            co_return;
        }
        co_await downloadFiles(std::move(retained), generation);
    } catch (const std::exception& e) {
        if (!alive) {
            co_return;
        }
        logger.severe("downloadComposable error " + core::redactSecrets(std::string(e.what())));
        // A different generation means that a cancel or a later attempt owns the state now, so the
        // error is only logged and that state is left as it is.
        if (generation == m_generation) {
            stopTransfers();
            setState({VersionNotDownloaded{DownloadError{kUnknownDownloadError, clock->now()}}});
        }
    }
}

// Builds the deduplicated list of the version's files, each with its store path, a fresh temporary
// path and a progress of 1 if a good copy is stored, else 0. Anything but a Blender scene throws,
// which downloadComposable turns into an error state. The version is held by reference across the
// waits, so the caller must keep it alive until the task ends.
QCoro::Task<std::vector<DownloadingFile>>
ComposableVersionDownloadController::getFilesToDownload(const model::ComposableVersion& version)
{
    auto folders = m_container->read(core::foldersProvider);
    auto tmpFolder = [folders] { return folders->tmpDownloadDirectory(); };
    const fs::path downloads = co_await core::runOnWorker(std::move(tmpFolder));

    const auto& type = version.composableType;
    const auto* scene = type.get<model::ComposableTypeScene>();
    if (!scene) {
        throw core::UnhandledStateError(type.toString());
    }
    if (!scene->sceneType.get<model::SceneTypeBlender>()) {
        throw core::UnhandledStateError(scene->sceneType.toString());
    }
    auto storeFolder = [folders] { return folders->depsPath(); };
    const fs::path store = co_await core::runOnWorker(std::move(storeFolder));

    std::vector<FileDownloadRequest> requests;
    // One file per content name: the store names a file by its checksum and
    // its kind's extension, so one checksum in two kinds is two files.
    std::set<std::pair<std::string, core::FileDownloadType>> seen;
    for (auto& r : DepHelpers::getComposableDeps(version)) {
        if (seen.insert({r.checksum, r.fileType}).second) {
            requests.push_back(std::move(r));
        }
    }
    // Every request checks (and hashes) its store copy at the same time.
    std::vector<QCoro::Task<DownloadingFile>> checks;
    for (const auto& request : requests) {
        const fs::path finalPath = DepHelpers::depPath(request, store);
        const fs::path tmpPath = downloads / core::toPath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        // Runs on a worker thread and therefore holds its own copies of the request and both paths
        // instead of references to the loop's variables.
        auto check = [request, finalPath, tmpPath] {
            DownloadingFile file{request, 0, core::toUtf8(finalPath), core::toUtf8(tmpPath), {}};
            if (checkStoreCopy(finalPath, request.checksum, logger) == StoreCopy::good) {
                file.progress = 1;
                return file;
            }
            logger.finest("downloading " + request.toString() + " -> " + core::toUtf8(finalPath));
            return file;
        };
        checks.push_back(core::runOnWorker(std::move(check)));
    }
    std::vector<DownloadingFile> files;
    // The tasks were all started above, and awaiting them in request order keeps the result in the
    // order of the dependency set, whichever check ends first.
    for (auto& t : checks) {
        files.push_back(co_await std::move(t));
    }
    co_return files;
}

// Wires the transfer events to this controller. The callbacks capture a plain this, so the alive
// guard and the generation test travel with them to tell whether the controller and the attempt
// still exist.
QCoro::Task<void> ComposableVersionDownloadController::downloadFiles(std::vector<DownloadingFile> files,
                                                                     std::uint64_t generation)
{
    auto alive = guard();
    TransferEvents events;
    events.alive = alive;
    events.current = [this, generation] { return generation == m_generation; };
    events.downloading = [this] { return state().downloading() != nullptr; };
    events.name = [](const FileDownloadRequest& request) { return request.toString(); };
    events.progress = [this](const FileDownloadRequest& request, double fraction) {
        handleProgressUpdate(request, fraction);
    };
    events.unsized = [this](const FileDownloadRequest& request) { handleUnsizedProgress(request); };
    // The handler is a coroutine and this callback cannot wait for it, so it is spawned. An
    // exception, such as the one thrown on a mismatch, ends in that spawned task and not in the
    // transfer code.
    events.completed = [this](const FileDownloadRequest& request, const TransferResult& result) {
        core::spawn(handleCompletedDownload(request, result), "download cv-" + std::to_string(m_id), logger);
    };
    events.failed = [this](const FileDownloadRequest& request, const std::string& error) {
        handleFailedTransfer(request, error);
    };
    events.keep = [this](std::shared_ptr<TransferHandle> handle) { m_handles.push_back(std::move(handle)); };
    // A small file may already have ended by the time the cancel reaches the
    // transfer, and the stop's own clean-up ran before it was written.
    events.late = [](const DownloadingFile& file) {
        removeQuietly({core::pathFromUtf8(file.downloadFilePath)}, "removing temporary downloads", logger);
    };
    co_await startTransfers(
        m_container->read(fileTransferServiceProvider), std::move(files), std::move(events), logger);
}

void ComposableVersionDownloadController::handleProgressUpdate(const FileDownloadRequest& request, double fraction)
{
    const auto* d = state().downloading();
    if (!d) {
        logger.finest("task " + request.toString() + " progress update (" + number(fraction) + ") but was cancelled");
        return;
    }
    if (fraction == 0 || fraction == 1) {
        return; // a file reaches 1 only once its checksum matched
    }
    for (const auto& f : d->downloadingFiles) {
        if (f.request == request) {
            // The coroutine takes the file by value: f lives in the current state, which setState
            // replaces while the update runs.
            core::spawn(updateDownloadFileProgress(f, fraction), "download cv-" + std::to_string(m_id), logger);
            return;
        }
    }
}

void ComposableVersionDownloadController::handleUnsizedProgress(const FileDownloadRequest& request)
{
    const auto* d = state().downloading();
    // The insert succeeds once per file, so repeated reports from the same transfer do not publish
    // the state again.
    if (!d || !m_unsized.insert({request.checksum, request.fileType}).second) {
        return;
    }
    // Bytes arrive but their share of the whole cannot be told: the view
    // shows that much instead of a 0 % that never moves.
    VersionDownloading next = *d;
    next.indeterminate = true;
    setState({std::move(next)});
}

// Works on a copy of the state, sets the one file's progress and recomputes the mean. Two files at
// 0.5 and 0 give 0.25. A fraction of 1 comes only from handleCompletedDownload, after the checksum
// has matched.
QCoro::Task<void> ComposableVersionDownloadController::updateDownloadFileProgress(DownloadingFile file, double fraction)
{
    const auto* d = state().downloading();
    if (!d) {
        throw core::UnhandledStateError(state().toString());
    }
    if (fraction == 1) {
        m_unsized.erase({file.request.checksum, file.request.fileType});
    }
    VersionDownloading next = *d;
    next.indeterminate = !m_unsized.empty();
    double sum = 0;
    for (auto& f : next.downloadingFiles) {
        if (f.request == file.request) {
            f.progress = fraction;
        }
        sum += f.progress;
    }
    // Once every file is at 1 the sum is a whole number equal to the count, so the division gives
    // exactly 1 and the comparison below needs no tolerance. With three files at 1, 1 and 0.9 the
    // mean stays below 1.
    const double mean = next.downloadingFiles.empty() ? 1 : sum / double(next.downloadingFiles.size());
    if (mean != 1) {
        // A mismatch keeps its -2: late reports of other files do not hide it.
        if (!next.downloadFailure) {
            next.progress = mean;
        }
        setState({std::move(next)});
        co_return;
    }
    // The state stays as it was before this last file: should the holder's
    // onDownloaded fail, the controller shows the download it still holds.
    co_await completeDownload(std::move(next.downloadingFiles));
}

// Moves the files on a worker, then reports to the version's holder. An exception travels to
// whoever awaited: downloadComposable stores it as an error when there was nothing to fetch, while
// after a last transfer it ends the spawned task.
QCoro::Task<void> ComposableVersionDownloadController::completeDownload(std::vector<DownloadingFile> files)
{
    auto alive = guard();
    logger.info("download cv-" + std::to_string(m_id) + " complete");
    auto move = [files] {
        std::vector<FileMove> moves;
        for (const auto& f : files) {
            moves.push_back({core::pathFromUtf8(f.downloadFilePath), core::pathFromUtf8(f.filePath)});
        }
        moveFilesInto(moves);
        return true;
    };
    co_await core::runOnWorker(std::move(move));
    co_await m_container->read(core::clockProvider)->delay(20ms);
    if (!alive) {
        co_return;
    }
    m_handles.clear();
    // The version's holder hands the finished download to the download side
    // (its version hooks), which rebuilds and extracts the scene.
    const std::int64_t id = m_id;
    // The id and the container are kept in locals because the controller may be gone when
    // onDownloaded returns, and because invalidate gives up this very object while the call is
    // running.
    core::ProviderContainer* container = m_container;
    auto holder = container->read(composableVersionStateControllerProvider, id);
    co_await holder->onDownloaded();
    if (alive) {
        // A fresh controller in notDownloaded takes this one's place.
        container->invalidate(composableVersionDownloadStateControllerProvider, id);
    }
}

QCoro::Task<void> ComposableVersionDownloadController::handleCompletedDownload(FileDownloadRequest request,
                                                                               TransferResult result)
{
    const auto* d = state().downloading();
    if (!d) {
        logger.finest("task " + request.toString() + " completed but was cancelled");
        co_return;
    }
    logger.finer("task " + request.toString() + " completed");
    // A copy, since cancelDownload below replaces the state and would leave d dangling. file
    // points into this copy, and the mismatch state is rebuilt from it.
    const VersionDownloading before = *d;
    const DownloadingFile* file = nullptr;
    for (const auto& f : before.downloadingFiles) {
        if (f.request == request) {
            file = &f;
        }
    }
    if (!file) {
        co_return;
    }
    if (result.base64Md5 == request.checksum) {
        logger.info(request.checksum + " - " + number(file->progress));
        co_await updateDownloadFileProgress(*file, 1);
        co_return;
    }
    const auto failure = core::FileDownloadFailure::checksumMismatchAt(request.checksum, result.base64Md5, request.url);
    auto alive = guard();
    // Cancelling stops the other transfers and deletes the temporary files, but also sets
    // notDownloaded. The mismatch state therefore has to be set after it, or the failure would be
    // lost.
    co_await cancelDownload();
    if (!alive) {
        co_return;
    }
    setState({VersionDownloading{
        before.data, ComposableVersionDownloadState::kMismatchProgress, before.downloadingFiles, failure}});
    throw std::runtime_error(failure.message);
}

void ComposableVersionDownloadController::handleFailedTransfer(const FileDownloadRequest& request,
                                                               const std::string& error)
{
    // The first failure ends the whole download. Failures of other files that arrive afterwards
    // find it no longer running and do not overwrite the first error.
    if (!state().isRunning()) {
        return;
    }
    logger.warning("task " + request.toString() + " failed: " + core::redactSecrets(error));
    // Has to precede setState, which drops the list of temporary files to delete.
    stopTransfers();
    auto clock = m_container->read(core::clockProvider);
    setState({VersionNotDownloaded{
        DownloadError{"The download failed, please try again: " + core::redactSecrets(error), clock->now()}}});
}

QCoro::Task<void> ComposableVersionDownloadController::cancelDownload()
{
    logger.info("cancelling download " + std::to_string(m_id));
    if (!state().downloading()) {
        throw core::UnhandledStateError(state().toString());
    }
    stopTransfers();
    setState({VersionNotDownloaded{}});
    co_return;
}

// The counter goes up before the handles are cancelled, so a callback raised by a cancel already
// counts as belonging to an old attempt. Calling this with nothing running is allowed: the loops
// are empty and only the counter changes.
void ComposableVersionDownloadController::stopTransfers()
{
    ++m_generation;
    m_unsized.clear();
    for (auto& h : m_handles) {
        h->cancel();
    }
    m_handles.clear();
    std::vector<fs::path> leftovers;
    if (const auto* d = state().downloading()) {
        for (const auto& f : d->downloadingFiles) {
            leftovers.push_back(core::pathFromUtf8(f.downloadFilePath));
        }
    }
    removeQuietly(std::move(leftovers), "removing temporary downloads", logger);
}

const core::FamilyProvider<ComposableVersionDownloadController, std::int64_t>
    composableVersionDownloadStateControllerProvider{"composableVersionDownloadStateControllerProvider",
                                                     [](core::Ref& ref, const std::int64_t& id) {
                                                         return std::make_unique<ComposableVersionDownloadController>(
                                                             ref.container(), id);
                                                     },
                                                     core::Lifetime::keepAlive};

} // namespace qh::sync
