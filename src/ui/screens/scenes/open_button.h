#pragma once
// The last step of the main road: when the shown version is downloaded and
// extracted and its scene file exists, "Open" refreshes the link add-on's
// state and starts Blender on that file through the plugin bridge; while
// Blender connects and once it has, the button shows that instead. It also
// turns each new error of a Blender run into the "Plugin Error" toast.

#include "bridge/plugin_state.h"
#include "core/provider.h"
#include "core/state_holder.h"
#include "sync/scenes/scene_folder_lookups.h"
#include "ui/widgets/handed_over_watch.h"

#include <QCoroTask>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QPushButton;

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

class OncePerTurn;
class OpenLabel;

// True while an open pressed on a button of the composable refreshes the add-on.
class OpeningFlagHolder final : public core::StateHolder<bool> {
    Q_OBJECT
public:
    OpeningFlagHolder() : StateHolder(false) {}
    void set(bool value) { setState(value); }
};

extern const core::FamilyProvider<OpeningFlagHolder, std::string> isOpeningCheckProvider;

class OpenButton final : public QWidget {
    Q_OBJECT
public:
    OpenButton(core::ProviderContainer& container, std::int64_t composableId, std::string composableUid,
               std::int64_t versionId, QWidget* parent = nullptr);
    ~OpenButton() override;

    // Follows another version of the composable in the same controls; the
    // last version's scene file stands until the new one's is known.
    void setVersionId(std::int64_t versionId);

    // The text on screen ("Open", "Opening...", "Invalid Blender Version",
    // ...), empty when nothing shows.
    QString label() const;
    // The control on screen, none when nothing shows.
    QWidget* control() const;

    // What the button shows for its states: nothing, a label (tappable when
    // it has an action), the bridge's absence, or "Open" with the open it
    // starts.
    struct View {
        enum class Kind { nothing, label, pluginDown, open };
        Kind kind = Kind::nothing;
        QString text;
        std::function<void()> onTap;
        bool refreshing = false;
    };

private:
    View viewOf();
    void watchVersion();
    const sync::BlendFileLookup& fileLookup() const;
    void apply(const View& view);
    void onPluginState(const bridge::PluginState& state);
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
    HandedOverWatch<sync::BlendFileExists> m_file;
    core::Watch<OpeningFlagHolder> m_opening;
    std::optional<bridge::PluginError> m_lastError;
    // Made once; one of them shows, or none.
    OpenLabel* m_label;
    QWidget* m_pluginDown;
    QPushButton* m_open;
    bool m_openRefreshing = false;
    OncePerTurn* m_apply;
};

} // namespace qh::ui
