/*
 * Paints small text chips in two ways: as a widget that draws a rounded, filled box behind the row
 * laid out inside it, and as free functions that draw an outline and text with a caller's painter.
 * InfoChip passes its label to the InfoChipWidget constructor, which styles it, and keeps the
 * pointer so that setText can change it later.
 */
#include "ui/widgets/info_chip.h"

#include "ui/theme.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace qh::ui {

namespace {

// The chip's fill: a deep blue at half opacity.
constexpr std::uint32_t kChipFill = theme::withOpacity(0xFF0B1E4A, 128.0 / 255.0);

} // namespace

InfoChipWidget::InfoChipWidget(QWidget* row, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 3, 8, 3);
    layout->addWidget(row);
    const QColor text = theme::color(theme::SketchColors::chipTextColor);
    QList<QLabel*> labels = row->findChildren<QLabel*>();
    // findChildren looks only at descendants, so a row that is itself a label is added by hand.
    // InfoChip depends on this.
    if (auto* self = qobject_cast<QLabel*>(row)) {
        labels << self;
    }
    // Runs once, so a label added to the row later keeps its own font and colour.
    for (QLabel* l : labels) {
        l->setFont(theme::font(theme::TextStyle::labelMedium));
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, text);
        l->setPalette(p);
    }
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void InfoChipWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme::color(theme::SketchColors::selectionTagChipBorder), 1));
    p.setBrush(theme::color(kChipFill));
    // The half-pixel inset keeps the 1-pixel border inside the widget: at width 60 the line runs
    // from 0.5 to 59.5 and covers 0 to 60.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

InfoChip::InfoChip(const QString& text, QWidget* parent) : InfoChip(new QLabel(text), text, parent) {}

InfoChip::InfoChip(QLabel* label, const QString& text, QWidget* parent)
    : InfoChipWidget(label, parent), m_label(label), m_text(text)
{
    setAccessibleName(text);
}

void InfoChip::setText(const QString& text)
{
    if (text == m_text) {
        return;
    }
    m_text = text;
    m_label->setText(text);
    setAccessibleName(text);
}

int paintedChipWidth(const QString& text)
{
    // Measures with the font that paintChip draws with; the 14 extra pixels leave 7 on either side
    // of the centred text.
    return QFontMetrics(theme::font(theme::TextStyle::labelSmall)).horizontalAdvance(text) + 14;
}

void paintChip(QPainter& p, const QRect& box, const QString& text)
{
    p.setPen(QPen(theme::color(theme::kDark.outlineVariant), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.setFont(theme::font(theme::TextStyle::labelSmall));
    p.setPen(theme::color(theme::kDark.onSurface));
    p.drawText(box, Qt::AlignCenter, text);
}

} // namespace qh::ui
