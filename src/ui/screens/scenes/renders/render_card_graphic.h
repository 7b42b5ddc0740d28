#pragma once
// The square preview of a render card and the texts around it: the preview
// of a completed render (its feed thumbnail), a plain plate for every other
// state, and a video's duration badge.

#include "media/render_state.h"
#include "model/render.h"

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

class QPainter;

namespace qh::ui {

inline constexpr int kRenderPreviewSize = 256;

// Minutes and seconds, two digits each; hours are not shown (3725 s reads "02:05").
QString formatTime(std::int64_t seconds);

// "Multi-pass" for a multilayer OpenEXR render, the resolution, then "V<n>".
QStringList renderChipTexts(const model::Render& render);
QString renderResolutionText(model::RendererResolutionKey resolution);
// "Render of <take name>", or of "Take <n>" when the take has no name.
QString renderTitle(const model::Render& render);

// The badge of a video's preview. A video without a duration shows none.
std::optional<QString> renderDurationBadge(const model::RenderPeek& peek);

// The preview decodes at 256 device pixels on its shorter side.
QSize renderPreviewDecodeSize(double aspectRatio, double devicePixelRatio);

// Whether the preview is the thumbnail (a completed render with one).
bool renderShowsPreview(const media::RenderState* state, const model::RenderPeek& peek);

// The plate, or the thumbnail when `preview` holds one, and the badge.
void paintRenderCardGraphic(QPainter& painter, const QRectF& box, const QImage& preview,
                            const std::optional<QString>& badge);

} // namespace qh::ui
