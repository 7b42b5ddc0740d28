#pragma once
// The app's look: one dark colour scheme, the text styles and the shared
// metrics. Only the dark theme exists; every widget takes its colours from
// here so that screens built later match the first ones. The named
// translucent colours of the palette live here too: one palette for the app.

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

#include <cstdint>

class QApplication;
class QPainter;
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
    static constexpr std::uint32_t selectionTagChipBorder = withOpacity(kDark.primary, 0.35);
    static constexpr std::uint32_t cardBackground2 = withOpacity(0xFF2C2C2E, 0.6);
    static constexpr std::uint32_t quaternaryFill = withOpacity(0xFF747480, 0.18);
    static constexpr std::uint32_t tertiaryFill = withOpacity(0xFF747480, 0.24);
    static constexpr std::uint32_t dividerGlass8 = withOpacity(0xFFFFFFFF, 0.08);
    static constexpr std::uint32_t dividerGlass10 = withOpacity(0xFFFFFFFF, 0.1);
    static constexpr std::uint32_t dividerGlass15 = withOpacity(0xFFFFFFFF, 0.15);
    static constexpr std::uint32_t dividerGlass30 = withOpacity(0xFFFFFFFF, 0.3);
};

// The app's own colours beside the scheme, by what they mean, as ARGB values, for what more
// than one component shows. The primary accent is `kDark.primary` everywhere; these are the
// rest. A colour only one component uses is a token beside that component, not a role here.
struct Roles {
    // The app's one error red: failed states, error glyphs and badges, error messages, an order
    // that cannot be paid. (The scheme's `error` is the scheme's own, paler tone, asked for by
    // name where a view takes "the theme's error colour": destructive menu entries, the upload
    // pages' errors, the error box.)
    static constexpr std::uint32_t failure = 0xFFFF4646;
    static constexpr std::uint32_t warningOrange = 0xFFFF9500;
    static constexpr std::uint32_t noticeYellow = 0xFFFFD60A;
    static constexpr std::uint32_t successGreen = 0xFF34C759;
    // Titles, and text and glyphs drawn on a fill.
    static constexpr std::uint32_t label = 0xFFFFFFFF;
    // What shows behind video, posters and scrims.
    static constexpr std::uint32_t backdrop = 0xFF000000;
    // Secondary and dimmed labels and glyphs: section headers, captions, the current version, a
    // menu's title, a cube without a preview.
    static constexpr std::uint32_t secondaryLabel = kDark.onTertiary;
    // Something not in reach: the hub's grey, a disabled mark.
    static constexpr std::uint32_t inactiveGrey = 0xFF757575;
    // A mark at rest: a take not downloaded, an export glyph out of hover, a bar not yet filled.
    static constexpr std::uint32_t restingMark = 0xFF545457;
    // The faint light over a hovered row: a scene row, a version row of the reset dialog.
    static constexpr std::uint32_t rowHover = withOpacity(label, 10.0 / 255.0);
    // The ring of a control with keyboard focus: light enough to show on the primary fill too.
    static constexpr std::uint32_t focusRing = kDark.surfaceTint;
    // The fill of the scene detail's action buttons and of its "Open" button.
    static constexpr std::uint32_t actionFill = 0xFF2A2A2D;
    // A feed's text row and its loading line.
    static constexpr std::uint32_t feedText = withOpacity(label, 0.9);
};

// A colour as a style-sheet value, "rgba(r, g, b, a)".
QString css(QColor c);
QString css(std::uint32_t argb);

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
    // The app's own styles.
    figureLarge,  // 32 bold: a large figure (a balance, an estimate)
    glyphLarge,   // 32: a text glyph used as an icon
    emptyTitle,   // 22 bold: the title of an empty list
    emptyBody,    // 17: the line under it
    headerTitle,  // 20 medium: the title in a screen's header
    sectionTitle, // 15 semi-bold
    caption,      // 13 medium
    buttonLabel,  // 14 semi-bold: the scene detail's action buttons
    tooltip,      // 12 semi-bold: their tooltips
    badge,        // 11 semi-bold: a duration on a preview
    counter,      // 10 bold: a count in a small circle
    counterSmall, // 8 bold
    initial,      // 30 medium: the initial in a profile picture, before it is fitted
    pageMessage,  // 15: a message standing alone on a page
};
QFont font(TextStyle style);
// The style's size with another weight (titles of dialogs use 600).
QFont font(TextStyle style, QFont::Weight weight);
QColor textColor(TextStyle style);
// "Roboto Mono" when installed, else the platform's fixed-pitch font, at the
// style's size and the regular weight.
QFont monospaceFont(TextStyle style);

// Looks of the shared components, chosen through the "qhLook" property so one
// style sheet draws them all (see styleSheet()).
namespace look {
inline constexpr char kProperty[] = "qhLook";
inline constexpr char kFilledButton[] = "filled";       // primary fill, on-background label
inline constexpr char kTonalButton[] = "tonal";         // tertiary fill
inline constexpr char kSecondaryButton[] = "secondary"; // secondary fill (accent secondary)
inline constexpr char kTextButton[] = "text";           // no fill
inline constexpr char kFilledField[] = "filledField";   // borderless text field on tertiary
inline constexpr char kSmallFilledButton[] = "smallFilled"; // a header's 30-high primary pill
inline constexpr char kMutedTextButton[] = "mutedText";     // a text button in on-surface-variant
inline constexpr char kIconButton[] = "iconButton";         // a glyph in a small box, lit on hover
inline constexpr char kSearchField[] = "searchField";       // a header's 30-high search box on tertiary
// The scene detail's action buttons: primary label on the action fill, or, with the
// kHighlighted property true, a label on the primary fill; and their cancel button.
inline constexpr char kActionButton[] = "action";
inline constexpr char kActionCancelButton[] = "actionCancel";
inline constexpr char kHighlighted[] = "qhHighlighted";
// Label colours.
inline constexpr char kTitleLabel[] = "title";              // white
inline constexpr char kBodyLabel[] = "body";                // on-surface
inline constexpr char kSecondaryLabel[] = "secondaryLabel"; // the secondary label grey
inline constexpr char kFaintLabel[] = "faint";              // white at 50 %
inline constexpr char kDimmedLabel[] = "dimmed";            // white at 70 %
inline constexpr char kErrorLabel[] = "errorMessage";       // an error message
inline constexpr char kNoticeLabel[] = "notice";            // a notice, in yellow
inline constexpr char kHeadingLabel[] = "heading";          // a list's small heading, secondary grey
inline constexpr char kMessageBoxLabel[] = "messageBox";    // a message on a faint panel
// A scroll area or an item view that shows what is behind it.
inline constexpr char kClearScroll[] = "clear";
// The accent button: the primary fill (the secondary fill with kSecondary true), a hidden
// label with kLoading true, primary at 50 % under a faint label while disabled.
inline constexpr char kAccentButton[] = "accent";
inline constexpr char kSecondary[] = "qhSecondary";
inline constexpr char kLoading[] = "qhLoading";
// A tonal button with a primary label whose label goes while disabled.
inline constexpr char kTonalAccentButton[] = "tonalAccent";
// A small button with a primary label on the quaternary fill.
inline constexpr char kSubtleButton[] = "subtle";
// A round glass button over a picture (a back arrow over a player).
inline constexpr char kGlassRoundButton[] = "glassRound";
// No fill and no border: the button's glyph is a child of its own.
inline constexpr char kBareButton[] = "bare";
// An error report's message on its panel, in white.
inline constexpr char kReportLabel[] = "report";
// The panel of a short list on the quaternary fill.
inline constexpr char kFilledPanel[] = "filledPanel";
// A box outlined in the tertiary colour, 1 px and 2 px.
inline constexpr char kOutlinedBox[] = "outlined";
inline constexpr char kHeavyOutlinedBox[] = "outlinedHeavy";
// A text field, or a strip of a field's height, outlined in the tertiary colour on no fill.
inline constexpr char kOutlinedField[] = "outlinedField";
// A thin progress line: primary on a faint track.
inline constexpr char kProgressLine[] = "progressLine";
} // namespace look
// Sets a look on a widget and re-polishes it, so a change shows at once.
void setLook(QWidget* widget, const char* look);
// The label look that gives a text style its colour (textColor()).
const char* labelLook(TextStyle style);
// Re-polishes after a dynamic property the style sheet reads has changed.
void repolish(QWidget* widget);

// The tooltip of the scene detail's action buttons, dark and in the tooltip
// text style. A tooltip takes its look from its widget's own sheet, so the
// buttons add this to theirs.
QString actionTooltipSheet();

// Keyboard focus shows as a 2 px ring (Roles::focusRing) just inside a
// control's outline (corners of the given radius), while the window's focus
// last moved by the keyboard, as desktop platforms show it. Painted controls
// call paintFocusRing at the end of their paintEvent; push buttons of the
// style sheet get it from the app's style.
bool showsFocus(const QWidget* widget);
void paintFocusRing(QPainter& painter, const QWidget* widget, const QRectF& outline, qreal radius);

// The application's style sheet, built from the scheme.
QString styleSheet();

// The palette, the style, the style sheet and the default font of the whole
// application. Called once, right after the QApplication exists.
void apply();

} // namespace qh::ui::theme
