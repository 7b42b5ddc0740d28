/*
 * Draws glyphs from coordinates given as fractions of a square, so one set of figures serves any
 * size. The square is the largest that fits the box, placed at its centre. paintGlyph saves and
 * restores the painter, so a caller keeps its pen, brush and transform. glyphPixmap runs the same
 * drawing on a transparent pixmap.
 */
#include "ui/widgets/glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace qh::ui {

void paintGlyph(QPainter& p, Glyph glyph, const QRectF& box, QColor color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = std::min(box.width(), box.height());
    // A box of 40 x 24 gives a square of 24 whose left edge lies 8 inside the box.
    const QPointF o(box.center().x() - s / 2, box.center().y() - s / 2);
    auto at = [&](qreal x, qreal y) { return o + QPointF(x * s, y * s); };
    auto rect = [&](qreal x, qreal y, qreal w, qreal h) { return QRectF(at(x, y), QSizeF(w * s, h * s)); };
    switch (glyph) {
    case Glyph::infoOutlined:
    case Glyph::errorOutlined: {
        // Line widths scale with the square too: at 24 this pen is about 2 wide.
        p.setPen(QPen(color, s * 0.083));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(rect(0.125, 0.125, 0.75, 0.75));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // Both signs share the ring and differ in the order of the mark: the information sign has
        // its dot above the bar, the error sign below it.
        if (glyph == Glyph::infoOutlined) {
            p.drawRect(rect(0.458, 0.44, 0.083, 0.27));
            p.drawRect(rect(0.458, 0.29, 0.083, 0.083));
        } else {
            p.drawRect(rect(0.458, 0.29, 0.083, 0.27));
            p.drawRect(rect(0.458, 0.625, 0.083, 0.083));
        }
        break;
    }
    case Glyph::close: {
        QPen pen(color, s * 0.09, Qt::SolidLine, Qt::SquareCap);
        p.setPen(pen);
        p.drawLine(at(0.27, 0.27), at(0.73, 0.73));
        p.drawLine(at(0.73, 0.27), at(0.27, 0.73));
        break;
    }
    case Glyph::cube: {
        QPen pen(color, s * 0.06, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        QPainterPath path;
        path.moveTo(at(0.5, 0.12));
        path.lineTo(at(0.84, 0.3));
        path.lineTo(at(0.84, 0.7));
        path.lineTo(at(0.5, 0.88));
        path.lineTo(at(0.16, 0.7));
        path.lineTo(at(0.16, 0.3));
        path.closeSubpath();
        // The closed outline is a hexagon. These lines add the three inner edges, which meet at
        // (0.5, 0.48) and make it read as a cube.
        path.moveTo(at(0.16, 0.3));
        path.lineTo(at(0.5, 0.48));
        path.lineTo(at(0.84, 0.3));
        path.moveTo(at(0.5, 0.48));
        path.lineTo(at(0.5, 0.88));
        p.drawPath(path);
        break;
    }
    case Glyph::hammer: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // The hammer is described upright and then turned 45 degrees anticlockwise about the box
        // centre, which brings its head to the upper left.
        p.translate(box.center());
        p.rotate(-45);
        p.translate(-box.center());
        // Head and handle.
        p.drawRoundedRect(rect(0.22, 0.16, 0.56, 0.22), s * 0.04, s * 0.04);
        p.drawRect(rect(0.44, 0.36, 0.12, 0.5));
        break;
    }
    }
    p.restore();
}

QPixmap glyphPixmap(Glyph glyph, int size, QColor color, qreal devicePixelRatio)
{
    QPixmap pm(static_cast<int>(size * devicePixelRatio), static_cast<int>(size * devicePixelRatio));
    // Must come before the painter starts, so that paintGlyph can work in logical units: size 20
    // at ratio 1.25 fills 25 device pixels.
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paintGlyph(p, glyph, QRectF(0, 0, size, size), color);
    return pm;
}

} // namespace qh::ui
