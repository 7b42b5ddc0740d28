#pragma once
// A 24 x 24 spinner with a text view (a running-job count) in its centre: a
// grey track between two thin grey circles and a bright 54 degree arc with a
// soft glow that turns once per second. The glow is blurred once and kept;
// every visible spinner runs off one shared timer, and a hidden one costs
// nothing.

#include <QWidget>

namespace qh::ui {

class GlowingProgressSpinner : public QWidget {
    Q_OBJECT
public:
    explicit GlowingProgressSpinner(QWidget* text = nullptr, QWidget* parent = nullptr);
    ~GlowingProgressSpinner() override;

    QSize sizeHint() const override { return {24, 24}; }
    // Whether the shared timer drives this spinner now.
    bool isTurning() const;
    // The turn at the given phase (0..1), for pictures of a fixed moment.
    void setFixedPhase(qreal phase);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    qreal m_fixedPhase = -1;
};

// How many spinners the shared timer drives (for tests).
int turningSpinnerCount();

} // namespace qh::ui
