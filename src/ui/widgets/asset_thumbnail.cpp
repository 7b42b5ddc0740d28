/*
 * Builds a tile in layers: the background it paints itself, an optional picture child, and a
 * border child on top. Whether there is a picture is settled in the constructor, and painting and
 * resizing then go by m_image being null or not. The highlight flag lives in the tile and the
 * border reads it by reference.
 */
#include "ui/widgets/asset_thumbnail.h"

#include "ui/theme.h"
#include "ui/widgets/glyphs.h"
#include "ui/widgets/quorvel_network_image.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace qh::ui {

namespace {
constexpr qreal kRadius = 8;

// The border lies over the picture, so it is a child painted last.
class ThumbnailBorder : public QWidget {
public:
    ThumbnailBorder(const bool& highlighted, QWidget* parent) : QWidget(parent), m_highlighted(highlighted)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::NoBrush);
        // Alpha 77 of 255 is about 30 % when highlighted, 26 about 10 % otherwise.
        p.setPen(QPen(theme::withOpacity(theme::color(theme::Roles::label), (m_highlighted ? 77 : 26) / 255.0), 1));
        // A 1-wide pen is centred on its path, so the half-pixel inset puts the whole stroke
        // inside the widget; without it the outer half would be clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    }

private:
    // Refers to the tile's own member, so each paint sees the current state and the tile need only
    // call update().
    const bool& m_highlighted;
};
} // namespace

AssetThumbnail::AssetThumbnail(std::shared_ptr<ImageLoader> loader, std::optional<QString> thumbnailUrl, int size,
                               QColor background, bool highlighted, QWidget* parent)
    : QWidget(parent), m_size(size), m_background(background), m_highlighted(highlighted)
{
    setAccessibleName(QStringLiteral("Asset thumbnail"));
    // Comes before the children are made because they take their geometry from rect(). The widget
    // is not shown yet, so Qt holds back the resize event until m_border exists, which resizeEvent
    // uses unchecked.
    resize(size, size);
    // Only a missing optional gives the cube tile; a present but empty string still creates the
    // picture child.
    if (thumbnailUrl) {
        NetworkImageOptions o;
        o.placeholderColor = Qt::transparent;
        o.decodeWidth = size;
        o.decodeHeight = size;
        o.expand = true;
        o.skipFade = true;
        o.cacheSuffix = QStringLiteral("asset_card");
        o.cornerRadius = kRadius;
        m_image = new QuorvelNetworkImage(std::move(loader), *thumbnailUrl, o, this);
        m_image->setGeometry(rect());
    }
    // Must be given the member, not the parameter of similar name: the border keeps a reference,
    // and the parameter ends with the constructor.
    m_border = new ThumbnailBorder(m_highlighted, this);
    m_border->setGeometry(rect());
    m_border->raise();
}

void AssetThumbnail::setHighlighted(bool highlighted)
{
    m_highlighted = highlighted;
    m_border->update();
}

void AssetThumbnail::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_image) {
        m_image->setGeometry(rect());
    }
    m_border->setGeometry(rect());
}

void AssetThumbnail::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    p.setPen(Qt::NoPen);
    if (m_image) {
        QLinearGradient g(box.topLeft(), box.bottomLeft());
        // darker(111) divides the colour's HSV value by 1.11, so a value of 200 becomes about 180.
        g.setColorAt(0.0, m_background.darker(111)); // 10 % towards black
        g.setColorAt(0.8, m_background);
        g.setColorAt(1.0, m_background);
        p.setBrush(g);
    } else {
        p.setBrush(m_background);
    }
    p.drawRoundedRect(box, kRadius, kRadius);
    if (!m_image) {
        QRectF glyph(0, 0, 40, 40);
        glyph.moveCenter(box.center());
        paintGlyph(p, Glyph::cube, glyph, theme::color(theme::Roles::secondaryLabel));
    }
}

} // namespace qh::ui
