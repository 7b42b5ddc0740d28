#pragma once
// The rows of the takes table: while a row is bound (in sight or within the
// live rows' margin), the take's holder, its download holder, the holder of
// the version the take was recorded in and the take's downloaded answer
// (`TakeCardHolder`), the look its painter paints (`TakeRowLook`, read again
// on every change) and the take rows' loads: a channel load once bound, a
// network-first one when more than half of the row comes into sight, and a
// take of a scene version starts its own download once its row is bound.
// The takes view holds the rows.
//
// Rows are bound far faster than the take queues work, so a row's loads
// wait their turn in the live rows, rows in sight first: after a fast scroll
// the rows on screen go live before the rows passed over.

#include "core/provider.h"
#include "core/state_holder.h"
#include "media/take_download_state.h"
#include "media/take_state.h"
#include "media/take_state_download_controller.h"
#include "model/composable_version.h"
#include "model/take.h"
#include "sync/holders/composable_version_state.h"
#include "ui/feeds/feed_list_model.h"
#include "ui/feeds/feeds.h"
#include "ui/feeds/live_rows.h"

#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QAbstractItemView;

namespace qh::entity {
class EntityQueues;
}
namespace qh::media {
class TakeStateController;
}
namespace qh::sync {
class ComposableVersionStateController;
}

namespace qh::ui {

class OncePerTurn;

using TakeFeedRecord = feeds::TakeFeedNotifier::Record;

// The feed row as a peek; none for a row the service sent malformed.
std::optional<model::TakePeek> takePeekOf(const core::Json& row);

// "Still", "Video", "Placeholder" or "Unknown".
QString takeTypeText(const model::TakeType& type);
// "1080p • (1080x1920)" below a backplate height of 1921, else "4K • (...)".
QString backplateResolutionText(const model::FrameSettings& settings);

// What the "Download" cell shows.
struct DownloadCell {
    enum class Kind { nothing, progress, error, downloaded, indeterminate, text };
    enum class Retry { none, resetIfErrors, checkDownload };
    Kind kind = Kind::nothing;
    double progress = 0;
    // The server gave no length: bytes arrive without a share of the whole.
    bool indeterminateProgress = false;
    QString summary;
    QString message;
    Retry retry = Retry::none;
    bool downloaded = false;
    QString text;
    bool operator==(const DownloadCell&) const = default;
};

// The cell by the take's state, its download, the state of the version it
// was recorded in (null while none is watched) and the last settled answer
// of takeIsDownloadedProvider (none while the first look-up runs). An answer
// carrying an error while the download itself has none is a failed look-up.
DownloadCell downloadCellOf(const media::TakeState& take, const media::TakeDownloadState& download,
                            const sync::ComposableVersionState* version,
                            const std::optional<media::TakeDownloaded>& answer);

// What a take's row shows.
struct TakeRowLook {
    // The take is synced: its cells instead of the shimmer row.
    bool synced = false;
    // Name, type, orientation, backplate size and render count.
    std::array<QString, 5> texts;
    DownloadCell download;
    bool operator==(const TakeRowLook&) const = default;
};
TakeRowLook takeRowLook(const media::TakeState& take, const DownloadCell& download);

// The live part of a bound row: the take's holders and what the row shows of them.
struct TakeCardHolder {
    TakeFeedRecord record;
    model::TakePeek peek;
    core::Watch<media::TakeStateController> take;
    std::optional<media::TakeState> last;
    core::Watch<media::TakeStateDownloadController> download;
    core::Watch<media::TakeIsDownloaded> downloaded;
    // The last settled answer: a look-up running again keeps it on screen.
    std::optional<media::TakeDownloaded> answer;
    std::int64_t versionId = 0;
    core::Watch<sync::ComposableVersionStateController> version;
    bool checkAsked = false;
    bool checkWaiting = false;

    DownloadCell downloadCell() const;
    TakeRowLook look() const;
};

class TakeCardRows final {
public:
    using Rows = feeds::LiveRows<TakeCardHolder, TakeRowLook>;
    // How many take loads may wait in the take queues before the rows hold
    // the rest back (so rows in sight never queue behind far ones).
    static constexpr std::size_t kQueuedLoads = 4;

    // The view and the model must outlive the rows.
    TakeCardRows(core::ProviderContainer& container, QAbstractItemView& view,
                 feeds::FeedListModel<feeds::FeedRow>& model);
    ~TakeCardRows();

    Rows& live() const { return *m_rows; }
    // Of a bound row; none for a row out of the live margin.
    const media::TakeState* state(const std::string& uid) const;
    DownloadCell downloadCell(const std::string& uid) const;
    // What a download cell's retry does for the row of this uid (null for
    // none); it may outlive the row and the rows.
    std::function<void()> retryOf(const std::string& uid, DownloadCell::Retry retry);

    // Every state change of a row's take (previous, next).
    std::function<void(const TakeFeedRecord& record, const media::TakeState& previous, const media::TakeState& next)>
        onStateChange;

private:
    std::unique_ptr<TakeCardHolder> makeRow(int row);
    feeds::RowFit fit(TakeCardHolder& live, int row) const;
    void load(TakeCardHolder& live);
    void eagerLoad(TakeCardHolder& live);
    void followVersion(TakeCardHolder& live);
    void onRowChanged(const std::string& uid);
    // Whether the row's download check is due now (it is asked for once).
    bool wantsCheck(TakeCardHolder& live);
    void askCheckDownload(const TakeCardHolder& live);
    void loadVersions();
    std::size_t queuedTakeLoads() const;

    core::ProviderContainer& m_container;
    feeds::FeedListModel<feeds::FeedRow>& m_model;
    std::shared_ptr<entity::EntityQueues> m_takeQueues;
    std::unique_ptr<Rows> m_rows;
    // One cache-first load per version for every row that follows it, behind the turn.
    std::set<std::int64_t> m_versionLoads;
    OncePerTurn* m_loadVersions = nullptr;
    core::AliveToken m_alive;
};

} // namespace qh::ui
