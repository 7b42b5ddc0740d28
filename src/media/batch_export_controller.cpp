/*
 * Fetches the artifact list of one render, downloads the chosen artifacts to temporary files,
 * checks each against its checksum and moves them together into the target folder. The held state
 * drives the flow: downloadArtifacts needs BatchExportFetchDone, and transfer callbacks change the
 * state only while it is BatchExportDownloading. An export carries the value m_generation had at
 * its start; stopTransfers and a new export raise that counter, so late callbacks and resumed
 * coroutines can tell that they are stale. While an export runs, a keep-alive provider holds the
 * controller; success, failure or cancel releases it.
 */
#include "media/batch_export_controller.h"

#include "backend/graphql/operation.h"
#include "backend/repositories/repositories.h"
#include "backend/rest/backend_error_message.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/files/file_name_sanitizer.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/files/run_on_worker.h"
#include "core/logger.h"
#include "core/redact.h"
#include "core/spawn.h"
#include "entity/load_policy.h"
#include "schema/generated/schema_types.h"
#include "sync/downloads/download_transfers.h"
#include "sync/downloads/file_moves.h"
#include "sync/downloads/file_transfer_service.h"

#include <QUuid>

#include <algorithm>
#include <map>
#include <sstream>
#include <system_error>

QH_LOGGER("batch_export_controller");

namespace qh::media {

namespace fs = std::filesystem;
using core::DownloadingFile;
using core::FileDownloadFailure;
using core::FileDownloadRequest;
using namespace std::chrono_literals;

namespace {

constexpr const char* kUnknownBatchExportError = "An unknown error occured during batch export.";

// Default stream formatting keeps six significant digits and drops trailing zeros: 1.0 is logged
// as 1 and 0.123456789 as 0.123457.
std::string number(double v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

// A request as log lines and exception texts show it: never its signed URL.
std::string requestName(const FileDownloadRequest& r)
{
    return r.checksum + std::string(core::getExtension(r.fileType));
}

void removeQuietly(std::vector<fs::path> files)
{
    sync::removeQuietly(std::move(files), "removing temporary export files", logger);
}

// Holds the controllers whose export runs, so that an export outlives the
// dialog that started it; a controller lets go of itself when it ends.
class RunningExports {
public:
    // Keyed by render uid, so storing a render again replaces its entry instead of adding a second
    // one.
    std::map<std::string, std::shared_ptr<BatchExportController>> held;
};

// Has to be keepAlive: the map owns references to running controllers, and if it were disposed for
// lack of readers those references would go with it.
const core::Provider<RunningExports> runningExportsProvider{
    "runningBatchExportsProvider", core::Lifetime::keepAlive, [](core::Ref&) {
        return std::make_unique<RunningExports>();
    }};

} // namespace

BatchExportController::BatchExportController(core::ProviderContainer& container, std::string renderUid)
    : StateHolder(RenderArtifactBatchExportState{BatchExportUninitialized{}}), m_container(&container),
      m_renderUid(std::move(renderUid))
{}

BatchExportController::~BatchExportController()
{
    // Only the container's end can take a running export away: its
    // transfers stop and delete what they wrote.
    for (auto& h : m_handles) {
        h->cancel();
    }
}

void BatchExportController::fetchArtifacts()
{
    core::spawn(runFetch(), "batch export fetch " + m_renderUid, logger);
}

QCoro::Task<void> BatchExportController::runFetch()
{
    // Tested after each co_await, before a member or the state is used, because the controller may
    // be gone by the time the coroutine resumes.
    auto alive = guard();
    auto clock = m_container->read(core::clockProvider);
    setState({BatchExportFetchingArtifacts{}});
    const core::Instant started = clock->now();
    try {
        auto repository = m_container->read(backend::repositories::takeRepositoryProvider);
        auto stream = repository->batchExport(schema::GUidType::RenderUidType, {m_renderUid});
        const backend::graphql::OperationResponse response = co_await backend::repositories::firstResponse(stream);
        if (!alive) {
            co_return;
        }
        const core::Json* root = nullptr;
        if (!response.hasErrors() && response.data && response.data->contains("batchExportTake")) {
            root = &(*response.data)["batchExportTake"];
        }
        if (!root) {
            std::string errors = "[";
            if (response.graphqlErrors) {
                for (std::size_t i = 0; i < response.graphqlErrors->size(); ++i) {
                    errors += (i > 0 ? ", " : "") + (*response.graphqlErrors)[i].message;
                }
            }
            logger.severe(core::redactSecrets(errors + "]"));
            logger.severe(response.linkError ? core::redactSecrets(response.linkError->message) : std::string("null"));
            setState({BatchExportFetchFailed{
                {backend::getErrorMessage(backend::graphql::errorMessages(response), kUnknownBatchExportError)}}});
            co_return;
        }
        RenderArtifactSet artifacts;
        // An answer without an artifacts array gives an empty list, which still counts as a
        // successful fetch; downloadArtifacts then ends in the "no files" failure.
        if (root->contains("artifacts") && (*root)["artifacts"].is_array()) {
            for (const auto& item : (*root)["artifacts"]) {
                auto artifact = model::RenderArtifact::fromGql(item);
                // Later equal entries are dropped and the first keeps its place, so the list stays
                // in the service's order.
                if (std::find(artifacts.begin(), artifacts.end(), artifact) == artifacts.end()) {
                    artifacts.push_back(std::move(artifact));
                }
            }
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(clock->now() - started);
        logger.info("batch export fetch success");
        logger.info("batch export fetch success in " + entity::durationText(elapsed));
        // The wait is added to the time already spent, not topped up to 500 ms: an answer after
        // 120 ms shows at about 620 ms, one after 500 ms or more shows at once.
        if (elapsed < 500ms) {
            // A list that flashes by reads as a glitch; the panel stays a moment.
            logger.info("(ui) waiting for 1 seconds");
            co_await clock->delay(500ms);
            if (!alive) {
                co_return;
            }
        }
        setState({BatchExportFetchDone{std::move(artifacts)}});
    } catch (const backend::repositories::TimeoutException&) {
        if (alive) {
            setState({BatchExportFetchFailed{{"A timeout occured"}}});
        }
    } catch (const std::exception&) {
        if (alive) {
            setState({BatchExportFetchFailed{{"An unknown error occured."}}});
        }
        // A timeout ends in its handler, but other exceptions go on to the task spawned by
        // fetchArtifacts with their own text; the state shows just the general sentence.
        throw;
    }
}

// Answers one name per artifact, at the same index, which downloadArtifacts relies on when it
// pairs names[i] with kept[i]. For the prefix "Song" and an artifact named "Drums" the stem handed
// over is "Song-Drums", with the extension and "Drums" passed separately.
std::vector<std::string> BatchExportController::exportFileNames(const RenderArtifactSet& artifacts,
                                                                const std::string& prefix)
{
    std::vector<std::string> names;
    // Numbered by the names they end up with, in any case: a long prefix
    // cuts stems apart from their kinds, and Windows keeps one file for names
    // that differ only in case.
    core::UniqueFileNames taken;
    for (const auto& artifact : artifacts) {
        const std::string stem(artifact.name());
        // The extension is ours and stays whole; the prefix is the user's and
        // the service's, so it goes through the sanitiser and is what a name
        // too long gives up.
        names.push_back(taken.add(prefix + "-" + stem, core::getExtension(artifact.fileType()), stem));
    }
    return names;
}

// Completes once the export is spawned, not when the files have arrived; the outcome shows in the
// state. With no artifact of the chosen types it still spawns runExport, which turns the empty
// list into a failed state.
QCoro::Task<void> BatchExportController::downloadArtifacts(fs::path folder,
                                                           std::vector<model::RenderArtifactType> types,
                                                           std::string prefix)
{
    const auto* done = state().as<BatchExportFetchDone>();
    // m_exportStarting covers the wait for the temporary folder, during which the state is still
    // BatchExportFetchDone. Without it a second call in that gap would pass the state check and
    // start a second export.
    if (!done || m_exportStarting) {
        throw core::UnhandledStateError(state().toString());
    }
    // Copied out now because done points into the state, which may be replaced while the coroutine
    // is suspended below.
    RenderArtifactSet kept;
    for (const auto& artifact : done->renderArtifacts) {
        const auto chosen = std::any_of(types.begin(), types.end(), [&](const model::RenderArtifactType& t) {
            // Compares which alternative the variant holds, not its contents, so one chosen type
            // selects all artifacts of that kind.
            return t.value.index() == artifact.artifactType.value.index();
        });
        if (chosen) {
            kept.push_back(artifact);
        }
    }
    logger.info("downloading artifacts " + std::to_string(kept.size()));
    auto folders = m_container->read(core::foldersProvider);
    const auto names = exportFileNames(kept, prefix);
    std::vector<DownloadingFile> files;
    // The temporary folder is resolved (and emptied at its first use) on a
    // worker, so it is named here only when there is something to fetch.
    fs::path tmp;
    if (!kept.empty()) {
        auto alive = guard();
        m_exportStarting = true;
        try {
            tmp = co_await core::tmpDirectoryAsync(folders);
        } catch (...) {
            // The flag must come down on failure too, or this controller would refuse later
            // exports; it is a member, hence the test that the controller still exists.
            if (alive) {
                m_exportStarting = false;
            }
            throw;
        }
        if (!alive) {
            co_return;
        }
        m_exportStarting = false;
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // A fresh UUID for each file keeps downloads apart in the shared temporary folder, even
        // when two exports use the same target names.
        const fs::path temporary = tmp / core::toPath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        // The first path is the final destination, the second the temporary file that the transfer
        // writes. A file's position in this list is its identity from here on: callbacks,
        // m_verified and m_unsized refer to it by index, so the order must not change.
        files.push_back(DownloadingFile{kept[i].downloadRequest(),
                                        0,
                                        core::toUtf8(folder / core::pathFromUtf8(names[i])),
                                        core::toUtf8(temporary),
                                        {}});
    }
    // Raising the counter makes callbacks of an earlier export stale: if it goes from 3 to 4, one
    // that captured 3 no longer matches.
    const std::uint64_t generation = ++m_generation;
    core::spawn(runExport(std::move(files), std::move(kept), generation), "batch export " + m_renderUid, logger);
}

QCoro::Task<void> BatchExportController::runExport(std::vector<DownloadingFile> files, RenderArtifactSet kept,
                                                   std::uint64_t generation)
{
    // Nothing matched the chosen types. The state carries the failure for the panel, and the throw
    // ends the spawned task with the same text. The keepAlive(false) inside fail may find no entry
    // here, which std::map::erase accepts.
    if (files.empty()) {
        fail(kept, FileDownloadFailure::noFilesToDownload());
        throw std::runtime_error(FileDownloadFailure::noFilesToDownload().toString());
    }
    // Both sets hold indexes into this export's list. A leftover index 0 would make a new one-file
    // export look verified before its file arrived.
    m_verified.clear();
    m_unsized.clear();
    // Hold and state both come before the first transfer: the dialog may close at any suspension
    // from here on, and callbacks drop their updates unless the state is already
    // BatchExportDownloading.
    keepAlive(true);
    setState({BatchExportDownloading{kept, 0, files, {}, false}});
    logger.finer(m_renderUid + " download started... (count=" + std::to_string(files.size()) + ")");
    auto alive = guard();
    try {
        co_await startTransfers(std::move(files), generation);
    } catch (const std::exception& e) {
        if (!alive) {
            co_return;
        }
        const std::string error = core::redactSecrets(std::string(e.what()));
        logger.severe("downloadFiles error " + error);
        // A callback or a cancel may have ended this export while the transfers were starting; its
        // outcome must not be replaced by this error.
        if (generation == m_generation && state().is<BatchExportDownloading>()) {
            stopTransfers();
            fail(kept, FileDownloadFailure::downloadFilesError(error));
        }
        throw;
    }
}

QCoro::Task<void> BatchExportController::startTransfers(std::vector<DownloadingFile> files, std::uint64_t generation)
{
    auto alive = guard();
    auto service = m_container->read(sync::fileTransferServiceProvider);
    std::vector<QCoro::Task<std::shared_ptr<sync::TransferHandle>>> starts;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Copied because the callbacks capture it and can run after this coroutine's frame, and
        // files with it, is gone.
        const FileDownloadRequest request = files[i].request;
        sync::TransferCallbacks callbacks;
        // The order of the tests matters: m_generation may be read only once alive shows that the
        // controller still exists.
        callbacks.onProgress = [this, alive, generation, i, request](std::int64_t received, std::int64_t total) {
            if (!alive || generation != m_generation) {
                return;
            }
            // With a known size the fraction is plain division, so 300 of 1200 bytes gives 0.25.
            // Without a positive total there is no fraction, and received bytes just mark the file
            // as unsized.
            if (total > 0) {
                handleProgressUpdate(request, double(received) / double(total));
            } else if (received > 0) {
                handleUnsizedProgress(i);
            }
        };
        callbacks.onComplete = [this, alive, generation, i, request](const sync::TransferResult& result) {
            if (!alive) {
                return;
            }
            logger.finer(requestName(request) + " | COMPLETED");
            // The coroutine takes the result by value, so it does not depend on this reference
            // outliving the callback.
            core::spawn(handleCompletedDownload(i, result, generation), "batch export " + m_renderUid, logger);
        };
        callbacks.onFailed = [this, alive, generation, i](const std::string& error) {
            if (alive) {
                handleFailedTransfer(i, error, generation);
            }
        };
        // A QCoro task runs at once up to its first suspension, so the transfers get under way
        // side by side here; the loop below merely collects their handles.
        starts.push_back(service->start(QUrl(QString::fromStdString(request.url)),
                                        core::pathFromUtf8(files[i].downloadFilePath),
                                        std::move(callbacks)));
    }
    std::vector<std::shared_ptr<sync::TransferHandle>> handles;
    std::exception_ptr firstError;
    for (auto& s : starts) {
        // Goes on after a failure so that the handle of each transfer that did start is known and
        // can be cancelled; the first error is kept to be thrown afterwards.
        try {
            handles.push_back(co_await std::move(s));
        } catch (...) {
            if (!firstError) {
                firstError = std::current_exception();
            }
        }
    }
    // alive comes first so that no member is read once the controller is gone.
    const bool current = alive && generation == m_generation && state().is<BatchExportDownloading>();
    if (!current || firstError) {
        // Cancelled while they started, or one could not start: none of them
        // is needed any more.
        for (auto& h : handles) {
            h->cancel();
        }
        // If the export is still current, the error thrown below reaches runExport, whose
        // stopTransfers removes the files from the list in the state. Otherwise that list may be
        // gone, so the local copy is used here.
        if (!current) {
            // A transfer that ended before its handle was kept wrote a whole
            // file that nothing will move now.
            std::vector<fs::path> written;
            for (const auto& f : files) {
                written.push_back(core::pathFromUtf8(f.downloadFilePath));
            }
            removeQuietly(std::move(written));
        }
        if (firstError) {
            std::rethrow_exception(firstError);
        }
        co_return;
    }
    m_handles = handles;
    // Starts from the state as it is now, not as it was before the waits, because callbacks may
    // have stored progress in the meantime.
    BatchExportDownloading next = *state().as<BatchExportDownloading>();
    next.downloadControllers = std::move(handles);
    setState({std::move(next)});
}

void BatchExportController::handleProgressUpdate(const FileDownloadRequest& request, double fraction)
{
    const auto* d = state().as<BatchExportDownloading>();
    if (!d) {
        logger.finest("downloadProgressUpdate progress update " + state().typeName());
        return;
    }
    // Entries start at 0, so a zero report changes nothing worth telling listeners.
    if (fraction == 0) {
        return;
    }
    BatchExportDownloading next = *d;
    double sum = 0;
    bool applied = false;
    // At most one entry takes the fraction, while the sum still runs over the whole list.
    for (auto& f : next.downloadingFiles) {
        if (!applied && f.request == request) {
            f.progress = fraction;
            applied = true;
        }
        sum += f.progress;
    }
    // The mean gives each file the same weight whatever its size: files at 1, 0.5, 0.5 and 0 give
    // 0.5. The divisor cannot be zero, since runExport refuses an empty list.
    next.progress = sum / double(next.downloadingFiles.size());
    setState({std::move(next)});
}

void BatchExportController::handleUnsizedProgress(std::size_t index)
{
    const auto* d = state().as<BatchExportDownloading>();
    // Only a file's first unsized report gets past this line; later ones find the index already in
    // the set and cause no state change. The state is tested first, so nothing is inserted outside
    // a download.
    if (!d || !m_unsized.insert(index).second) {
        return;
    }
    BatchExportDownloading next = *d;
    next.indeterminate = true;
    setState({std::move(next)});
}

// Verifies one finished file, marks it complete and lets handleAllFilesDownloaded decide whether
// it was the last. A completion from a stale export, or outside BatchExportDownloading, throws
// instead of touching the state.
QCoro::Task<void> BatchExportController::handleCompletedDownload(std::size_t index, sync::TransferResult result,
                                                                 std::uint64_t generation)
{
    const auto* d = state().as<BatchExportDownloading>();
    if (!d || generation != m_generation) {
        throw core::UnhandledStateError(state().toString());
    }
    const DownloadingFile& file = d->downloadingFiles.at(index);
    const std::string& expected = file.request.checksum;
    // The MD5 was taken of exactly the bytes written while they arrived.
    if (result.base64Md5 != expected) {
        const RenderArtifactSet kept = d->renderArtifacts;
        // Built before fail is called, because file and expected refer into the state that fail
        // replaces.
        const std::string text = "Checksum mismatch for " + expected + "!=" + result.base64Md5 + " at "
                                 + requestName(file.request) + " " + file.filePath;
        fail(kept, FileDownloadFailure::checksumMismatch(expected, result.base64Md5));
        throw std::runtime_error(text);
    }
    m_verified.insert(index);
    m_unsized.erase(index);
    BatchExportDownloading next = *d;
    // The bar stays indeterminate until the last unsized file is in: with files 0 and 2 unsized,
    // finishing 0 leaves 2 in the set and the flag on.
    next.indeterminate = !m_unsized.empty();
    // Set outright because an unsized file never reported a fraction. The overall progress is
    // recomputed in handleAllFilesDownloaded, which runs next.
    next.downloadingFiles[index].progress = 1;
    setState({std::move(next)});
    co_await handleAllFilesDownloaded(generation);
}

void BatchExportController::handleFailedTransfer(std::size_t index, const std::string& error, std::uint64_t generation)
{
    const auto* d = state().as<BatchExportDownloading>();
    // Cancelling the others after one failure can make them report failures too; by then the
    // generation has moved on, so only the first failure reaches the state.
    if (!d || generation != m_generation) {
        return;
    }
    const std::string text = core::redactSecrets(error);
    logger.warning(requestName(d->downloadingFiles.at(index).request) + " failed: " + text);
    // Nothing of this export can reach the folder any more; the others stop.
    const RenderArtifactSet kept = d->renderArtifacts;
    stopTransfers();
    fail(kept, FileDownloadFailure{FileDownloadFailure::Kind::downloadFailure, "The download failed: " + text});
}

// Runs after each verified file, not once at the end: with three files the first two calls store
// the new mean and return, and the third moves all three. No file enters the target folder before
// the whole set is verified.
QCoro::Task<void> BatchExportController::handleAllFilesDownloaded(std::uint64_t generation)
{
    const auto* d = state().as<BatchExportDownloading>();
    if (!d) {
        throw core::UnhandledStateError(state().toString());
    }
    double sum = 0;
    for (const auto& f : d->downloadingFiles) {
        logger.finest("action: " + f.request.checksum + " -> " + number(f.progress));
        sum += f.progress;
    }
    const double overall = sum / double(d->downloadingFiles.size());
    logger.info("totalProgress=" + number(overall));
    // A report of exactly 1 is not a verified file: the export is complete
    // only when every entry has matched its checksum.
    if (m_verified.size() != d->downloadingFiles.size()) {
        BatchExportDownloading next = *d;
        next.progress = overall;
        setState({std::move(next)});
        co_return;
    }
    logger.info(m_renderUid + " download completed (count=" + std::to_string(d->downloadingFiles.size()) + ")");
    // Taken as copies because the setState below replaces the state that d points into; d must not
    // be used after it.
    const std::vector<DownloadingFile> files = d->downloadingFiles;
    const RenderArtifactSet kept = d->renderArtifacts;
    {
        // From here files reach the folder whatever happens: a cancel would
        // say "cancelled" over an export that still lands.
        BatchExportDownloading next = *d;
        next.copying = true;
        setState({std::move(next)});
    }
    // Captures the list by value, so the worker thread touches neither the controller nor its
    // state, and the move can finish even if the controller goes away.
    auto move = [files] {
        std::vector<sync::FileMove> moves;
        for (const auto& f : files) {
            logger.finer("renaming " + f.downloadFilePath + " to " + f.filePath);
            moves.push_back({core::pathFromUtf8(f.downloadFilePath), core::pathFromUtf8(f.filePath)});
        }
        sync::moveFilesInto(moves);
        return true;
    };
    auto alive = guard();
    try {
        co_await core::runOnWorker(std::move(move));
    } catch (const std::exception& e) {
        if (!alive) {
            co_return;
        }
        const std::string text = core::redactSecrets(std::string(e.what()));
        logger.severe("unknown error " + text);
        if (generation == m_generation && state().is<BatchExportDownloading>()) {
            // Also removes what a failed move left in the temporary folder, and has to run while
            // the state still lists the files.
            stopTransfers();
            fail(kept, FileDownloadFailure::unknown(text));
        }
        throw;
    }
    if (!alive || generation != m_generation || !state().is<BatchExportDownloading>()) {
        co_return;
    }
    // The transfers have all completed by now, so their handles are dropped without a cancel.
    m_handles.clear();
    setState({BatchExportDownloadDone{kept}});
    // Comes after the state change, so that listeners see the result before the hold on the
    // controller is released.
    keepAlive(false);
}

void BatchExportController::fail(const RenderArtifactSet& kept, const FileDownloadFailure& failure)
{
    logger.severe("download failure " + failure.toString());
    setState({BatchExportDownloadFailed{kept, failure}});
    keepAlive(false);
}

// Valid only during a fetch or an export; in other states it throws UnhandledStateError. Both
// cases go back to BatchExportUninitialized, except that an export already copying its files is
// left as it is.
QCoro::Task<void> BatchExportController::cancelDownload()
{
    logger.info("cancelling download " + m_renderUid + " " + state().typeName());
    if (const auto* d = state().as<BatchExportDownloading>(); d && d->copying) {
        logger.info(m_renderUid + " is copying its files into the folder: the export finishes");
        co_return;
    }
    if (state().is<BatchExportDownloading>()) {
        stopTransfers();
        setState({BatchExportUninitialized{}});
        keepAlive(false);
        co_return;
    }
    if (state().is<BatchExportFetchingArtifacts>()) {
        setState({BatchExportUninitialized{}});
        co_return;
    }
    throw core::UnhandledStateError(state().toString());
}

void BatchExportController::stopTransfers()
{
    // Raised before the cancels, so that a callback arriving from within cancel is already stale.
    ++m_generation;
    for (auto& h : m_handles) {
        h->cancel();
    }
    m_handles.clear();
    std::vector<fs::path> leftovers;
    // The temporary paths come from the BatchExportDownloading state, so callers must run this
    // before they set another state; afterwards the list is gone and no file would be removed.
    if (const auto* d = state().as<BatchExportDownloading>()) {
        for (const auto& f : d->downloadingFiles) {
            leftovers.push_back(core::pathFromUtf8(f.downloadFilePath));
        }
    }
    removeQuietly(std::move(leftovers));
}

void BatchExportController::keepAlive(bool on)
{
    auto running = m_container->read(runningExportsProvider);
    if (on) {
        // The controller has no owning pointer to itself, so it asks the container for the shared
        // one under its own render uid.
        running->held[m_renderUid] = m_container->read(batchExportStateProvider, m_renderUid);
    } else {
        // The last reference may go here; the container deletes a disposed
        // holder through the event loop, so this call still returns safely.
        running->held.erase(m_renderUid);
    }
}

// One controller per render uid, and creating it starts the fetch. runFetch runs up to its first
// wait inside fetchArtifacts, so the state has left BatchExportUninitialized by the time the first
// reader gets the controller.
const core::FamilyProvider<BatchExportController, std::string> batchExportStateProvider{
    "batchExportStateProvider", [](core::Ref& ref, const std::string& renderUid) {
        auto controller = std::make_unique<BatchExportController>(ref.container(), renderUid);
        controller->fetchArtifacts();
        return controller;
    }};

} // namespace qh::media
