#include "ui/feeds/visibility_detector.h"

#include "ui/feeds/feed_list_model.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

namespace qh::ui::feeds {

VisibilityDetector::VisibilityDetector(QAbstractItemView& view, FeedModelBase& model, QScrollArea* outerScroll,
                                       QObject* parent)
    : QObject(parent), m_view(view), m_model(model), m_outer(outerScroll)
{
    connect(m_view.verticalScrollBar(), &QScrollBar::valueChanged, this, &VisibilityDetector::schedule);
    connect(m_view.horizontalScrollBar(), &QScrollBar::valueChanged, this, &VisibilityDetector::schedule);
    m_view.viewport()->installEventFilter(this);
    if (m_outer) {
        connect(m_outer->verticalScrollBar(), &QScrollBar::valueChanged, this, &VisibilityDetector::schedule);
        m_outer->viewport()->installEventFilter(this);
    }
    connect(&m_model, &QAbstractItemModel::rowsInserted, this, &VisibilityDetector::schedule);
    connect(&m_model, &QAbstractItemModel::rowsRemoved, this, &VisibilityDetector::schedule);
    connect(&m_model, &QAbstractItemModel::dataChanged, this, &VisibilityDetector::schedule);
    connect(&m_model, &QAbstractItemModel::modelReset, this, &VisibilityDetector::schedule);
    schedule();
}

double VisibilityDetector::fraction(const std::string& key) const
{
    const auto it = m_visible.find(key);
    return it == m_visible.end() ? 0.0 : it->second;
}

void VisibilityDetector::schedule()
{
    if (m_scheduled) {
        return;
    }
    m_scheduled = true;
    QMetaObject::invokeMethod(this, &VisibilityDetector::update, Qt::QueuedConnection);
}

bool VisibilityDetector::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show || event->type() == QEvent::Hide) {
        schedule();
    }
    return QObject::eventFilter(watched, event);
}

void VisibilityDetector::update()
{
    m_scheduled = false;
    QWidget* viewport = m_view.viewport();
    // The part of the view's viewport in sight, in its own coordinates.
    QRect sight = m_view.isVisible() ? viewport->rect() : QRect();
    if (m_outer && sight.isValid()) {
        QWidget* outer = m_outer->viewport();
        const QRect outerInView(viewport->mapFrom(outer, QPoint(0, 0)), outer->size());
        sight = sight.intersected(outerInView);
    }

    std::map<std::string, double> now;
    const int count = m_model.rowCount();
    if (sight.isValid() && !sight.isEmpty() && count > 0) {
        QModelIndex first = m_view.indexAt(sight.topLeft());
        int row = first.isValid() ? first.row() : 0;
        // A grid line holds several rows: start at the first row of the line in sight.
        while (row > 0 && m_view.visualRect(m_model.index(row - 1)).bottom() >= sight.top()) {
            --row;
        }
        for (; row < count; ++row) {
            const QRect rect = m_view.visualRect(m_model.index(row));
            if (!rect.isValid() || rect.isEmpty()) {
                continue;
            }
            if (rect.top() > sight.bottom()) {
                break;
            }
            const QRect seen = rect.intersected(sight);
            if (seen.isEmpty()) {
                continue;
            }
            const double fraction = double(seen.width()) * seen.height() / (double(rect.width()) * rect.height());
            now[m_model.keyAt(row)] = fraction;
        }
    }
    for (const auto& [key, fraction] : m_visible) {
        if (!now.contains(key)) {
            Q_EMIT visibilityChanged(QString::fromStdString(key), 0.0);
        }
    }
    for (const auto& [key, fraction] : now) {
        const auto it = m_visible.find(key);
        if (it == m_visible.end() || it->second != fraction) {
            Q_EMIT visibilityChanged(QString::fromStdString(key), fraction);
        }
    }
    m_visible = std::move(now);
}

} // namespace qh::ui::feeds
