#pragma once
// The holder of the local settings. It starts uninitialized, loads the
// "localSettings_v1" document from the preferences store in the background
// and is initialized from then on; every setter replaces the state and writes
// the whole document back.
//
// Stored text that cannot be read never locks the app: the holder warns,
// keeps the bad text under "localSettings_v1.corrupt" and starts from the
// defaults; a stored uninitialized document counts as the defaults too. The
// stored key is left as it was until the first setter writes.

#include "core/provider.h"
#include "core/settings/local_settings_state.h"

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qh::core {

class PreferencesSource;
class PreferencesStore;

inline constexpr std::string_view kCorruptLocalSettingsKey = "localSettings_v1.corrupt";

class LocalSettingsController : public StateHolder<LocalSettingsState> {
public:
    explicit LocalSettingsController(std::shared_ptr<PreferencesSource> preferences, QObject* parent = nullptr);

    // Each setter sets the new state (listeners see it at once) and starts the
    // write; it does not wait for the disk. Before the load has finished they
    // throw UnhandledStateError("unhandled " + state text) and change nothing.

    // Replaces both fields; absent values clear them.
    void setBlenderExecutable(std::optional<std::string> path, std::optional<SemVer> version);
    // Absent clears the picked scene folder (back to the automatic one).
    void setSceneDefaultLocation(std::optional<std::string> path);
    // Appends, duplicates included.
    void addUserDownloadedComposable(std::string uid);

private:
    QCoro::Task<void> load(std::shared_ptr<PreferencesSource> preferences);
    template<typename Change>
    void update(Change change);

    std::shared_ptr<PreferencesStore> m_store;
};

// Global and kept alive: the flow view watches it from start-up.
extern const Provider<PreferencesSource> preferencesSourceProvider;
extern const Provider<LocalSettingsController> localSettingsStateProvider;

} // namespace qh::core
