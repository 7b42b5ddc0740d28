#pragma once
// The rows of the renders view paint themselves: a 90 px card with the
// render's square preview, its title and chips and an "Export" button, or a
// shimmer until the render's holder is synced. The painter holds nothing per
// row: the live rows bind, for the cards in sight and a margin, the render's
// holder (loaded once bound, and again from the network when more than half
// of the card comes into sight) and the decoded preview of a completed
// render; each card paints from the holder its index carries.

#include "core/provider.h"
#include "media/render_state.h"
#include "model/render.h"
#include "ui/feeds/feed_list_model.h"
#include "ui/feeds/feed_row_delegate.h"
#include "ui/feeds/feeds.h"
#include "ui/feeds/live_rows.h"

#include <QAbstractItemView>
#include <QImage>
#include <QPointer>
#include <QRect>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qh::media {
class RenderStateController;
}

namespace qh::ui {

using RenderFeedRecord = feeds::RenderFeedNotifier::Record;

class RenderCardPainter final : public feeds::FeedRowPainter {
public:
    static constexpr int kCardHeight = 90;
    static constexpr int kSpacing = 8;
    // The live part of one bound card.
    struct Row {
        RenderFeedRecord record;
        model::RenderPeek peek;
        core::Watch<media::RenderStateController> holder;
        std::optional<media::RenderState> last;
        QImage preview;
        bool previewAsked = false;
    };

    RenderCardPainter(core::ProviderContainer& container, feeds::FeedListModel<feeds::FeedRow>& model);
    ~RenderCardPainter() override;

    int rowHeight(const QModelIndex& index, int width) const override;
    void paint(QPainter& painter, const QRect& rect, const QModelIndex& index, bool hovered) const override;
    void clicked(const QModelIndex& index, QPoint inRow) override;
    void contextMenuRequested(const QModelIndex& index, QPoint globalPos) override;

    // Binds the live rows of the view that shows the model (it must outlive the painter's rows).
    void bind(QAbstractItemView& rows);

    // The export button of a card of this size, in row coordinates.
    static QRect exportButtonRect(const QRect& row);

    // Of a bound card; none for a card out of the live margin.
    const media::RenderState* state(const std::string& uid) const;
    model::RenderPeek peek(const QModelIndex& index) const;
    bool hasPreview(const std::string& uid) const;
    feeds::LiveRows<Row>* liveRows() const { return m_rows.get(); }

    std::function<void(const model::RenderPeek& peek)> onOpen;
    std::function<void(const model::Render& render)> onExport;
    std::function<void(const RenderFeedRecord& record, const model::Render& render, QPoint globalPos)> onMenu;
    // Every state change of a row's render (previous, next).
    std::function<void(const RenderFeedRecord& record, const media::RenderState& previous,
                       const media::RenderState& next)>
        onStateChange;

private:
    std::unique_ptr<Row> makeRow(int row);
    void loadPreview(Row& card);

    core::ProviderContainer& m_container;
    feeds::FeedListModel<feeds::FeedRow>& m_model;
    QPointer<QWidget> m_view;
    std::unique_ptr<feeds::LiveRows<Row>> m_rows;
    // The width rows were last painted at (clicks are in row coordinates).
    mutable int m_rowWidth = 0;
};

} // namespace qh::ui
