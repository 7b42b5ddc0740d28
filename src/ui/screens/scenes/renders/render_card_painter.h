#pragma once
// Paints the renders view's cards from the look each bound row carries
// (`RenderCardLook`, see render_card_rows.h): a 90 px card with the render's
// square preview, its title and chips and an "Export" button, or a shimmer
// until the render's holder is synced. It hands presses and context menus
// on; it holds nothing per card.

#include "model/render.h"
#include "ui/feeds/feed_list_model.h"
#include "ui/feeds/feed_row_delegate.h"
#include "ui/screens/scenes/renders/render_card_rows.h"

#include <QPointer>
#include <QRect>

#include <functional>

namespace qh::ui {

class RenderCardPainter final : public feeds::FeedRowPainter {
public:
    static constexpr int kCardHeight = 90;
    static constexpr int kSpacing = 8;

    // The model must outlive the painter.
    explicit RenderCardPainter(const feeds::FeedListModel<feeds::FeedRow>& model) : m_model(model) {}

    // The viewport the cards are painted in (a click's width before the first paint).
    void setView(QWidget* viewport) { m_view = viewport; }

    int rowHeight(const QModelIndex& index, int width) const override;
    void paint(QPainter& painter, const QRect& rect, const QModelIndex& index, bool hovered) const override;
    void clicked(const QModelIndex& index, QPoint inRow) override;
    void contextMenuRequested(const QModelIndex& index, QPoint globalPos) override;

    // The export button of a card of this size, in row coordinates.
    static QRect exportButtonRect(const QRect& row);

    model::RenderPeek peek(const QModelIndex& index) const;

    std::function<void(const model::RenderPeek& peek)> onOpen;
    std::function<void(const model::Render& render)> onExport;
    std::function<void(const RenderFeedRecord& record, const model::Render& render, QPoint globalPos)> onMenu;

private:
    const feeds::FeedListModel<feeds::FeedRow>& m_model;
    QPointer<QWidget> m_view;
    // The width rows were last painted at (clicks are in row coordinates).
    mutable int m_rowWidth = 0;
};

} // namespace qh::ui
