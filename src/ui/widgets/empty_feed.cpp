/*
 * Builds the view of an empty feed as a column that starts 64 below the top: the painted icon, the
 * title and the wrapped text, with a stretch below that takes the spare height. The parts have the
 * view as parent and go when it is deleted, so the icon and text pointers in the result are valid
 * only as long as the view.
 */
#include "ui/widgets/empty_feed.h"

#include "ui/theme.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace qh::ui {

namespace {

// A movie clapperboard, drawn.
class ClapperIcon final : public QWidget {
public:
    explicit ClapperIcon(QWidget* parent) : QWidget(parent) { setFixedSize(56, 56); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor grey = theme::color(theme::kDark.onSurfaceVariant);
        p.setPen(QPen(grey, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(8, 22, 40, 26), 3, 3);
        QPainterPath top;
        top.moveTo(8, 18);
        top.lineTo(46, 10);
        p.drawPath(top);
        for (int i = 0; i < 3; ++i) {
            // The upper ends climb 2.1 for each 10 to the right, close to the slope of the bar
            // above (8 in 38), so the strokes start on it. The last one runs from (36, 12.3) to
            // (40, 22).
            p.drawLine(QPointF(16 + i * 10, 16.5 - i * 2.1), QPointF(20 + i * 10, 22));
        }
    }
};

} // namespace

EmptyFeed makeEmptyFeed(const QString& objectName, const QString& label, const QString& text)
{
    auto* empty = new QWidget;
    empty->setObjectName(objectName);
    auto* column = new QVBoxLayout(empty);
    column->setContentsMargins(0, 64, 0, 0);
    column->setSpacing(8);
    auto* icon = new ClapperIcon(empty);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = new QLabel(QStringLiteral("No ") + label, empty);
    title->setFont(theme::font(theme::TextStyle::emptyTitle));
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto* line = new QLabel(text, empty);
    line->setFont(theme::font(theme::TextStyle::emptyBody));
    theme::setLook(line, theme::look::kFaintLabel);
    line->setWordWrap(true);
    // With word wrap on, the fixed width decides where lines break, whatever the width of the
    // feed.
    line->setFixedWidth(200);
    line->setAlignment(Qt::AlignCenter);
    column->addWidget(line, 0, Qt::AlignHCenter);
    column->addStretch();
    return {empty, icon, line};
}

} // namespace qh::ui
