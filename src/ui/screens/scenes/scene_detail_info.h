#pragma once
// The box under the scene detail's header. Its left part tells where the
// shown version stands (download, cloud or local build, upload, extraction,
// a failed build with its report, or the settled version's chip and age); its
// right part holds the version's buttons, or "HUB EDITING" when the scene may
// not be edited from the desktop. Every failure the version's holder records
// becomes an error toast.

#include "core/provider.h"
#include "core/state_holder.h"
#include "ui/screens/scenes/scene_detail_info_texts.h"

#include <QCoroTask>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>

class QHBoxLayout;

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

// How many scene manifests under the scene location name a version uid; none
// until the scan (on a worker) has answered, or when it failed.
class MatchCount final : public core::StateHolder<std::optional<std::int64_t>> {
    Q_OBJECT
public:
    MatchCount(core::ProviderContainer& container, std::string versionUid);

private:
    QCoro::Task<void> count(core::ProviderContainer& container, std::string versionUid);
};

extern const core::FamilyProvider<MatchCount, std::string> matchCountProvider;

// A failed item's report: title, message when there is one, and the hint to
// the full details when there is a stack trace. A press opens the copyable
// report only when both a message and a stack trace are known.
class SceneErrorText final : public QWidget {
    Q_OBJECT
public:
    SceneErrorText(core::ProviderContainer& container, const QString& title, std::optional<QString> stackTrace,
                   std::optional<QString> message, QString ids, QWidget* parent = nullptr);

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
};

class SceneDetailInfo final : public QWidget {
    Q_OBJECT
public:
    SceneDetailInfo(core::ProviderContainer& container, std::int64_t composableId, std::int64_t versionId,
                    QWidget* parent = nullptr);
    ~SceneDetailInfo() override;

    // What the left part shows now (download states included), for checks.
    enum class Left { nothing, downloading, downloadError, progress };
    Left left() const { return m_left; }
    const VersionProgressView& progressView() const { return m_view; }

private:
    void scheduleRebuild();
    void rebuild();
    QWidget* buildLeft(const model::Composable& composable, const model::ComposableVersion& version);
    QWidget* buildRight(const model::Composable& composable, const model::ComposableVersion& version);
    QWidget* buildTestRender(std::int64_t renderId);
    void onVersionState(const sync::ComposableVersionState& state);

    core::ProviderContainer& m_container;
    std::int64_t m_composableId;
    std::int64_t m_versionId;
    core::Watch<sync::ComposableStateController> m_composable;
    core::Watch<sync::ComposableVersionStateController> m_version;
    core::Watch<sync::ComposableVersionStateController> m_versionFailures;
    core::Watch<sync::ComposableVersionDownloadController> m_download;
    core::Watch<bridge::PluginController> m_plugin;
    core::Watch<MatchCount> m_matchCount;
    std::string m_matchUid;
    core::Watch<media::RenderStateController> m_testRender;
    std::optional<std::int64_t> m_testRenderId;
    QHBoxLayout* m_row;
    QWidget* m_leftWidget = nullptr;
    QWidget* m_rightWidget = nullptr;
    struct RightKey {
        bool editingEnabled = false;
        bool warning = false;
        std::string versionUid;
        bool operator==(const RightKey&) const = default;
    };
    std::optional<RightKey> m_rightKey;
    bool m_rebuildPending = false;
    Left m_left = Left::nothing;
    VersionProgressView m_view;
};

} // namespace qh::ui
