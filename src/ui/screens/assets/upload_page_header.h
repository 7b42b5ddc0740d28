#pragma once
// What the asset upload dialog's pages build alike: their text colours and
// the top row of a file page (title, subtitle and the exit button).

#include <QColor>

class QLabel;
class QPushButton;
class QString;
class QVBoxLayout;
class QWidget;

namespace qh::ui::assets {

// Sets a label's text colour through its palette, so a style sheet set on
// the page does not reset it.
void setTextColor(QLabel* label, QColor color);

struct UploadPageHeader {
    QLabel* title;
    QPushButton* exit; // the page connects what its click does
};

// Adds the title, the muted subtitle below it and the exit button at the
// right to `column`, all children of `page`.
UploadPageHeader addUploadPageHeader(QWidget* page, QVBoxLayout* column, const QString& title, const QString& subtitle);

} // namespace qh::ui::assets
