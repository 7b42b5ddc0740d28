/*
 * Derives the scene location from the local settings: a picked path is taken as it stands, while
 * without one a worker looks up the automatic folder and the result arrives later. User choices
 * are written to the settings, whose change notification runs the same derivation again. Since a
 * look-up can overlap with newer decisions, it carries a generation number and sets the state only
 * while that number is still the latest.
 */
#include "core/settings/scene_location_controller.h"

#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/files/run_on_worker.h"
#include "core/logger.h"
#include "core/settings/local_settings_controller.h"

QH_LOGGER("scene_location_controller");

namespace qh::core {

const Provider<SceneLocationStateController> sceneLocationControllerProvider{
    "sceneLocationControllerProvider", Lifetime::keepAlive, [](Ref& ref) {
        return std::make_unique<SceneLocationStateController>(ref.read(localSettingsStateProvider),
                                                              ref.read(foldersProvider));
    }};

SceneLocationStateController::SceneLocationStateController(std::shared_ptr<LocalSettingsController> settings,
                                                           std::shared_ptr<const Folders> folders, QObject* parent)
    : StateHolder(SceneLocationState{SceneLocationUninitialized{}}, parent),
      m_settings(std::move(settings)),
      m_folders(std::move(folders))
{
    // Comes last, once the members are set: withCurrent runs onSettings inside this call, and that
    // may already need m_folders.
    m_settings->subscribe(
        this, [this](const LocalSettingsState& s) { onSettings(s); }, Subscribe::withCurrent);
}

void SceneLocationStateController::onSettings(const LocalSettingsState& settings)
{
    const auto* s = settings.initialized();
    if (s == nullptr) {
        return;
    }
    // Bumped before the case is chosen, so a picked folder also outdates a look-up still running:
    // one started as generation 4 finds 5 here and drops its result.
    const std::uint64_t generation = ++m_generation;
    if (s->sceneLocationPath) {
        setState(SceneLocationState{SceneLocationUserSelected{*s->sceneLocationPath}});
        return;
    }
    // Not awaited, so the settings' notification returns without waiting for the worker; a failed
    // look-up ends as the notFound state instead of an exception here.
    applyAutomatic(generation);
}

// The closure holds its own shared pointer to the folders, so the worker never touches this
// controller, which may be destroyed meanwhile.
QCoro::Task<std::string> SceneLocationStateController::automaticFolder() const
{
    // The documents folder may be a slow or redirected drive: created off the UI thread.
    auto work = [folders = m_folders] { return toUtf8(folders->scenesFolder()); };
    co_return co_await runOnWorker(std::move(work));
}

QCoro::Task<void> SceneLocationStateController::applyAutomatic(std::uint64_t generation)
{
    const AliveGuard alive = guard();
    std::string path;
    try {
        path = co_await automaticFolder();
    } catch (const std::exception& e) {
        // Not found, so that what needs the location says so; the next
        // settings change tries again (the folder's failure itself is kept
        // for the run by Folders).
        if (alive) {
            logger.warning(std::string("the automatic scene folder cannot be used: ") + e.what());
            // An outdated failure is still logged, but must not replace a location decided since.
            if (generation == m_generation) {
                setState(SceneLocationState{SceneLocationNotFound{}});
            }
        }
        co_return;
    }
    // The guard is tested first because m_generation is a member and cannot be read once the
    // controller is gone.
    if (!alive || generation != m_generation) {
        co_return;
    }
    logger.info("scenePath: " + path);
    setState(SceneLocationState{SceneLocationAuto{path}});
}

QCoro::Task<void> SceneLocationStateController::selectSceneDefaultLocation(SceneLocationChooser& chooser)
{
    const AliveGuard alive = guard();
    const SceneLocationChooser::Answer answer = co_await chooser.askManualOrAuto();
    if (!alive) {
        co_return;
    }
    switch (answer) {
    case SceneLocationChooser::Answer::dismissed:
        co_return;
    case SceneLocationChooser::Answer::automatic:
        co_await setAutoDefaultSceneLocation();
        co_return;
    case SceneLocationChooser::Answer::manual:
        break;
    }
    const std::optional<std::string> picked = co_await chooser.pickFolder();
    // Tested again because the controller can also go away while the picker is open; the guard
    // result from the first question says nothing about this one.
    if (!alive || !picked) {
        co_return;
    }
    setSceneDefaultLocation(*picked);
}

QCoro::Task<void> SceneLocationStateController::setAutoDefaultSceneLocation()
{
    const AliveGuard alive = guard();
    // Taken before the await, so look-ups started earlier can no longer set the state while this
    // one runs.
    const std::uint64_t generation = ++m_generation;
    // A failure to find or create the folder reaches the caller; nothing changes then.
    const std::string path = co_await automaticFolder();
    if (!alive) {
        co_return;
    }
    if (generation == m_generation) {
        setState(SceneLocationState{SceneLocationAuto{path}});
    }
    // When this changes the settings, onSettings looks the automatic folder up again; an unchanged
    // path equals the held state, so that second round notifies nobody.
    clearPickedFolder();
}

void SceneLocationStateController::clearPickedFolder()
{
    try {
        m_settings->setSceneDefaultLocation(std::nullopt);
    } catch (const std::exception& e) {
        logger.warning(std::string("the scene location cannot be stored: ") + e.what());
    }
}

void SceneLocationStateController::setSceneDefaultLocation(std::string path)
{
    // Swaps the path but keeps the variant, so watchers of an automatic location first see auto
    // with the new path, then userSelected. From uninitialized or notFound neither branch applies,
    // and the location appears only with the settings change.
    if (std::holds_alternative<SceneLocationAuto>(state().value)) {
        setState(SceneLocationState{SceneLocationAuto{path}});
    } else if (std::holds_alternative<SceneLocationUserSelected>(state().value)) {
        setState(SceneLocationState{SceneLocationUserSelected{path}});
    }
    // The settings change comes straight back through onSettings, which makes
    // the state userSelected with this path.
    try {
        m_settings->setSceneDefaultLocation(std::move(path));
    } catch (const std::exception& e) {
        logger.warning(std::string("the scene location cannot be stored: ") + e.what());
    }
}

} // namespace qh::core
