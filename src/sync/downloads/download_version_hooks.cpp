#include "sync/downloads/download_version_hooks.h"

#include "cache/cache_database.h"
#include "cache/record_adapters.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/logger.h"
#include "core/redact.h"
#include "core/settings/local_settings_controller.h"
#include "core/spawn.h"
#include "model/composable.h"
#include "sync/downloads/composable_version_download_controller.h"
#include "sync/downloads/dep_helpers.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/holders/composable_version_state_controller.h"
#include "sync/scenes/scene_extraction.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <algorithm>
#include <optional>
#include <stdexcept>

QH_LOGGER("download_version_hooks");

namespace qh::sync {

namespace {

std::string cv(std::int64_t id)
{
    return "cv-" + std::to_string(id);
}

// Keeps the composable's holder alive for as long as its answer takes.
QCoro::Task<model::Composable> composableFromHolder(core::ProviderContainer* container, std::int64_t id)
{
    auto holder = container->read(composableStateControllerProvider, id);
    co_return co_await holder->getData();
}

QCoro::Task<bool> downloadedOrFalse(core::ProviderContainer* container, model::ComposableVersion version)
{
    try {
        co_return co_await DepHelpers::composableVersionIsDownloaded(version, *container);
    } catch (const std::exception&) {
        co_return false;
    }
}

// The version an extraction ends with. Live updates that come while it runs
// go to the cache and leave the extracting state alone, so a newer cached
// record is theirs: ending with the version the extraction started from would
// drop them, and the scene would show a build that has long finished.
QCoro::Task<model::ComposableVersion> latestOf(VersionHolderRef holder, model::ComposableVersion start)
{
    cache::CacheDatabase* db = co_await ComposableVersionStateController::database(holder);
    if (db == nullptr || !holder.containerAlive) {
        co_return start;
    }
    const auto record = db->composableVersionWrappers().get(holder.id);
    if (!record || record->updatedAt <= start.updatedAt) {
        co_return start;
    }
    try {
        co_return cache::entityOf(*record);
    } catch (const std::exception& e) {
        logger.warning(cv(holder.id) + " cached record unreadable after extraction: " + e.what());
        co_return start;
    }
}

} // namespace

// Each version's running extractions with one promise, finished when the last
// of them ends; whoever waits for them awaits its future.
class DownloadVersionHooks::RunningExtractions {
public:
    void begin(std::int64_t id)
    {
        Running& running = m_runs[id];
        if (running.count++ == 0) {
            running.ended = std::make_shared<QPromise<void>>();
            running.ended->start();
        }
    }

    void end(std::int64_t id)
    {
        const auto it = m_runs.find(id);
        if (it == m_runs.end() || --it->second.count > 0) {
            return;
        }
        const std::shared_ptr<QPromise<void>> ended = std::move(it->second.ended);
        m_runs.erase(it);
        ended->finish();
    }

    // The end of the extractions of `id` running now; none when none runs.
    std::optional<QFuture<void>> ended(std::int64_t id) const
    {
        const auto it = m_runs.find(id);
        if (it == m_runs.end()) {
            return std::nullopt;
        }
        return it->second.ended->future();
    }

    // Marks one extraction as running for as long as it lives.
    class Mark {
    public:
        Mark(std::shared_ptr<RunningExtractions> table, std::int64_t id) : m_table(std::move(table)), m_id(id)
        {
            m_table->begin(m_id);
        }
        ~Mark() { m_table->end(m_id); }
        Mark(const Mark&) = delete;
        Mark& operator=(const Mark&) = delete;

    private:
        std::shared_ptr<RunningExtractions> m_table;
        std::int64_t m_id;
    };

private:
    struct Running {
        int count = 0;
        std::shared_ptr<QPromise<void>> ended;
    };
    std::map<std::int64_t, Running> m_runs;
};

DownloadVersionHooks::DownloadVersionHooks(core::ProviderContainer& container, ComposableGetter composables)
    : m_container(&container), m_composables(std::move(composables)), m_running(std::make_shared<RunningExtractions>())
{
    if (!m_composables) {
        core::ProviderContainer* c = m_container;
        m_composables = [c](std::int64_t id) { return composableFromHolder(c, id); };
    }
}

QCoro::Task<bool> DownloadVersionHooks::composableVersionIsDownloaded(const model::ComposableVersion& version)
{
    return DepHelpers::composableVersionIsDownloaded(version, *m_container);
}

QCoro::Task<bool> DownloadVersionHooks::composableVersionIsExtracted(const model::ComposableVersion& version)
{
    return DepHelpers::composableVersionIsExtracted(version, *m_container);
}

QCoro::Task<VersionHooks::VersionFiles>
DownloadVersionHooks::composableVersionFiles(const model::ComposableVersion& version)
{
    const auto [extracted, downloaded] = co_await DepHelpers::composableVersionIsExtractedAndDownloaded(version,
                                                                                                        *m_container);
    co_return VersionFiles{extracted, downloaded};
}

std::vector<core::FileDownloadRequest> DownloadVersionHooks::getComposableDeps(const model::ComposableVersion& version)
{
    return DepHelpers::getComposableDeps(version);
}

QCoro::Task<void> DownloadVersionHooks::checkForAutoDownloadAndExtraction(VersionHolderRef holder,
                                                                          ComposableVersionState::Synced state)
{
    const std::string id = cv(holder.id);
    logger.finest(id + " _checkForAutoDownload");
    if (state.downloaded) {
        logger.finest(id + " already download");
        const std::optional<bool> extracted = co_await DepHelpers::sceneFolderComplete(state.data, *m_container);
        // The hooks go with the container: nothing of either is used once it has.
        if (!holder.containerAlive) {
            co_return;
        }
        if (!extracted) {
            // The location cannot be read (a drive unplugged): an extraction
            // could only fail, and the Extract action says why.
            logger.fine(id + " not extracted, the scene location cannot be used: not extracting");
            co_return;
        }
        if (!*extracted) {
            // A live update's check outlives the holder it was made for: a
            // disposed holder has no state to extract from, and nobody would
            // see the outcome.
            const ComposableVersionStateController* h = holder.mounted();
            if (h == nullptr) {
                logger.fine(id + " not extracted, holder gone: nothing to extract");
                co_return;
            }
            // A live update's check may come while the extraction that the
            // download started is still writing the folder (or while another
            // operation runs): that one decides what comes next, and a second
            // extraction would only fail on the state it finds.
            if (!h->state().is<ComposableVersionState::Synced>()) {
                logger.finest(id + " not extracted, left to the running " + h->state().toString());
                co_return;
            }
            if (const auto failed = m_failedExtractions.find(holder.id);
                failed != m_failedExtractions.end() && failed->second == filesOf(state.data)) {
                logger.fine(id + " not extracted, its last extraction failed: left until asked or its files change");
                co_return;
            }
            logger.finest(id + " not extracted, extracting...");
            co_await runExtraction(holder);
        }
        co_return;
    }
    const auto settings = m_container->read(core::localSettingsStateProvider);
    const auto* initialized = settings->state().initialized();
    const bool wanted = initialized
                        && std::find(initialized->userDownloadedComposables.begin(),
                                     initialized->userDownloadedComposables.end(),
                                     state.data.uid)
                               != initialized->userDownloadedComposables.end();
    if (!wanted) {
        co_return;
    }
    if (DepHelpers::getComposableDeps(state.data).empty()) {
        logger.finest(id + " download not available");
        co_return;
    }
    logger.finer(id + " download missing and available, downloading...");
    // A download already running for the version is left alone by the controller.
    auto downloads = m_container->read(composableVersionDownloadStateControllerProvider, holder.id);
    core::spawn(downloads->downloadComposable(state.data), id + " download", logger);
}

QCoro::Task<void> DownloadVersionHooks::onDownloaded(VersionHolderRef holder)
{
    ComposableVersionStateController* h = holder.mounted();
    const ComposableVersionState::Synced* synced = h ? h->state().as<ComposableVersionState::Synced>() : nullptr;
    if (!synced) {
        logger.warning("onDownloaded when " + (h ? h->state().toString() : std::string("disposed")));
        co_return;
    }
    const ComposableVersionState::Synced start = *synced;
    core::ProviderContainer* container = m_container;
    const bool downloaded = co_await DepHelpers::composableVersionIsDownloaded(start.data, *container);
    if (!holder.containerAlive) {
        co_return;
    }
    if (!downloaded) {
        throw std::runtime_error("download was unsuccessful");
    }
    const bool extracted = co_await DepHelpers::composableVersionIsExtracted(start.data, *container);
    if (!holder.containerAlive) {
        co_return;
    }
    // The files are new: an extraction that failed on the old ones may succeed.
    m_failedExtractions.erase(holder.id);
    // An extraction that started meanwhile (the automatic check of a live
    // update, in the moment between the move into the store and here) is
    // this download's too: it decides what comes next, and the download is done.
    if (const ComposableVersionStateController* now = holder.mounted();
        now != nullptr && !now->state().is<ComposableVersionState::Synced>()) {
        logger.fine(cv(holder.id) + " downloaded, left to the running " + now->state().toString());
        co_return;
    }
    if (extracted) {
        if (ComposableVersionStateController* now = holder.mounted()) {
            ComposableVersionState::Synced next = start;
            next.downloaded = true;
            next.extracted = true;
            now->setStateIfMounted(next);
        }
        co_return;
    }
    co_await runExtraction(holder);
}

std::string DownloadVersionHooks::filesOf(const model::ComposableVersion& version)
{
    std::string files;
    for (const core::FileDownloadRequest& dep : DepHelpers::getComposableDeps(version)) {
        files += dep.checksum + "|";
    }
    return files;
}

QCoro::Task<void> DownloadVersionHooks::extract(VersionHolderRef holder)
{
    // Asked for: tried whatever the last extraction's outcome.
    m_failedExtractions.erase(holder.id);
    return runExtraction(std::move(holder));
}

QCoro::Task<void> DownloadVersionHooks::runExtraction(VersionHolderRef holder)
{
    ComposableVersionStateController* h = holder.mounted();
    if (!h) {
        // Started for a holder that went meanwhile (a download that ended
        // after it): there is no state to extract from or to show an outcome.
        logger.fine(cv(holder.id) + " not mounted, nothing to extract");
        co_return;
    }
    const ComposableVersionState::Synced* synced = h->state().as<ComposableVersionState::Synced>();
    if (!synced) {
        throw core::UnhandledStateError(h->state().toString());
    }
    const ComposableVersionState::Synced start = *synced;
    h->setStateIfMounted(ComposableVersionState::Extracting{start.data});
    const RunningExtractions::Mark running(m_running, holder.id);
    core::ProviderContainer* container = m_container;
    std::exception_ptr failure;
    std::string message;
    try {
        SceneExtraction::ComposableFetch fetch = [getter = m_composables, id = start.data.composableId] {
            return getter(id);
        };
        co_await SceneExtraction::extractBlenderScene(*container, start.data, std::move(fetch));
        if (holder.containerAlive) {
            m_failedExtractions.erase(holder.id);
        }
        if (holder.mounted() != nullptr) {
            ComposableVersionState::Synced next = start;
            next.data = co_await latestOf(holder, start.data);
            if (holder.mounted() == nullptr) {
                co_return;
            }
            next.downloaded = co_await downloadedOrFalse(container, next.data);
            next.extracted = true;
            if (ComposableVersionStateController* now = holder.mounted()) {
                now->setStateIfMounted(next);
            }
        }
    } catch (const ExtractionAbandoned& e) {
        logger.fine(e.what());
        co_return;
    } catch (const std::exception& e) {
        // No co_await inside a handler: keep the error and finish below.
        failure = std::current_exception();
        message = e.what();
    }
    if (!failure) {
        co_return;
    }
    // The hooks go with the container.
    if (holder.containerAlive) {
        m_failedExtractions[holder.id] = filesOf(start.data);
    }
    // The holder may go during the extraction (the store cleared, the session
    // ended, the container gone): its failure then has nowhere to be shown,
    // and the next holder of the version checks the folder again.
    auto holderWent = [&] {
        logger.info(cv(holder.id) + " extraction ended after its holder went: " + core::redactSecrets(message));
    };
    if (holder.mounted() == nullptr) {
        holderWent();
        co_return;
    }
    logger.severe("error extracting " + cv(holder.id) + ": " + core::redactSecrets(message));
    // Back to synced with the failure attached, so the user can retry.
    ComposableVersionState::Synced failed = start;
    failed.data = co_await latestOf(holder, start.data);
    if (holder.mounted() == nullptr) {
        holderWent();
        co_return;
    }
    failed.downloaded = co_await downloadedOrFalse(container, failed.data);
    ComposableVersionStateController* now = holder.mounted();
    if (now == nullptr) {
        holderWent();
        co_return;
    }
    failed.failure = CVFailure::extractingFailure(message, container->read(core::clockProvider)->now());
    now->setStateIfMounted(failed);
    std::rethrow_exception(failure);
}

QCoro::Task<void> DownloadVersionHooks::extractionEnded(std::int64_t versionId)
{
    // The table, not the hooks: the wait may outlive them (the app quits).
    const std::shared_ptr<RunningExtractions> running = m_running;
    for (auto ended = running->ended(versionId); ended; ended = running->ended(versionId)) {
        logger.info(cv(versionId) + " waits for the extraction running");
        const QFuture<void> future = *ended;
        co_await future;
    }
}

void useDownloadVersionHooks(core::ProviderContainer& container, DownloadVersionHooks::ComposableGetter composables)
{
    container.overrideWith(versionHooksProvider, [composables](core::Ref& ref) -> std::unique_ptr<VersionHooks> {
        return std::make_unique<DownloadVersionHooks>(ref.container(), composables);
    });
}

} // namespace qh::sync
