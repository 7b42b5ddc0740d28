/*
 * Takes one take's download from the store check to the unpacked archives, and answers whether a
 * take is downloaded. downloadTake spawns runDownload, which lists the wanted files, hashes the
 * store copies on workers and hands the rest to the transfer service. The service's callbacks
 * return through the handle methods, and the update that brings the last file to 1 goes on into
 * completeDownload. These steps share the holder's state, the transfer handles and a generation
 * number that tells a current attempt from a stopped one. stopTransfers has to run before the
 * state leaves downloading, because it finds the temporary files through that state.
 */
#include "media/take_state_download_controller.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/files/file_operations.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/files/run_on_worker.h"
#include "core/logger.h"
#include "core/redact.h"
#include "core/spawn.h"
#include "media/take_state_controller.h"
#include "sync/downloads/dep_helpers.h"
#include "sync/downloads/download_transfers.h"
#include "sync/downloads/file_moves.h"
#include "sync/downloads/file_transfer_service.h"
#include "sync/holders/composable_version_state_controller.h"
#include "sync/scenes/tar_extractor.h"

#include <QUuid>

#include <chrono>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

QH_LOGGER("take_download_controller");

namespace qh::media {

namespace fs = std::filesystem;
using core::DownloadingFile;
using core::FileDownloadRequest;
using namespace std::chrono_literals;

namespace {

std::string number(double v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

// Log lines name a request by its checksum and kind, never by its URL.
std::string nameOf(const FileDownloadRequest& request)
{
    return request.checksum + std::string(core::getExtension(request.fileType));
}

void removeQuietly(std::vector<fs::path> files)
{
    sync::removeQuietly(std::move(files), "removing temporary take downloads", logger);
}

void unpack(const fs::path& zip, const fs::path& folder)
{
    logger.fine("extracting " + core::toUtf8(zip) + " -> " + core::toUtf8(folder));
    sync::TarExtractor::extractZipInto(zip, folder);
}

} // namespace

// --- TakeDownloadState

std::string TakeDownloadData::toString() const
{
    return "(" + take.toString() + ", " + version.toString() + ")";
}

std::string TakeDownloadState::toString() const
{
    if (const auto* d = downloading()) {
        std::string files = "[";
        for (std::size_t i = 0; i < d->downloadingFiles.size(); ++i) {
            files += (i ? ", " : "") + d->downloadingFiles[i].toString();
        }
        files += "]";
        return "TakeDownloadState.downloading(data: " + d->data.toString() + ", progress: " + number(d->progress)
               + ", downloadingFiles: " + files + ")";
    }
    // downloading() returned null above, so the variant is expected to hold TakeNotDownloading;
    // with another alternative std::get would throw.
    const auto& error = std::get<TakeNotDownloading>(value).error;
    return "TakeDownloadState.notDownloading(error: " + (error ? error->toString() : std::string("null")) + ")";
}

// --- TakeStateDownloadController

TakeStateDownloadController::TakeStateDownloadController(core::ProviderContainer& container, std::int64_t takeId)
    : StateHolder(TakeDownloadState{TakeNotDownloading{}}), m_container(&container), m_id(takeId)
{}

// Covers a holder destroyed without onDispose. When onDispose did run, the handle list is already
// empty and no transfer is cancelled twice.
TakeStateDownloadController::~TakeStateDownloadController()
{
    stopTransfers();
}

void TakeStateDownloadController::onDispose()
{
    stopTransfers();
}

void TakeStateDownloadController::downloadTake(model::Take take, model::ComposableVersion version)
{
    if (state().downloading()) {
        // A second check (another row, a refresh) must not throw away the
        // bytes already received.
        logger.info("download t-" + take.uid + " already running");
        return;
    }
    // Clears what an earlier attempt left and bumps the generation, which is then bumped again for
    // this attempt: from 0 the stop makes it 1 and the new run owns 2. A callback still holding an
    // older number no longer matches.
    stopTransfers();
    const std::uint64_t generation = ++m_generation;
    core::spawn(runDownload(TakeDownloadData{std::move(take), std::move(version)}, generation),
                "download t-" + std::to_string(m_id),
                logger);
}

// The coroutine owns data, and getFilesToDownload borrows it by reference across its own awaits,
// so data must stay in this frame until that call is done. The clock is fetched before the first
// await so that the error path has it at hand.
QCoro::Task<void> TakeStateDownloadController::runDownload(TakeDownloadData data, std::uint64_t generation)
{
    auto alive = guard();
    auto clock = m_container->read(core::clockProvider);
    try {
        // The idle state first wipes an old error. The downloading state follows before any await,
        // so a second downloadTake is turned away even while the store is still being checked and
        // the file list is empty.
        setState({TakeNotDownloading{}});
        setState({TakeDownloading{data, 0, {}}});
        std::vector<DownloadingFile> all = co_await getFilesToDownload(data);
        // A cancel during the check has already set its own state, and a newer attempt may be
        // running; in both cases this run must leave without touching anything.
        if (!alive || generation != m_generation) {
            co_return;
        }
        std::vector<DownloadingFile> kept;
        for (auto& f : all) {
            // Files already in the store carry exactly 1, assigned and not computed, so the
            // comparison is exact. Dropping them makes the progress a mean over the files still to
            // fetch: with 3 of 5 present, the two others alone make up the bar.
            if (f.progress != 1.0) {
                kept.push_back(std::move(f));
            }
        }
        logger.info("downloading t-" + data.take.uid + " (" + std::to_string(kept.size()) + " files)");
        setState({TakeDownloading{data, 0, kept}});
        if (kept.empty()) {
            // Nothing to fetch still goes through the normal ending, so that the holder is
            // replaced and the downloaded answer is worked out again from the store.
            co_await completeDownload({});
            co_return;
        }
        co_await downloadFiles(std::move(kept), generation);
    } catch (const std::exception& e) {
        if (!alive) {
            co_return;
        }
        const std::string text = core::redactSecrets(std::string(e.what()));
        logger.severe("downloadTake error " + text);
        // Only the attempt that is still current may report its failure; an error surfacing after
        // a cancel would otherwise overwrite the idle state or a newer download. stopTransfers
        // comes first because it reads the temporary paths from the downloading state.
        if (generation == m_generation) {
            stopTransfers();
            setState({TakeNotDownloading{entity::Failure{text, clock->now()}}});
        }
    }
}

// Past the first await this uses only locals, the logger and data, never a member, so it can run
// to its end even if the holder is destroyed meanwhile. The folder paths are worked out on a
// worker, off the calling thread.
QCoro::Task<std::vector<DownloadingFile>> TakeStateDownloadController::getFilesToDownload(const TakeDownloadData& data)
{
    auto folders = m_container->read(core::foldersProvider);
    auto paths = [folders] { return std::make_pair(folders->depsPath(), folders->tmpDownloadDirectory()); };
    const auto [store, downloads] = co_await core::runOnWorker(std::move(paths));

    std::vector<FileDownloadRequest> requests;
    // One file per content name: the store names a file by its checksum and
    // its kind's extension, so one checksum in two kinds is two files.
    std::set<std::pair<std::string, core::FileDownloadType>> seen;
    auto add = [&](std::vector<FileDownloadRequest> list) {
        for (auto& r : list) {
            // The first request for a pair wins, so where the take and the version name the same
            // file, the take's request and its unpack folder are the ones kept.
            if (seen.insert({r.checksum, r.fileType}).second) {
                requests.push_back(std::move(r));
            }
        }
    };
    add(sync::DepHelpers::getTakeDeps(data.take, store));
    add(sync::DepHelpers::getTakeCvDeps(data.version));

    // Every request checks (and hashes) its store copy at the same time.
    std::vector<QCoro::Task<DownloadingFile>> checks;
    for (const auto& request : requests) {
        const fs::path finalPath = sync::DepHelpers::depPath(request, store);
        const fs::path tmpPath = downloads / core::toPath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        // The captures are copies because the check runs on a worker while the loop has moved on
        // to the next request. The temporary path is only a name at this point: a random UUID, so
        // that two attempts never write to the same file.
        auto check = [request, finalPath, tmpPath] {
            DownloadingFile file{request, 0, core::toUtf8(finalPath), core::toUtf8(tmpPath), request.extractZipPath};
            std::error_code ec;
            const std::optional<fs::path> unpackTo = request.extractZipPath
                                                         ? std::optional(core::pathFromUtf8(*request.extractZipPath))
                                                         : std::nullopt;
            const sync::StoreCopy copy = sync::checkStoreCopy(finalPath, request.checksum, logger);
            if (copy == sync::StoreCopy::good) {
                // A good archive may lack its folder, for instance after an unpack that was cut
                // short; it is then unpacked here without a download. The error_code overload
                // keeps is_directory from throwing, and a folder that cannot be examined counts as
                // missing.
                if (unpackTo && !fs::is_directory(*unpackTo, ec)) {
                    unpack(finalPath, *unpackTo);
                }
                file.progress = 1;
                return file;
            }
            if (copy == sync::StoreCopy::deleted && unpackTo && fs::is_directory(*unpackTo, ec)) {
                // Moved aside whole, or left whole while a player holds a
                // file of it: the unpack after the download replaces it.
                const core::TreeRemoval removal = core::removeTreeAside(*unpackTo, sync::temporarySibling(*unpackTo));
                // A failed removal is only logged: the file is returned with progress 0 and is
                // downloaded all the same.
                if (removal.error) {
                    logger.warning("cannot remove " + core::toUtf8(*unpackTo) + ": "
                                   + core::removalFailureText(removal));
                }
            }
            logger.finest("downloading " + nameOf(request) + " -> " + core::toUtf8(finalPath));
            return file;
        };
        checks.push_back(core::runOnWorker(std::move(check)));
    }
    std::vector<DownloadingFile> files;
    std::exception_ptr firstError;
    // Every check is awaited even after one has failed, so no worker is left running unobserved.
    // The error passed on is the first in list order, which need not be the first in time.
    for (auto& t : checks) {
        try {
            files.push_back(co_await std::move(t));
        } catch (...) {
            if (!firstError) {
                firstError = std::current_exception();
            }
        }
    }
    if (firstError) {
        std::rethrow_exception(firstError);
    }
    co_return files;
}

QCoro::Task<void> TakeStateDownloadController::downloadFiles(std::vector<DownloadingFile> files,
                                                             std::uint64_t generation)
{
    auto alive = guard();
    sync::TransferEvents events;
    // The callbacks below hold a bare this, valid only while the holder lives, so the guard
    // travels with them. current compares against the number captured here: a run started as
    // generation 2 turns stale once stopTransfers makes it 3.
    events.alive = alive;
    events.current = [this, generation] { return generation == m_generation; };
    events.downloading = [this] { return state().downloading() != nullptr; };
    events.name = nameOf;
    events.progress = [this](const FileDownloadRequest& request, double fraction) {
        handleProgressUpdate(request, fraction);
    };
    events.unsized = [this](const FileDownloadRequest& request) { handleUnsizedProgress(request); };
    // The handler is a coroutine that takes its arguments by value, so the request and result are
    // copied into its frame and may outlive the callback's references. What it throws ends in
    // spawn, not in the transfer code.
    events.completed = [this](const FileDownloadRequest& request, const sync::TransferResult& result) {
        core::spawn(handleCompletedDownload(request, result), "download t-" + std::to_string(m_id), logger);
    };
    events.failed = [this](const FileDownloadRequest& request, const std::string& error) {
        handleFailedTransfer(request, error);
    };
    // Handles kept here are the ones stopTransfers can cancel; a transfer missing from the list
    // would run on after a cancel.
    events.keep = [this](std::shared_ptr<sync::TransferHandle> handle) { m_handles.push_back(std::move(handle)); };
    // A small file may already have ended by the time the cancel reaches the
    // transfer, and the stop's own clean-up ran before it was written.
    events.late = [](const DownloadingFile& file) { removeQuietly({core::pathFromUtf8(file.downloadFilePath)}); };
    co_await sync::startTransfers(
        m_container->read(sync::fileTransferServiceProvider), std::move(files), std::move(events), logger);
}

void TakeStateDownloadController::handleProgressUpdate(const FileDownloadRequest& request, double fraction)
{
    const auto* d = state().downloading();
    if (!d) {
        logger.finest("task " + nameOf(request) + " progress update (" + number(fraction) + ") but was cancelled");
        return;
    }
    if (fraction == 0 || fraction == 1) {
        return; // a file reaches 1 only once its checksum matched
    }
    for (const auto& f : d->downloadingFiles) {
        if (f.request == request) {
            // The file is passed by value because f lives inside the current state, which the
            // update replaces through setState.
            core::spawn(updateDownloadFileProgress(f, fraction), "download t-" + std::to_string(m_id), logger);
            return;
        }
    }
}

void TakeStateDownloadController::handleUnsizedProgress(const FileDownloadRequest& request)
{
    const auto* d = state().downloading();
    // insert reports false for a checksum already noted, so repeated events of one file publish
    // the state once and not at every chunk.
    if (!d || !m_unsized.insert(request.checksum).second) {
        return;
    }
    TakeDownloading next = *d;
    next.indeterminate = true;
    setState({std::move(next)});
}

// Sets one file's share and publishes the mean. Files at 1, 0.5 and 0 give 0.5; when the last of
// two reaches 1, the sum 2 over 2 is exactly 1 and completion starts. That final 1 is not
// published: the state stays downloading with its last values while the files are moved. The list
// is not empty here, as both callers found the file in it.
QCoro::Task<void> TakeStateDownloadController::updateDownloadFileProgress(DownloadingFile file, double fraction)
{
    const auto* d = state().downloading();
    if (!d) {
        throw core::UnhandledStateError(state().toString());
    }
    if (fraction == 1) {
        // A finished file no longer needs a length, and once the set is empty the bar can show a
        // real fraction again.
        m_unsized.erase(file.request.checksum);
    }
    TakeDownloading next = *d;
    next.indeterminate = !m_unsized.empty();
    bool updated = false;
    double sum = 0;
    for (auto& f : next.downloadingFiles) {
        if (!updated && f.request == file.request) {
            f.progress = fraction;
            updated = true;
        }
        sum += f.progress;
    }
    const double mean = sum / double(next.downloadingFiles.size());
    if (mean != 1.0) {
        next.progress = mean;
        setState({std::move(next)});
        co_return;
    }
    co_await completeDownload(std::move(next.downloadingFiles));
}

// The state remains downloading throughout the move and the unpacking, so a new downloadTake is
// refused until the outcome is known. Errors are collected instead of thrown at once, so that the
// started unpacks are all awaited first.
QCoro::Task<void> TakeStateDownloadController::completeDownload(std::vector<DownloadingFile> files)
{
    auto alive = guard();
    logger.info("download t-" + std::to_string(m_id) + " complete");
    // The files move into the store together (one wait on the disk for all
    // their bytes, one for their names), then the ZIPs unpack side by side.
    std::exception_ptr firstError;
    try {
        auto move = [files] {
            std::vector<sync::FileMove> moves;
            for (const auto& f : files) {
                moves.push_back({core::pathFromUtf8(f.downloadFilePath), core::pathFromUtf8(f.filePath)});
            }
            sync::moveFilesInto(moves);
            return true;
        };
        // The moves must be finished before an unpack starts, because the archives are opened
        // under their store paths. If the move fails, the loop below skips every unpack.
        co_await core::runOnWorker(std::move(move));
    } catch (...) {
        firstError = std::current_exception();
    }
    std::vector<QCoro::Task<bool>> unpacks;
    for (const auto& f : files) {
        if (firstError || !f.extractZipPath) {
            continue;
        }
        auto unpackOne = [f] {
            logger.finer("extracting " + f.filePath + " -> " + *f.extractZipPath);
            // The unpack replaces an existing folder only once it is whole.
            unpack(core::pathFromUtf8(f.filePath), core::pathFromUtf8(*f.extractZipPath));
            return true;
        };
        unpacks.push_back(core::runOnWorker(std::move(unpackOne)));
    }
    for (auto& u : unpacks) {
        try {
            co_await std::move(u);
        } catch (...) {
            if (!firstError) {
                firstError = std::current_exception();
            }
        }
    }
    // The disk work is done by now whether or not the holder still exists; only the state and the
    // provider, reached through members, have to be left alone.
    if (!alive) {
        co_return;
    }
    if (firstError) {
        // A file could not be moved or unpacked: the take stays not
        // downloaded and shows why, instead of counting as done.
        std::string text = "An unknown error occurred";
        try {
            std::rethrow_exception(firstError);
        } catch (const std::exception& e) {
            text = core::redactSecrets(std::string(e.what()));
        } catch (...) {
        }
        logger.severe("downloadTake error " + text);
        // Called while the state is still downloading, so the temporary files that were not moved
        // are found and deleted before the error replaces the list.
        stopTransfers();
        setState({TakeNotDownloading{entity::Failure{text, m_container->read(core::clockProvider)->now()}}});
        co_return;
    }
    co_await m_container->read(core::clockProvider)->delay(20ms);
    if (!alive) {
        co_return;
    }
    // These transfers have ended, so their handles are dropped without a cancel. Invalidating may
    // let go of this holder, so it has to stay the last statement and no member may be used after
    // it.
    m_handles.clear();
    // A fresh holder in notDownloading takes this one's place; the
    // downloaded answer then comes from the store.
    m_container->invalidate(takeDownloadControllerProvider, m_id);
}

QCoro::Task<void> TakeStateDownloadController::handleCompletedDownload(FileDownloadRequest request,
                                                                       sync::TransferResult result)
{
    const auto* d = state().downloading();
    if (!d) {
        logger.finest("task " + nameOf(request) + " completed but was cancelled");
        co_return;
    }
    logger.finer("task " + nameOf(request) + " completed");
    const DownloadingFile* file = nullptr;
    for (const auto& f : d->downloadingFiles) {
        if (f.request == request) {
            file = &f;
            break;
        }
    }
    if (!file) {
        co_return;
    }
    // Both sides are base64 text of the MD5, compared as strings. Only a match lets the file reach
    // 1, so completeDownload cannot start while one file is unverified.
    if (result.base64Md5 == request.checksum) {
        co_await updateDownloadFileProgress(*file, 1);
        co_return;
    }
    const std::string mismatch = "Checksum mismatch for " + request.checksum + "!=" + result.base64Md5;
    auto alive = guard();
    // The cancel has to come before the error is set: it requires a downloading state and ends in
    // an idle state without error, so the other order would throw. The exception afterwards tells
    // whoever awaits or spawned this handler.
    co_await cancelDownload();
    if (!alive) {
        co_return;
    }
    setState({TakeNotDownloading{entity::Failure{mismatch + " ", m_container->read(core::clockProvider)->now()}}});
    throw std::runtime_error(mismatch);
}

void TakeStateDownloadController::handleFailedTransfer(const FileDownloadRequest& request, const std::string& error)
{
    // The first failure makes the state idle, so later failures from the other transfers stop here
    // and the first error stays on show.
    if (!state().downloading()) {
        return;
    }
    // A transfer that breaks off or stalls fails the whole download; the
    // others stop and nothing reaches the store.
    const std::string text = core::redactSecrets(error);
    logger.warning("task " + nameOf(request) + " failed: " + text);
    stopTransfers();
    setState({TakeNotDownloading{entity::Failure{text, m_container->read(core::clockProvider)->now()}}});
}

// There is no suspension point inside, so the whole cancel has taken effect when the call returns.
// The refusal to cancel an idle holder is stored in the task and reaches the caller on co_await.
QCoro::Task<void> TakeStateDownloadController::cancelDownload()
{
    logger.info("cancelling download " + std::to_string(m_id));
    if (!state().downloading()) {
        throw core::UnhandledStateError(state().toString());
    }
    stopTransfers();
    setState({TakeNotDownloading{}});
    co_return;
}

void TakeStateDownloadController::resetIfErrors()
{
    const auto* idle = state().notDownloading();
    if (idle && idle->error) {
        setState({TakeNotDownloading{}});
    }
}

void TakeStateDownloadController::stopTransfers()
{
    // Bumped before the handles are cancelled, so that a callback fired by the cancel itself
    // already sees a stale generation.
    ++m_generation;
    m_unsized.clear();
    for (auto& h : m_handles) {
        h->cancel();
    }
    m_handles.clear();
    std::vector<fs::path> leftovers;
    // The paths come from the downloading state, hence the rule that callers change the state only
    // afterwards. In an idle state the list is empty. During the store check no file is listed
    // yet, and none has been started.
    if (const auto* d = state().downloading()) {
        for (const auto& f : d->downloadingFiles) {
            leftovers.push_back(core::pathFromUtf8(f.downloadFilePath));
        }
    }
    removeQuietly(std::move(leftovers));
}

const core::FamilyProvider<TakeStateDownloadController, std::int64_t> takeDownloadControllerProvider{
    "takeDownloadControllerProvider",
    [](core::Ref& ref, const std::int64_t& id) {
        return std::make_unique<TakeStateDownloadController>(ref.container(), id);
    },
    core::Lifetime::keepAlive};

// --- TakeIsDownloaded

TakeIsDownloaded::TakeIsDownloaded(core::ProviderContainer& container, std::optional<model::Take> take,
                                   std::optional<model::ComposableVersion> version, TakeDownloaded immediate)
    : StateHolder(std::move(immediate))
{
    // The look-up needs both records. Without them the immediate value is the final answer for
    // this object, and a change comes only when the provider builds a new one.
    if (take && version) {
        core::spawn(lookUp(container, std::move(*take), std::move(version)), "takeIsDownloaded", logger);
    }
}

QCoro::Task<void> TakeIsDownloaded::lookUp(core::ProviderContainer& container, model::Take take,
                                           std::optional<model::ComposableVersion> version)
{
    // The provider may replace this object while the store is being read; the guard then drops the
    // late answer. The prepared answer has loading false and downloaded false, so a failed look-up
    // ends as not downloaded with its error text and not as loading for good.
    auto alive = guard();
    TakeDownloaded answer{false, false, std::nullopt};
    try {
        answer.downloaded = co_await sync::DepHelpers::takeIsDownloaded(take, std::move(version), container);
    } catch (const std::exception& e) {
        // A take whose files cannot be named (a bad checksum) is not downloaded.
        answer.error = core::redactSecrets(std::string(e.what()));
    }
    if (alive) {
        setState(std::move(answer));
    }
}

const core::FamilyProvider<TakeIsDownloaded, std::int64_t> takeIsDownloadedProvider{
    "takeIsDownloadedProvider",
    [](core::Ref& ref, const std::int64_t& id) {
        // Both holders are watched before the first return, so a change in either rebuilds the
        // answer whichever branch was taken. The order of the cases matters: a running download
        // comes first, then a failed one, and the store is consulted only when neither applies.
        auto take = ref.watch(takeStateControllerProvider, id);
        auto download = ref.watch(takeDownloadControllerProvider, id);
        const TakeDownloadState& dl = download->state();
        if (dl.downloading()) {
            return std::make_unique<TakeIsDownloaded>(
                ref.container(), std::nullopt, std::nullopt, TakeDownloaded{false, false, std::nullopt});
        }
        // notDownloading() can be dereferenced because the downloading case has returned above.
        // The error stands in for a store check until it is reset or a new download starts.
        if (const auto& error = dl.notDownloading()->error) {
            return std::make_unique<TakeIsDownloaded>(
                ref.container(), std::nullopt, std::nullopt, TakeDownloaded{false, false, error->message});
        }
        const auto* synced = take->state().synced();
        if (!synced) {
            return std::make_unique<TakeIsDownloaded>(
                ref.container(), std::nullopt, std::nullopt, TakeDownloaded{false, false, std::nullopt});
        }
        // The version's id is known only from a synced take, so this third watch cannot be set up
        // earlier. Until the version has data the answer is a plain no, and its arrival triggers a
        // rebuild.
        auto version = ref.watch(sync::composableVersionStateControllerProvider, synced->data.composableVersionId);
        const model::ComposableVersion* v = version->state().data();
        if (!v) {
            return std::make_unique<TakeIsDownloaded>(
                ref.container(), std::nullopt, std::nullopt, TakeDownloaded{false, false, std::nullopt});
        }
        // The default value has loading true, which is shown until lookUp has its answer. The take
        // and version are copied, so the look-up does not depend on the watched states staying
        // unchanged.
        return std::make_unique<TakeIsDownloaded>(ref.container(), synced->data, *v, TakeDownloaded{});
    },
    core::Lifetime::autoDispose};

} // namespace qh::media
