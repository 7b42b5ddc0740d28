/*
 * Draws a settings row by hand on top of a plain button. The setters store a text or an action and
 * request a repaint, and paintEvent builds the whole picture from those members. Painting runs
 * from the right edge leftwards: the chevron and the action text take their share first, and the
 * title and value get the width that is left. Whether an action is stored decides the cursor, the
 * hover fill, the chevron and whether the action text is painted.
 */
#include "ui/screens/settings/setting_item.h"

#include "ui/theme.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

namespace qh::ui {

namespace {
constexpr int kHeight = 64;
constexpr int kInset = 16;
constexpr int kChevron = 8;
} // namespace

SettingItem::SettingItem(const QString& title, QWidget* parent) : QAbstractButton(parent), m_title(title)
{
    setObjectName(QStringLiteral("SettingItem"));
    setText(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
    // A click on a row without an action falls through silently. The local copy keeps the callable
    // alive while it runs, even if it calls setAction and so destroys the one in m_action.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action) {
            auto action = m_action; // the action may replace the row's action
            action();
        }
    });
}

void SettingItem::setValue(const QString& value)
{
    if (value != m_value) {
        m_value = value;
        updateAccessibleDescription();
        update();
    }
}

void SettingItem::setActionText(const QString& actionText)
{
    if (actionText != m_actionText) {
        m_actionText = actionText;
        updateAccessibleDescription();
        update();
    }
}

void SettingItem::updateAccessibleDescription()
{
    // The painted action text (the Blender version beside its path) is read
    // out too, on a line of its own.
    setAccessibleDescription(m_actionText.isEmpty() ? m_value : m_value + QLatin1Char('\n') + m_actionText);
}

void SettingItem::setAction(std::function<void()> action)
{
    m_action = std::move(action);
    setCursor(m_action ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // enterEvent sets the hover flag only at the moment of entry, so a row that loses its action
    // under the pointer would otherwise stay highlighted until the pointer left.
    if (!m_action) {
        m_hovered = false;
    }
    update();
}

QSize SettingItem::sizeHint() const
{
    return {400, kHeight};
}

void SettingItem::enterEvent(QEnterEvent* event)
{
    m_hovered = pressable();
    update();
    QAbstractButton::enterEvent(event);
}

void SettingItem::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SettingItem::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect box = rect();
    if (m_hovered || (pressable() && isDown())) {
        QPainterPath path;
        path.addRoundedRect(QRectF(box).adjusted(4, 2, -4, -2), 8, 8);
        p.fillPath(path, theme::color(theme::SketchColors::quaternaryFill));
    }

    // The right edge moves left as parts are placed. In a row 400 wide it starts at 399 - 16 =
    // 383, the chevron brings it to 365, and an action text 40 wide brings it to 313.
    int right = box.right() - kInset;
    if (pressable()) {
        // The chevron pointing right.
        const QPointF tip(right, box.center().y() + 0.5);
        QPen pen(theme::color(theme::kDark.onSurface), 1.8);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        const qreal half = kChevron / 2.0;
        p.drawPolyline(QVector<QPointF>{
            {tip.x() - half, tip.y() - kChevron / 1.3}, tip, {tip.x() - half, tip.y() + kChevron / 1.3}});
        right -= kChevron + 10;
        if (!m_actionText.isEmpty()) {
            const QFont f = theme::font(theme::TextStyle::bodySmall);
            p.setFont(f);
            p.setPen(theme::color(theme::kDark.onSurface));
            const int w = QFontMetrics(f).horizontalAdvance(m_actionText);
            p.drawText(QRect(right - w, box.top(), w, box.height()), Qt::AlignVCenter | Qt::AlignRight, m_actionText);
            right -= w + 12;
        }
    }

    // A narrow row or a long action text can push the right edge past the inset, so the width is
    // kept from going negative.
    const int textWidth = std::max(0, right - kInset);
    const QFont titleFont = theme::font(theme::TextStyle::titleSmall);
    const QFont valueFont = theme::font(theme::TextStyle::bodySmall);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics valueMetrics(valueFont);
    // Title, gap and value are centred as one block: with heights of 20 and 16 the block is 40, so
    // it starts at 12 in a row of 64.
    const int block = titleMetrics.height() + 4 + valueMetrics.height();
    const int top = box.top() + (box.height() - block) / 2;
    p.setFont(titleFont);
    p.setPen(theme::color(theme::Roles::label));
    p.drawText(QRect(kInset, top, textWidth, titleMetrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter,
               titleMetrics.elidedText(m_title, Qt::ElideRight, textWidth));
    p.setFont(valueFont);
    p.setPen(theme::color(theme::kDark.onSurfaceVariant));
    p.drawText(QRect(kInset, top + titleMetrics.height() + 4, textWidth, valueMetrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter,
               valueMetrics.elidedText(m_value, Qt::ElideRight, textWidth));
}

} // namespace qh::ui
