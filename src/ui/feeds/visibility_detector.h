#pragma once
// Reports, per keyed row of a feed view, the fraction of the row that is in
// sight, as the view (or the scroll view around a static list) scrolls or
// resizes and as rows come and go. A row that leaves the sight is reported
// once with 0. The rows of the screens load their entity on it.
//
// The sight is what the user sees of the view's viewport: its rectangle cut
// by every widget around it, so the rows of a list laid out at its whole
// height inside a scroll area (the takes table in the scene detail) count
// as in sight only where that scroll area shows them. The view and every
// widget around it are followed as they show, hide, move, resize and scroll,
// whenever the view was placed in them: rows come into sight however they
// came (a column sliding in, a page brought forward, a window resized).

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <map>
#include <string>
#include <vector>

class QAbstractItemView;
class QScrollArea;

namespace qh::ui::feeds {

class FeedModelBase;

class VisibilityDetector final : public QObject {
    Q_OBJECT
public:
    // The view and the model must outlive the detector.
    VisibilityDetector(QAbstractItemView& view, FeedModelBase& model, QScrollArea* outerScroll = nullptr,
                       QObject* parent = nullptr);

    // The last fraction reported for the key, 0 when none.
    double fraction(const std::string& key) const;
    // Computes the fractions now (changes are otherwise gathered until the event loop comes round).
    void update();
    // The first and last row in sight at the last update; -1 for both when none is.
    int firstInSight() const { return m_first; }
    int lastInSight() const { return m_last; }
    // The part of the viewport the user sees now, in the viewport's coordinates (empty when none).
    QRect sight() const;

Q_SIGNALS:
    void visibilityChanged(const QString& key, double fraction);
    // After an update that changed a fraction or the rows in sight.
    void sightChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void schedule();
    // Follows the view and the widgets it sits in now.
    void followAround();

    QAbstractItemView& m_view;
    FeedModelBase& m_model;
    QPointer<QScrollArea> m_outer;
    std::vector<QPointer<QObject>> m_followed;
    std::map<std::string, double> m_visible;
    int m_first = -1;
    int m_last = -1;
    bool m_scheduled = false;
};

} // namespace qh::ui::feeds
