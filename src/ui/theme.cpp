/*
 * Turns the tokens of the dark scheme into the look of the whole application. apply() is the
 * entry: with a QApplication already constructed, it installs the custom Fusion style, the
 * palettes, the base font and the text from styleSheet(). The sheet matches widgets by dynamic
 * properties, so setLook() writes a property and then has the widget restyled. Painters outside
 * the sheet take the same tokens through font(), textColor(), withOpacity() and paintFocusRing(),
 * the last of which the style also uses for its push buttons. Nothing is cached here: fonts,
 * colours and sheet text are built anew on each call.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>

namespace qh::ui::theme {

// Writes the alpha as a fraction of one with three decimals, while the channels stay 0 to 255. An
// opaque 0x565656 grey gives "rgba(86, 86, 86, 1.000)", and an alpha of 0.38 gives "0.380". The
// text never holds a percent sign, so it can be passed through further arg() calls without being
// taken for a placeholder.
QString css(QColor c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF(), 'f', 3));
}

// For packed tokens, whose top byte is the alpha; a token that is partly transparent stays so in
// the sheet.
QString css(std::uint32_t argb)
{
    return css(color(argb));
}

namespace {

// Tokens of the looks this sheet draws, beside their rules: the tooltips of the scene detail's
// action buttons, the unselected tab label, a glyph button's hover.
constexpr std::uint32_t kActionTooltipFill = 0xFF29292D;
constexpr std::uint32_t kUnselectedTab = 0xFF565656;
// Derived from the label token at compile time, so a change of that token carries over to the
// hover.
constexpr std::uint32_t kIconButtonHover = withOpacity(Roles::label, 0.08);

// A font of a pixel size: the text styles are made of it; nothing else asks for a size.
QFont sizedFont(int pixelSize, QFont::Weight weight)
{
    // Starts from the application's font to keep its family. A font made before the application's
    // font changes keeps the old family, as the result is a plain copy.
    QFont f = QApplication::font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

// Only the size is the caller's. The weight stays the default one, whatever style the size was
// taken from.
QFont monospaceAt(int pixelSize)
{
    // Asked for by name first; the platform's fixed-pitch family answers
    // where it is not installed.
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QFont f(QStringLiteral("Roboto Mono"));
    // This list replaces the single family given to the constructor and is tried in order, so the
    // platform's own fixed font comes before the generic name.
    f.setFamilies({QStringLiteral("Roboto Mono"), fixed.family(), QStringLiteral("monospace")});
    // If none of the listed families can be matched, the hint still steers the font matching
    // towards a fixed-width face, so columns of digits keep their alignment.
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    f.setPixelSize(pixelSize);
    return f;
}

// A token counts as unset only when its alpha byte is zero. 0x00FFFFFF gives the second colour
// although its channels are filled, while 0x01FFFFFF is kept even though it is nearly invisible.
// The second colour is not tested in turn, so it may itself be transparent.
QColor fallback(std::uint32_t wanted, std::uint32_t instead)
{
    return color((wanted >> 24) != 0 ? wanted : instead);
}

// Fusion with the scheme's own check box: a rounded square, outlined while
// off, filled with the primary colour and a check mark while on. The style
// sheet cannot draw a check mark without an image file.
class QuorvelStyle final : public QProxyStyle {
public:
    // The proxy takes ownership of the Fusion style it is given and forwards to it whatever is not
    // overridden below.
    QuorvelStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    // Takes over two elements, the focus frame of push buttons and the check box indicator, and
    // leaves the rest to Fusion. Both branches return early, so Fusion never draws its own version
    // underneath.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        // The widget may be null here, as styles can be asked to draw without one. The cast then
        // gives null as well and the element goes on to Fusion.
        if (element == PE_FrameFocusRect && qobject_cast<const QPushButton*>(widget) != nullptr) {
            drawFocusRing(option, painter, widget);
            return;
        }
        if (element != PE_IndicatorCheckBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // The pen, brush and antialiasing set below would otherwise leak into whatever the caller
        // draws next with the same painter.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The 2 px outline is centred on the edge of the box and reaches 1 px outwards, so an
        // inset of 1.5 keeps it half a pixel inside the indicator's rectangle. An 18 px indicator
        // leaves a box of 15 px.
        const QRectF box = QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5);
        const bool enabled = option->state & State_Enabled;
        // A partly checked box carries State_NoChange and is drawn just like a checked one, with
        // no separate mark.
        const bool on = option->state & (State_On | State_NoChange);
        const QColor onSurface = color(kDark.onSurface);
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(enabled ? color(kDark.primary) : withOpacity(onSurface, 0.38));
            painter->drawRoundedRect(box, 2, 2);
            QPen pen(color(kDark.onBackground), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            painter->setPen(pen);
            // The points are fractions of the box, so the mark scales with it. In a box of 15 px
            // they lie at (3.3, 7.8), (6.3, 10.8) and (11.7, 4.5) from its top left corner.
            QPainterPath tick;
            tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
            tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
            tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
            // The fill brush of the box is still set. Without this the open path would be closed
            // and filled as a triangle.
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(tick);
        } else {
            painter->setPen(QPen(enabled ? color(kDark.onSurfaceVariant) : withOpacity(onSurface, 0.38), 2.0));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(box, 2, 2);
        }
        painter->restore();
    }

    // The ring passes two tests: the option must carry the keyboard focus state here, and
    // paintFocusRing() then asks the widget and its window through showsFocus(). A button focused
    // by a mouse click alone therefore stays without one.
    void drawFocusRing(const QStyleOption* option, QPainter* painter, const QWidget* widget) const
    {
        // The style sheet's push buttons are pills (radius half their height).
        const auto* button = qobject_cast<const QPushButton*>(widget);
        if (button == nullptr || !(option->state & State_KeyboardFocusChange)) {
            return;
        }
        // The ring goes round the whole button. The option's rectangle is where a focus frame
        // would be drawn, which need not be the button's outer edge.
        const QRectF outline(button->rect());
        // Half the height gives a full pill up to 36 px, where it meets the 18 px radius of the
        // sheet's dialog buttons: a height of 30 gives 15, a height of 36 gives 18, and a height
        // of 48 stays at 18.
        paintFocusRing(*painter, button, outline, std::min(outline.height() / 2.0, 18.0));
    }

    // Width and height share one value to keep the indicator square. Layouts reserve their space
    // from this metric, so the size belongs here and not in drawPrimitive(), which follows the
    // rectangle it is handed.
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) {
            return 18;
        }
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

} // namespace

// Goes by alpha through fallback(), so a scheme leaves the tertiary colour out by giving it a zero
// alpha. The sheet draws tonal buttons, text fields and panel outlines with the result.
QColor tertiaryOrSecondary(const ColorScheme& scheme)
{
    return fallback(scheme.tertiary, scheme.secondary);
}

QColor surfaceVariantOrSurface(const ColorScheme& scheme)
{
    return fallback(scheme.surfaceVariant, scheme.surface);
}

QColor errorContainerOrError(const ColorScheme& scheme)
{
    return fallback(scheme.errorContainer, scheme.error);
}

// Replaces the alpha and does not multiply it: a colour at 0.5 given 0.38 ends at 0.38, not at
// 0.19. The colour is taken by value, so the caller's own stays as it was. The opacity runs from 0
// to 1.
QColor withOpacity(QColor c, qreal opacity)
{
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

QFont font(TextStyle style)
{
    switch (style) {
    case TextStyle::titleLarge:
        return sizedFont(22, QFont::Normal);
    case TextStyle::titleMedium:
        return sizedFont(16, QFont::Normal);
    case TextStyle::titleSmall:
        return sizedFont(14, QFont::Normal);
    // bodyLarge and bodyMedium have the same 14 px and differ in weight alone, so swapping one for
    // the other does not change the text's pixel size.
    case TextStyle::bodyLarge:
        return sizedFont(14, QFont::Light);
    case TextStyle::bodyMedium:
        return sizedFont(14, QFont::Normal);
    case TextStyle::bodySmall:
        return sizedFont(12, QFont::Normal);
    case TextStyle::labelLarge:
        return sizedFont(14, QFont::Medium);
    case TextStyle::labelMedium:
        return sizedFont(12, QFont::Medium);
    case TextStyle::labelSmall:
        return sizedFont(11, QFont::Medium);
    case TextStyle::figureLarge:
        return sizedFont(32, QFont::Bold);
    case TextStyle::glyphLarge:
        return sizedFont(32, QFont::Normal);
    case TextStyle::emptyTitle:
        return sizedFont(22, QFont::Bold);
    case TextStyle::emptyBody:
        return sizedFont(17, QFont::Normal);
    case TextStyle::headerTitle:
        return sizedFont(20, QFont::Medium);
    case TextStyle::sectionTitle:
        return sizedFont(15, QFont::DemiBold);
    case TextStyle::caption:
        return sizedFont(13, QFont::Medium);
    case TextStyle::buttonLabel:
        return sizedFont(14, QFont::DemiBold);
    case TextStyle::tooltip:
        return sizedFont(12, QFont::DemiBold);
    case TextStyle::badge:
        return sizedFont(11, QFont::DemiBold);
    case TextStyle::counter:
        return sizedFont(10, QFont::Bold);
    case TextStyle::counterSmall:
        return sizedFont(8, QFont::Bold);
    case TextStyle::initial:
        return sizedFont(30, QFont::Medium);
    case TextStyle::pageMessage:
        return sizedFont(15, QFont::Normal);
    }
    // The switch has no default label, which lets a compiler that warns about unhandled
    // enumerators point at a newly added style. A style without a case gets the values of
    // bodyMedium.
    return sizedFont(14, QFont::Normal);
}

// Overrides the weight only; the size still comes from the style, so the set of sizes stays in the
// table above.
QFont font(TextStyle style, QFont::Weight weight)
{
    QFont f = font(style);
    f.setWeight(weight);
    return f;
}

// Must split the styles as labelLook() does: this is for text that is painted by hand, the other
// for labels coloured by the sheet, and the two should agree for the same style.
QColor textColor(TextStyle style)
{
    return style == TextStyle::bodySmall ? color(Roles::label) : color(kDark.onSurface);
}

// Takes over the size alone. For TextStyle::tooltip this gives 12 px in the default weight, not
// DemiBold.
QFont monospaceFont(TextStyle style)
{
    return monospaceAt(font(style).pixelSize());
}

// A widget has one look at a time, and a new name replaces the former. Qt does not match attribute
// selectors again when a dynamic property changes, so without the repolish a widget that is
// already styled would keep its old rules.
void setLook(QWidget* widget, const char* lookName)
{
    widget->setProperty(look::kProperty, QString::fromLatin1(lookName));
    repolish(widget);
}

// The look that gives a label the colour textColor() returns for the same style. It sets no font,
// so the caller still needs font() for the size and weight.
const char* labelLook(TextStyle style)
{
    return style == TextStyle::bodySmall ? look::kTitleLabel : look::kBodyLabel;
}

// Unpolishing first drops what the style had set up for the widget, so that polishing works the
// rules out from the current properties. Any code that changes a property the sheet selects on has
// to call this afterwards. The widget must not be null.
void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// Qt sets this attribute on the window when the focus is moved by keyboard, hence the question to
// window() and not to the widget itself. Focus alone is not enough, or a mouse click would light
// the ring.
bool showsFocus(const QWidget* widget)
{
    return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

// Tests the focus itself, so a paint routine can call it unconditionally at its end. The outline
// is the outer edge of the shape in the painter's coordinates, and the radius is that of the same
// edge.
void paintFocusRing(QPainter& painter, const QWidget* widget, const QRectF& outline, qreal radius)
{
    if (!showsFocus(widget)) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A caller may have dimmed its painter, for a disabled look for instance; the ring is drawn at
    // full strength regardless.
    painter.setOpacity(1.0);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color(Roles::focusRing), 2.0));
    // Half of the 2 px pen, so the line lies wholly inside the outline and is not clipped at the
    // widget's edge. The radius shrinks by the same amount to keep the curves parallel: 18 becomes
    // 17, and a radius below 1 stops at 0.
    const qreal inset = 1.0;
    painter.drawRoundedRect(
        outline.adjusted(inset, inset, -inset, -inset), std::max(radius - inset, 0.0), std::max(radius - inset, 0.0));
    painter.restore();
}

// Meant for the sheet of a single button, where it takes precedence over the general QToolTip rule
// of the application's sheet for that button's tooltips. Size and weight are read from the tooltip
// text style, since a sheet cannot be handed a QFont.
QString actionTooltipSheet()
{
    const QFont f = font(TextStyle::tooltip);
    return QStringLiteral("QToolTip { background: %1; color: %2; font-size: %3px; font-weight: %4; }")
        .arg(css(kActionTooltipFill), css(Roles::label))
        .arg(f.pixelSize())
        .arg(f.weight());
}

// The order of the blocks counts: where two rules are equally specific, the later one wins.
// "tonalAccent" and "mutedText" first share the rules of their plainer siblings and get their own
// label colour further down, so moving those later blocks up would undo them. Placeholders are
// filled from the lowest number left, which means a chain of arg() calls has to follow the
// numbering of its block.
QString styleSheet()
{
    const auto& s = kDark;
    const QColor onSurface = color(s.onSurface);
    // The shared disabled pair, a 12 % fill and a 38 % label, both made from the on-surface
    // colour. The label shade equals the disabled text of the palette in apply(), so styled and
    // unstyled widgets fade alike.
    const QString disabledFill = css(withOpacity(onSurface, 0.12));
    const QString disabledLabel = css(withOpacity(onSurface, 0.38));
    QString sheet;
    // Filled buttons: the dialog buttons and the accent buttons.
    sheet +=
        QStringLiteral(
            "QPushButton[qhLook=\"filled\"], QPushButton[qhLook=\"tonal\"], QPushButton[qhLook=\"tonalAccent\"],"
            " QPushButton[qhLook=\"secondary\"] {"
            " border: none; border-radius: 18px; min-height: 36px; padding: 0 20px;"
            " font-size: 14px; font-weight: 500; color: %1; }"
            "QPushButton[qhLook=\"filled\"] { background-color: %2; }"
            "QPushButton[qhLook=\"filled\"]:hover { background-color: %3; }"
            "QPushButton[qhLook=\"filled\"]:pressed { background-color: %4; }"
            "QPushButton[qhLook=\"tonal\"], QPushButton[qhLook=\"tonalAccent\"] { background-color: %5; }"
            "QPushButton[qhLook=\"tonal\"]:hover, QPushButton[qhLook=\"tonalAccent\"]:hover { background-color: %6; }"
            "QPushButton[qhLook=\"secondary\"] { background-color: %7; }"
            "QPushButton[qhLook=\"filled\"]:disabled, QPushButton[qhLook=\"tonal\"]:disabled,"
            " QPushButton[qhLook=\"tonalAccent\"]:disabled, QPushButton[qhLook=\"secondary\"]:disabled"
            " { background-color: %8; color: %9; }")
            .arg(css(s.onBackground),
                 css(s.primary),
                 css(color(s.primary).lighter(112)),
                 css(color(s.primary).darker(112)),
                 css(tertiaryOrSecondary()),
                 css(tertiaryOrSecondary().lighter(125)),
                 css(s.secondary),
                 disabledFill,
                 disabledLabel);
    // Text buttons.
    sheet += QStringLiteral(
                 "QPushButton[qhLook=\"text\"], QPushButton[qhLook=\"mutedText\"] { border: none; border-radius: 18px;"
                 " min-height: 36px; padding: 0 12px; background: transparent; font-size: 14px; font-weight: 500;"
                 " color: %1; }"
                 "QPushButton[qhLook=\"text\"]:hover, QPushButton[qhLook=\"mutedText\"]:hover { background-color: %2; }"
                 "QPushButton[qhLook=\"text\"]:pressed, QPushButton[qhLook=\"mutedText\"]:pressed"
                 " { background-color: %3; }"
                 "QPushButton[qhLook=\"text\"]:disabled, QPushButton[qhLook=\"mutedText\"]:disabled { color: %4; }")
                 .arg(css(s.primary), css(withOpacity(color(s.primary), 0.08)),
                      css(withOpacity(color(s.primary), 0.12)), disabledLabel);
    // The borderless filled text field.
    sheet += QStringLiteral("QLineEdit[qhLook=\"filledField\"] { border: none; border-radius: %1px; padding: 9px 12px;"
                            " background-color: %2; color: %3; selection-background-color: %4; font-size: 14px; }"
                            "QLineEdit[qhLook=\"filledField\"]:disabled { color: %5; }")
                 .arg(static_cast<int>(borderRadius))
                 .arg(css(tertiaryOrSecondary()), css(s.onBackground), css(s.primary), disabledLabel);
    // A header's small primary pill and its search box, both 30 high.
    sheet += QStringLiteral("QPushButton[qhLook=\"smallFilled\"] { background: %1; color: %2; border: none;"
                            " border-radius: 15px; padding: 0 16px; }"
                            "QPushButton[qhLook=\"smallFilled\"]:hover { background: %3; }"
                            "QLineEdit[qhLook=\"searchField\"] { background: %4; color: %2; border: none;"
                            " border-radius: 8px; padding: 0 10px; }")
                 .arg(color(s.primary).name(), color(s.onBackground).name(), color(s.primary).lighter(115).name(),
                      tertiaryOrSecondary().name(QColor::HexArgb));
    // The text button in the muted colour (after the text button's rules, so its colour holds), and
    // a glyph button lit on hover.
    sheet += QStringLiteral("QPushButton[qhLook=\"mutedText\"] { color: %1; }"
                            "QPushButton[qhLook=\"iconButton\"] { border: none; border-radius: 6px; padding: 4px;"
                            " background: transparent; }"
                            "QPushButton[qhLook=\"iconButton\"]:hover { background: %2; }")
                 .arg(css(s.onSurfaceVariant), css(kIconButtonHover));
    // The scene detail's action buttons (their tooltips come from the buttons' own sheets).
    sheet += QStringLiteral(
                 "QPushButton[qhLook=\"action\"], QPushButton[qhLook=\"actionCancel\"] { background: %1; color: %2;"
                 " border: none; border-radius: 8px; padding: 0 14px; }"
                 "QPushButton[qhLook=\"action\"][qhHighlighted=\"true\"] { background: %3; color: %4; }"
                 "QPushButton[qhLook=\"action\"]:disabled, QPushButton[qhLook=\"action\"][qhHighlighted=\"true\"]:disabled"
                 " { background: %5; color: %6; }"
                 "QPushButton[qhLook=\"actionCancel\"] { color: %7; }")
                 .arg(css(Roles::actionFill), css(s.primary), css(s.primary), css(Roles::label),
                      css(withOpacity(Roles::label, 31.0 / 255.0)), css(withOpacity(Roles::label, 97.0 / 255.0)),
                      css(withOpacity(Roles::label, 128.0 / 255.0)));
    // The tonal button with a primary label, a little wider, whose label goes while disabled
    // (after the tonal rules, so its label holds).
    sheet += QStringLiteral(
                 "QPushButton[qhLook=\"tonalAccent\"] { color: %1; padding-left: 24px; padding-right: 24px; }"
                 "QPushButton[qhLook=\"tonalAccent\"]:disabled { color: transparent; }")
                 .arg(color(s.primary).name());
    // The accent button: fill and label by type, enabled state and loading, in that order of
    // precedence from last to first.
    sheet += QStringLiteral("QPushButton[qhLook=\"accent\"] { border: none; border-radius: 15px; padding: 0 18px;"
                            " background-color: %1; color: %2; font-size: %3px; font-weight: %4; }"
                            "QPushButton[qhLook=\"accent\"][qhSecondary=\"true\"] { background-color: %5; }"
                            "QPushButton[qhLook=\"accent\"]:disabled { background-color: %6; color: %7; }"
                            "QPushButton[qhLook=\"accent\"][qhLoading=\"true\"] { color: %8; }")
                 .arg(css(s.primary), css(s.onBackground))
                 .arg(font(TextStyle::labelLarge).pixelSize())
                 .arg(font(TextStyle::labelLarge).weight())
                 .arg(css(s.secondary),
                      css(withOpacity(color(s.primary), 0.5)),
                      disabledLabel,
                      css(withOpacity(color(s.onBackground), 0.0)));
    // Small buttons: a primary label on the quaternary fill; a round glass button over a
    // picture; a bare one whose glyph is a child.
    sheet += QStringLiteral("QPushButton[qhLook=\"subtle\"] { color: %1; background: %2; border: none;"
                            " border-radius: 8px; padding: 6px 14px; }"
                            "QPushButton[qhLook=\"glassRound\"] { border-radius: 24px; background: %3; color: %4; }"
                            "QPushButton[qhLook=\"bare\"] { background: transparent; border: none; }")
                 .arg(css(s.primary),
                      css(SketchColors::quaternaryFill),
                      css(SketchColors::cardBackground2),
                      css(Roles::label));
    // Panels and outlined boxes, the outlined field (a strip of a field's height included, whose
    // label and switch keep the field's padding), a thin progress line.
    const QString outline = css(tertiaryOrSecondary());
    // The first arg() fills %1 and all three uses of %2, the next one %3, and the last %4 and %5.
    // A subclass of QWidget draws such a background or border only if it sets WA_StyledBackground
    // or paints the styled primitive itself.
    sheet += QStringLiteral(
                 "QWidget[qhLook=\"filledPanel\"] { background: %1; border-radius: 8px; }"
                 "QWidget[qhLook=\"outlined\"] { border: 1px solid %2; border-radius: 10px; }"
                 "QWidget[qhLook=\"outlinedHeavy\"] { border: 2px solid %2; border-radius: 10px; }"
                 "QWidget[qhLook=\"outlinedField\"] { border: 1px solid %2; border-radius: %3px;"
                 " padding: 4px 8px; background: transparent; }"
                 "QWidget[qhLook=\"outlinedField\"] > QLabel, QWidget[qhLook=\"outlinedField\"] > QCheckBox"
                 " { padding: 4px 8px; background: transparent; }"
                 "QProgressBar[qhLook=\"progressLine\"] { background: %4; border: none; border-radius: 2px; }"
                 "QProgressBar[qhLook=\"progressLine\"]::chunk { background: %5; border-radius: 2px; }")
                 .arg(css(SketchColors::quaternaryFill), outline)
                 .arg(static_cast<int>(borderRadius))
                 .arg(css(withOpacity(Roles::label, 40.0 / 255.0)), css(s.primary));
    // Menus. An entry's text colour comes from the menu's palette (apply()
    // gives menus the on-surface colour), so a destructive entry of a
    // QuorvelMenu can be drawn in the error colour; a colour here would win.
    sheet += QStringLiteral("QMenu { background-color: %1; border: 1px solid %2; border-radius: 4px; padding: 6px 0; }"
                            "QMenu::item { padding: 8px 24px 8px 16px; background: transparent; }"
                            "QMenu::item:selected { background-color: %3; }"
                            "QMenu::item:disabled { color: %4; }"
                            "QMenu::separator { height: 1px; background: %2; margin: 6px 0; }")
                 .arg(
                     css(s.secondaryContainer), css(s.outlineVariant), css(SketchColors::dividerGlass8), disabledLabel);
    // Tab labels: the selected one in the on-surface colour, the others grey.
    sheet += QStringLiteral("QLabel[qhTab=\"selected\"] { color: %1; } QLabel[qhTab=\"unselected\"] { color: %2; }")
                 .arg(css(s.onSurface), css(kUnselectedTab));
    // Label colours.
    sheet += QStringLiteral("QLabel[qhLook=\"title\"] { color: %1; } QLabel[qhLook=\"body\"] { color: %2; }"
                            "QLabel[qhLook=\"secondaryLabel\"] { color: %3; } QLabel[qhLook=\"faint\"] { color: %4; }"
                            "QLabel[qhLook=\"errorMessage\"] { color: %5; } QLabel[qhLook=\"notice\"] { color: %6; }"
                            "QLabel[qhLook=\"dimmed\"] { color: %7; }")
                 .arg(css(Roles::label),
                      css(s.onSurface),
                      css(Roles::secondaryLabel),
                      css(withOpacity(color(Roles::label), 0.5)),
                      css(Roles::failure),
                      css(Roles::noticeYellow),
                      css(withOpacity(color(Roles::label), 0.7)));
    // A list's small heading (its box replaces the label's contents margins), a message on a panel.
    sheet += QStringLiteral(
                 "QLabel[qhLook=\"heading\"] { color: %1; padding: 8px 12px 4px 12px; }"
                 "QLabel[qhLook=\"messageBox\"] { color: %2; background: %3; border-radius: 6px;"
                 " padding: 10px; }"
                 "QLabel[qhLook=\"report\"] { color: %4; background: %5; border-radius: 8px; padding: 8px; }")
                 .arg(css(Roles::secondaryLabel),
                      css(s.onSurface),
                      css(withOpacity(Roles::label, 0.05)),
                      css(Roles::label),
                      css(withOpacity(Roles::label, 13.0 / 255.0)));
    // Scroll areas that show what is behind them, with their viewport and content.
    sheet += QStringLiteral("QScrollArea[qhLook=\"clear\"], QScrollArea[qhLook=\"clear\"] > QWidget > QWidget,"
                            " QAbstractItemView[qhLook=\"clear\"] { background: transparent; }");
    // Tooltips.
    sheet += QStringLiteral("QToolTip { background-color: %1; color: %2; border: none; padding: 4px 8px;"
                            " font-size: 12px; }")
                 .arg(css(s.inverseSurface), css(s.onInverseSurface));
    // Scroll bars: a thin handle on no track.
    sheet += QStringLiteral(
                 "QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }"
                 "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }"
                 "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; margin: 2px; }"
                 "QScrollBar::handle:horizontal { background: %1; border-radius: 3px; min-width: 24px; margin: 2px; }"
                 "QScrollBar::handle:hover { background: %2; }"
                 "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
                 "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
                 .arg(css(SketchColors::dividerGlass30), css(withOpacity(color(s.onBackground), 0.45)));
    // The colours are now fixed as text. A later change of a token or text style shows only after
    // the sheet is built and set again.
    return sheet;
}

void apply()
{
    // Fusion draws the same on every platform and honours the palette fully,
    // so the dark scheme looks the same on Windows and in the offscreen tests.
    QApplication::setStyle(new QuorvelStyle);
    const auto& s = kDark;
    // The palette follows the style on purpose: installing a style can bring in that style's
    // standard palette. It serves what the sheet has no rule for, and the parts that Fusion draws.
    QPalette p;
    p.setColor(QPalette::Window, color(s.background));
    p.setColor(QPalette::WindowText, color(s.onSurface));
    p.setColor(QPalette::Base, color(s.surface));
    p.setColor(QPalette::AlternateBase, color(s.surfaceVariant));
    p.setColor(QPalette::Text, color(s.onSurface));
    p.setColor(QPalette::PlaceholderText, color(s.onSurfaceVariant));
    p.setColor(QPalette::Button, color(s.secondaryContainer));
    p.setColor(QPalette::ButtonText, color(s.onSecondaryContainer));
    p.setColor(QPalette::Highlight, color(s.primary));
    p.setColor(QPalette::HighlightedText, color(Roles::label));
    p.setColor(QPalette::ToolTipBase, color(s.inverseSurface));
    p.setColor(QPalette::ToolTipText, color(s.onInverseSurface));
    p.setColor(QPalette::Link, color(s.surfaceTint));
    p.setColor(QPalette::BrightText, color(s.error));
    // Light, Mid, Dark and Shadow are the roles styles use for bevels and edges. Giving them
    // scheme colours keeps bright default edges out of the dark look.
    p.setColor(QPalette::Light, color(s.tertiaryContainer));
    p.setColor(QPalette::Mid, color(s.outlineVariant));
    p.setColor(QPalette::Dark, color(s.surface));
    p.setColor(QPalette::Shadow, color(s.shadow));
    // The toolkit's disabled look: on-surface at 38 %.
    const QColor disabled = withOpacity(color(s.onSurface), 0.38);
    // Setting a role without a group, as above, writes it for the active, inactive and disabled
    // groups alike. These three lines therefore have to come last, or the plain text colours would
    // overwrite them.
    p.setColor(QPalette::Disabled, QPalette::Text, disabled);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    QApplication::setPalette(p);
    // Menu entries are drawn in the button text colour.
    QPalette menus = p;
    // This too writes all groups, so it also replaces the faded disabled colour copied from p.
    // Disabled menu entries get their grey from the QMenu::item:disabled rule of the sheet
    // instead.
    menus.setColor(QPalette::ButtonText, color(s.onSurface));
    // With a class name the palette reaches QMenu and what derives from it. It has to come after
    // the general call, because setting a palette without a class name discards the class-specific
    // ones.
    QApplication::setPalette(menus, "QMenu");

    // Changes only the size and keeps the platform's family, which sizedFont() then picks up. Text
    // that asks for no style gets 14 px, the size of bodyMedium.
    QFont base = QApplication::font();
    base.setPixelSize(14);
    QApplication::setFont(base);

    // Comes last, so widgets that already exist are styled with the style, palettes and font in
    // place. It replaces the application's whole sheet, so rules set on the application beforehand
    // are lost, while the sheets of single widgets stay.
    qApp->setStyleSheet(styleSheet());
}

} // namespace qh::ui::theme
