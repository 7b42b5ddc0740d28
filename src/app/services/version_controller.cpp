/*
 * Decides whether the running build meets the minimum set by remote configuration, and clears the
 * GraphQL cache after a fresh install or an update. The provider watches the configuration and
 * starts the check only once an answer from the network is loaded; until then the state stays
 * uninitialized. The check publishes its verdict first and then compares the build with the number
 * stored by an earlier run.
 */
#include "app/services/version_controller.h"

#include "app/services/package_info_provider.h"
#include "app/services/remote_config_controller.h"
#include "backend/graphql/graphql_providers.h"
#include "backend/graphql/storage_repository.h"
#include "core/logger.h"
#include "core/settings/local_settings_controller.h"
#include "core/settings/preferences_source.h"
#include "core/spawn.h"

QH_LOGGER("version_controller");

namespace qh::app {

std::string toString(VersionControllerState state)
{
    switch (state) {
    case VersionControllerState::uninitialized:
        return "VersionControllerState.uninitialized()";
    case VersionControllerState::unSupportedVersion:
        return "VersionControllerState.unSupportedVersion()";
    case VersionControllerState::supportedVersion:
        return "VersionControllerState.supportedVersion()";
    }
    // Reached only by a value outside the enumerators; it gives empty text.
    return {};
}

VersionController::VersionController(core::ProviderContainer& container)
    : StateHolder(VersionControllerState::uninitialized), m_container(&container)
{
}

QCoro::Task<void> VersionController::initialize()
{
    auto alive = guard();
    logger.finer("Initializing version settings");
    auto source = m_container->read(core::preferencesSourceProvider);
    std::shared_ptr<core::PreferencesStore> preferences = co_await source->get();
    // The controller may have been disposed of while the preferences were loading, so this comes
    // before any further use of its members.
    if (!alive) {
        co_return;
    }
    const core::PackageInfo info = *m_container->read(packageInfoProvider);
    logger.info(info.appName + " version=" + info.buildNumber + " version_str=" + info.version);
    const std::int64_t build = parseBuildNumber(info.buildNumber);
    // A missing or unreadable key gives 0, so without a published minimum every build numbered 0
    // or higher is supported.
    const std::int64_t minimum =
        m_container->read(remoteConfigStateProvider)->getInt("windows_minimum_app_version");
    logger.info("minimumAppVersion=" + std::to_string(minimum));
    if (build < minimum) {
        setState(VersionControllerState::unSupportedVersion);
        // Leaves the stored number alone, so the update branch below still runs when a supported
        // build starts later.
        co_return;
    }
    setState(VersionControllerState::supportedVersion);

    const auto stored = preferences->getInt(core::prefkeys::kAppVersion);
    if (!stored) {
        logger.info("fresh app install, saving version");
        preferences->setInt(core::prefkeys::kAppVersion, build);
        clearGraphqlCache();
    } else if (*stored < build) {
        logger.info("app updated from " + std::to_string(*stored) + " to " + std::to_string(build));
        clearGraphqlCache();
        preferences->setInt(core::prefkeys::kAppVersion, build);
    } else {
        logger.info("no app version update");
    }
}

void VersionController::clearGraphqlCache()
{
    logger.warning("clearning cache");
    // A failure here leaves the version state as decided; it is only logged.
    try {
        m_container->read(backend::graphql::storageRepositoryProvider)->clearAllBoxes();
    } catch (const std::exception& e) {
        logger.severe(std::string("clearing the GraphQL cache failed: ") + e.what());
    }
}

const core::Provider<VersionController> versionControllerStateProvider{
    "versionControllerStateProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
        auto config = ref.watch(remoteConfigStateProvider);
        auto controller = std::make_unique<VersionController>(ref.container());
        const auto* loaded = std::get_if<RemoteConfigLoaded>(&config->state());
        // Defaults and cached answers are passed over, because their minimum may be out of date
        // and would decide whether this build counts as supported.
        if (loaded && loaded->dataSource == backend::graphql::DataSource::network) {
            core::spawn(controller->initialize(), "version check", logger);
        }
        return controller;
    }};

} // namespace qh::app
