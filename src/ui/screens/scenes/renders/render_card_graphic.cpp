/*
 * Works out the texts, decode size and picture of a render card from the render and its peek,
 * without keeping any state. A card first asks whether its state allows a preview, then decodes
 * the thumbnail at the size computed here. The drawing function scales that image to cover its box
 * and puts the duration badge on top.
 */
#include "ui/screens/scenes/renders/render_card_graphic.h"

#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>


namespace qh::ui {

namespace {

// The fill of the duration badge over the preview.
constexpr std::uint32_t kBadgeFill = theme::withOpacity(theme::Roles::backdrop, 170.0 / 255.0);

// Pads but never cuts: 7 gives "07", while 125 would stay "125". formatTime() passes only values
// from 0 to 59.
QString twoDigits(std::int64_t n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

QString formatTime(std::int64_t seconds)
{
    // A negative duration counts as zero and reads "00:00".
    const std::int64_t s = seconds < 0 ? 0 : seconds;
    return twoDigits((s / 60) % 60) + QLatin1Char(':') + twoDigits(s % 60);
}

QString renderResolutionText(model::RendererResolutionKey resolution)
{
    using model::RendererResolutionKey;
    switch (resolution) {
    case RendererResolutionKey::renderResolution720:
        return QStringLiteral("720p");
    case RendererResolutionKey::renderResolution1080:
        return QStringLiteral("1080p");
    case RendererResolutionKey::renderResolution4k:
        return QStringLiteral("4K");
    case RendererResolutionKey::renderResolution2k:
        return QStringLiteral("2K");
    // An unlisted resolution still yields a text, so the chip row keeps its resolution chip.
    default:
        return QStringLiteral("-");
    }
}

QStringList renderChipTexts(const model::Render& render)
{
    QStringList out;
    if (render.rendererSettings.renderFrameFileFormat == model::RendererFrameFileFormat::openExrMultiplayer) {
        out << QStringLiteral("Multi-pass");
    }
    out << renderResolutionText(render.rendererSettings.renderResolution);
    out << QStringLiteral("V") + QString::number(render.composableVersionContentVersion);
    return out;
}

QString renderTitle(const model::Render& render)
{
    const std::string take = render.takeName ? *render.takeName : "Take " + std::to_string(render.takeSequenceNumber);
    return QStringLiteral("Render of ") + QString::fromStdString(take);
}

std::optional<QString> renderDurationBadge(const model::RenderPeek& peek)
{
    // A duration of zero is still a duration and shows "00:00"; only a missing one hides the
    // badge.
    if (peek.renderTypeKey != "VideoRenderType" || !peek.renderDurationSeconds) {
        return std::nullopt;
    }
    return formatTime(*peek.renderDurationSeconds);
}

QSize renderPreviewDecodeSize(double aspectRatio, double devicePixelRatio)
{
    const int side = static_cast<int>(kRenderPreviewSize * devicePixelRatio);
    // Written as a negation so that NaN is caught along with zero and negative ratios. Together
    // with infinity they fall back to a square instead of reaching the division or the cast below.
    if (!(aspectRatio > 0) || !std::isfinite(aspectRatio)) {
        return {side, side};
    }
    // Portrait (or square) across its width, landscape across its height.
    if (aspectRatio <= 1) {
        // At a pixel ratio of 1, an aspect ratio of 0.5 gives 256 by 512, and 16:9 gives 456 by
        // 256 (455.1 rounded up).
        return {side, static_cast<int>(std::ceil(side / aspectRatio))};
    }
    return {static_cast<int>(std::ceil(side * aspectRatio)), side};
}

// A missing or unsynced state gives false, so callers may pass null.
bool renderShowsPreview(const media::RenderState* state, const model::RenderPeek& peek)
{
    const auto* synced = state ? state->synced() : nullptr;
    return synced && synced->data.status.get<model::RenderStatusDefault>() && peek.thumbnailDownloadUrl;
}

void paintRenderCardGraphic(QPainter& p, const QRectF& box, const QImage& preview, const std::optional<QString>& badge)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(box, 8, 8);
    // The clip rounds the plate and the image alike and cuts off what overhangs the box; the
    // restore at the end removes it.
    p.setClipPath(clip);
    p.fillRect(box, theme::color(theme::SketchColors::quaternaryFill));
    if (!preview.isNull()) {
        // Cover: the image fills the box, centred, cut at its longer side.
        const QSizeF image = preview.deviceIndependentSize();
        // The larger of the two scales leaves no side uncovered. A 456 by 256 image in a 74 px box
        // scales by 74 / 256, is drawn about 132 wide, and loses about 29 px on the left and
        // right.
        const double scale = std::max(box.width() / image.width(), box.height() / image.height());
        const QSizeF drawn = image * scale;
        const QRectF target(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2,
                            drawn.width(), drawn.height());
        p.drawImage(target, preview);
    }
    if (badge) {
        const QFont font = theme::font(theme::TextStyle::badge);
        p.setFont(font);
        const QFontMetrics metrics(font);
        const QSizeF size(metrics.horizontalAdvance(*badge) + 12, metrics.height() + 4);
        const QRectF badgeBox(box.center().x() - size.width() / 2, box.bottom() - size.height() - 6, size.width(),
                              size.height());
        p.setPen(Qt::NoPen);
        p.setBrush(theme::color(kBadgeFill));
        // Half the height as radius makes a pill, until a badge over 40 px high meets the limit of
        // 20.
        p.drawRoundedRect(badgeBox, std::min(20.0, size.height() / 2), std::min(20.0, size.height() / 2));
        p.setPen(theme::color(theme::Roles::label));
        p.drawText(badgeBox, Qt::AlignCenter, *badge);
    }
    p.restore();
}

} // namespace qh::ui
