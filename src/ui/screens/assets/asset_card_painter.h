#pragma once
// Paints the asset grid's tiles (no widget per tile) from the look each
// tile's index carries (`AssetTileLook`, asset_card_rows.h), and answers
// assistive technology from it.

#include "ui/feeds/feed_row_delegate.h"
#include "ui/feeds/painted_rows_accessible.h"
#include "ui/screens/assets/asset_card_rows.h"

#include <QAbstractItemView>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

namespace qh::ui::assets {

// The tile as assistive technology reads it: the shown name and the words of its marks.
feeds::PaintedRowInfo assetCardRowInfo(const AssetCardLook& look, bool hasMenu);

// Paints the grid's tiles from the look each index carries (the feed row's
// name on the surface colour for a tile not bound yet), and hands context
// menus on and answers assistive technology from the look; it holds nothing
// per tile.
class AssetCardPainter final : public feeds::FeedRowPainter, public feeds::PaintedRowSource {
public:
    AssetCardPainter() = default;
    ~AssetCardPainter() override;

    // The view the tiles are laid out in (each in its grid slot).
    void setView(QAbstractItemView* view) { m_view = view; }

    int rowHeight(const QModelIndex& index, int width) const override;
    void paint(QPainter& painter, const QRect& rect, const QModelIndex& index, bool hovered) const override;
    void contextMenuRequested(const QModelIndex& index, QPoint globalPos) override;

    std::optional<feeds::PaintedRowInfo> accessibleRow(const QModelIndex& index) const override;
    void accessibleMenu(const QModelIndex& index, QPoint globalPos) override;

    // A bound tile's menu is asked for at a global position (its holder may offer none).
    std::function<void(const std::string& uid, QPoint globalPos)> onMenu;

private:
    void paintCard(QPainter& p, const QRect& slot, const AssetTileLook& look, bool hovered) const;

    QPointer<QAbstractItemView> m_view;
};

} // namespace qh::ui::assets
