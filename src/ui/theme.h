#pragma once
// The app's look: one dark colour scheme, the text styles and the shared
// metrics. Only the dark theme exists; every widget takes its colours from
// here so that screens built later match the first ones. The named
// translucent colours of the palette live here too: one palette for the app.

#include <QColor>
#include <QFont>
#include <QString>

#include <cstdint>

class QApplication;
class QWidget;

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

// A role a scheme leaves out is 0 (fully transparent): views that ask for it
// take the documented fallback instead.
QColor tertiaryOrSecondary(const ColorScheme& scheme = kDark);
QColor surfaceVariantOrSurface(const ColorScheme& scheme = kDark);
QColor errorContainerOrError(const ColorScheme& scheme = kDark);

// `c` with its alpha replaced by opacity (0..1).
QColor withOpacity(QColor c, qreal opacity);

// `base` with its alpha replaced by opacity × 255, rounded half away from zero.
constexpr std::uint32_t withOpacity(std::uint32_t base, double opacity)
{
    const double scaled = opacity * 255.0;
    const auto alpha = static_cast<std::uint32_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
    return (alpha << 24) | (base & 0x00FFFFFFu);
}

// The palette's named translucent colours, as ARGB values.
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

// Text styles, sizes in logical pixels. Titles and bodies are regular (body
// large light); labels are medium (500).
enum class TextStyle {
    titleLarge,  // 22
    titleMedium, // 16
    titleSmall,  // 14
    bodyLarge,   // 14 light
    bodyMedium,  // 14
    bodySmall,   // 12, white
    labelLarge,  // 14 medium
    labelMedium, // 12 medium
    labelSmall,  // 11 medium
};
QFont font(TextStyle style);
// The style's size with another weight (titles of dialogs use 600).
QFont font(TextStyle style, QFont::Weight weight);
QColor textColor(TextStyle style);
// A font of the given pixel size and weight, in the app's family.
QFont font(int pixelSize, QFont::Weight weight);
// "Roboto Mono" when installed, else the platform's fixed-pitch font.
QFont monospaceFont(int pixelSize);

// Looks of the shared components, chosen through the "qhLook" property so one
// style sheet draws them all (see styleSheet()).
namespace look {
inline constexpr char kProperty[] = "qhLook";
inline constexpr char kFilledButton[] = "filled";         // primary fill, on-background label
inline constexpr char kTonalButton[] = "tonal";           // tertiary fill
inline constexpr char kSecondaryButton[] = "secondary";   // secondary fill (accent secondary)
inline constexpr char kTextButton[] = "text";             // no fill
inline constexpr char kFilledField[] = "filledField";     // borderless text field on tertiary
} // namespace look
// Sets a look on a widget and re-polishes it, so a change shows at once.
void setLook(QWidget* widget, const char* look);
// Re-polishes after a dynamic property the style sheet reads has changed.
void repolish(QWidget* widget);

// The application's style sheet, built from the scheme.
QString styleSheet();

// The palette, the style, the style sheet and the default font of the whole
// application. Called once, right after the QApplication exists.
void apply();

} // namespace qh::ui::theme
