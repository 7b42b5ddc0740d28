#pragma once
// Paints the cloud jobs column's cards from the look each bound row carries
// (`JobCardLook`, see job_card_rows.h), placeholder bars for a card not
// loaded yet, and no room for a job of a kind the app does not know. It
// hands a card's right-click, a press on a render card's "more" icon and
// assistive technology's questions on; it holds nothing per card.

#include "ui/feeds/feed_list_model.h"
#include "ui/feeds/feed_row_delegate.h"
#include "ui/feeds/painted_rows_accessible.h"
#include "ui/screens/jobs/job_card_rows.h"

#include <QPointer>
#include <QRect>

#include <functional>

namespace qh::ui {

class JobCardPainter final : public feeds::FeedRowPainter, public feeds::PaintedRowSource {
public:
    static constexpr int kRenderCardHeight = 196;
    static constexpr int kTakeCardHeight = 76;
    static constexpr int kSpacing = 8;

    // The model must outlive the painter.
    explicit JobCardPainter(const feeds::FeedListModel<feeds::FeedRow>& model) : m_model(model) {}

    // The view whose rows are painted: a press on a "more" icon is placed in it.
    void setView(QAbstractItemView* view) { m_view = view; }

    int rowHeight(const QModelIndex& index, int width) const override;
    void paint(QPainter& painter, const QRect& rect, const QModelIndex& index, bool hovered) const override;
    void contextMenuRequested(const QModelIndex& index, QPoint globalPos) override;
    // A press on a loaded render card's "more" icon opens its menu under the icon.
    void clicked(const QModelIndex& index, QPoint inRow) override;

    std::optional<feeds::PaintedRowInfo> accessibleRow(const QModelIndex& index) const override;
    QRect accessibleRect(const QModelIndex& index, const QRect& slot) const override;
    void accessibleMenu(const QModelIndex& index, QPoint globalPos) override;

    // Where a render card's "more" icon sits, inside the card's row rectangle.
    static QRect moreIconRect(const QRect& row);
    // The look of a bound row; none for a row not bound.
    static const JobCardLook* lookOf(const QModelIndex& index) { return JobCardRows::lookOf(index); }

    // A card's menu is asked for at a global position (the card may have none).
    std::function<void(const QModelIndex& index, QPoint globalPos)> onMenu;

private:
    JobCardLook::Kind kindOf(const QModelIndex& index) const;

    const feeds::FeedListModel<feeds::FeedRow>& m_model;
    QPointer<QAbstractItemView> m_view;
};

} // namespace qh::ui
