#pragma once
// One tile of the asset grid. The card keeps the asset's composable holder
// and the holders of its working version (updating, else reprocessing, else
// current) and current version loaded and watched, and shows the working
// version unless its holder is not synced, then the current one, else the
// feed row's preview. A failure that happens while the card is shown raises
// one error toast. A right-click offers the shown version's owner the
// "Options" menu of its status.

#include "core/provider.h"
#include "core/semver.h"
#include "model/composable_peek.h"
#include "model/composable_version.h"
#include "sync/holders/composable_state.h"
#include "sync/holders/composable_version_state.h"
#include "ui/feeds/feeds.h"
#include "ui/feeds/painted_rows_accessible.h"

#include <QCoroTask>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QLabel;

namespace qh::auth {
class SuperCreatorFlag;
}
namespace qh::sync {
class ComposableStateController;
class ComposableVersionStateController;
} // namespace qh::sync

namespace qh::ui::assets {

using AssetCardRecord = feeds::ComposableFeedNotifier::Record;

// The version that a card works with and the one it shows.
struct AssetCardVersions {
    std::optional<std::int64_t> working; // updating, else reprocessing, else current
    std::optional<std::int64_t> current;
};
AssetCardVersions assetCardVersions(const model::Composable& composable);

// "c-<composable uid>\ncv-<version uid>-<content version>"
QString versionIdText(const std::string& composableUid, const model::ComposableVersion& version);

// Whether the version's builder is older than the target. A builder version
// that is not three numbers counts as up to date.
bool needsReprocessing(const std::optional<core::SemVer>& target, const std::string& builderVersion);

// The full-error dialog's title for a failure kind ("Scene Build Failed", ...).
QString failureTitle(model::ComposableVersionFailed kind);

// The building mark's progress for a stage (queued 0, building 0.2, ...).
qreal buildingProgress(model::BuildingStage stage);

class AssetCard final : public QWidget {
    Q_OBJECT
public:
    using OnChange = std::function<void(const sync::ComposableState& previous, const sync::ComposableState& next)>;

    struct Context {
        backend::repositories::ComposableFeedRequest request;
        std::optional<core::SemVer> target;
        std::string creatorUid;
        // Refreshes the grid's feed with limit 32; completes when it has.
        std::function<QCoro::Task<void>()> refreshFeed;
    };

    AssetCard(core::ProviderContainer& container, AssetCardRecord record, Context context, OnChange onChange,
              QWidget* parent = nullptr);
    ~AssetCard() override;

    static constexpr int kTileSize = 216;

    const AssetCardRecord& record() const { return m_record; }
    const model::ComposablePeek& peek() const { return m_peek; }
    // A newer row of the same asset (after a refresh): loads again when the
    // peek or the page's data source changed.
    void setRecord(AssetCardRecord record);
    void setTarget(std::optional<core::SemVer> target);
    // The share of the card in sight; over a half loads with the eager behaviour.
    void visibility(double fraction);

    // What the card shows now.
    bool showsPreview() const { return !m_builtVersion.has_value(); }
    const std::optional<model::ComposableVersion>& shownVersion() const { return m_builtVersion; }
    QString shownName() const;
    // The text of the overlay over the thumbnail ("Needs Reprocessing"), empty without one.
    QString overlayText() const;
    // "building", "failed", "cancelled" or empty: the status mark at the bottom right.
    QString statusMark() const;
    // The marks at the top: "cc0", "ccby", "animation", "audio".
    QStringList topMarks() const;
    // The menu last opened, while it is open.
    QMenu* openMenu() const { return m_menu.data(); }
    // Whether the user has the card's menu now (the shown version's owner).
    bool hasMenu() const;
    // Opens the context menu as a right-click at the card's centre does; none
    // when the user may not have one.
    QMenu* showMenu(QPoint globalPos);
    // The card as assistive technology reads it: the shown name, its marks.
    feeds::PaintedRowInfo accessibleRow() const;

Q_SIGNALS:
    // The content was built again: what the card reads may have changed.
    void rebuilt();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void scheduleComposableLoad();
    void followVersions();
    void scheduleVersionLoad(std::int64_t id);
    void onVersionState(std::int64_t id, const sync::ComposableVersionState& previous,
                        const sync::ComposableVersionState& next);
    void choose();
    void rebuild();
    QWidget* buildPreview();
    QWidget* buildVersioned(const model::ComposableVersion& version, const model::Composable& composable);
    void buildMenu(QMenu& menu, const model::ComposableVersion& version, const model::Composable& composable);

    core::ProviderContainer& m_container;
    AssetCardRecord m_record;
    model::ComposablePeek m_peek;
    Context m_context;
    OnChange m_onChange;
    core::Watch<sync::ComposableStateController> m_composable;
    sync::ComposableState m_lastComposable;
    core::Watch<sync::ComposableVersionStateController> m_working;
    core::Watch<sync::ComposableVersionStateController> m_current;
    std::optional<std::int64_t> m_workingId;
    std::optional<std::int64_t> m_currentId;
    sync::ComposableVersionState m_lastWorking;
    sync::ComposableVersionState m_lastCurrent;
    core::Watch<auth::SuperCreatorFlag> m_superCreator;
    // The version chosen from the holders, and the one the card shows (built
    // once per event-loop turn after a choice).
    std::optional<model::ComposableVersion> m_shownVersion;
    std::optional<model::ComposableVersion> m_builtVersion;
    QString m_overlayText;
    std::string m_shownKey;
    QWidget* m_content = nullptr;
    QString m_statusMark;
    QStringList m_topMarks;
    QPointer<QMenu> m_menu;
    bool m_hovered = false;
    bool m_rebuildQueued = false;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace qh::ui::assets
