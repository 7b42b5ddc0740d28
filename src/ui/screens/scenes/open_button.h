#pragma once
// The last step of the main road: when the shown version is downloaded and
// extracted and its scene file exists, "Open" refreshes the link add-on's
// state and starts Blender on that file through the plugin bridge; while
// Blender connects and once it has, the button shows that instead. It also
// turns each new error of a Blender run into the "Plugin Error" toast.

#include "bridge/plugin_state.h"
#include "core/provider.h"
#include "core/state_holder.h"

#include <QCoroTask>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

class QHBoxLayout;

namespace qh::blender {
class BlenderExecutableStateController;
}
namespace qh::bridge {
class PluginController;
}
namespace qh::sync {
class ComposableVersionStateController;
}

namespace qh::ui {

// The scene file of a version: the folder whose manifest names the version,
// else the composable's first folder, and "scene.blend" in it.
struct BlendFileLookup {
    bool loading = true;
    bool exists = false;
    std::optional<std::filesystem::path> file;
    bool operator==(const BlendFileLookup&) const = default;
};

class BlendFileExists final : public core::StateHolder<BlendFileLookup> {
    Q_OBJECT
public:
    BlendFileExists(core::ProviderContainer& container, std::string composableUid, std::optional<std::string> versionUid);

private:
    QCoro::Task<void> lookUp(core::ProviderContainer& container, std::string composableUid,
                             std::optional<std::string> versionUid);
};

// Keyed by (composable uid, version id); looked up again on every state
// change of the version.
extern const core::FamilyProvider<BlendFileExists, std::pair<std::string, std::int64_t>> blendFileExistsProvider;

// True while an open pressed on a button of the composable refreshes the add-on.
class OpeningFlag final : public core::StateHolder<bool> {
    Q_OBJECT
public:
    OpeningFlag() : StateHolder(false) {}
    void set(bool value) { setState(value); }
};

extern const core::FamilyProvider<OpeningFlag, std::string> isOpeningCheckProvider;

class OpenButton final : public QWidget {
    Q_OBJECT
public:
    OpenButton(core::ProviderContainer& container, std::int64_t composableId, std::string composableUid,
               std::int64_t versionId, QWidget* parent = nullptr);
    ~OpenButton() override;

    // The text on screen ("Open", "Opening...", "Invalid Blender Version",
    // ...), empty when nothing shows.
    QString label() const;
    QWidget* control() const { return m_control; }

private:
    void scheduleRebuild();
    void rebuild();
    void onPluginState(const bridge::PluginState& state);
    QWidget* openLabel(const QString& text, std::function<void()> onTap);
    QWidget* openAction(std::function<void()> onPress);
    void refreshingOpen();
    void directOpen();
    QCoro::Task<void> runRefreshingOpen();
    QCoro::Task<void> openBlenderScene(std::filesystem::path file, QString executable);

    core::ProviderContainer& m_container;
    std::int64_t m_composableId;
    std::string m_composableUid;
    std::int64_t m_versionId;
    core::Watch<blender::BlenderExecutableStateController> m_blender;
    core::Watch<bridge::PluginController> m_plugin;
    core::Watch<bridge::PluginController> m_pluginErrors;
    core::Watch<sync::ComposableVersionStateController> m_version;
    core::Watch<BlendFileExists> m_file;
    core::Watch<OpeningFlag> m_opening;
    std::optional<bridge::PluginError> m_lastError;
    QWidget* m_control = nullptr;
    QHBoxLayout* m_row;
    bool m_rebuildPending = false;
};

} // namespace qh::ui
