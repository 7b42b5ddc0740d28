/*
 * Lays out the parts of a dialog page in one column. Each add call appends below the last, so the
 * order of the calls is the order on screen, with the button row last. The widgets are children of
 * the page and are returned for further adjustment.
 */
#include "ui/dialogs/dialog_page.h"

#include "ui/dialogs/dialog_host.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace qh::ui {

DialogPage::DialogPage(QWidget* parent) : QWidget(parent), m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(20, 18, 20, 16);
    m_column->setSpacing(10);
}

QLabel* DialogPage::addTitle(const QString& text, bool semiBold)
{
    auto* title = new QLabel(text, this);
    title->setObjectName(QStringLiteral("title"));
    title->setAccessibleName(text);
    title->setFont(semiBold ? theme::font(theme::TextStyle::titleMedium, QFont::DemiBold)
                            : theme::font(theme::TextStyle::titleMedium));
    theme::setLook(title, theme::look::kTitleLabel);
    title->setWordWrap(true);
    m_column->addWidget(title);
    return title;
}

QLabel* DialogPage::addBody(const QString& richText, int boxHeight)
{
    auto* body = new QLabel(this);
    body->setObjectName(QStringLiteral("body"));
    body->setTextFormat(Qt::RichText);
    body->setText(richText);
    body->setAccessibleName(body->text());
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    body->setFont(theme::font(theme::TextStyle::bodyMedium));
    theme::setLook(body, theme::look::kBodyLabel);
    if (boxHeight > 0) {
        body->setFixedHeight(boxHeight);
    }
    m_column->addWidget(body);
    return body;
}

QHBoxLayout* DialogPage::addButtonRow(Qt::Alignment alignment)
{
    // This stretch takes the spare height and so holds the buttons at the bottom; the one inside
    // the row takes the spare width to their left.
    m_column->addStretch(1);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    if (alignment & (Qt::AlignRight | Qt::AlignHCenter)) {
        row->addStretch(1);
    }
    m_column->addLayout(row);
    return row;
}

// The route is looked up at the time of the call, so a page without a route does nothing here. The
// route closes with an empty result.
void DialogPage::closeRoute()
{
    if (DialogRoute* route = DialogRoute::of(this)) {
        route->close();
    }
}

} // namespace qh::ui
