/*
 * Chooses its content once, when the widget is built: without a picture URL the child is an
 * InitialCircle with a letter, otherwise a network image that gets a bare InitialCircle as its
 * placeholder. So exactly one of m_image and m_initial is set, and resizeEvent keeps that child
 * filling the widget. The size passed in goes only into the cache suffix; the view and the
 * decoding work from 40.
 */
#include "ui/widgets/display_picture.h"

#include "ui/theme.h"
#include "ui/widgets/quorvel_network_image.h"

#include <QPainter>

#include <cmath>

namespace qh::ui {

namespace {

// What shows behind a profile picture while it loads.
constexpr std::uint32_t kPlaceholder = 0xFF101010;

} // namespace

// A size of 40 gives "creator_dp_40.0" and 37.5 gives "creator_dp_37.5". Another spelling of the
// same number would name another cache entry.
QString displayPictureSuffix(double size)
{
    // A whole number keeps one decimal ("40.0"), as the size is a double.
    const QString number = size == std::floor(size) ? QString::number(size, 'f', 1) : QString::number(size, 'g', 15);
    return QStringLiteral("creator_dp_") + number;
}

// A first character outside the basic plane, such as an emoji, takes two UTF-16 units, so both are
// kept or half a character would be drawn. The empty test comes first because at(0) needs a
// character.
InitialCircle::InitialCircle(const QString& text, bool withInitial, QWidget* parent)
    : QWidget(parent), m_initial(!withInitial   ? QString()
                                 : text.isEmpty() ? QStringLiteral("A")
                                                  : text.left(text.at(0).isHighSurrogate() ? 2 : 1))
{
    setAccessibleName(m_initial);
}

void InitialCircle::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::tertiaryOrSecondary());
    const qreal d = std::min(width(), height());
    QRectF circle(0, 0, d, d);
    circle.moveCenter(QRectF(rect()).center());
    p.drawEllipse(circle);
    if (m_initial.isEmpty()) {
        return;
    }
    // Size 30, scaled down to fit inside 16 of padding.
    QFont f = theme::font(theme::TextStyle::initial);
    // In a 40 x 40 circle this leaves 8 x 8 for the letter.
    const QRectF room = circle.adjusted(16, 16, -16, -16);
    const QFontMetricsF fm(f);
    const QRectF ink = fm.tightBoundingRect(m_initial);
    // The tighter direction sets the scale: a capital 20 high gives 8 / 20 = 0.4. The 1.0 stops
    // small text from growing, and the inner max calls keep an empty measurement from dividing by
    // zero.
    const qreal scale = std::min({1.0, room.width() / std::max<qreal>(1, ink.width()),
                                  room.height() / std::max<qreal>(1, fm.capHeight())});
    f.setPixelSize(std::max(1, int(std::floor(f.pixelSize() * scale))));
    p.setFont(f);
    p.setPen(theme::color(theme::kDark.onPrimaryContainer));
    p.drawText(circle, Qt::AlignCenter, m_initial);
}

DisplayPicture::DisplayPicture(std::shared_ptr<ImageLoader> loader, std::optional<QString> pictureUrl, double size,
                               const QString& text, QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(40, 40);
    setAccessibleName(text.isEmpty() ? QStringLiteral("Profile picture") : text);
    if (!pictureUrl) {
        m_initial = new InitialCircle(text, true, this);
        m_initial->setGeometry(rect());
        return;
    }
    NetworkImageOptions o;
    o.placeholder = new InitialCircle(QString(), false);
    static_cast<InitialCircle*>(o.placeholder)->setAccessibleName(QStringLiteral("Profile picture placeholder"));
    o.placeholderColor = theme::color(kPlaceholder);
    // The decode size is in device pixels: a ratio of 1.5 gives 60, so the picture stays sharp on
    // a dense screen.
    const int decode = int(std::lround(devicePixelRatioF() * 40));
    o.decodeWidth = decode;
    o.decodeHeight = decode;
    o.expand = true;
    o.skipFade = false;
    o.circle = true;
    o.cacheSuffix = displayPictureSuffix(size);
    m_image = new QuorvelNetworkImage(std::move(loader), *pictureUrl, o, this);
    m_image->setGeometry(rect());
}

// No layout manages the child, so its geometry has to follow by hand.
void DisplayPicture::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_image) {
        m_image->setGeometry(rect());
    }
    if (m_initial) {
        m_initial->setGeometry(rect());
    }
}

} // namespace qh::ui
