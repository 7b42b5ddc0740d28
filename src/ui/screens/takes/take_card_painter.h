#pragma once
// Paints the takes table's rows from the look each bound row carries
// (`TakeRowLook`, see take_card_rows.h): one 52 px block row per take with
// its name, type, orientation, backplate size, render count, the download
// cell and the "Render" button, or the shimmer row until the take's holder
// is synced. It holds nothing per row; the view-wide state (the selection,
// the version the "Render" buttons order with) is its own.

#include "model/composable_version.h"
#include "model/take.h"
#include "ui/feeds/block_selection.h"
#include "ui/feeds/block_view_row.h"
#include "ui/feeds/feed_list_model.h"
#include "ui/feeds/feed_row_delegate.h"
#include "ui/screens/takes/take_card_rows.h"

#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qh::ui {

class SelectedTakeCardsHolder;

// The table's seven sections: "Name" takes the rest, the others their own
// widths, 12 px in.
std::vector<feeds::BlockColumn> takeTableColumns();

class TakeCardPainter final : public feeds::FeedRowPainter {
public:
    static constexpr int kRowHeight = 52;

    // The selection and the model must outlive the painter.
    TakeCardPainter(const feeds::FeedListModel<feeds::FeedRow>& model, SelectedTakeCardsHolder& selection);
    ~TakeCardPainter() override;

    int rowHeight(const QModelIndex& index, int width) const override;
    void paint(QPainter& painter, const QRect& rect, const QModelIndex& index, bool hovered) const override;
    void clicked(const QModelIndex& index, QPoint inRow) override;
    void contextMenuRequested(const QModelIndex& index, QPoint globalPos) override;

    // The viewport the rows are painted in (a click's width before the first paint).
    void setView(QWidget* viewport) { m_view = viewport; }
    // The keyboard a click reads (left Shift, left Meta); the application's by default.
    void setKeyState(const feeds::KeyState& keys) { m_keys = &keys; }
    // The version the "Render" buttons order with; none hides them.
    void setVersion(std::optional<model::ComposableVersion> version);
    void repaint() const;

    // In row coordinates, for a row of this width.
    static QRect renderButtonRect(const QRect& row);
    static QRect downloadCellRect(const QRect& row);

    std::vector<std::string> rowUids() const;

    // A take's row was right-clicked (the selection already adjusted).
    std::function<void(const TakeFeedRecord& record, const model::TakePeek& peek, QPoint globalPos)> onMenu;
    std::function<void(const model::Take& take, const model::ComposableVersion& version)> onRender;
    // The error icon of a take's row was clicked, showing this cell.
    std::function<void(const std::string& uid, const DownloadCell& cell)> onError;

private:
    void paintDownloadCell(QPainter& p, const QRect& cell, const DownloadCell& shown) const;

    const feeds::FeedListModel<feeds::FeedRow>& m_model;
    SelectedTakeCardsHolder& m_selection;
    QPointer<QWidget> m_view;
    const feeds::KeyState* m_keys;
    std::optional<model::ComposableVersion> m_version;
    std::vector<feeds::BlockColumn> m_columns;
    mutable int m_rowWidth = 0;
};

} // namespace qh::ui
