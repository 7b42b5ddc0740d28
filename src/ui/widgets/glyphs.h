#pragma once
// The few glyphs the shared widgets show, drawn as paths so the app needs no
// icon font: outlined information and error signs, the close cross, the cube
// of an asset without thumbnail and the hammer of a building asset.

#include <QColor>
#include <QPixmap>

class QPainter;
class QRectF;

namespace qh::ui {

enum class Glyph { infoOutlined, errorOutlined, close, cube, hammer };

void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& box, QColor color);
QPixmap glyphPixmap(Glyph glyph, int size, QColor color, qreal devicePixelRatio);

} // namespace qh::ui
