#pragma once
// The common layout of dialog pages: the title at the top left (medium title
// style, weight 600 unless said otherwise), the content, and a row of buttons
// at the bottom right ("Cancel" first, then the action).

#include <QWidget>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace qh::ui {

class DialogPage : public QWidget {
    Q_OBJECT
public:
    explicit DialogPage(QWidget* parent = nullptr);

    QVBoxLayout* column() const { return m_column; }
    QLabel* addTitle(const QString& text, bool semiBold = true);
    // Rich text in a box of the given height (0: its own height).
    QLabel* addBody(const QString& richText, int boxHeight = 0);
    QHBoxLayout* addButtonRow(Qt::Alignment alignment = Qt::AlignRight);
    // Closes the route this page is shown in, if any.
    void closeRoute();

private:
    QVBoxLayout* m_column;
};

} // namespace qh::ui
