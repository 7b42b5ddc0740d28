#pragma once
// The rows of the asset grid. A tile paints itself (no widget per tile): its
// live part, AssetCardHolder, exists while the tile is in sight or within the
// live rows' margin. The holder keeps the asset's composable holder and the
// holders of its working version (updating, else reprocessing, else current)
// and current version loaded and watched, and shows the working version
// unless its holder is not synced, then the current one, else the feed row's
// preview. A failure that happens while the holder is bound raises one error
// toast. A right-click offers the shown version's owner the "Options" menu of
// its status (asset_card_menu.h). AssetCardPainter (asset_card_painter.h)
// paints each tile from the look its index carries.

#include "core/provider.h"
#include "core/semver.h"
#include "core/state_holder.h"
#include "model/composable_peek.h"
#include "model/composable_version.h"
#include "sync/holders/composable_state.h"
#include "sync/holders/composable_version_state.h"
#include "ui/feeds/feed_list_model.h"
#include "ui/feeds/feeds.h"
#include "ui/feeds/live_rows.h"

#include <QColor>
#include <QCoroTask>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace qh::auth {
class SuperCreatorFlag;
}
namespace qh::sync {
class ComposableStateController;
class ComposableVersionStateController;
} // namespace qh::sync

namespace qh::ui::assets {

using AssetCardRecord = feeds::ComposableFeedNotifier::Record;

// The version that a tile works with and the one it shows.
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

// The building mark's progress for a stage (queued 0, building 0.2, ...).
qreal buildingProgress(model::BuildingStage stage);

// What a tile shows, read from its holder.
struct AssetCardLook {
    // The preview (the feed row's thumbnail and colour) until a version shows.
    bool preview = true;
    QString name;
    std::optional<QString> thumbnailUrl;
    QColor background;
    // The stronger border: the colour is the asset's own.
    bool ownColour = false;
    // "building", "failed", "cancelled" or empty: the mark at the bottom right.
    QString statusMark;
    qreal progress = 0;
    // Over the thumbnail ("Needs Reprocessing"), empty without one.
    QString overlayText;
    // The marks at the top, in order: "cc0" or "ccby", "animation", "audio".
    QStringList topMarks;

    bool operator==(const AssetCardLook&) const = default;
};

// What a bound tile paints: its holder's look and the decoded thumbnail (null
// until it arrived).
struct AssetTileLook {
    AssetCardLook card;
    QImage thumbnail;
    // The user has the tile's menu (the shown version's owner).
    bool menu = false;
};

class AssetCardHolder final : public QObject {
    Q_OBJECT
public:
    using OnChange = std::function<void(const sync::ComposableState& previous, const sync::ComposableState& next)>;

    struct Context {
        std::optional<core::SemVer> target;
        std::string creatorUid;
        // Refreshes the grid's feed with limit 32; completes when it has.
        std::function<QCoro::Task<void>()> refreshFeed;
        // The widget the holder's toasts and dialogs open over.
        QPointer<QWidget> anchor;
    };

    // `repaint` tells the tile's row that what it shows changed.
    AssetCardHolder(core::ProviderContainer& container, AssetCardRecord record, Context context, OnChange onChange,
                    std::function<void()> repaint, QObject* parent = nullptr);
    ~AssetCardHolder() override;

    static constexpr int kTileSize = 216;

    const AssetCardRecord& record() const { return m_record; }
    const model::ComposablePeek& peek() const { return m_peek; }
    // A newer row of the same asset (after a refresh); true when the peek or
    // the page's data source changed, and the asset is to load again.
    bool setRecord(AssetCardRecord record);
    void setTarget(std::optional<core::SemVer> target);
    // The row's loads (its rows decide when): the asset as its feed row
    // says, and eagerly, with the version it shows, once more than half in sight.
    void load();
    void eagerLoad();

    // What the tile shows now.
    const AssetCardLook& look() const { return m_look; }
    bool showsPreview() const { return !m_shownVersion.has_value(); }
    const std::optional<model::ComposableVersion>& shownVersion() const { return m_shownVersion; }
    QString shownName() const;
    QString overlayText() const { return m_look.overlayText; }
    QString statusMark() const { return m_look.statusMark; }
    QStringList topMarks() const { return m_look.topMarks; }
    // The decoded thumbnail, null until it arrived.
    const QImage& thumbnail() const { return m_thumbnail; }
    AssetTileLook rowLook() const { return {m_look, m_thumbnail, hasMenu()}; }
    // Whether the user has the tile's menu now (the shown version's owner).
    bool hasMenu() const;
    // Opens the context menu over `parent` at a global position; none when
    // the user may not have one.
    QMenu* showMenu(QWidget* parent, QPoint globalPos);
    // The menu last opened, while it is open.
    QMenu* openMenu() const { return m_menu.data(); }

private:
    void followVersions();
    void scheduleVersionLoad(std::int64_t id);
    void onVersionState(std::int64_t id, const sync::ComposableVersionState& previous,
                        const sync::ComposableVersionState& next);
    void choose();
    void loadThumbnail();

    core::ProviderContainer& m_container;
    AssetCardRecord m_record;
    model::ComposablePeek m_peek;
    Context m_context;
    OnChange m_onChange;
    std::function<void()> m_repaint;
    core::Watch<sync::ComposableStateController> m_composable;
    sync::ComposableState m_lastComposable;
    core::Watch<sync::ComposableVersionStateController> m_working;
    core::Watch<sync::ComposableVersionStateController> m_current;
    std::optional<std::int64_t> m_workingId;
    std::optional<std::int64_t> m_currentId;
    sync::ComposableVersionState m_lastWorking;
    sync::ComposableVersionState m_lastCurrent;
    core::Watch<auth::SuperCreatorFlag> m_superCreator;
    std::optional<model::ComposableVersion> m_shownVersion;
    AssetCardLook m_look;
    QImage m_thumbnail;
    std::optional<QString> m_thumbnailUrl;
    QPointer<QMenu> m_menu;
    // The thumbnail's load finds it gone with the holder.
    core::AliveToken m_alive;
};

// The grid's row layer: a holder for each tile in sight or within the margin.
using AssetCardRows = feeds::LiveRows<AssetCardHolder, AssetTileLook>;

} // namespace qh::ui::assets
