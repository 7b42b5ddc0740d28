#include "ui/screens/assets/asset_card_painter.h"

#include "ui/theme.h"
#include "ui/widgets/glyphs.h"
#include "ui/widgets/quorvel_ring.h"

#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace qh::ui::assets {

namespace {

constexpr int kNameHeight = 30;

constexpr qreal kTileRadius = 8;

// The tile: a rounded box in the background colour, or a top-down gradient
// from it darkened by 10 % to itself under a thumbnail; the picture, cover
// scaled; a 1-pixel border over it, brighter for the asset's own colour; a
// grey cube without a thumbnail.
void paintThumbnail(QPainter& p, const QRectF& box, const AssetCardLook& look, const QImage& picture)
{
    p.save();
    p.setPen(Qt::NoPen);
    if (look.thumbnailUrl) {
        QLinearGradient g(box.topLeft(), box.bottomLeft());
        g.setColorAt(0.0, look.background.darker(111));
        g.setColorAt(0.8, look.background);
        g.setColorAt(1.0, look.background);
        p.setBrush(g);
    } else {
        p.setBrush(look.background);
    }
    p.drawRoundedRect(box, kTileRadius, kTileRadius);
    if (!look.thumbnailUrl) {
        QRectF glyph(0, 0, 40, 40);
        glyph.moveCenter(box.center());
        paintGlyph(p, Glyph::cube, glyph, theme::color(theme::Roles::secondaryLabel));
    } else if (!picture.isNull()) {
        p.save();
        QPainterPath clip;
        clip.addRoundedRect(box, kTileRadius, kTileRadius);
        p.setClipPath(clip);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF size = picture.size();
        const qreal scale = std::max(box.width() / size.width(), box.height() / size.height());
        const QSizeF shown(box.width() / scale, box.height() / scale);
        const QRectF source(
            (size.width() - shown.width()) / 2, (size.height() - shown.height()) / 2, shown.width(), shown.height());
        p.drawImage(box, picture, source);
        p.restore();
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(theme::withOpacity(theme::color(theme::Roles::label), (look.ownColour ? 77 : 26) / 255.0), 1));
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kTileRadius, kTileRadius);
    p.restore();
}

// The build ring at the bottom right, 8 in: the progress arc over a faint
// circle, a hammer in it; lighter marks on a tile without a thumbnail.
void paintBuilding(QPainter& p, const QRectF& box, qreal progress, bool onLightBackground)
{
    const BuildingRingColours colours = buildingRingColours(onLightBackground);
    const QRectF ring(box.right() - 8 - 24, box.bottom() - 8 - 24, 24, 24);
    ProgressRingPainter{progress, colours.ring, 3}.paint(p, ring);
    QRectF hammer(0, 0, 12, 12);
    hammer.moveCenter(ring.center());
    paintGlyph(p, Glyph::hammer, hammer, colours.glyph);
}

// The outlined cancel sign of a cancelled build, 24 square.
void paintCancelled(QPainter& p, const QRectF& mark)
{
    p.save();
    p.setPen(QPen(theme::color(theme::kDark.onSurfaceVariant), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(mark.adjusted(2, 2, -2, -2));
    p.drawLine(mark.topLeft() + QPointF(7, 17), mark.topLeft() + QPointF(17, 7));
    p.restore();
}

// Covers the thumbnail with the surface colour at 80 % and a band with an
// information sign and the text along the bottom.
void paintInfoOverlay(QPainter& p, const QRectF& box, const QString& text)
{
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(box, kTileRadius, kTileRadius);
    p.setClipPath(clip);
    p.fillRect(box, theme::withOpacity(theme::color(theme::kDark.surface), 0.8));
    const QRect band(int(box.left()), int(box.bottom()) - 36, int(box.width()), 36);
    p.fillRect(band, theme::tertiaryOrSecondary());
    const QColor ink = theme::color(theme::kDark.onBackground);
    paintGlyph(p, Glyph::infoOutlined, QRectF(band.left() + 10, band.center().y() - 9, 18, 18), ink);
    p.setPen(ink);
    p.setFont(theme::font(theme::TextStyle::labelMedium));
    p.drawText(band.adjusted(36, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
    p.restore();
}

const QImage& markImage(const QString& mark)
{
    static const QHash<QString, QImage> images{
        {QStringLiteral("cc0"), QImage(QStringLiteral(":/assets/icons/assetCard/cc_zero.png"))},
        {QStringLiteral("ccby"), QImage(QStringLiteral(":/assets/icons/assetCard/cc.png"))},
        {QStringLiteral("animation"), QImage(QStringLiteral(":/assets/icons/assetCard/asset_animation.png"))},
        {QStringLiteral("audio"), QImage(QStringLiteral(":/assets/icons/assetCard/speaker.png"))},
    };
    static const QImage none;
    const auto it = images.find(mark);
    return it == images.end() ? none : *it;
}

// The marks over the thumbnail: the licence at the top right, animation and
// audio in a row at the top left (5 apart), the status at the bottom right,
// each 24 square and 8 in.
void paintMarks(QPainter& p, const QRectF& box, const AssetCardLook& look)
{
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The status first: the licence and type marks lie over a cover.
    const QRectF corner(box.right() - 8 - 24, box.bottom() - 8 - 24, 24, 24);
    if (look.statusMark == QStringLiteral("building")) {
        paintBuilding(p, box, look.progress, !look.thumbnailUrl.has_value());
    } else if (look.statusMark == QStringLiteral("failed")) {
        paintGlyph(p, Glyph::errorOutlined, corner, theme::errorContainerOrError());
    } else if (look.statusMark == QStringLiteral("cancelled")) {
        paintCancelled(p, corner);
    } else if (!look.overlayText.isEmpty()) {
        paintInfoOverlay(p, box, look.overlayText);
    }
    qreal left = box.left() + 8;
    for (const QString& mark : look.topMarks) {
        const bool licence = mark == QStringLiteral("cc0") || mark == QStringLiteral("ccby");
        const QRectF at = licence ? QRectF(box.right() - 8 - 24, box.top() + 8, 24, 24)
                                  : QRectF(left, box.top() + 8, 24, 24);
        if (!licence) {
            left += 24 + 5;
        }
        p.drawImage(at, markImage(mark));
    }
    p.restore();
}

} // namespace

feeds::PaintedRowInfo assetCardRowInfo(const AssetCardLook& look, bool hasMenu)
{
    // The marks are pictures: each is told by the word it stands for.
    static const QHash<QString, QString> words{
        {QStringLiteral("building"), QStringLiteral("Building")},
        {QStringLiteral("failed"), QStringLiteral("Failed")},
        {QStringLiteral("cancelled"), QStringLiteral("Cancelled")},
        {QStringLiteral("cc0"), QStringLiteral("CC0")},
        {QStringLiteral("ccby"), QStringLiteral("CC BY")},
        {QStringLiteral("animation"), QStringLiteral("Animation")},
        {QStringLiteral("audio"), QStringLiteral("Audio")},
    };
    QStringList parts;
    for (const QString& mark : look.topMarks) {
        parts << words.value(mark, mark);
    }
    if (!look.overlayText.isEmpty()) {
        parts << look.overlayText;
    }
    if (!look.statusMark.isEmpty()) {
        parts << words.value(look.statusMark, look.statusMark);
    }
    feeds::PaintedRowInfo info;
    info.name = look.name;
    info.description = parts.join(QStringLiteral(", "));
    info.busy = look.statusMark == QStringLiteral("building");
    info.menu = hasMenu;
    return info;
}

AssetCardPainter::~AssetCardPainter() = default;

int AssetCardPainter::rowHeight(const QModelIndex&, int) const
{
    return 250;
}

void AssetCardPainter::paint(QPainter& p, const QRect& rect, const QModelIndex& index, bool hovered) const
{
    // A tile is laid out in its slot of the grid, as wide as the view's share.
    const QRect slot = m_view ? m_view->visualRect(index) : rect;
    if (const AssetTileLook* look = AssetCardRows::lookOf(index)) {
        paintCard(p, slot, *look, hovered);
        return;
    }
    // Not bound yet: the feed row's colour and name.
    const auto& model = static_cast<const feeds::FeedListModel<feeds::FeedRow>&>(*index.model());
    const feeds::FeedRow& row = model.itemAt(index.row());
    const int side = std::min(AssetCardHolder::kTileSize, rect.width());
    const QRectF tile(rect.center().x() - side / 2.0, rect.top() + 6, side, side);
    QPainterPath path;
    path.addRoundedRect(tile, 8, 8);
    p.fillPath(path, theme::color(theme::kDark.surface));
    p.setPen(theme::color(theme::kDark.onBackground));
    p.setFont(theme::font(theme::TextStyle::bodyMedium));
    const QRect name(int(tile.left()), int(tile.bottom()) + 4, side, 30);
    const QString text = QString::fromStdString(row.value("name", std::string()));
    p.drawText(name, Qt::AlignLeft | Qt::AlignVCenter, p.fontMetrics().elidedText(text, Qt::ElideRight, side));
}

void AssetCardPainter::paintCard(QPainter& p, const QRect& slot, const AssetTileLook& tileLook, bool hovered) const
{
    constexpr int side = AssetCardHolder::kTileSize;
    const int left = slot.left() + (slot.width() - side) / 2;
    const int top = slot.top() + 6;
    if (hovered) {
        // The flat button's hover colour behind the tile and its name.
        QPainterPath path;
        path.addRoundedRect(QRectF(left - 6, slot.top(), side + 12, side + kNameHeight + 10), 10, 10);
        p.fillPath(path, theme::withOpacity(theme::tertiaryOrSecondary(), 0.5));
    }
    const AssetCardLook& look = tileLook.card;
    const QRectF tile(left, top, side, side);
    paintThumbnail(p, tile, look, tileLook.thumbnail);
    if (!look.preview) {
        paintMarks(p, tile, look);
    }
    // The name in the window's text colour, as a label shows it.
    p.setPen(theme::color(theme::kDark.onSurface));
    p.setFont(theme::font(theme::TextStyle::bodyMedium));
    const QRect name(left, top + side + 4, side, kNameHeight);
    p.drawText(name, Qt::AlignLeft | Qt::AlignVCenter, p.fontMetrics().elidedText(look.name, Qt::ElideRight, side));
}

void AssetCardPainter::contextMenuRequested(const QModelIndex& index, QPoint globalPos)
{
    if (const AssetCardHolder* holder = AssetCardRows::of(index); holder != nullptr && onMenu) {
        onMenu(holder->peek().uid, globalPos);
    }
}

std::optional<feeds::PaintedRowInfo> AssetCardPainter::accessibleRow(const QModelIndex& index) const
{
    if (const AssetTileLook* look = AssetCardRows::lookOf(index)) {
        return assetCardRowInfo(look->card, look->menu);
    }
    // A tile not bound yet reads as its painted name.
    const auto& model = static_cast<const feeds::FeedListModel<feeds::FeedRow>&>(*index.model());
    feeds::PaintedRowInfo info;
    info.name = QString::fromStdString(model.itemAt(index.row()).value("name", std::string()));
    return info;
}

void AssetCardPainter::accessibleMenu(const QModelIndex& index, QPoint globalPos)
{
    contextMenuRequested(index, globalPos);
}

} // namespace qh::ui::assets
