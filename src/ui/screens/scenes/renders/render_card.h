#pragma once
// The rows of the renders view paint themselves: a 90 px card with the
// render's square preview, its title and chips and an "Export" button, or a
// shimmer until the render's holder is synced. The painter keeps the holder
// of every row in the feed (loaded once behind the build, and again from the
// network when more than half of the card comes into sight) and the decoded
// previews of completed renders.

#include "core/provider.h"
#include "media/render_state.h"
#include "model/render.h"
#include "ui/feeds/feed_list_model.h"
#include "ui/feeds/feed_row_delegate.h"
#include "ui/feeds/feeds.h"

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

    RenderCardPainter(core::ProviderContainer& container, const feeds::FeedListModel<feeds::FeedRow>& model,
                      QWidget* view);
    ~RenderCardPainter() override;

    int rowHeight(const QModelIndex& index, int width) const override;
    void paint(QPainter& painter, const QRect& rect, const QModelIndex& index, bool hovered) const override;
    void clicked(const QModelIndex& index, QPoint inRow) override;
    void contextMenuRequested(const QModelIndex& index, QPoint globalPos) override;

    // The widget repainted when a card changes (the rows' viewport).
    void setView(QWidget* view) { m_view = view; }
    // Follows the model: holders for new rows, none for rows that left.
    void sync();
    // More than half of the card in sight asks for a fresh render.
    void visibility(const std::string& uid, double fraction);

    // The export button of a card of this size, in row coordinates.
    static QRect exportButtonRect(const QRect& row);

    const media::RenderState* state(const std::string& uid) const;
    model::RenderPeek peek(const QModelIndex& index) const;
    bool hasPreview(const std::string& uid) const;

    std::function<void(const model::RenderPeek& peek)> onOpen;
    std::function<void(const model::Render& render)> onExport;
    std::function<void(const RenderFeedRecord& record, const model::Render& render, QPoint globalPos)> onMenu;
    // Every state change of a row's render (previous, next).
    std::function<void(const RenderFeedRecord& record, const media::RenderState& previous,
                       const media::RenderState& next)>
        onStateChange;

private:
    struct Card;
    void repaint() const;
    void loadPreview(const std::string& uid);
    const RenderFeedRecord* recordOf(const std::string& uid) const;

    core::ProviderContainer& m_container;
    const feeds::FeedListModel<feeds::FeedRow>& m_model;
    QPointer<QWidget> m_view;
    std::map<std::string, std::unique_ptr<Card>> m_cards;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    // The width rows were last painted at (clicks are in row coordinates).
    mutable int m_rowWidth = 0;
};

} // namespace qh::ui
