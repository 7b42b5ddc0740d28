/*
 * Pins the values the theme hands out: packed colours, fallbacks for unset roles, font sizes and
 * weights, label colours, and a style rule for every look in a list. Most tests walk a table and
 * name the current row with SCOPED_TRACE, so one failing row is identified and the rest still run.
 * The label test is the one that calls apply() first, because it reads colours back from styled
 * widgets.
 */
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QLabel>

namespace {

using namespace qh::ui::theme;

// The top byte is the alpha. At 10 percent, 0.10 * 255 = 25.5 becomes 26, which is 0x1A, and at 30
// percent 76.5 becomes 77, which is 0x4D. Rounding halves to even would give 76 for the second, so
// that row tells the two rules apart.
TEST(SketchColors, AlphaIsTheOpacityOf255RoundedHalfAwayFromZero)
{
    struct Case {
        const char* name;
        std::uint32_t value;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"chipTextColor", SketchColors::chipTextColor, 0xFF819DDE},
        {"selectionTagChipBorder", SketchColors::selectionTagChipBorder, 0x59316BFF},
        {"cardBackground2", SketchColors::cardBackground2, 0x992C2C2E},
        {"quaternaryFill", SketchColors::quaternaryFill, 0x2E747480},
        {"tertiaryFill", SketchColors::tertiaryFill, 0x3D747480},
        {"dividerGlass8", SketchColors::dividerGlass8, 0x14FFFFFF},
        {"dividerGlass10", SketchColors::dividerGlass10, 0x1AFFFFFF},
        {"dividerGlass15", SketchColors::dividerGlass15, 0x26FFFFFF},
        {"dividerGlass30", SketchColors::dividerGlass30, 0x4DFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value, c.expected);
    }
}

TEST(Theme, MissingRolesFallBack)
{
    // A zero marks a role as missing. Only three roles of this copy are cleared, so the expected
    // fallbacks can still be read from kDark.
    ColorScheme none = kDark;
    none.tertiary = 0;
    none.surfaceVariant = 0;
    none.errorContainer = 0;
    struct Case {
        const char* name;
        QColor got;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"tertiary present", tertiaryOrSecondary(kDark), kDark.tertiary},
        {"tertiary missing", tertiaryOrSecondary(none), kDark.secondary},
        {"surface variant present", surfaceVariantOrSurface(kDark), kDark.surfaceVariant},
        {"surface variant missing", surfaceVariantOrSurface(none), kDark.surface},
        {"error container present", errorContainerOrError(kDark), kDark.errorContainer},
        {"error container missing", errorContainerOrError(none), kDark.error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison includes the alpha byte, so a fallback with the right hue but another
        // opacity fails too.
        EXPECT_EQ(c.got.rgba(), c.expected);
    }
}

TEST(Theme, TextStylesHaveTheirSizesAndWeights)
{
    struct Case {
        TextStyle style;
        int size;
        QFont::Weight weight;
    };
    const Case cases[] = {
        {TextStyle::titleLarge, 22, QFont::Normal},     {TextStyle::titleMedium, 16, QFont::Normal},
        {TextStyle::titleSmall, 14, QFont::Normal},     {TextStyle::bodyLarge, 14, QFont::Light},
        {TextStyle::bodyMedium, 14, QFont::Normal},     {TextStyle::bodySmall, 12, QFont::Normal},
        {TextStyle::labelLarge, 14, QFont::Medium},     {TextStyle::labelMedium, 12, QFont::Medium},
        {TextStyle::labelSmall, 11, QFont::Medium},     {TextStyle::figureLarge, 32, QFont::Bold},
        {TextStyle::glyphLarge, 32, QFont::Normal},     {TextStyle::emptyTitle, 22, QFont::Bold},
        {TextStyle::emptyBody, 17, QFont::Normal},      {TextStyle::headerTitle, 20, QFont::Medium},
        {TextStyle::sectionTitle, 15, QFont::DemiBold}, {TextStyle::caption, 13, QFont::Medium},
        {TextStyle::buttonLabel, 14, QFont::DemiBold},  {TextStyle::tooltip, 12, QFont::DemiBold},
        {TextStyle::badge, 11, QFont::DemiBold},        {TextStyle::counter, 10, QFont::Bold},
        {TextStyle::counterSmall, 8, QFont::Bold},      {TextStyle::initial, 30, QFont::Medium},
        {TextStyle::pageMessage, 15, QFont::Normal},
    };
    for (const auto& c : cases) {
        // The trace shows the style as its number in the enum, so a failure has to be matched to
        // its row by that value.
        SCOPED_TRACE(static_cast<int>(c.style));
        // Sizes are in pixels. A font set up in points would report -1 here.
        EXPECT_EQ(font(c.style).pixelSize(), c.size);
        EXPECT_EQ(font(c.style).weight(), c.weight);
    }
    // The second argument replaces the weight alone: titleMedium turns from Normal to DemiBold and
    // keeps its 16 pixels.
    EXPECT_EQ(font(TextStyle::titleMedium, QFont::DemiBold).weight(), QFont::DemiBold);
    EXPECT_EQ(font(TextStyle::titleMedium, QFont::DemiBold).pixelSize(), 16);
}

TEST(Theme, MonospaceAsksForItsFamilyAndFallsBackToFixedPitch)
{
    const QFont mono = monospaceFont(TextStyle::labelSmall);
    // value(0) gives an empty string for an empty list, so a font without families fails the
    // comparison instead of reading out of range.
    EXPECT_EQ(mono.families().value(0), QStringLiteral("Roboto Mono"));
    // QFontInfo describes the font that was actually matched, so this also holds on a machine
    // without the family, provided the substitute has a fixed pitch.
    EXPECT_TRUE(QFontInfo(mono).fixedPitch());
    EXPECT_EQ(mono.pixelSize(), 11);
    const QFont styled = monospaceFont(TextStyle::figureLarge);
    EXPECT_EQ(styled.pixelSize(), 32);
    // The size comes from the style but the weight does not: figureLarge is Bold in the table
    // above and Normal here.
    EXPECT_EQ(styled.weight(), QFont::Normal);
}

TEST(Theme, LabelLooksTakeTheirColoursFromTheRoles)
{
    apply();
    QLabel title;
    setLook(&title, look::kTitleLabel);
    QLabel error;
    setLook(&error, look::kErrorLabel);
    QLabel secondary;
    setLook(&secondary, look::kSecondaryLabel);
    struct Case {
        const char* name;
        QLabel* label;
        std::uint32_t expected;
    };
    // The secondary label takes its colour from onTertiary, not from the scheme's own secondary
    // role.
    const Case cases[] = {
        {"title", &title, Roles::label},
        {"error", &error, Roles::failure},
        {"secondary", &secondary, kDark.onTertiary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.label->palette().color(QPalette::WindowText).rgba(), c.expected);
    }
}

// A look that no rule of the sheet names leaves its widget in the toolkit's
// default look without any sign of it.
TEST(Theme, EveryLookHasARuleInTheSheet)
{
    const QString sheet = styleSheet();
    // The list is written by hand, so a new look is covered only once it is added here.
    for (const char* name :
         {look::kFilledButton,     look::kTonalButton,       look::kSecondaryButton,    look::kTextButton,
          look::kFilledField,      look::kSmallFilledButton, look::kMutedTextButton,    look::kIconButton,
          look::kSearchField,      look::kActionButton,      look::kActionCancelButton, look::kTitleLabel,
          look::kBodyLabel,        look::kSecondaryLabel,    look::kFaintLabel,         look::kDimmedLabel,
          look::kErrorLabel,       look::kNoticeLabel,       look::kHeadingLabel,       look::kMessageBoxLabel,
          look::kClearScroll,      look::kAccentButton,      look::kTonalAccentButton,  look::kSubtleButton,
          look::kGlassRoundButton, look::kBareButton,        look::kReportLabel,        look::kFilledPanel,
          look::kOutlinedBox,      look::kHeavyOutlinedBox,  look::kOutlinedField,      look::kProgressLine}) {
        SCOPED_TRACE(name);
        // Searches for the whole selector with its quotes, so a look whose name merely begins like
        // another one cannot pass on the other's rule.
        EXPECT_TRUE(sheet.contains(QStringLiteral("[qhLook=\"%1\"]").arg(QLatin1String(name))));
    }
}

} // namespace
