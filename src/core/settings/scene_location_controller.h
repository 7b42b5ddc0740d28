#pragma once
// The holder of the default scene location. It follows the local settings:
// no picked folder means the automatic one (<documents>/Quorvel/Scenes,
// created at its first use; not found when it cannot be), a picked folder is
// used as it is (neither created nor tested). It reads the settings' current
// state when it starts, so it never waits for a change that already happened.

#include "core/provider.h"
#include "core/settings/scene_location_state.h"

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qh::core {

class Folders;
class LocalSettingsController;
struct LocalSettingsState;

// The two questions "Set Default Scene Location" asks; the UI implements them.
class SceneLocationChooser {
public:
    enum class Answer {
        manual,    // "Manual": pick a folder
        automatic, // "Auto": back to the automatic folder
        dismissed, // closed without a button: nothing changes
    };

    virtual ~SceneLocationChooser() = default;
    virtual QCoro::Task<Answer> askManualOrAuto() = 0;
    // The picked folder; absent when the picker was cancelled.
    virtual QCoro::Task<std::optional<std::string>> pickFolder() = 0;
};

class SceneLocationStateController : public StateHolder<SceneLocationState> {
public:
    SceneLocationStateController(std::shared_ptr<LocalSettingsController> settings,
                                 std::shared_ptr<const Folders> folders, QObject* parent = nullptr);

    // Asks through the chooser and applies the answer. A dismissed dialog and
    // a cancelled picker change nothing. The chooser must outlive the call.
    QCoro::Task<void> selectSceneDefaultLocation(SceneLocationChooser& chooser);

    // Switches to the automatic folder and clears the picked one in the settings.
    QCoro::Task<void> setAutoDefaultSceneLocation();

    // Makes the folder the location and stores it in the settings.
    void setSceneDefaultLocation(std::string path);

private:
    void onSettings(const LocalSettingsState& settings);
    QCoro::Task<void> applyAutomatic(std::uint64_t generation);
    QCoro::Task<std::string> automaticFolder() const;
    void clearPickedFolder();

    std::shared_ptr<LocalSettingsController> m_settings;
    std::shared_ptr<const Folders> m_folders;
    // Bumped by every step that decides the state, so the result of a slow
    // folder look-up never overwrites a later decision.
    std::uint64_t m_generation = 0;
};

extern const Provider<SceneLocationStateController> sceneLocationControllerProvider;

} // namespace qh::core
