#pragma once
// The palette's named colours as ARGB values (QColor::fromRgba takes them as
// they are) and the shared corner radius.

#include <cstdint>

namespace qh::core {

// `base` with its alpha replaced by opacity × 255, rounded half away from zero.
constexpr std::uint32_t withOpacity(std::uint32_t base, double opacity)
{
    const double scaled = opacity * 255.0;
    const auto alpha = static_cast<std::uint32_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
    return (alpha << 24) | (base & 0x00FFFFFFu);
}

struct SketchColors {
    static constexpr std::uint32_t chipTextColor = 0xFF819DDE;
    static constexpr std::uint32_t selectionTagChipBorder = withOpacity(0xFF316BFF, 0.35);
    static constexpr std::uint32_t cardBackground2 = withOpacity(0xFF2C2C2E, 0.6);
    static constexpr std::uint32_t quaternaryFill = withOpacity(0xFF747480, 0.18);
    static constexpr std::uint32_t tertiaryFill = withOpacity(0xFF747480, 0.24);
    static constexpr std::uint32_t dividerGlass8 = withOpacity(0xFFFFFFFF, 0.08);
    static constexpr std::uint32_t dividerGlass10 = withOpacity(0xFFFFFFFF, 0.1);
    static constexpr std::uint32_t dividerGlass15 = withOpacity(0xFFFFFFFF, 0.15);
    static constexpr std::uint32_t dividerGlass30 = withOpacity(0xFFFFFFFF, 0.3);
};

// The corner radius of input fields and switches, the same on all four corners.
inline constexpr double borderRadius = 10.0;

} // namespace qh::core
