#pragma once
// The app's look: one dark colour scheme, the text styles and the shared
// metrics. Only the dark theme exists; every widget takes its colours from
// here so that screens built later match the first ones.

#include <QColor>
#include <QFont>

#include <cstdint>

class QApplication;

namespace qh::ui::theme {

// The dark colour scheme, as ARGB values.
struct ColorScheme {
    std::uint32_t primary = 0xFF316BFF;
    std::uint32_t onPrimary = 0xFF003064;
    std::uint32_t primaryContainer = 0xFF00468D;
    std::uint32_t onPrimaryContainer = 0xFFD6E3FF;
    std::uint32_t secondary = 0x33FFFFFF;
    std::uint32_t onSecondary = 0xFF283141;
    std::uint32_t secondaryContainer = 0xFF292A2D;
    std::uint32_t onSecondaryContainer = 0xFFDAE2F9;
    std::uint32_t tertiary = 0xFF343538;
    std::uint32_t onTertiary = 0xFF9E9EA6;
    std::uint32_t tertiaryContainer = 0xFF383B43;
    std::uint32_t onTertiaryContainer = 0xFFF9D8FD;
    std::uint32_t error = 0xFFFFB4AB;
    std::uint32_t onError = 0xFF690005;
    std::uint32_t errorContainer = 0xFFBD0714;
    std::uint32_t onErrorContainer = 0xFFFFDAD6;
    std::uint32_t surface = 0xFF1A1B1E;
    std::uint32_t onSurface = 0xFFC7C6CA;
    std::uint32_t surfaceVariant = 0xFF1E2023;
    std::uint32_t onSurfaceVariant = 0xFF808080;
    std::uint32_t outline = 0xFF8E9099;
    std::uint32_t outlineVariant = 0xFF44474E;
    std::uint32_t shadow = 0xFF000000;
    std::uint32_t scrim = 0xFF000000;
    std::uint32_t inverseSurface = 0xFFE3E2E6;
    std::uint32_t onInverseSurface = 0xFF1A1B1E;
    std::uint32_t inversePrimary = 0xFF005DB8;
    std::uint32_t surfaceTint = 0xFFAAC7FF;
    std::uint32_t background = 0xFF121316;
    std::uint32_t onBackground = 0xFFFFFFFF;
};

inline constexpr ColorScheme kDark{};

inline QColor color(std::uint32_t argb)
{
    return QColor::fromRgba(argb);
}

// Text styles, sizes in logical pixels.
enum class TextStyle { titleLarge, titleMedium, titleSmall, bodyLarge, bodyMedium, bodySmall };
QFont font(TextStyle style);
QColor textColor(TextStyle style);
// A font of the given pixel size and weight, in the app's family.
QFont font(int pixelSize, QFont::Weight weight);

// The palette, the style and the default font of the whole application.
// Called once, right after the QApplication exists.
void apply();

} // namespace qh::ui::theme
