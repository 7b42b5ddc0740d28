#pragma once
// Finds the Blender the app works with and lets the user pick another one.
// A choice the user made earlier (local settings) wins; otherwise the
// registration of .blend files names the executable, and Blender itself is
// asked for its version. Only a user's choice is stored.

#include "blender/blender_executable_state.h"
#include "core/provider.h"

#include <QCoroTask>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace qh::core {
class LocalSettingsController;
struct LocalSettingsState;
} // namespace qh::core

namespace qh::blender {

class BlenderRegistry;

// The "Set Blender Path" question and the executable picker; the UI implements them.
class BlenderPathChooser {
public:
    enum class Answer {
        manual,    // "Manual": pick an executable
        automatic, // "Auto": detect it again
        dismissed, // closed without a button: nothing changes
    };
    virtual ~BlenderPathChooser() = default;
    virtual QCoro::Task<Answer> askManualOrAuto() = 0;
    // The picked file; absent when the picker was cancelled.
    virtual QCoro::Task<std::optional<std::string>> pickExecutable(QStringList extensions) = 0;
};

class BlenderExecutableStateController : public core::StateHolder<BlenderExecutableState> {
public:
    BlenderExecutableStateController(std::shared_ptr<core::LocalSettingsController> settings,
                                     std::shared_ptr<const BlenderRegistry> registry, QObject* parent = nullptr);

    // Subscribes to the local settings (current value first); called once by the constructor.
    void initialize();

    // Asks through the chooser and applies the answer. The chooser must outlive the call.
    QCoro::Task<void> selectExecutablePath(BlenderPathChooser& chooser);
    // Detects Blender again and clears the stored choice.
    QCoro::Task<void> setAutoFind();
    // Adopts a user-chosen executable (stored when its version can be read).
    QCoro::Task<void> setExecutablePath(std::string path);

    // The path (forward slashes) and version found through the registry.
    static QCoro::Task<std::pair<std::optional<std::string>, std::optional<core::SemVer>>>
    getBlenderExecutablePath(const BlenderRegistry& registry);
    static std::optional<std::string> getBlenderModernExecutablePathFromRegistry(const BlenderRegistry& registry);
    static std::optional<std::string> getBlenderExecutablePathFromRegistry(const BlenderRegistry& registry);
    static QCoro::Task<std::optional<core::SemVer>> getBlenderVersion(std::optional<std::string> path);
    static QCoro::Task<std::optional<std::string>> getBlenderAddonsPath(std::string path);

    bool versionValid() const { return state().versionValid(); }

private:
    void onSettings(const core::LocalSettingsState& settings);
    QCoro::Task<void> discover(std::optional<std::string> storedPath, std::optional<core::SemVer> storedVersion);
    void storeChoice(std::optional<std::string> path, std::optional<core::SemVer> version);

    std::shared_ptr<core::LocalSettingsController> m_settings;
    std::shared_ptr<const BlenderRegistry> m_registry;
};

extern const core::Provider<BlenderExecutableStateController> blenderExecutableControllerProvider;

} // namespace qh::blender
