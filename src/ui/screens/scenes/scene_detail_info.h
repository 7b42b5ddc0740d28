#pragma once
// The box under the scene detail's header. Its left part tells where the
// shown version stands (download, cloud or local build, upload, extraction,
// a failed build with its report, or the settled version's chip and age); its
// right part holds the version's buttons, or "HUB EDITING" when the scene may
// not be edited from the desktop. Every failure the version's holder records
// becomes an error toast.

#include "core/provider.h"
#include "sync/scenes/scene_folder_lookups.h"
#include "ui/screens/scenes/scene_detail_info_texts.h"

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>

class QHBoxLayout;
class QLabel;
class QStackedWidget;

namespace qh::bridge {
class PluginController;
}
namespace qh::media {
class RenderStateController;
}
namespace qh::sync {
class ComposableStateController;
class ComposableVersionDownloadController;
class ComposableVersionStateController;
} // namespace qh::sync

namespace qh::ui {

class OncePerTurn;
class OpenButton;
class SceneDetailHeaderButton;
class PressableChip;
class VersionProgressText;
class VersionUpdatedInfo;

// A failed item's report: title, message when there is one, and the hint to
// the full details when there is a stack trace. A press opens the copyable
// report only when both a message and a stack trace are known.
class SceneErrorText final : public QWidget {
    Q_OBJECT
public:
    SceneErrorText(core::ProviderContainer& container, const QString& title, std::optional<QString> stackTrace,
                   std::optional<QString> message, QString ids, QWidget* parent = nullptr);

    // The report shown: its labels follow.
    void set(const QString& title, std::optional<QString> stackTrace, std::optional<QString> message, QString ids);

    // The clipboard text of the report: ids, title, message, sanitized trace.
    QString reportText() const;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    core::ProviderContainer& m_container;
    QString m_title;
    std::optional<QString> m_stackTrace;
    std::optional<QString> m_message;
    QString m_ids;
    QLabel* m_titleLabel;
    QLabel* m_messageLabel;
    QLabel* m_hint;
};

class SceneDetailInfo final : public QWidget {
    Q_OBJECT
public:
    SceneDetailInfo(core::ProviderContainer& container, std::int64_t composableId, std::int64_t versionId,
                    QWidget* parent = nullptr);
    ~SceneDetailInfo() override;

    // Shows another version of the scene in the same widgets, so a press on
    // its buttons in progress (a local build's start or end) still lands.
    void setVersionId(std::int64_t versionId);
    std::int64_t versionId() const { return m_versionId; }

    // What the left part shows now (download states included), for checks.
    enum class Left { nothing, downloading, downloadError, progress };
    Left left() const { return m_left; }
    const VersionProgressView& progressView() const { return m_view; }

private:
    void apply();
    void applyLeft(const model::Composable& composable, const model::ComposableVersion& version);
    void applyRight(const model::Composable& composable, const model::ComposableVersion& version);
    void makeActions(const model::Composable& composable);
    void showLeftPage(QWidget* page);
    void followTestRender(std::optional<std::int64_t> renderId);
    void onVersionState(const sync::ComposableVersionState& state);
    void watchVersion();

    core::ProviderContainer& m_container;
    std::int64_t m_composableId;
    std::int64_t m_versionId;
    core::Watch<sync::ComposableStateController> m_composable;
    core::Watch<sync::ComposableVersionStateController> m_version;
    core::Watch<sync::ComposableVersionStateController> m_versionFailures;
    core::Watch<sync::ComposableVersionDownloadController> m_download;
    core::Watch<bridge::PluginController> m_plugin;
    core::Watch<sync::SceneFolderMatchCount> m_matchCount;
    std::string m_matchUid;
    core::Watch<media::RenderStateController> m_testRender;
    std::optional<std::int64_t> m_testRenderId;
    QHBoxLayout* m_row;
    QStackedWidget* m_leftPages;
    QWidget* m_placeholder;
    VersionProgressText* m_downloadProgress;
    VersionProgressText* m_buildingProgress;
    VersionProgressText* m_genericProgress;
    SceneErrorText* m_error;
    VersionUpdatedInfo* m_updated;
    QWidget* m_right;
    QHBoxLayout* m_rightRow;
    QWidget* m_hub;
    QWidget* m_actions = nullptr;
    SceneDetailHeaderButton* m_headerButton = nullptr;
    OpenButton* m_openButton = nullptr;
    PressableChip* m_warning = nullptr;
    std::string m_warningUid;
    OncePerTurn* m_apply;
    Left m_left = Left::nothing;
    VersionProgressView m_view;
};

} // namespace qh::ui
