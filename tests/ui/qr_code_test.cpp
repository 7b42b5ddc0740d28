#include "ui/widgets/qr_code.h"
#include "ui/screens/qr_code_login_page.h"

#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <stdexcept>
#include <string>

namespace {

using qh::ui::encodeQr;
using qh::ui::QrMatrix;

// What a scanner sees: the code on its white plate (the 5-pixel margin is
// the only quiet zone), drawn at the given device pixel ratio.
QImage renderPlate(const std::string& text, qreal dpr, bool withBadge = true)
{
    const int logical = qh::ui::QrCodeView::kSize + 2 * qh::ui::QrBlock::kPlateMargin;
    QImage img(static_cast<int>(logical * dpr), static_cast<int>(logical * dpr), QImage::Format_ARGB32);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::white);
    QPainter p(&img);
    const qreal m = qh::ui::QrBlock::kPlateMargin;
    qh::ui::paintQrCode(p, QRectF(m, m, qh::ui::QrCodeView::kSize, qh::ui::QrCodeView::kSize), encodeQr(text),
                        withBadge);
    p.end();
    return img;
}

std::optional<std::string> decode(const QImage& image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                          static_cast<int>(grey.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(false);
    const auto result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid()) {
        return std::nullopt;
    }
    return result.text();
}

std::string tokenOfLength(std::size_t n)
{
    std::string s = "qlogin:";
    while (s.size() < n) {
        s += "0123456789abcdef";
    }
    s.resize(n);
    return s;
}

TEST(QrCode, PicksTheSmallestVersionThatHoldsTheBytesAtLevelM)
{
    // Byte-mode capacities at level M: version 1 holds 14 bytes, 2 holds 26,
    // 3 holds 42, 4 holds 62, 5 holds 84.
    const struct {
        std::size_t length;
        int version;
    } cases[] = {{1, 1}, {14, 1}, {15, 2}, {26, 2}, {27, 3}, {42, 3}, {43, 4}, {62, 4}, {63, 5}, {84, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const QrMatrix m = encodeQr(tokenOfLength(c.length));
        EXPECT_EQ(m.version(), c.version);
        EXPECT_EQ(m.size, 17 + 4 * c.version);
    }
}

TEST(QrCode, RefusesWhatNoSymbolCanHold)
{
    EXPECT_THROW(encodeQr(""), std::invalid_argument);
    // Version 40 at level M holds 2331 bytes.
    EXPECT_NO_THROW(encodeQr(std::string(2331, 'x')));
    EXPECT_THROW(encodeQr(std::string(2332, 'x')), std::length_error);
}

// The code a phone scans must give back the token exactly: no added bytes,
// no changed characters, and the badge over the centre must not break it.
TEST(QrCode, TheDrawnCodeDecodesToTheTokenWithTheBadgeOverIt)
{
    const std::string tokens[] = {
        "qlogin:3f2a9c1e7b6d4f0a8e5c2b1d9f7a6e3c" "5b4d2e1f0a9b8c7d6e5f4a3b2c1d0e9f",
        "short",
        "token with spaces, commas; and \"quotes\"",
        "caf\xc3\xa9-\xe2\x9c\x93-\xf0\x9f\x94\x91", // UTF-8 bytes stay bytes
        tokenOfLength(84),
    };
    for (const auto& token : tokens) {
        for (qreal dpr : {1.0, 1.5, 2.0}) {
            SCOPED_TRACE(token + " @" + std::to_string(dpr));
            EXPECT_EQ(decode(renderPlate(token, dpr)), token);
        }
    }
}

TEST(QrCode, TheBadgeCoversLessThanTheCodeCanRestore)
{
    // A fifth of the width hides 4 % of the symbol; level M restores about
    // 15 % of the codewords, so the code keeps a wide margin.
    EXPECT_LE(qh::ui::kBadgeShare * qh::ui::kBadgeShare, 0.05);
    const std::string token = tokenOfLength(79);
    const QImage with = renderPlate(token, 1.0, true);
    const QImage without = renderPlate(token, 1.0, false);
    EXPECT_NE(with, without); // the badge is really drawn
    // The centre pixel is the badge's, not a module's.
    const QColor centre = with.pixelColor(with.width() / 2, with.height() / 2);
    EXPECT_GT(centre.blue(), 150);
}

} // namespace
