#pragma once
// The page of one scene, pushed on the Scenes tab's stack from the list. It
// keeps the composable and every version it may show loaded (the versions
// with the automatic download and extraction), chooses the version it shows,
// publishes the composable for the export dialogs and owns the take
// selection its Takes and Renders tabs share.

#include "backend/repositories/feed_requests.h"
#include "core/provider.h"
#include "core/state_holder.h"
#include "model/composable_peek.h"
#include "sync/holders/composable_state.h"
#include "sync/holders/composable_version_state.h"
#include "ui/screens/scenes/scene_detail_tab_mode.h"
#include "ui/screens/shared/scene_detail_selections.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace qh::sync {
class ComposableStateController;
class ComposableVersionStateController;
class LocalBuildingMarker;
} // namespace qh::sync

namespace qh::ui {

class OncePerTurn;
class QuorvelTabBarBase;
class SceneDetailHeader;
class SceneDetailInfo;

class SceneDetailTabModeHolder final : public core::StateHolder<SceneDetailTabMode> {
    Q_OBJECT
public:
    SceneDetailTabModeHolder() : StateHolder(SceneDetailTabMode::takes()) {}
    void set(SceneDetailTabMode mode) { setState(mode); }
};

// Keyed by the composable's uid; lives while its detail watches it.
extern const core::FamilyProvider<SceneDetailTabModeHolder, std::string> sceneDetailTabModeProvider;

// The take feed of the Takes tab: "scene-detail-<uid>-<workspace id or null>".
backend::repositories::TakeFeedRequest sceneTakeFeedRequest(const std::string& composableUid,
                                                            std::optional<std::int64_t> workspaceId);

// A centred red sign over one message.
class SceneDetailErrorBox final : public QWidget {
    Q_OBJECT
public:
    explicit SceneDetailErrorBox(const QString& message, QWidget* parent = nullptr);
    QString message() const;
    void setMessage(const QString& message);

private:
    QLabel* m_message;
};

class VersionedSceneDetail final : public QWidget {
    Q_OBJECT
public:
    VersionedSceneDetail(core::ProviderContainer& container, std::int64_t versionId,
                         sync::ComposableVersionState versionState, const model::ComposablePeek& peek,
                         sync::ComposableState composableState, std::function<void()> onBack,
                         QWidget* parent = nullptr);
    ~VersionedSceneDetail() override;

    std::int64_t versionId() const { return m_versionId; }
    const std::string& composableUid() const { return m_uid; }
    // The info panel is made in the turn after the page (each is about half
    // of a frame's time): the page is complete, and may be shown, once it has
    // it. `completed` tells when.
    bool complete() const { return m_infoPanel != nullptr; }
    // A later state of the version shown, another version to show, or a
    // change of the composable. The page stays; only what shows the version
    // follows it.
    void update(std::int64_t versionId, sync::ComposableVersionState versionState,
                sync::ComposableState composableState);

    SceneDetailHeader* header() const { return m_header; }
    QuorvelTabBarBase* tabBar() const { return m_tabBar; }
    std::vector<QString> tabLabels() const { return m_labels; }
    SceneDetailTabMode mode() const;
    void selectTab(SceneDetailTabMode mode);
    QWidget* tabContent() const { return m_content; }
    SceneDetailInfo* infoPanel() const { return m_infoPanel; }
    const backend::repositories::TakeFeedRequest& takeFeedRequest() const { return m_takeRequest; }

Q_SIGNALS:
    void completed();

private:
    void makeInfoPanel();
    // The tab bar is made once with every tab; "Scene Files" shows for a
    // Blender scene only.
    void buildTabs();
    void applyTabs();
    void recolourTabs();
    // Makes the content the tab mode asks for, unless it shows already;
    // `later` leaves showing it to a turn of its own.
    void showContent(bool later = false);
    // The content of a tab that was opened or chosen comes from a zero timer,
    // and is shown from another: the page's frame (or the tab bar's), the
    // content's build and its first show and layout are then three pieces of
    // work between frames rather than one. It fades in from the window's
    // background anyway.
    void showContentLater();
    // The content made last takes the place of the one shown.
    void swapContent();
    bool isBlenderScene() const;

    core::ProviderContainer& m_container;
    std::int64_t m_versionId;
    sync::ComposableVersionState m_versionState;
    model::ComposablePeek m_peek;
    sync::ComposableState m_composableState;
    std::string m_uid;
    core::Watch<SceneDetailTabModeHolder> m_mode;
    backend::repositories::TakeFeedRequest m_takeRequest;
    SceneDetailHeader* m_header;
    QVBoxLayout* m_tabRow;
    QuorvelTabBarBase* m_tabBar = nullptr;
    std::vector<QString> m_labels;
    QWidget* m_info;
    SceneDetailInfo* m_infoPanel = nullptr;
    QScrollArea* m_scroll;
    QWidget* m_slot;
    QVBoxLayout* m_slotLayout;
    QWidget* m_content = nullptr;
    // Made, hidden, and shown in the next turn.
    QWidget* m_nextContent = nullptr;
    std::string m_contentKey;
    QTimer* m_infoTimer;
    QTimer* m_contentTimer;
    QTimer* m_swapTimer;
};

class SceneDetail final : public QWidget {
    Q_OBJECT
public:
    enum class Shown { empty, spinner, error, versioned };

    // `onClose` pops the page off its stack.
    SceneDetail(core::ProviderContainer& container, model::ComposablePeek peek, std::function<void()> onClose,
                QWidget* parent = nullptr);
    ~SceneDetail() override;

    const model::ComposablePeek& peek() const { return m_peek; }
    Shown shown() const { return m_shown; }
    std::optional<std::int64_t> shownVersionId() const { return m_shownId; }
    VersionedSceneDetail* versioned() const { return m_shown == Shown::versioned ? m_versioned : nullptr; }
    SceneDetailErrorBox* errorBox() const { return m_shown == Shown::error ? m_errorBox : nullptr; }
    // The versions loaded so far, in order (for the one-load rule).
    const std::vector<std::int64_t>& versionLoads() const { return m_versionLoads; }

private:
    void build();
    void onComposableState(const sync::ComposableState& next);
    void loadVersionLater(std::int64_t versionId);
    void show(Shown shown);

    core::ProviderContainer& m_container;
    model::ComposablePeek m_peek;
    std::function<void()> m_onClose;
    core::Watch<sync::ComposableStateController> m_composable;
    core::Watch<CurrentComposableHolder> m_current;
    core::Watch<SelectedTakeCardsHolder> m_selection;
    core::Watch<sync::LocalBuildingMarker> m_building;
    std::optional<std::int64_t> m_latestId;
    std::optional<std::int64_t> m_previousId;
    std::optional<std::int64_t> m_buildingId;
    core::Watch<sync::ComposableVersionStateController> m_latest;
    core::Watch<sync::ComposableVersionStateController> m_previous;
    core::Watch<sync::ComposableVersionStateController> m_buildingVersion;
    std::vector<std::int64_t> m_versionLoads;
    OncePerTurn* m_build;
    bool m_closing = false;
    Shown m_shown = Shown::empty;
    // The versioned page is to show as soon as it is complete.
    bool m_versionedWanted = false;
    std::optional<std::int64_t> m_shownId;
    // One page for each kind of content, each made once (the versioned page
    // when the composable first syncs).
    QStackedWidget* m_pages;
    QWidget* m_empty;
    QWidget* m_spinner;
    SceneDetailErrorBox* m_errorBox;
    VersionedSceneDetail* m_versioned = nullptr;
};

} // namespace qh::ui
