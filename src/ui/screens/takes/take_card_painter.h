#pragma once
// The rows of the takes table paint themselves: one 52 px block row per take
// with its name, type, orientation, backplate size, render count, the
// download cell and the "Render" button, or the shimmer row until the take's
// holder is synced. The painter holds nothing per row: the live rows bind,
// for the rows in sight and a margin, the take's holder (loaded once bound,
// and again from the network when more than half of the row comes into
// sight), its download holder, the holder of the version the take was
// recorded in and the take's downloaded answer; a take of a scene version
// starts its own download once its row is bound. Each row paints from the
// holder its index carries.
//
// Rows are bound far faster than the take queues work, so a row's loads
// wait their turn in the live rows, rows in sight first: after a fast scroll
// the rows on screen go live before the rows passed over.

#include "core/provider.h"
#include "media/take_download_state.h"
#include "media/take_state.h"
#include "media/take_state_download_controller.h"
#include "model/composable_version.h"
#include "model/take.h"
#include "sync/holders/composable_version_state.h"
#include "ui/feeds/block_selection.h"
#include "ui/feeds/block_view_row.h"
#include "ui/feeds/feed_list_model.h"
#include "ui/feeds/feed_row_delegate.h"
#include "ui/feeds/feeds.h"
#include "ui/feeds/live_rows.h"

#include <QAbstractItemView>
#include <QPointer>
#include <QRect>
#include <QString>

#include <array>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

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
class SelectedTakeCardsHolder;

using TakeFeedRecord = feeds::TakeFeedNotifier::Record;

// "Still", "Video", "Placeholder" or "Unknown".
QString takeTypeText(const model::TakeType& type);
// "1080p • (1080x1920)" below a backplate height of 1921, else "4K • (...)".
QString backplateResolutionText(const model::FrameSettings& settings);

// The table's seven sections: "Name" takes the rest, the others their own
// widths, 12 px in.
std::vector<feeds::BlockColumn> takeTableColumns();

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

class TakeCardPainter final : public feeds::FeedRowPainter {
public:
    static constexpr int kRowHeight = 52;
    // The live part of one bound row.
    struct Row;
    using Rows = feeds::LiveRows<Row, TakeRowLook>;

    // The selection and the model must outlive the painter.
    TakeCardPainter(core::ProviderContainer& container, feeds::FeedListModel<feeds::FeedRow>& model,
                    SelectedTakeCardsHolder& selection);
    ~TakeCardPainter() override;

    int rowHeight(const QModelIndex& index, int width) const override;
    void paint(QPainter& painter, const QRect& rect, const QModelIndex& index, bool hovered) const override;
    void clicked(const QModelIndex& index, QPoint inRow) override;
    void contextMenuRequested(const QModelIndex& index, QPoint globalPos) override;

    // Binds the live rows of the view that shows the model (it must outlive the painter's rows).
    void bind(QAbstractItemView& rows);
    // The keyboard a click reads (left Shift, left Meta); the application's by default.
    void setKeyState(const feeds::KeyState& keys) { m_keys = &keys; }
    // The version the "Render" buttons order with; none hides them.
    void setVersion(std::optional<model::ComposableVersion> version);
    void repaint() const;

    // In row coordinates, for a row of this width.
    static QRect renderButtonRect(const QRect& row);
    static QRect downloadCellRect(const QRect& row);

    // Of a bound row; none for a row out of the live margin.
    const media::TakeState* state(const std::string& uid) const;
    DownloadCell downloadCell(const std::string& uid) const;
    std::vector<std::string> rowUids() const;
    // The live rows (null before `bind`).
    Rows* liveRows() const { return m_rows.get(); }

    // A take's row was right-clicked (the selection already adjusted).
    std::function<void(const TakeFeedRecord& record, const model::TakePeek& peek, QPoint globalPos)> onMenu;
    std::function<void(const model::Take& take, const model::ComposableVersion& version)> onRender;
    // The error icon was clicked: its summary, message and retry (null without one).
    std::function<void(const QString& textId, const QString& summary, const QString& message,
                       std::function<void()> retry)>
        onError;
    // Every state change of a row's take (previous, next).
    std::function<void(const TakeFeedRecord& record, const media::TakeState& previous, const media::TakeState& next)>
        onStateChange;

    // How many take loads may wait in the take queues before the rows hold
    // the rest back (so rows in sight never queue behind far ones).
    static constexpr std::size_t kQueuedLoads = 4;

private:
    std::unique_ptr<Row> makeRow(int row);
    feeds::RowFit fit(Row& live, int row) const;
    void load(Row& live);
    void eagerLoad(Row& live);
    void followVersion(Row& live);
    void onRowChanged(const std::string& uid);
    // Whether the row's download check is due now (it is asked for once).
    bool wantsCheck(Row& live);
    void askCheckDownload(const Row& live);
    void loadVersions();
    std::size_t queuedTakeLoads() const;
    std::function<void()> retryOf(const std::string& uid, DownloadCell::Retry retry);
    void paintDownloadCell(QPainter& p, const QRect& cell, const DownloadCell& shown) const;

    core::ProviderContainer& m_container;
    feeds::FeedListModel<feeds::FeedRow>& m_model;
    SelectedTakeCardsHolder& m_selection;
    QPointer<QWidget> m_view;
    const feeds::KeyState* m_keys;
    std::optional<model::ComposableVersion> m_version;
    std::shared_ptr<entity::EntityQueues> m_takeQueues;
    std::unique_ptr<Rows> m_rows;
    // One cache-first load per version for every row that follows it, behind the turn.
    std::set<std::int64_t> m_versionLoads;
    OncePerTurn* m_loadVersions = nullptr;
    std::vector<feeds::BlockColumn> m_columns;
    mutable int m_rowWidth = 0;
};

// The live part of a bound row: the take's holders and what the row shows of them.
struct TakeCardPainter::Row {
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

} // namespace qh::ui
