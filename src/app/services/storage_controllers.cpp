/*
 * Measures and clears two storages, the dependency store on disk and the persisted GraphQL
 * entries, and reports each through a StorageState. The shared initialize() sets loading, awaits
 * the subclass's calculateSize() and ends in loaded or error. A clear sets clearing, deletes,
 * invalidates the holders built on that storage, starts a new measurement and only then rethrows a
 * failure. Folder work and the measuring of entry texts run on a worker, while the states are set
 * outside it.
 */
#include "app/services/base_storage_controller.h"
#include "app/services/deps_storage_controller.h"
#include "app/services/map_text.h"
#include "app/services/network_storage_controller.h"
#include "app/services/storage_dependents.h"
#include "app/services/storage_file_system.h"
#include "backend/graphql/box_store.h"
#include "backend/graphql/graphql_providers.h"
#include "backend/graphql/normalized_cache.h"
#include "core/errors.h"
#include "core/files/file_operations.h"
#include "core/files/folders_provider.h"
#include "core/files/run_on_worker.h"
#include "core/logger.h"
#include "core/spawn.h"

#include <exception>

QH_LOGGER("storage_controllers");

namespace qh::app {

namespace {
// Divides both byte counts and text lengths: 1572864 gives 1.5.
constexpr double kMegabyte = 1048576.0;

template<class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template<class... F>
Overloaded(F...) -> Overloaded<F...>;
} // namespace

std::string toString(const StorageState& state)
{
    return std::visit(Overloaded{
                          [](const StorageUninitialized&) { return std::string("StorageState.uninitialized()"); },
                          [](const StorageLoading&) { return std::string("StorageState.loading()"); },
                          [](const StorageLoaded& s) {
                              return "StorageState.loaded(size: " + core::Json(s.size).dump() + ")";
                          },
                          [](const StorageClearing&) { return std::string("StorageState.clearing()"); },
                          [](const StorageError& s) { return "StorageState.error(error: " + s.error + ")"; },
                      },
                      state);
}

QCoro::Task<void> BaseStorageController::initialize()
{
    // Taken before the first suspension, because the controller can be disposed of while the
    // worker measures. After the co_await no member may be touched until this guard has been
    // checked.
    auto alive = guard();
    setState(StorageLoading{});
    // The catch block only records the failure, so that success and failure both pass the same
    // check of the guard before a state is set.
    bool failed = false;
    double size = 0.0;
    try {
        size = co_await calculateSize();
    } catch (const std::exception& e) {
        logger.warning(std::string("measuring failed: ") + e.what());
        failed = true;
    }
    if (!alive) {
        co_return;
    }
    if (failed) {
        setState(StorageError{kStorageSizeError});
    } else {
        setState(StorageLoaded{size});
    }
}

QCoro::Task<double> BaseStorageController::getFolderSize(std::shared_ptr<StorageFileSystem> fs,
                                                         std::filesystem::path folder)
{
    // The closure owns the file system pointer and the path, so the worker depends on nothing that
    // the caller might release.
    auto work = [fs = std::move(fs), folder = std::move(folder)]() -> double {
        try {
            if (!fs->exists(folder)) {
                return 0.0;
            }
            return static_cast<double>(fs->folderBytes(folder)) / kMegabyte;
        } catch (const std::exception&) {
            // A folder that cannot be measured counts as empty, like a missing one, so this
            // failure shows as a loaded size of 0.0 and not as StorageError.
            return 0.0;
        }
    };
    co_return co_await core::runOnWorker(std::move(work));
}

QCoro::Task<std::filesystem::path> depsStorePath(core::ProviderContainer& container)
{
    // The container is read here, before the suspension; the worker gets only a shared pointer,
    // which keeps the folders object alive while it works.
    std::shared_ptr<const core::Folders> folders = container.read(core::foldersProvider);
    auto work = [folders] { return folders->depsPath(); };
    co_return co_await core::runOnWorker(std::move(work));
}

// --- the dependency store ---

DepsStorageController::DepsStorageController(core::ProviderContainer& container) : m_container(&container) {}

QCoro::Task<double> DepsStorageController::calculateSize()
{
    // Copied to a local because the controller may be gone when the co_await below resumes, and
    // the container is needed again then.
    auto* container = m_container;
    const std::filesystem::path folder = co_await depsStorePath(*container);
    co_return co_await getFolderSize(container->read(storageFileSystemProvider), folder);
}

// Deletes the store's entries one by one on a worker, then invalidates the dependents and measures
// again whether or not that worked. A failure reaches the caller last, after the state has left
// StorageClearing.
QCoro::Task<void> DepsStorageController::clearStorage()
{
    auto alive = guard();
    auto* container = m_container;
    setState(StorageClearing{});
    std::exception_ptr failure;
    try {
        const std::filesystem::path folder = co_await depsStorePath(*container);
        auto fs = container->read(storageFileSystemProvider);
        auto work = [fs, folder]() -> bool {
            if (!fs->exists(folder)) {
                // A store that was never created is already clear, so this is no failure; the
                // caller ignores the returned value.
                return false;
            }
            // Every entry that can go goes: one that another program holds
            // open (a take's video in a player) or that fails otherwise is
            // passed over, and the clear then reports it.
            std::exception_ptr firstFailure;
            // Held files are collected over all entries, so that the final error can name them
            // together. Of the other failures only the first is kept, and the rest appear in the
            // log.
            std::vector<std::filesystem::path> held;
            for (const auto& entry : fs->list(folder)) {
                try {
                    fs->remove(entry);
                } catch (const HeldFilesError& e) {
                    logger.warning(e.what());
                    held.insert(held.end(), e.held.begin(), e.held.end());
                } catch (const std::exception& e) {
                    logger.warning(e.what());
                    if (!firstFailure) {
                        firstFailure = std::current_exception();
                    }
                }
            }
            // Another failure takes precedence over held files: with one entry held open and one
            // refused for a different reason, the caller gets the second error and the held paths
            // are only logged.
            if (firstFailure) {
                std::rethrow_exception(firstFailure);
            }
            if (!held.empty()) {
                core::TreeRemoval left;
                left.error = core::sharingViolation();
                left.held = held;
                throw HeldFilesError("Some files were not deleted: " + core::removalFailureText(left), held);
            }
            return true;
        };
        co_await core::runOnWorker(std::move(work));
    } catch (...) {
        // Stored instead of handled here, because co_await is not allowed inside a catch handler
        // and the steps below must run before the caller sees the failure.
        failure = std::current_exception();
    }
    // Whatever was deleted is gone, so whatever was built on it goes too,
    // even when the clear stopped half-way.
    invalidateAll(*container, container->read(storageDependentsProvider)->depsStore);
    // Invalidating or waiting may have ended this controller, in which case there is no state left
    // to refresh.
    if (alive) {
        co_await initialize();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// --- the GraphQL cache ---

NetworkStorageController::NetworkStorageController(core::ProviderContainer& container) : m_container(&container) {}

namespace {

// The UTF-16 units of an entry's map text; an empty entry has none.
std::size_t entryCharacters(const core::Json& entry)
{
    if (entry.is_null()) {
        return 0;
    }
    // Thrown on the worker during a measurement, this error comes back through the co_await in
    // initialize() and ends in StorageError.
    if (!entry.is_object()) {
        throw core::TypeError("a GraphQL cache entry is not a map: " + std::string(entry.type_name()));
    }
    return utf16Length(mapText(entry));
}

} // namespace

double NetworkStorageController::estimateSize(const std::vector<core::Json>& entries)
{
    std::size_t characters = 0;
    for (const auto& entry : entries) {
        characters += entryCharacters(entry);
    }
    // This is an estimate from text length, not the size on disk: entries with 524288 UTF-16 units
    // in total give 0.5.
    return static_cast<double>(characters) / kMegabyte;
}

double NetworkStorageController::estimateSize(const std::vector<std::shared_ptr<const core::Json>>& entries)
{
    std::size_t characters = 0;
    for (const auto& entry : entries) {
        // The pointers are followed without a check, so the snapshot must not contain a null
        // pointer.
        characters += entryCharacters(*entry);
    }
    return static_cast<double>(characters) / kMegabyte;
}

QCoro::Task<double> NetworkStorageController::calculateSize()
{
    auto cache = m_container->read(backend::graphql::graphqlCacheProvider);
    // The store belongs to this thread, so the snapshot is taken here: the
    // values it shares are never changed afterwards, so a large cache costs
    // this thread a pointer per entry and the worker all the text forms.
    auto work = [entries = cache->store().values()] { return estimateSize(entries); };
    co_return co_await core::runOnWorker(std::move(work));
}

QCoro::Task<void> NetworkStorageController::clearStorage()
{
    auto* container = m_container;
    setState(StorageClearing{});
    std::exception_ptr failure;
    try {
        auto cache = container->read(backend::graphql::graphqlCacheProvider);
        backend::graphql::BoxStore& store = cache->store();
        // The list of keys is complete before the deletion starts, so deleting does not disturb a
        // walk over the store.
        store.deleteKeys(store.keys());
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing above suspends, so the guard is needed only from here on, where invalidating the
    // dependents could dispose of this controller.
    auto alive = guard();
    invalidateAll(*container, container->read(storageDependentsProvider)->graphqlStore);
    if (alive) {
        // Spawned and not awaited, unlike in the dependency store's clear: the caller continues
        // once the entries are gone, without waiting for the measurement.
        core::spawn(initialize(), "measuring the GraphQL cache", logger);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return;
}

const core::Provider<DepsStorageController> depsStorageControllerProvider{
    "depsStorageControllerProvider", core::Lifetime::autoDispose, [](core::Ref& ref) {
        auto controller = std::make_unique<DepsStorageController>(ref.container());
        // A QCoro task runs at once up to its first suspension, so the controller has already left
        // StorageUninitialized when it is returned.
        core::spawn(controller->initialize(), "measuring the dependency store", logger);
        return controller;
    }};

const core::Provider<NetworkStorageController> networkStorageControllerProvider{
    "networkStorageControllerProvider", core::Lifetime::autoDispose, [](core::Ref& ref) {
        auto controller = std::make_unique<NetworkStorageController>(ref.container());
        core::spawn(controller->initialize(), "measuring the GraphQL cache", logger);
        return controller;
    }};

} // namespace qh::app
