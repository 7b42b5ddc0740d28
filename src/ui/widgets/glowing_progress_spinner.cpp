/*
 * Draws spinners that turn together from one timer and one clock. Showing a spinner adds it to the
 * shared set and hiding or destroying it takes it out; the timer runs while the set has members. A
 * tick merely asks for repaints, and paintEvent works out the angle from the clock, so late ticks
 * make the turn coarser but not slower. A fixed phase of 0 or more takes a spinner off the timer,
 * and a negative one puts it back under the clock.
 */
#include "ui/widgets/glowing_progress_spinner.h"

#include "ui/theme.h"

#include <QElapsedTimer>
#include <QGridLayout>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <cmath>
#include <set>
#include <vector>

namespace qh::ui {

namespace {

constexpr qreal kArcDegrees = 0.3 * 180.0;
constexpr qreal kStroke = 3.5;
// In logical pixels; glowImage multiplies it by the pixel ratio.
constexpr qreal kSigma = 2.0;

// One timer and one clock for every spinner: all of them turn in step.
struct SharedTurn {
    QTimer timer;
    QElapsedTimer elapsed;
    // Plain pointers that are not owned, so a spinner must leave the set before it is gone.
    std::set<GlowingProgressSpinner*> spinners;

    SharedTurn()
    {
        timer.setInterval(16);
        elapsed.start();
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (GlowingProgressSpinner* s : spinners) {
                // update() queues a paint instead of painting at once, so the set does not change
                // during this loop.
                s->update();
            }
        });
    }
    // At 2750 ms the phase is 0.75, which paintEvent turns into 270 degrees.
    qreal phase() const { return double(elapsed.elapsed() % 1000) / 1000.0; }
    void add(GlowingProgressSpinner* s)
    {
        spinners.insert(s);
        // Starting a running timer would begin its interval again and put off the tick the other
        // spinners wait for.
        if (!timer.isActive()) {
            timer.start();
        }
    }
    void remove(GlowingProgressSpinner* s)
    {
        spinners.erase(s);
        if (spinners.empty()) {
            timer.stop();
        }
    }
};

SharedTurn& shared()
{
    static SharedTurn* turn = new SharedTurn; // lives with the process, like the event loop
    return *turn;
}

// A separable Gaussian blur of a premultiplied image.
QImage blurred(const QImage& source, qreal sigma)
{
    // Three sigmas hold nearly the whole bell curve. Sigma 2 gives radius 6 and 13 weights.
    const int radius = int(std::ceil(sigma * 3));
    std::vector<double> kernel(size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        kernel[size_t(i + radius)] = std::exp(-(i * i) / (2 * sigma * sigma));
        sum += kernel[size_t(i + radius)];
    }
    // The weights must add up to 1, or the blur would brighten or darden the image.
    for (double& k : kernel) {
        k /= sum;
    }
    QImage src = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage tmp(src.size(), src.format());
    QImage out(src.size(), src.format());
    // Blurring rows and then columns gives the two-dimensional result for far fewer reads: 26
    // instead of 169 per pixel at radius 6. Coordinates past an edge are clamped, which repeats
    // the edge pixel.
    auto pass = [&](const QImage& in, QImage& dst, bool horizontal) {
        for (int y = 0; y < in.height(); ++y) {
            auto* d = reinterpret_cast<QRgb*>(dst.scanLine(y));
            for (int x = 0; x < in.width(); ++x) {
                double a = 0, r = 0, g = 0, b = 0;
                for (int k = -radius; k <= radius; ++k) {
                    const int sx = horizontal ? std::clamp(x + k, 0, in.width() - 1) : x;
                    const int sy = horizontal ? y : std::clamp(y + k, 0, in.height() - 1);
                    const QRgb px = reinterpret_cast<const QRgb*>(in.constScanLine(sy))[sx];
                    const double w = kernel[size_t(k + radius)];
                    a += qAlpha(px) * w;
                    r += qRed(px) * w;
                    g += qGreen(px) * w;
                    b += qBlue(px) * w;
                }
                // Colour and alpha share the same weights and rounding, so no colour value ends up
                // above its alpha, as the premultiplied format requires.
                d[x] = qRgba(int(r + 0.5), int(g + 0.5), int(b + 0.5), int(a + 0.5));
            }
        }
    };
    pass(src, tmp, true);
    pass(tmp, out, false);
    return out;
}

// The glow at the start angle, for one size and pixel ratio; rotated when drawn.
const QImage& glowImage(int side, qreal dpr)
{
    struct Key {
        int side;
        qreal dpr;
        QImage image;
    };
    // The returned reference points into this vector and holds only until the next push_back,
    // which may move the entries. paintEvent uses it at once.
    static std::vector<Key> cache;
    for (const Key& k : cache) {
        if (k.side == side && k.dpr == dpr) {
            return k.image;
        }
    }
    const int px = int(std::ceil(side * dpr));
    QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished before the blur reads the
        // image.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        // Must match the radius in paintEvent (10.5 for a side of 24), or the glow would slip from
        // under the arc.
        const qreal r = side / 2.0 - 1.5;
        const QRectF circle(side / 2.0 - r, side / 2.0 - r, 2 * r, 2 * r);
        p.setPen(QPen(
            theme::withOpacity(theme::color(theme::Roles::label), 128.0 / 255.0), kStroke, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. So this
        // starts at the top and runs 54 degrees clockwise.
        p.drawArc(circle, 90 * 16, -int(kArcDegrees * 16));
    }
    cache.push_back({side, dpr, blurred(img, kSigma * dpr)});
    // Set after the blur, because the blur returns a new image with ratio 1.
    cache.back().image.setDevicePixelRatio(dpr);
    return cache.back().image;
}

} // namespace

int turningSpinnerCount()
{
    return int(shared().spinners.size());
}

GlowingProgressSpinner::GlowingProgressSpinner(QWidget* text, QWidget* parent) : QWidget(parent)
{
    setFixedSize(24, 24);
    setAccessibleName(QStringLiteral("In progress"));
    if (text) {
        auto* grid = new QGridLayout(this);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->addWidget(text, 0, 0, Qt::AlignCenter);
    }
}

GlowingProgressSpinner::~GlowingProgressSpinner()
{
    // Without this the next tick would call a deleted widget.
    shared().remove(this);
}

bool GlowingProgressSpinner::isTurning() const
{
    return shared().spinners.count(const_cast<GlowingProgressSpinner*>(this)) != 0;
}

void GlowingProgressSpinner::setFixedPhase(qreal phase)
{
    m_fixedPhase = phase;
    if (phase >= 0) {
        // A hidden spinner is not added below; showEvent does that once it appears.
        shared().remove(this);
    } else if (isVisible()) {
        shared().add(this);
    }
    update();
}

void GlowingProgressSpinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_fixedPhase < 0) {
        shared().add(this);
    }
}

void GlowingProgressSpinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    shared().remove(this);
}

void GlowingProgressSpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int side = std::min(width(), height());
    const QPointF c(width() / 2.0, height() / 2.0);
    const qreal r = side / 2.0 - 1.5;
    auto circle = [&](qreal radius) { return QRectF(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius); };
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(theme::withOpacity(theme::color(theme::Roles::label), 40.0 / 255.0), 0.5));
    // The thin circles sit on the two edges of the 1.5 wide track, at 9.75 and 11.25 for a side of
    // 24.
    p.drawEllipse(circle(r - 0.75));
    p.drawEllipse(circle(r + 0.75));
    p.setPen(QPen(theme::withOpacity(theme::color(theme::Roles::label), 25.0 / 255.0), 1.5));
    p.drawEllipse(circle(r));

    const qreal t = m_fixedPhase >= 0 ? m_fixedPhase : shared().phase();
    p.save();
    // Rotation works about the origin, so the centre is moved there and back. A phase of 0.25
    // turns the arc's start from the top to the right.
    p.translate(c);
    p.rotate(t * 360.0);
    p.translate(-c);
    const QImage& glow = glowImage(side, devicePixelRatioF());
    // Drawn before the arc, so that the bright line lies on top of its glow.
    p.drawImage(QPointF((width() - side) / 2.0, (height() - side) / 2.0), glow);
    p.setPen(QPen(theme::color(theme::Roles::label), kStroke, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(circle(r), 90 * 16, -int(kArcDegrees * 16));
    p.restore();
}

} // namespace qh::ui
