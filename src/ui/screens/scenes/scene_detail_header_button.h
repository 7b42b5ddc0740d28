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
#include <functional>
#include <optional>

class QGraphicsOpacityEffect;
class QLabel;
class QPushButton;

namespace qh::sync {
class ComposableVersionDownloadController;
class ComposableVersionStateController;
} // namespace qh::sync

namespace qh::ui {

class OncePerTurn;
struct RemoteConfigStatus;
class RemoteConfigPort;

// The builder version the service targets now: "target_builder_version" of
// the remote configuration (the fetched entry, else the shipped default), or
// 1.0.0 before any configuration is known. A missing or malformed entry also
// gives 1.0.0, with a warning: nothing may stop on it, since no choice of the
// button depends on it.
core::SemVer targetBuilderVersionOf(const RemoteConfigStatus& status, const core::RemoteConfigGetters& getters);

class TargetBuilderVersionHolder final : public core::StateHolder<core::SemVer> {
    Q_OBJECT
public:
    explicit TargetBuilderVersionHolder(core::Ref& ref);
};

// Auto-disposed; follows the screens' remote configuration.
extern const core::Provider<TargetBuilderVersionHolder> targetBuilderVersionProvider;

class SceneDetailHeaderButton final : public QWidget {
    Q_OBJECT
public:
    SceneDetailHeaderButton(core::ProviderContainer& container, std::int64_t versionId, QWidget* parent = nullptr);
    ~SceneDetailHeaderButton() override;

    // Follows another version in the same controls: a press in progress on
    // them lands on the new version's action.
    void setVersionId(std::int64_t versionId);

    // The label on screen ("Cancel", "Retry Download", "GENERATING...", ...),
    // empty when nothing shows; whether it can be pressed.
    QString label() const;
    bool actionEnabled() const;
    // The control on screen, none when nothing shows.
    QWidget* button() const;

    // What fits the version's states: nothing, a button (disabled without an
    // action), the "Cancel" button (the same), or a plain text.
    struct View {
        enum class Kind { nothing, action, cancel, text };
        Kind kind = Kind::nothing;
        QString label;
        std::function<void()> action;
        bool highlighted = false;
        QString tooltip;
    };

private:
    void watchVersion();
    View viewOf() const;
    View mapStatus(const sync::ComposableVersionState& state) const;
    void apply(View view);

    core::ProviderContainer& m_container;
    std::int64_t m_versionId;
    core::Watch<sync::ComposableVersionStateController> m_version;
    core::Watch<sync::ComposableVersionDownloadController> m_download;
    core::Watch<TargetBuilderVersionHolder> m_targetBuilderVersion;
    // Made once, so a press and its release land on the same button whatever
    // progress is reported in between; one of them shows, or none.
    QPushButton* m_action;
    QPushButton* m_cancel;
    QGraphicsOpacityEffect* m_cancelFade;
    QLabel* m_text;
    std::optional<bool> m_highlighted;
    std::function<void()> m_onAction;
    std::function<void()> m_onCancel;
    OncePerTurn* m_apply;
};

} // namespace qh::ui
