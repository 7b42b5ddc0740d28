/*
 * Works out how much of each row is in sight, as a fraction of its area under the row's model key,
 * and which rows are first and last in sight. Scrolling, model changes and geometry events of the
 * view and the widgets around it call schedule(), which folds them into one queued update(). That
 * clips the viewport by everything around it, measures the rows, compares the result with the
 * previous one and signals the differences.
 */
#include "ui/feeds/visibility_detector.h"

#include "ui/feeds/feed_list_model.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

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
    connect(&m_model,
            &QAbstractItemModel::dataChanged,
            this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                // A row's live part changing moves no row.
                if (roles != QList<int>{FeedModelBase::LiveRole}) {
                    // An empty role list, which in Qt means that anything may have changed, also
                    // gets here.
                    schedule();
                }
            });
    connect(&m_model, &QAbstractItemModel::modelReset, this, &VisibilityDetector::schedule);
    connect(&m_model, &QAbstractItemModel::layoutChanged, this, &VisibilityDetector::schedule);
    followAround();
    schedule();
}

// Runs again at each update, adding only widgets not yet followed. One that is no longer around
// the view stays followed until it is destroyed, which costs at most a needless update.
void VisibilityDetector::followAround()
{
    std::erase_if(m_followed, [](const QPointer<QObject>& o) { return o.isNull(); });
    // The view itself and every widget around it up to its window: any of
    // them shown, hidden, moved or resized (a column sliding in, a page of a
    // stack brought forward, a splitter dragged) moves the sight.
    for (QWidget* w = &m_view; w != nullptr; w = w->parentWidget()) {
        const bool known = std::any_of(
            m_followed.begin(), m_followed.end(), [w](const QPointer<QObject>& o) { return o == w; });
        if (known) {
            continue;
        }
        m_followed.emplace_back(w);
        w->installEventFilter(this);
        auto* area = qobject_cast<QAbstractScrollArea*>(w);
        // The view's own scroll bars and viewport were connected in the constructor.
        if (area == nullptr || w == &m_view) {
            continue;
        }
        connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, &VisibilityDetector::schedule);
        connect(area->horizontalScrollBar(), &QScrollBar::valueChanged, this, &VisibilityDetector::schedule);
        area->viewport()->installEventFilter(this);
    }
}

// The part of the viewport that no widget around it cuts off, in viewport coordinates; empty when
// the view is hidden or fully clipped.
QRect VisibilityDetector::sight() const
{
    QWidget* viewport = m_view.viewport();
    if (!m_view.isVisible()) {
        return {};
    }
    QRect sight = viewport->rect();
    for (QWidget* w = viewport; !w->isWindow() && w->parentWidget() != nullptr; w = w->parentWidget()) {
        QWidget* around = w->parentWidget();
        // A viewport 300 high placed at y = -50 in a parent 200 high sees that parent at y = 50,
        // which leaves 50 to 249 in sight.
        sight = sight.intersected(QRect(viewport->mapFrom(around, QPoint(0, 0)), around->size()));
    }
    return sight.isEmpty() ? QRect() : sight;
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
    // Queued, so a burst of signals costs one pass, and the first pass comes after the constructor
    // has returned and callers could connect.
    QMetaObject::invokeMethod(this, &VisibilityDetector::update, Qt::QueuedConnection);
}

bool VisibilityDetector::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
        // The view (or a widget around it) was placed elsewhere: the widgets
        // around it now are followed at the next update.
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
        schedule();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void VisibilityDetector::update()
{
    // Cleared first, so that a change made by a slot during this pass schedules another one.
    m_scheduled = false;
    followAround();
    QRect sight = this->sight();
    if (m_outer && sight.isValid()) {
        QWidget* viewport = m_view.viewport();
        QWidget* outer = m_outer->viewport();
        const QRect outerInView(viewport->mapFrom(outer, QPoint(0, 0)), outer->size());
        sight = sight.intersected(outerInView);
    }

    std::map<std::string, double> now;
    int first = -1;
    int last = -1;
    const int count = m_model.rowCount();
    if (sight.isValid() && !sight.isEmpty() && count > 0) {
        // The corner may fall on a gap between rows. Starting from row 0 then gives the same
        // result, since rows above the sight have an empty intersection and are skipped.
        QModelIndex top = m_view.indexAt(sight.topLeft());
        int row = top.isValid() ? top.row() : 0;
        // A grid line holds several rows: start at the first row of the line in sight.
        while (row > 0 && m_view.visualRect(m_model.index(row - 1)).bottom() >= sight.top()) {
            --row;
        }
        for (; row < count; ++row) {
            const QRect rect = m_view.visualRect(m_model.index(row));
            if (!rect.isValid() || rect.isEmpty()) {
                continue;
            }
            // Rows are laid out downwards, so the first one that begins below the sight ends the
            // search.
            if (rect.top() > sight.bottom()) {
                break;
            }
            const QRect seen = rect.intersected(sight);
            if (seen.isEmpty()) {
                continue;
            }
            // A row of 200 by 100 with its lowest 25 pixels in sight gives 5000 / 20000 = 0.25.
            // The products are taken in double, so large rows cannot overflow int.
            const double fraction = double(seen.width()) * seen.height() / (double(rect.width()) * rect.height());
            now[m_model.keyAt(row)] = fraction;
            first = first < 0 ? row : first;
            last = row;
        }
    }
    // A row inserted above the sight can shift first from 3 to 4 while keys and fractions stay
    // equal; sightChanged is still due then.
    bool changed = first != m_first || last != m_last;
    // Keys that left are told first, with 0.0, as they have no entry in the new map.
    for (const auto& [key, fraction] : m_visible) {
        if (!now.contains(key)) {
            changed = true;
            Q_EMIT visibilityChanged(QString::fromStdString(key), 0.0);
        }
    }
    for (const auto& [key, fraction] : now) {
        const auto it = m_visible.find(key);
        if (it == m_visible.end() || it->second != fraction) {
            changed = true;
            Q_EMIT visibilityChanged(QString::fromStdString(key), fraction);
        }
    }
    // Stored after the row signals: a slot called directly by visibilityChanged still gets the old
    // value from fraction(), while one on sightChanged gets the new.
    m_visible = std::move(now);
    m_first = first;
    m_last = last;
    if (changed) {
        Q_EMIT sightChanged();
    }
}

} // namespace qh::ui::feeds
