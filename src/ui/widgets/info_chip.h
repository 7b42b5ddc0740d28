#pragma once
// A small label chip: radius 8, a half-transparent dark-blue fill, a 1-pixel
// border in the primary colour at 35 % and text 12 medium in a light blue.
// InfoChipWidget holds any row and gives its labels that text style.

#include <QWidget>

class QLabel;
class QPainter;

namespace qh::ui {

class InfoChipWidget : public QWidget {
    Q_OBJECT
public:
    explicit InfoChipWidget(QWidget* row, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class InfoChip : public InfoChipWidget {
    Q_OBJECT
public:
    explicit InfoChip(const QString& text, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    void setText(const QString& text);

private:
    InfoChip(QLabel* label, const QString& text, QWidget* parent);

    QLabel* m_label;
    QString m_text;
};

// The outlined chip that painted rows draw in place of an InfoChip: a rounded
// outline around a small text, 20 pixels high.
int paintedChipWidth(const QString& text);
void paintChip(QPainter& p, const QRect& box, const QString& text);

} // namespace qh::ui
