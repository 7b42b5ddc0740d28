#pragma once
// A progress ring: the whole circle in the background colour, then the arc of
// the progress from the top, clockwise, in the primary colour; flat ends. The
// ring's circle is the box's smaller side less the stroke width, centred.

#include "ui/widgets/glyphs.h"

#include <QColor>
#include <QWidget>

#include <optional>

class QPainter;

namespace qh::ui {

struct ProgressRingPainter {
    qreal progress = 0;    // 0..1, clamped
    QColor background;
    qreal strokeWidth = 3;
    void paint(QPainter& painter, const QRectF& box) const;
};

class QuorvelRing : public QWidget {
    Q_OBJECT
public:
    QuorvelRing(std::optional<Glyph> icon, int iconSize, QColor iconColor, qreal progress, QColor background,
                qreal strokeWidth, QWidget* parent = nullptr);

    void setProgress(qreal progress);
    void setStrokeWidth(qreal strokeWidth);
    qreal progress() const { return m_ring.progress; }
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ProgressRingPainter m_ring;
    std::optional<Glyph> m_icon;
    int m_iconSize;
    QColor m_iconColor;
};

// The colours of the build ring: its background circle and its hammer,
// lighter on a tile without a picture.
struct BuildingRingColours {
    QColor ring;
    QColor glyph;
};
BuildingRingColours buildingRingColours(bool onLightBackground);

// The build progress of an asset: a 24 x 24 ring with a hammer at the
// bottom-right corner, 8 from the edges.
class BuildingSpinner : public QWidget {
    Q_OBJECT
public:
    BuildingSpinner(qreal progress, bool onLightBackground, QWidget* parent = nullptr);
    QuorvelRing* ring() const { return m_ring; }
    void setProgress(qreal progress);

private:
    QuorvelRing* m_ring;
};

} // namespace qh::ui
