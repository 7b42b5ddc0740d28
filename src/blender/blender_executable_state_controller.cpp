#include "blender/blender_executable_state_controller.h"

#include "blender/blender_command.h"
#include "blender/blender_process.h"
#include "blender/blender_registry.h"
#include "core/logger.h"
#include "core/settings/local_settings_controller.h"
#include "core/spawn.h"

#include <QFileInfo>

#include <algorithm>
#include <exception>

QH_LOGGER("blender_executable_controller");

namespace qh::blender {

namespace {

constexpr const char* kProgIdsKey = "SOFTWARE\\Classes\\.blend\\OpenWithProgids";
constexpr const char* kLegacyCommandKey = "SOFTWARE\\Classes\\blendfile\\shell\\open\\command";

std::string forwardSlashes(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

bool namesExistingFile(const std::optional<std::string>& path)
{
    return path && QFileInfo(QString::fromStdString(*path)).isFile();
}

} // namespace

const core::Provider<BlenderExecutableStateController> blenderExecutableControllerProvider{
    "blenderExecutableControllerProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
        return std::make_unique<BlenderExecutableStateController>(ref.read(core::localSettingsStateProvider),
                                                                  ref.read(blenderRegistryProvider));
    }};

BlenderExecutableStateController::BlenderExecutableStateController(
    std::shared_ptr<core::LocalSettingsController> settings, std::shared_ptr<const BlenderRegistry> registry,
    QObject* parent)
    : StateHolder(BlenderExecutableState::uninitialized(), parent), m_settings(std::move(settings)),
      m_registry(std::move(registry))
{
    initialize();
}

void BlenderExecutableStateController::initialize()
{
    // With the current value first: a settings load that finished before this
    // holder was made still starts discovery.
    m_settings->subscribe(
        this, [this](const core::LocalSettingsState& s) { onSettings(s); }, core::Subscribe::withCurrent);
}

void BlenderExecutableStateController::onSettings(const core::LocalSettingsState& settings)
{
    const auto* loaded = settings.initialized();
    if (loaded == nullptr) {
        return;
    }
    // Discovery runs once per run; later settings changes never start it again.
    if (!std::holds_alternative<BlenderUninitialized>(state().value)) {
        return;
    }
    core::spawn(discover(loaded->blenderExecutablePath, loaded->blenderExecutableVersion), "discover Blender", logger);
}

QCoro::Task<void> BlenderExecutableStateController::discover(std::optional<std::string> storedPath,
                                                             std::optional<core::SemVer> storedVersion)
{
    const core::AliveGuard alive = guard();
    if (storedPath && storedVersion) {
        // The stored choice is trusted as it is; only the add-ons folder is derived again.
        std::optional<std::string> addons = co_await getBlenderAddonsPath(*storedPath);
        if (!alive) {
            co_return;
        }
        setState(BlenderExecutableState::userSelected(*storedPath, *storedVersion, std::move(addons)));
        co_return;
    }
    auto [path, version] = co_await getBlenderExecutablePath(*m_registry);
    if (!alive) {
        co_return;
    }
    if (!path || !version) {
        setState(BlenderExecutableState::notFound());
        co_return;
    }
    std::optional<std::string> addons = co_await getBlenderAddonsPath(*path);
    if (!alive) {
        co_return;
    }
    setState(BlenderExecutableState::autoFound(*path, *version, std::move(addons)));
}

QCoro::Task<void> BlenderExecutableStateController::selectExecutablePath(BlenderPathChooser& chooser)
{
    const core::AliveGuard alive = guard();
    const BlenderPathChooser::Answer answer = co_await chooser.askManualOrAuto();
    if (!alive) {
        co_return;
    }
    switch (answer) {
    case BlenderPathChooser::Answer::dismissed:
        // Closing the question is no answer: nothing is detected or cleared.
        co_return;
    case BlenderPathChooser::Answer::automatic:
        co_await setAutoFind();
        co_return;
    case BlenderPathChooser::Answer::manual:
        break;
    }
    const std::optional<std::string> picked = co_await chooser.pickExecutable(
        executablePickerExtensions(runningOnWindows()));
    if (!alive || !picked) {
        co_return;
    }
    core::spawn(setExecutablePath(forwardSlashes(*picked)), "adopt the picked Blender", logger);
}

QCoro::Task<void> BlenderExecutableStateController::setAutoFind()
{
    const core::AliveGuard alive = guard();
    auto [path, version] = co_await getBlenderExecutablePath(*m_registry);
    if (!alive) {
        co_return;
    }
    if (!path || !version) {
        setState(BlenderExecutableState::notFound());
    } else {
        std::optional<std::string> addons = co_await getBlenderAddonsPath(*path);
        if (!alive) {
            co_return;
        }
        setState(addons ? BlenderExecutableState::autoFound(*path, *version, std::move(addons))
                        : BlenderExecutableState::notFound());
    }
    storeChoice(std::nullopt, std::nullopt);
}

QCoro::Task<void> BlenderExecutableStateController::setExecutablePath(std::string path)
{
    const core::AliveGuard alive = guard();
    std::optional<core::SemVer> version;
    try {
        version = co_await getBlenderVersion(path);
    } catch (const std::exception&) {
        version.reset();
    }
    if (!alive) {
        co_return;
    }
    if (!version) {
        setState(BlenderExecutableState::notFound());
        storeChoice(std::nullopt, std::nullopt);
        co_return;
    }
    std::optional<std::string> addons = co_await getBlenderAddonsPath(path);
    if (!alive) {
        co_return;
    }
    setState(BlenderExecutableState::userSelected(path, *version, std::move(addons)));
    storeChoice(path, version);
}

void BlenderExecutableStateController::storeChoice(std::optional<std::string> path, std::optional<core::SemVer> version)
{
    try {
        m_settings->setBlenderExecutable(std::move(path), version);
    } catch (const std::exception& e) {
        logger.warning(std::string("the Blender choice cannot be stored: ") + e.what());
    }
}

std::optional<std::string>
BlenderExecutableStateController::getBlenderModernExecutablePathFromRegistry(const BlenderRegistry& registry)
{
    std::vector<std::string> names;
    try {
        names = registry.valueNames(kProgIdsKey);
    } catch (const RegistryError& e) {
        if (std::string_view(e.what()).find("0x80070002") != std::string_view::npos) {
            logger.info("Modern Blender registry key not found");
        }
        return std::nullopt;
    }
    const auto progId = std::find_if(
        names.begin(), names.end(), [](const std::string& n) { return n.find("blender") != std::string::npos; });
    if (progId == names.end()) {
        return std::nullopt;
    }
    logger.info("Found: " + *progId);
    try {
        const std::optional<std::string> command = registry.defaultValue("SOFTWARE\\Classes\\" + *progId
                                                                         + "\\shell\\open\\command");
        if (!command) {
            return std::nullopt;
        }
        std::optional<std::string> path = parseRegisteredCommand(*command);
        if (!path) {
            return std::nullopt;
        }
        logger.info("Found executable: " + *path);
        return path;
    } catch (const RegistryError&) {
        return std::nullopt;
    }
}

std::optional<std::string>
BlenderExecutableStateController::getBlenderExecutablePathFromRegistry(const BlenderRegistry& registry)
{
    try {
        const std::optional<std::string> command = registry.defaultValue(kLegacyCommandKey);
        logger.info(std::string("Found blender path: HKEY_LOCAL_MACHINE\\") + kLegacyCommandKey);
        if (!command) {
            throw RegistryError("the default value is missing or not text");
        }
        std::optional<std::string> path = parseRegisteredCommand(*command);
        if (!path) {
            throw RegistryError("the command holds no double quote: " + *command);
        }
        return path;
    } catch (const RegistryError& e) {
        logger.info(std::string("Blender executable not found ") + e.what());
        return std::nullopt;
    }
}

QCoro::Task<std::pair<std::optional<std::string>, std::optional<core::SemVer>>>
BlenderExecutableStateController::getBlenderExecutablePath(const BlenderRegistry& registry)
{
    std::optional<std::string> chosen;
    try {
        const std::optional<std::string> modern = getBlenderModernExecutablePathFromRegistry(registry);
        const std::optional<std::string> legacy = getBlenderExecutablePathFromRegistry(registry);
        if (namesExistingFile(modern)) {
            chosen = forwardSlashes(*modern);
        } else if (namesExistingFile(legacy)) {
            chosen = forwardSlashes(*legacy);
        }
    } catch (const std::exception& e) {
        logger.info(e.what());
        logger.severe(e.what());
        chosen.reset();
    }
    std::optional<core::SemVer> version = co_await getBlenderVersion(chosen);
    co_return std::pair{chosen, version};
}

QCoro::Task<std::optional<core::SemVer>>
BlenderExecutableStateController::getBlenderVersion(std::optional<std::string> path)
{
    if (!path) {
        co_return std::nullopt;
    }
    BlenderOutput out;
    try {
        out = co_await runBlender(QString::fromStdString(*path), {QStringLiteral("--version")});
    } catch (const BlenderRunError& e) {
        logger.info(e.what());
        co_return std::nullopt;
    }
    logger.info(out.standardOutput);
    const std::optional<std::string> text = findVersionText(out.standardOutput);
    if (!text) {
        logger.warning("Blender version not found");
        co_return std::nullopt;
    }
    std::optional<core::SemVer> version;
    try {
        version = core::SemVer::parse(*text);
    } catch (const std::exception& e) {
        logger.info("Blender version: " + *text);
        logger.severe(e.what());
        co_return std::nullopt;
    }
    logger.info("Blender version: " + *text);
    co_return version;
}

QCoro::Task<std::optional<std::string>> BlenderExecutableStateController::getBlenderAddonsPath(std::string path)
{
    const std::optional<core::SemVer> version = co_await getBlenderVersion(path);
    if (!version) {
        co_return std::nullopt;
    }
    co_return addonsFolderFor(*version, addonsFolderRootsFromEnvironment(), runningOnWindows());
}

} // namespace qh::blender
