#pragma once
// The rows of the takes table paint themselves: one 52 px block row per take
// with its name, type, orientation, backplate size, render count, the
// download cell and the "Render" button, or the shimmer row until the take's
// holder is synced. The painter keeps, for every row in the feed, the take's
// holder (loaded behind the build, and again from the network when more than
// half of the row comes into sight), its download holder, the holder of the
// version the take was recorded in and the take's downloaded answer; a take
// of a scene version starts its own download once, as its row is built.
//
// Rows are built as pages arrive, far faster than the take queues work, so
// a row's work (making its holders, its loads, its download check) waits in
// the painter and is handed over a few at a time, rows in sight first: after
// a fast scroll the rows on screen go live before the rows skipped over,
// which still load afterwards (or first, once scrolled back to).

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

#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>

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

namespace qh::ui {

class SelectedTakeCards;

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

class TakeCardPainter final : public feeds::FeedRowPainter {
public:
    static constexpr int kRowHeight = 52;

    // The selection and the model must outlive the painter.
    TakeCardPainter(core::ProviderContainer& container, const feeds::FeedListModel<feeds::FeedRow>& model,
                    SelectedTakeCards& selection, QWidget* view);
    ~TakeCardPainter() override;

    int rowHeight(const QModelIndex& index, int width) const override;
    void paint(QPainter& painter, const QRect& rect, const QModelIndex& index, bool hovered) const override;
    void clicked(const QModelIndex& index, QPoint inRow) override;
    void contextMenuRequested(const QModelIndex& index, QPoint globalPos) override;

    // The widget repainted when a row changes (the rows' viewport).
    void setView(QWidget* view) { m_view = view; }
    // The keyboard a click reads (left Shift, left Meta); the application's by default.
    void setKeyState(const feeds::KeyState& keys) { m_keys = &keys; }
    // The version the "Render" buttons order with; none hides them.
    void setVersion(std::optional<model::ComposableVersion> version);
    // Follows the model: holders for new rows, none for rows that left.
    void sync();
    // Rows in sight are served first; more than half of the row in sight
    // asks for a fresh take.
    void visibility(const std::string& uid, double fraction);
    void repaint() const;

    // In row coordinates, for a row of this width.
    static QRect renderButtonRect(const QRect& row);
    static QRect downloadCellRect(const QRect& row);

    const media::TakeState* state(const std::string& uid) const;
    DownloadCell downloadCell(const std::string& uid) const;
    std::vector<std::string> rowUids() const;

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

    // How many take loads may wait in the take queues before the painter
    // holds the rest back (so rows in sight never queue behind far ones).
    static constexpr std::size_t kQueuedLoads = 4;
    // Download checks started per turn of the painter's work.
    static constexpr int kChecksPerTurn = 4;

private:
    struct Card;
    void attach(const std::string& uid, Card& card);
    void followVersion(Card& card);
    void onCardChanged(const std::string& uid);
    void askCheckDownload(const std::string& uid);
    // Hands the waiting work over: now (behind the current event) or a frame later.
    void schedulePump(bool soon);
    void pump();
    std::size_t queuedTakeLoads() const;
    // The rows in sight, top to bottom.
    std::vector<std::string> uidsInSight() const;
    std::function<void()> retryOf(const std::string& uid, DownloadCell::Retry retry);
    const TakeFeedRecord* recordOf(const std::string& uid) const;
    void paintDownloadCell(QPainter& p, const QRect& cell, const DownloadCell& shown) const;

    core::ProviderContainer& m_container;
    const feeds::FeedListModel<feeds::FeedRow>& m_model;
    SelectedTakeCards& m_selection;
    QPointer<QWidget> m_view;
    const feeds::KeyState* m_keys;
    std::optional<model::ComposableVersion> m_version;
    std::map<std::string, std::unique_ptr<Card>> m_cards;
    std::shared_ptr<entity::EntityQueues> m_takeQueues;
    // Rows in sight (visible fraction above 0) by uid.
    std::map<std::string, double> m_inSight;
    // Feed rows whose first load waits, by row index (set at every sync).
    std::set<int> m_waitingRows;
    std::vector<std::string> m_uidAt;
    // The card each row showed at the last sync (null for a row without one).
    std::vector<Card*> m_cardAt;
    std::set<std::int64_t> m_versionLoads;
    std::set<std::string> m_waitingChecks;
    std::uint64_t m_syncRound = 0;
    QTimer m_pump;
    std::vector<feeds::BlockColumn> m_columns;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    mutable int m_rowWidth = 0;
};

} // namespace qh::ui
