/*
 * Makes one button out of three child labels in a column, and paints just the wash and the focus
 * ring itself. The labels let mouse events through, so a press on the icon or the text reaches the
 * button, whose clicked signal runs the callback. The layout made in the constructor also supplies
 * the size hint.
 */
#include "ui/widgets/error_box.h"

#include "ui/theme.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace qh::ui {

// The pixmap holds device pixels while the drawing uses logical ones: size 28 at ratio 1.5 makes
// 42 x 42 pixels, drawn with coordinates from 0 to 28. The ratio must be set before the painter
// starts, as the painter takes its scale from it.
QPixmap errorIconPixmap(int size, qreal devicePixelRatio)
{
    QPixmap pm(static_cast<int>(size * devicePixelRatio), static_cast<int>(size * devicePixelRatio));
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = theme::color(theme::kDark.error);
    const qreal s = size;
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // Two ellipses in one path leave the inner one empty under the default odd-even fill. The band
    // is 0.09 of the size, about 2.5 at 28.
    QPainterPath ring;
    ring.addEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
    ring.addEllipse(QRectF(s * 0.17, s * 0.17, s * 0.66, s * 0.66));
    p.drawPath(ring);
    p.drawRoundedRect(QRectF(s * 0.455, s * 0.27, s * 0.09, s * 0.30), s * 0.04, s * 0.04);
    p.drawEllipse(QRectF(s * 0.445, s * 0.63, s * 0.11, s * 0.11));
    return pm;
}

ErrorBox::ErrorBox(const QString& title, const QString& message, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), m_icon(new QLabel(this)), m_title(new QLabel(title, this)),
      m_message(new QLabel(message + QStringLiteral("\n\nTap to retry"), this))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title);
    // The button's own text is not painted by paintEvent; the title label shows it.
    setText(title);

    m_icon->setPixmap(errorIconPixmap(28, devicePixelRatioF()));
    m_icon->setAlignment(Qt::AlignCenter);

    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    m_title->setFont(theme::font(theme::TextStyle::titleSmall));
    theme::setLook(m_title, theme::look::kTitleLabel);

    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setFont(theme::font(theme::TextStyle::bodySmall));
    theme::setLook(m_message, theme::look::kDimmedLabel);

    for (QLabel* l : {m_icon, m_title, m_message}) {
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        // With the side margins of 12 the box comes to 274 wide.
        l->setFixedWidth(kColumnWidth);
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(6);
    column->addWidget(m_icon, 0, Qt::AlignHCenter);
    column->addWidget(m_title, 0, Qt::AlignHCenter);
    column->addWidget(m_message, 0, Qt::AlignHCenter);

    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        // Calling an empty std::function throws, so a box without a callback ignores the tap.
        if (onTap) {
            onTap();
        }
    });
}

QString ErrorBox::title() const
{
    return m_title->text();
}

QString ErrorBox::messageText() const
{
    return m_message->text();
}

QSize ErrorBox::sizeHint() const
{
    return layout()->sizeHint();
}

void ErrorBox::paintEvent(QPaintEvent*)
{
    // A press or hover lights the box a little, as a flat button does.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Starts at alpha 0, so an idle box paints no wash. A press is tested before hover and focus
    // because a pressed box is usually hovered too, and the stronger 30 has to win over 14.
    QColor wash = theme::withOpacity(theme::color(theme::Roles::label), 0.0);
    if (isDown()) {
        wash.setAlpha(30);
    } else if (underMouse() || hasFocus()) {
        wash.setAlpha(14);
    }
    if (wash.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(wash);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    }
    // Painted last, so the ring lies above the wash.
    theme::paintFocusRing(p, this, QRectF(rect()), 12);
}

} // namespace qh::ui
