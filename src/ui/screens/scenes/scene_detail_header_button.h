#pragma once
// The one action that fits the shown version: its download state decides
// first (cancel a running download, retry a failed one), then its life-cycle
// state (download, extract, build a Blender scene from a cloud scene, retry,
// rebuild, cancel). Failures of the actions reach the user through the
// version's states, which the info panel reports.

#include "core/provider.h"
#include "core/remote_config_getters.h"
#include "core/semver.h"
#include "core/state_holder.h"
#include "sync/holders/composable_version_state.h"

#include <QWidget>

#include <cstdint>

class QHBoxLayout;

namespace qh::sync {
class ComposableVersionDownloadController;
class ComposableVersionStateController;
} // namespace qh::sync

namespace qh::ui {

struct RemoteConfigStatus;
class RemoteConfigPort;

// The builder version the service targets now: "target_builder_version" of
// the remote configuration (the fetched entry, else the shipped default), or
// 1.0.0 before any configuration is known. A missing or malformed entry also
// gives 1.0.0, with a warning: nothing may stop on it, since no choice of the
// button depends on it.
core::SemVer targetBuilderVersionOf(const RemoteConfigStatus& status, const core::RemoteConfigGetters& getters);

class TargetBuilderVersion final : public core::StateHolder<core::SemVer> {
    Q_OBJECT
public:
    explicit TargetBuilderVersion(core::Ref& ref);
};

// Auto-disposed; follows the screens' remote configuration.
extern const core::Provider<TargetBuilderVersion> targetBuilderVersionProvider;

class SceneDetailHeaderButton final : public QWidget {
    Q_OBJECT
public:
    SceneDetailHeaderButton(core::ProviderContainer& container, std::int64_t versionId, QWidget* parent = nullptr);
    ~SceneDetailHeaderButton() override;

    // The label on screen ("Cancel", "Retry Download", "GENERATING...", ...),
    // empty when nothing shows; whether it can be pressed.
    QString label() const;
    bool actionEnabled() const;
    QWidget* button() const { return m_button; }

private:
    void scheduleRebuild();
    void rebuild();
    QWidget* mapStatus(const sync::ComposableVersionState& state);
    QWidget* headerButton(const QString& label, std::function<void()> action, bool highlighted,
                          const QString& tooltip = {});
    QWidget* cancelButton(std::function<void()> action);

    core::ProviderContainer& m_container;
    std::int64_t m_versionId;
    core::Watch<sync::ComposableVersionStateController> m_version;
    core::Watch<sync::ComposableVersionDownloadController> m_download;
    core::Watch<TargetBuilderVersion> m_targetBuilderVersion;
    QHBoxLayout* m_row;
    QWidget* m_button = nullptr;
    bool m_rebuildPending = false;
};

} // namespace qh::ui
