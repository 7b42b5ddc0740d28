/*
 * Builds the shared top row of a file page and recolours labels; addUploadPageHeader() gives the
 * widgets to the page and returns the two that callers still need.
 */
#include "ui/screens/assets/upload_page_header.h"

#include "ui/theme.h"
#include "ui/widgets/glyphs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qh::ui::assets {

void setTextColor(QLabel* label, QColor color)
{
    // The label's own palette is copied first, so its other colour roles stay as they were.
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

UploadPageHeader addUploadPageHeader(QWidget* page, QVBoxLayout* column, const QString& title, const QString& subtitle)
{
    auto* top = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    auto* titleLabel = new QLabel(title, page);
    titleLabel->setFont(theme::font(theme::TextStyle::titleMedium, QFont::DemiBold));
    auto* subtitleLabel = new QLabel(subtitle, page);
    subtitleLabel->setFont(theme::font(theme::TextStyle::bodySmall));
    setTextColor(subtitleLabel, theme::color(theme::kDark.onSurfaceVariant));
    titles->addWidget(titleLabel);
    titles->addWidget(subtitleLabel);
    // The stretch of 1 gives the titles the spare width, which pushes the exit button to the right
    // edge.
    top->addLayout(titles, 1);
    auto* exit = new QPushButton(page);
    exit->setObjectName(QStringLiteral("exitButton"));
    exit->setFixedSize(32, 32);
    // The glyph is drawn for the page's pixel ratio at this moment.
    exit->setIcon(
        QIcon(glyphPixmap(Glyph::close, 16, theme::color(theme::kDark.onSurface), page->devicePixelRatioF())));
    theme::setLook(exit, theme::look::kTextButton);
    top->addWidget(exit, 0, Qt::AlignTop);
    column->addLayout(top);
    return {titleLabel, exit};
}

} // namespace qh::ui::assets
