#pragma once
// The sign-in QR code: the login token encoded exactly as given (byte mode,
// error-correction level M, the smallest version that holds it), drawn as
// slightly rounded black modules with the app's badge over its centre.

#include <QWidget>

#include <string>
#include <string_view>
#include <vector>

#include <cstdint>

namespace qh::ui {

// The two colours of a QR code: its dark modules, and the tile behind it.
struct QrCodeColors {
    static constexpr std::uint32_t dark = 0xFF000000;
    static constexpr std::uint32_t light = 0xFFFFFFFF;
};

// The modules of one QR symbol, without quiet zone; row-major, true = dark.
struct QrMatrix {
    int size = 0;
    std::vector<bool> modules;

    bool dark(int x, int y) const { return modules[static_cast<std::size_t>(y * size + x)]; }
    // The symbol version (1..40) that this size belongs to.
    int version() const { return (size - 17) / 4; }
};

// Throws std::invalid_argument for an empty text and std::length_error for a
// text longer than the largest symbol holds.
QrMatrix encodeQr(std::string_view text);

// The share of the code's width that the badge covers. Level M restores
// about 15 % of the codewords; a badge of a fifth of the width hides about
// 4 % of the modules and stays clear of the finder patterns.
inline constexpr double kBadgeShare = 0.2;

// Draws `matrix` into `target` (no quiet zone) with the badge over the centre.
void paintQrCode(QPainter& painter, const QRectF& target, const QrMatrix& matrix, bool withBadge = true);

// The badge drawn over the code's centre: the app's mark on a white tile.
QImage qrBadgeImage(int pixelSize);

// The code itself: 90 x 90 logical pixels, transparent around the modules.
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 90;

    explicit QrCodeView(std::string_view text, QWidget* parent = nullptr);

    const QrMatrix& matrix() const { return m_matrix; }
    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QrMatrix m_matrix;
};

} // namespace qh::ui
