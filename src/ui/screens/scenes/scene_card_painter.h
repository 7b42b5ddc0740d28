#pragma once
// Paints the scene list's rows from the look each row's index carries
// (`SceneRowLook`, scene_card_rows.h).

#include "core/provider.h"
#include "model/composable_peek.h"
#include "ui/feeds/feed_row_delegate.h"
#include "ui/screens/scenes/scene_card_rows.h"

#include <QString>

#include <functional>

namespace qh::ui {

// Paints the rows under the list's column header from the look each row's
// index carries (the feed row for a row not bound), and hands presses and
// context menus on; it holds nothing per row.
class SceneCardPainter final : public feeds::FeedRowPainter {
public:
    static constexpr int kRowHeight = 48;

    // The container gives the clock the LAST UPDATED texts are relative to.
    explicit SceneCardPainter(core::ProviderContainer& container);
    ~SceneCardPainter() override;

    int rowHeight(const QModelIndex& index, int width) const override;
    void paint(QPainter& painter, const QRect& rect, const QModelIndex& index, bool hovered) const override;
    void clicked(const QModelIndex& index, QPoint inRow) override;
    void contextMenuRequested(const QModelIndex& index, QPoint globalPos) override;

    // The values the row shows now.
    model::ComposablePeek rowPeek(const QModelIndex& index) const;
    bool rowSynced(const QModelIndex& index) const;

    std::function<void(const model::ComposablePeek& livePeek)> onOpen;
    std::function<void(const SceneFeedRecord& record, const model::ComposablePeek& livePeek, QPoint globalPos)> onMenu;

private:
    const SceneFeedRecord& recordOf(const QModelIndex& index) const;

    core::ProviderContainer& m_container;
    // The cells' texts, cut and laid out once per width and text (cutting
    // and shaping them took most of a row's paint).
    mutable feeds::CellTexts m_texts;
};

// The relative phrase of the LAST UPDATED column ("a moment ago", "3 days ago").
QString lastUpdatedText(core::Instant updatedAt, core::Instant now);

} // namespace qh::ui
