#pragma once
// The "Options" menu of an asset tile, for the owner of the version the tile
// shows, by that version's status: update (details, source file, thumbnail),
// reprocess, the studio preview's requests, cancel, the full error, Copy UID
// and Delete. Its entries act over the menu's widget whether or not the tile
// is still bound; their requests are spawned tasks, and the refreshes after
// them wait 2 s on the container's clock.

#include "core/provider.h"
#include "core/semver.h"
#include "model/composable.h"
#include "model/composable_version.h"

#include <QCoroTask>
#include <QPoint>
#include <QString>

#include <functional>
#include <optional>
#include <string>

class QMenu;
class QWidget;

namespace qh::ui::assets {

// What the menu's entries depend on besides the version and its asset.
struct AssetCardMenuFacts {
    // The target builder version (older builders are offered "Reprocess").
    std::optional<core::SemVer> target;
    bool superCreator = false;
    // The feed row's uid ("Copy UID").
    std::string feedUid;
    // Refreshes the grid's feed; it may outlive the grid.
    std::function<QCoro::Task<void>()> refreshFeed;
};

// Opens the menu over `parent` at a global position; it deletes itself once closed.
QMenu* openAssetCardMenu(QWidget& parent, QPoint globalPos, core::ProviderContainer& container,
                         const model::ComposableVersion& version, const model::Composable& composable,
                         const AssetCardMenuFacts& facts);

// The full-error dialog's title for a failure kind ("Scene Build Failed", ...).
QString failureTitle(model::ComposableVersionFailed kind);

} // namespace qh::ui::assets
