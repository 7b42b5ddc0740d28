#pragma once
// An error with a retry: the whole box is one button. A column 250 pixels
// wide holds an error icon, the title and the message followed by
// "\n\nTap to retry".

#include <QAbstractButton>

#include <functional>

class QLabel;

namespace qh::ui {

class ErrorBox : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kColumnWidth = 250;

    ErrorBox(const QString& title, const QString& message, std::function<void()> onTap,
             QWidget* parent = nullptr);

    QString title() const;
    // The message as shown, with its retry line.
    QString messageText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_message;
};

// The error icon (a ringed exclamation mark) in the error colour.
QPixmap errorIconPixmap(int size, qreal devicePixelRatio);

} // namespace qh::ui
