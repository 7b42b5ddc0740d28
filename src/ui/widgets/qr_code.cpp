#include "ui/widgets/qr_code.h"

#include "ui/theme.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <qrencode.h>

#include <cerrno>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace qh::ui {

QrMatrix encodeQr(std::string_view text)
{
    if (text.empty()) {
        throw std::invalid_argument("a QR code needs a text to encode");
    }
    // Version 0 asks for the smallest symbol that holds the data;
    // encodeData always uses byte mode, so the token's bytes go in unchanged.
    errno = 0;
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) {
        if (errno == ERANGE) {
            throw std::length_error("the text is too long for a QR code");
        }
        throw std::runtime_error("the QR code could not be built");
    }
    QrMatrix m;
    m.size = code->width;
    m.modules.resize(static_cast<std::size_t>(m.size) * static_cast<std::size_t>(m.size));
    for (std::size_t i = 0; i < m.modules.size(); ++i) {
        m.modules[i] = (code->data[i] & 1) != 0;
    }
    return m;
}

QImage qrBadgeImage(int pixelSize)
{
    QImage img(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = pixelSize;
    // A white tile keeps the code's dark modules from touching the mark.
    p.setPen(Qt::NoPen);
    p.setBrush(theme::color(QrCodeColors::light));
    p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.22, s * 0.22);
    p.setBrush(theme::color(theme::kDark.primary));
    const QRectF inner(s * 0.12, s * 0.12, s * 0.76, s * 0.76);
    p.drawRoundedRect(inner, s * 0.18, s * 0.18);
    // The mark: a ring with a short tail, the letter of the app's name.
    QPen pen(theme::color(QrCodeColors::light), s * 0.11, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF ring(s * 0.31, s * 0.29, s * 0.38, s * 0.38);
    p.drawEllipse(ring);
    p.drawLine(QPointF(s * 0.56, s * 0.58), QPointF(s * 0.68, s * 0.71));
    return img;
}

namespace {

bool inFinder(int x, int y, int n)
{
    auto in = [](int v, int from) { return v >= from && v < from + 7; };
    return (in(x, 0) && in(y, 0)) || (in(x, n - 7) && in(y, 0)) || (in(x, 0) && in(y, n - 7));
}

void paintFinder(QPainter& p, QPointF origin, qreal m)
{
    // Drawn as whole rounded rings rather than 33 separate modules, which
    // keeps their edges straight at small sizes.
    QPainterPath ring;
    ring.addRoundedRect(QRectF(origin, QSizeF(7 * m, 7 * m)), 1.6 * m, 1.6 * m);
    ring.addRoundedRect(QRectF(origin + QPointF(m, m), QSizeF(5 * m, 5 * m)), 1.0 * m, 1.0 * m);
    p.drawPath(ring);
    p.drawRoundedRect(QRectF(origin + QPointF(2 * m, 2 * m), QSizeF(3 * m, 3 * m)), 0.8 * m, 0.8 * m);
}

} // namespace

void paintQrCode(QPainter& p, const QRectF& target, const QrMatrix& matrix, bool withBadge)
{
    const int n = matrix.size;
    if (n == 0) {
        return;
    }
    const qreal m = target.width() / n;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::color(QrCodeColors::dark));
    // Each module overlaps its neighbours by a hair, so the antialiased
    // edges between two dark modules never show as light seams.
    const qreal bleed = m * 0.06;
    const qreal radius = m * 0.25;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            if (!matrix.dark(x, y) || inFinder(x, y, n)) {
                continue;
            }
            const QRectF cell(target.left() + x * m - bleed, target.top() + y * m - bleed, m + 2 * bleed,
                              m + 2 * bleed);
            p.drawRoundedRect(cell, radius, radius);
        }
    }
    paintFinder(p, target.topLeft(), m);
    paintFinder(p, target.topLeft() + QPointF((n - 7) * m, 0), m);
    paintFinder(p, target.topLeft() + QPointF(0, (n - 7) * m), m);
    if (withBadge) {
        const qreal side = target.width() * kBadgeShare;
        const QRectF badge(target.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
        const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        p.drawImage(badge, qrBadgeImage(static_cast<int>(std::ceil(side * dpr * 2))));
    }
    p.restore();
}

QrCodeView::QrCodeView(std::string_view text, QWidget* parent) : QWidget(parent), m_matrix(encodeQr(text))
{
    setFixedSize(kSize, kSize);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("qr code"));
}

void QrCodeView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintQrCode(p, QRectF(rect()), m_matrix);
}

} // namespace qh::ui
