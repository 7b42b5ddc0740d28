#include "ui/theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace qh::ui::theme {

QFont font(int pixelSize, QFont::Weight weight)
{
    QFont f = QApplication::font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QFont font(TextStyle style)
{
    switch (style) {
    case TextStyle::titleLarge:
        return font(22, QFont::Normal);
    case TextStyle::titleMedium:
        return font(16, QFont::Normal);
    case TextStyle::titleSmall:
        return font(14, QFont::Normal);
    case TextStyle::bodyLarge:
        return font(14, QFont::Light);
    case TextStyle::bodyMedium:
        return font(14, QFont::Normal);
    case TextStyle::bodySmall:
        return font(12, QFont::Normal);
    }
    return font(14, QFont::Normal);
}

QColor textColor(TextStyle style)
{
    return style == TextStyle::bodySmall ? color(0xFFFFFFFF) : color(kDark.onSurface);
}

void apply()
{
    // Fusion draws the same on every platform and honours the palette fully,
    // so the dark scheme looks the same on Windows and in the offscreen tests.
    if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(fusion);
    }
    const auto& s = kDark;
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
    p.setColor(QPalette::HighlightedText, color(0xFFFFFFFF));
    p.setColor(QPalette::ToolTipBase, color(s.inverseSurface));
    p.setColor(QPalette::ToolTipText, color(s.onInverseSurface));
    p.setColor(QPalette::Link, color(s.surfaceTint));
    p.setColor(QPalette::BrightText, color(s.error));
    p.setColor(QPalette::Light, color(s.tertiaryContainer));
    p.setColor(QPalette::Mid, color(s.outlineVariant));
    p.setColor(QPalette::Dark, color(s.surface));
    p.setColor(QPalette::Shadow, color(s.shadow));
    p.setColor(QPalette::Disabled, QPalette::Text, color(s.onSurfaceVariant));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, color(s.onSurfaceVariant));
    p.setColor(QPalette::Disabled, QPalette::WindowText, color(s.onSurfaceVariant));
    QApplication::setPalette(p);

    QFont base = QApplication::font();
    base.setPixelSize(14);
    QApplication::setFont(base);
}

} // namespace qh::ui::theme
