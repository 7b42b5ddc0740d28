#pragma once
// What the takes and renders feeds show while they have no rows: a drawn
// clapperboard, "No <label>" and a line of grey text below it.

class QLabel;
class QString;
class QWidget;

namespace qh::ui {

struct EmptyFeed {
    QWidget* view; // owns the others
    QWidget* icon;
    QLabel* text;
};

// The view is made without a parent; the feed view that shows it takes it.
EmptyFeed makeEmptyFeed(const QString& objectName, const QString& label, const QString& text);

} // namespace qh::ui
