#pragma once
// The background colour of an asset taken from its picture: colour-cut
// quantisation of the picture (scaled down to at most 112 x 112 pixels of
// area) into at most 16 colours, leaving out near-black, near-white and the
// skin tones next to red, then the six standard swatch targets in their order
// (light vibrant, vibrant, dark vibrant, light muted, muted, dark muted), each
// taking the best-scoring swatch that no earlier target took. The colour is
// the light-muted swatch, else the muted one, else a neutral grey.

#include "core/clock.h"

#include <QCoroTask>
#include <QImage>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace qh::upload::palette {

inline constexpr std::uint32_t kFallbackColor = 0xFF8E8E93;
inline constexpr int kMaxColors = 16;
inline constexpr int kResizeArea = 112 * 112;

struct Swatch {
    std::uint32_t rgb = 0; // 0xFFRRGGBB
    int population = 0;
    std::array<float, 3> hsl{}; // hue in degrees, saturation and lightness 0..1

    bool operator==(const Swatch&) const = default;
};

std::array<float, 3> rgbToHsl(std::uint32_t rgb);

// The quantised colours of the picture (whole, as given).
std::vector<Swatch> quantize(const QImage& image, int maxColors = kMaxColors);

struct Palette {
    std::vector<Swatch> swatches;
    std::optional<Swatch> lightVibrant, vibrant, darkVibrant, lightMuted, muted, darkMuted;
};

Palette generate(const QImage& image);

// Light muted, else muted, else kFallbackColor (as 0xFFRRGGBB).
std::uint32_t backgroundColorOf(const QImage& image);

// Reads the picture scaled down while it is decoded, so a large file never
// lands in memory whole; a null image when it cannot be decoded.
QImage decodeScaled(const std::filesystem::path& file);

// The background colour of a picture file, worked out on a worker thread;
// none when it cannot be decoded or the decoding takes longer than `limit`
// on `clock`.
QCoro::Task<std::optional<std::uint32_t>>
backgroundColorOfFile(std::shared_ptr<core::Clock> clock, std::filesystem::path file, std::chrono::milliseconds limit);

} // namespace qh::upload::palette
