#include "app/keep_alive_watcher.h"

#include "app/services/file_cleanup_controller.h"
#include "auth/verification_sse_state_controller.h"
#include "backend/graphql/graphql_providers.h"
#include "backend/graphql/storage_repository.h"
#include "blender/addon_plugin_controllers.h"
#include "blender/blender_executable_state_controller.h"
#include "blender/blender_run.h"
#include "bridge/plugin_controller.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/files/run_on_worker.h"
#include "core/logger.h"
#include "core/settings/local_settings_controller.h"
#include "core/settings/scene_location_controller.h"
#include "core/spawn.h"
#include "live/sse_state_controller.h"
#include "sync/scenes/asset_unpacker_controller.h"

QH_LOGGER("keep_alive_watcher");

namespace qh::app {

namespace {

// The temporary folder is emptied and made anew at its first read, once per
// run; the read runs off the UI thread and keeps the folders alive.
QCoro::Task<void> prepareTmpDirectory(std::shared_ptr<const core::Folders> folders)
{
    co_await core::tmpDirectoryAsync(std::move(folders));
}

KeepAliveEntry tmpDirectoryEntry()
{
    return {"tmpDirectoryProvider", [](core::ProviderContainer& c, std::function<void()>) {
                auto folders = c.read(core::foldersProvider);
                core::spawn(prepareTmpDirectory(folders), "prepare the temporary folder", logger);
                return std::static_pointer_cast<void>(std::const_pointer_cast<core::Folders>(folders));
            }};
}

// Logs of Blenders that outlived an earlier run are never settled by their
// end: swept once at start, off the UI thread, sparing the runs followed now.
KeepAliveEntry staleRunLogsEntry()
{
    return {"staleRunLogs", [](core::ProviderContainer& c, std::function<void()>) {
                auto folders = c.read(core::foldersProvider);
                std::vector<std::filesystem::path> followed;
                if (c.exists(bridge::pluginControllerProvider)) {
                    for (const auto* run : c.read(bridge::pluginControllerProvider)->blenderProcesses()) {
                        followed.push_back(core::toPath(run->options().logPath));
                    }
                }
                auto sweep = [folders, followed = std::move(followed)] {
                    try {
                        return blender::removeStaleRunLogs(
                            folders->persistedLogDirectory(), blender::kStaleRunLogAge, followed);
                    } catch (const std::exception& e) {
                        // No logs folder: nothing was kept to sweep.
                        logger.warning(std::string("stale Blender run logs not swept: ") + e.what());
                        return 0;
                    }
                };
                core::spawn(core::runOnWorker(std::move(sweep)), "sweep stale Blender run logs", logger);
                return std::static_pointer_cast<void>(std::const_pointer_cast<core::Folders>(folders));
            }};
}

} // namespace

std::vector<KeepAliveEntry> defaultWatchList()
{
    // The order is the order of creation: the scene location must exist
    // before the local settings finish loading, so it sees them change.
    return {
        keepAlive(core::localSettingsStateProvider),
        keepAlive(blender::blenderExecutableControllerProvider),
        keepAlive(blender::quorvelLinkPluginControllerProvider),
        keepAlive(blender::quorvelAssetPrepPluginControllerProvider),
        keepAlive(core::sceneLocationControllerProvider),
        keepAlive(live::sseStateProvider),
        keepAlive(auth::verificationSseStateProvider),
        keepAlive(fileCleanupControllerProvider),
        keepAlive(sync::assetUnpackerProvider),
        keepAlive(backend::graphql::storageRepositoryProvider),
        tmpDirectoryEntry(),
        // The plugin bridge: its loopback server listens from its creation.
        keepAlive(bridge::pluginControllerProvider),
        staleRunLogsEntry(),
    };
}

KeepAliveWatcher::KeepAliveWatcher(core::ProviderContainer& container, std::vector<KeepAliveEntry> entries,
                                   QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(0, 0);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_handles.reserve(entries.size());
    for (auto& entry : entries) {
        // One service that cannot start (a store that does not open) must
        // not keep the others, or the window, from starting.
        try {
            m_handles.push_back(entry.watch(container, [this] { ++m_rebuilds; }));
        } catch (const std::exception& e) {
            logger.severe(entry.name + " could not be started: " + e.what());
        }
    }
}

KeepAliveWatcher::~KeepAliveWatcher() = default;

} // namespace qh::app
