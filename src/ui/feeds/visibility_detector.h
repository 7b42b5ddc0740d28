#pragma once
// Reports, per keyed row of a feed view, the fraction of the row that is in
// sight, as the view (or the scroll view around a static list) scrolls or
// resizes and as rows come and go. A row that leaves the sight is reported
// once with 0. The rows of the screens load their entity on it.

#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <string>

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

Q_SIGNALS:
    void visibilityChanged(const QString& key, double fraction);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void schedule();

    QAbstractItemView& m_view;
    FeedModelBase& m_model;
    QPointer<QScrollArea> m_outer;
    std::map<std::string, double> m_visible;
    bool m_scheduled = false;
};

} // namespace qh::ui::feeds
