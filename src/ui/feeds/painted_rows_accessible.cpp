/*
 * Gives a view with painted rows an accessibility tree of one list item per card. expose()
 * attaches an owner object to the view as a child; the factory finds that child and builds a
 * ViewInterface, which takes its children from the owner's row list. The list ties each model key
 * and row number to a registered interface id and to the card as last read. Model signals lead to
 * refresh() or refreshRows(), which ask the source again, compare with the list and send events
 * for the differences. A RowInterface stores no row data, so its answers go through the owner's
 * modelIndexOf().
 */
#include "ui/feeds/painted_rows_accessible.h"

#include "core/logger.h"
#include "ui/feeds/feed_list_model.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QItemSelectionModel>
#include <QWindow>

#include <algorithm>
#include <deque>

QH_LOGGER("painted_rows_accessible");

namespace qh::ui::feeds {

namespace {

// One painted card. It holds no index of its own: its row is looked up in
// the owner at every question, so a card whose row changed reads nothing
// until the owner has read the change.
class RowInterface final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    explicit RowInterface(PaintedRowsAccessible* owner) : m_owner(owner) {}

    // Valid while its owner lists it, so a row leaving is still told about.
    bool isValid() const override { return m_owner && m_owner->view() && m_owner->indexOfRow(this) >= 0; }
    // No QObject stands behind a painted row, so Qt knows the interface only by the id it got when
    // refresh() registered it.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override
    {
        return m_owner && m_owner->view() ? m_owner->view()->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override
    {
        return m_owner && m_owner->view() ? QAccessible::queryAccessibleInterface(m_owner->view()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        const auto row = info();
        if (!row) {
            return {};
        }
        switch (t) {
        case QAccessible::Name:
            return row->name;
        case QAccessible::Description:
            return row->description;
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        const QModelIndex index = current();
        if (!index.isValid()) {
            return {};
        }
        QAbstractItemView* view = m_owner->view();
        // The source may narrow the slot to the card. Both are in viewport coordinates, so only
        // the corner is mapped to the screen and the size carries over.
        const QRect card = m_owner->source().accessibleRect(index, view->visualRect(index));
        return QRect(view->viewport()->mapToGlobal(card.topLeft()), card.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        const QModelIndex index = current();
        if (!index.isValid()) {
            // Also reached while the model has changed but refresh() has not run yet, since
            // modelIndexOf() then finds another key at the recorded row.
            s.invalid = true;
            return s;
        }
        QAbstractItemView* view = m_owner->view();
        if (!view->isVisible()) {
            s.invisible = true;
        }
        // The card is tested, not its slot: a slot that shows only its margin at the viewport's
        // edge still counts as offscreen.
        const QRect card = m_owner->source().accessibleRect(index, view->visualRect(index));
        if (!view->viewport()->rect().intersects(card)) {
            s.offscreen = true;
        }
        const auto row = info();
        s.busy = row && row->busy;
        s.hasPopup = row && row->menu;
        // The keyboard's row: Enter and the Menu key act on it.
        s.focusable = true;
        s.focused = view->hasFocus() && view->currentIndex() == index;
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast to the second base must come before the conversion to void*: that base lies at
        // another address than the object's first base, and the caller casts the pointer straight
        // back to the action interface.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override
    {
        QStringList out;
        const auto row = info();
        if (row && row->press) {
            out << pressAction();
        }
        if (row && row->menu) {
            out << showMenuAction();
        }
        return out;
    }
    void doAction(const QString& action) override
    {
        const QModelIndex index = current();
        // The action is checked against what the card offers now, so a name the reader kept from
        // before, such as the menu of a card that has since lost it, does nothing.
        if (!index.isValid() || !actionNames().contains(action)) {
            return;
        }
        if (action == pressAction()) {
            m_owner->source().accessiblePress(index);
        } else if (action == showMenuAction()) {
            // There is no mouse position to use, so the menu opens at the centre of the card;
            // rect() is already in the global coordinates that accessibleMenu() takes.
            m_owner->source().accessibleMenu(index, rect().center());
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QModelIndex current() const { return m_owner ? m_owner->modelIndexOf(this) : QModelIndex(); }
    std::optional<PaintedRowInfo> info() const
    {
        const QModelIndex index = current();
        return index.isValid() ? m_owner->source().accessibleRow(index) : std::nullopt;
    }

    // Reads null once the owner is destroyed, which makes every answer above fall back to an
    // invalid or empty one.
    QPointer<PaintedRowsAccessible> m_owner;
};

// The view: its children are the painted cards only (the viewport and the
// scroll bars are not rows).
class ViewInterface final : public QAccessibleWidget {
public:
    ViewInterface(QAbstractItemView* view, PaintedRowsAccessible* rows)
        : QAccessibleWidget(view, QAccessible::List), m_rows(rows)
    {}

    int childCount() const override { return m_rows ? m_rows->rowCount() : 0; }
    QAccessibleInterface* child(int index) const override { return m_rows ? m_rows->rowInterface(index) : nullptr; }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return m_rows ? m_rows->indexOfRow(child) : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // The point is in screen coordinates, as rect() is. A point in the gap between two cards,
        // or on a row without a card, finds nothing.
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface* row = child(i);
            if (row != nullptr && row->rect().contains(x, y)) {
                return row;
            }
        }
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override { return m_rows ? m_rows->focusedRow() : nullptr; }

private:
    QPointer<PaintedRowsAccessible> m_rows;
};

// Qt calls this for objects of other classes too. Null passes the object on, so a view that was
// not given to expose() keeps its usual interface.
QAccessibleInterface* viewFactory(const QString&, QObject* object)
{
    auto* view = qobject_cast<QAbstractItemView*>(object);
    if (view == nullptr) {
        return nullptr;
    }
    // Only direct children count: a view nested inside this one may have an owner object of its
    // own, which must not be taken for this view's.
    auto* rows = view->findChild<PaintedRowsAccessible*>(QString(), Qt::FindDirectChildrenOnly);
    return rows != nullptr ? new ViewInterface(view, rows) : nullptr;
}

void send(QAccessibleInterface* iface, QAccessible::Event type)
{
    QAccessibleEvent event(iface, type);
    QAccessible::updateAccessibility(&event);
}

} // namespace

PaintedRowsAccessible* PaintedRowsAccessible::expose(QAbstractItemView& view, PaintedRowSource& source)
{
    // One factory serves all views, so it is installed on the first call only; the static
    // initializer runs once in the process.
    static const bool installed = [] {
        QAccessible::installFactory(viewFactory);
        return true;
    }();
    (void)installed;
    // Must exist before the query below, because the factory looks for it among the view's
    // children. If nothing was cached, that query already builds the ViewInterface, and the cast
    // then leaves it in place.
    auto* rows = new PaintedRowsAccessible(view, source);
    // An interface asked for before this one (Qt's own table of cells) would
    // stay cached for the view: let it go so the next question builds ours.
    if (QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(&view);
        existing != nullptr && dynamic_cast<ViewInterface*>(existing) == nullptr) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
    }
    rows->refresh();
    return rows;
}

// The view needs its model and selection model before this runs, as the connections are made here
// once, to the ones it has now.
PaintedRowsAccessible::PaintedRowsAccessible(QAbstractItemView& view, PaintedRowSource& source)
    : QObject(&view), m_view(&view), m_source(&source)
{
    setObjectName(QStringLiteral("paintedRowsAccessible"));
    QAbstractItemModel* model = view.model();
    if (model == nullptr) {
        logger.warning("a view without a model has no rows to expose");
        return;
    }
    // Qt's view answers a model change before this object does (it connected
    // first), so the rows read here are laid out as the view shows them.
    const auto again = [this] { refresh(); };
    connect(model, &QAbstractItemModel::rowsInserted, this, again);
    connect(model, &QAbstractItemModel::rowsRemoved, this, again);
    connect(model, &QAbstractItemModel::rowsMoved, this, again);
    connect(model, &QAbstractItemModel::modelReset, this, again);
    connect(model, &QAbstractItemModel::layoutChanged, this, again);
    // The keyboard's row moves: assistive technology follows it.
    if (QItemSelectionModel* selection = view.selectionModel()) {
        connect(selection, &QItemSelectionModel::currentChanged, this, [this] {
            // Without the focus check, a list in the background whose current row changes would
            // pull the reader away from where the user is.
            if (m_view && m_view->hasFocus()) {
                if (QAccessibleInterface* row = focusedRow()) {
                    send(row, QAccessible::Focus);
                }
            }
        });
    }
    // A row whose card reads differently (its holder changed) is read alone.
    connect(model,
            &QAbstractItemModel::dataChanged,
            this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                refreshRows(topLeft.row(), bottomRight.row());
            });
}

// The row interfaces belong to no QObject whose end would release them, so each is deleted by the
// id it was registered under.
PaintedRowsAccessible::~PaintedRowsAccessible()
{
    for (const Row& row : m_rows) {
        QAccessible::deleteAccessibleInterface(row.id);
    }
}

QAccessibleInterface* PaintedRowsAccessible::rowInterface(int i) const
{
    return i >= 0 && i < rowCount() ? QAccessible::accessibleInterface(m_rows[static_cast<std::size_t>(i)].id)
                                    : nullptr;
}

QAccessibleInterface* PaintedRowsAccessible::focusedRow() const
{
    if (!m_view || !m_view->hasFocus()) {
        return nullptr;
    }
    const QModelIndex current = m_view->currentIndex();
    // The row number alone is not enough: between a model change and the next refresh(), the entry
    // for row 3 may still carry the key of a card that has moved. Number and key must both match,
    // or no row is reported.
    const QString key = current.data(FeedModelBase::KeyRole).toString();
    for (const Row& row : m_rows) {
        if (row.modelRow == current.row() && row.key == key) {
            return QAccessible::accessibleInterface(row.id);
        }
    }
    return nullptr;
}

int PaintedRowsAccessible::indexOfRow(const QAccessibleInterface* row) const
{
    if (row == nullptr) {
        return -1;
    }
    // The cast only satisfies the signature of uniqueId(). Ids are compared rather than pointers,
    // since the id is what the list stores.
    const QAccessible::Id id = QAccessible::uniqueId(const_cast<QAccessibleInterface*>(row));
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].id == id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The one way from an interface to the model. It gives an invalid index for an interface that is
// not listed, a view or model that is gone, and a row whose key no longer matches.
QModelIndex PaintedRowsAccessible::modelIndexOf(const QAccessibleInterface* row) const
{
    const int i = indexOfRow(row);
    if (i < 0 || !m_view || m_view->model() == nullptr) {
        return {};
    }
    const Row& r = m_rows[static_cast<std::size_t>(i)];
    const QModelIndex index = m_view->model()->index(r.modelRow, 0);
    // A model change not yet read: the row is not answered for until it is.
    return index.isValid() && index.data(FeedModelBase::KeyRole).toString() == r.key ? index : QModelIndex();
}

// The short path for changed data: it updates the entries in place as long as the same rows show
// cards, and hands over to refresh() as soon as a card has appeared, vanished or changed its key.
void PaintedRowsAccessible::refreshRows(int first, int last)
{
    if (!m_view || m_view->model() == nullptr || first < 0 || last < first) {
        return;
    }
    QAbstractItemModel& model = *m_view->model();
    // The exposed rows are in model order: the changed ones are found by place.
    const auto begin = std::lower_bound(
        m_rows.begin(), m_rows.end(), first, [](const Row& row, int modelRow) { return row.modelRow < modelRow; });
    // With cards at model rows 0, 2 and 5, a change of rows 1 to 4 starts at the entry for row 2
    // and stops before the one for row 5. The search relies on refresh() filling the list in
    // ascending row order.
    auto it = begin;
    std::vector<std::pair<std::size_t, PaintedRowInfo>> changed;
    int exposed = 0;
    for (; it != m_rows.end() && it->modelRow <= last; ++it) {
        const QModelIndex index = model.index(it->modelRow, 0);
        std::optional<PaintedRowInfo> info = m_source->accessibleRow(index);
        if (!info || index.data(FeedModelBase::KeyRole).toString() != it->key) {
            // A row that stops showing a card (or a row not read yet): read all.
            refresh();
            return;
        }
        ++exposed;
        if (!(it->last == *info)) {
            // The old reading is saved before it is overwritten, because tellChanged() compares
            // the two to choose its events. The number is a position in the list, not a model row.
            changed.emplace_back(static_cast<std::size_t>(it - m_rows.begin()), it->last);
            it->last = std::move(*info);
        }
    }
    // A row of the range that had no card may have one now.
    if (exposed != last - first + 1) {
        for (int r = first; r <= last; ++r) {
            // The iterator now stands just past the range, so begin to it covers exactly the
            // entries of the changed rows.
            const bool known = std::any_of(begin, it, [r](const Row& row) { return row.modelRow == r; });
            if (!known && m_source->accessibleRow(model.index(r, 0))) {
                refresh();
                return;
            }
        }
    }
    tellChanged(changed);
}

// Expects the list to hold the new readings already: each pair gives a position in it and the
// reading from before.
void PaintedRowsAccessible::tellChanged(const std::vector<std::pair<std::size_t, PaintedRowInfo>>& changed)
{
    for (const auto& [n, before] : changed) {
        QAccessibleInterface* iface = QAccessible::accessibleInterface(m_rows[n].id);
        const PaintedRowInfo& now = m_rows[n].last;
        if (before.name != now.name) {
            send(iface, QAccessible::NameChanged);
        }
        if (before.description != now.description) {
            send(iface, QAccessible::DescriptionChanged);
        }
        if (before.busy != now.busy || before.menu != now.menu) {
            // The flags in this event mark which states flipped, not their new values: busy going
            // from true to false sets busy here, and the reader gets the value from state().
            QAccessible::State what;
            what.busy = before.busy != now.busy;
            what.hasPopup = before.menu != now.menu;
            QAccessibleStateChangeEvent event(iface, what);
            QAccessible::updateAccessibility(&event);
        }
    }
}

// Reads all cards, matches them with the old list by key, retires the entries left over, then
// swaps in the new list and announces it. The order matters: a row must be listed whenever an
// event about it is sent.
void PaintedRowsAccessible::refresh()
{
    if (!m_view || m_view->model() == nullptr) {
        return;
    }
    QAbstractItemModel& model = *m_view->model();
    struct Next {
        QString key;
        int modelRow;
        PaintedRowInfo info;
    };
    std::vector<Next> next;
    for (int r = 0; r < model.rowCount(); ++r) {
        const QModelIndex index = model.index(r, 0);
        if (auto info = m_source->accessibleRow(index)) {
            // Rows without a card are left out, so positions in this list and model rows can
            // differ; each entry therefore carries its model row.
            next.push_back({index.data(FeedModelBase::KeyRole).toString(), r, std::move(*info)});
        }
    }

    // Rows keep their interface while their key stays and their order
    // relative to the other kept rows holds; a row that moved past another
    // is destroyed and created again, so a reader's copy of the list never
    // holds a stale order.
    QHash<QString, std::deque<std::size_t>> oldByKey;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        // Keys may repeat. Positions are queued in ascending order, so the first new row with a
        // key takes the first old one, the second takes the second.
        oldByKey[m_rows[i].key].push_back(i);
    }
    std::vector<bool> kept(m_rows.size(), false);
    std::vector<std::optional<std::size_t>> from(next.size());
    std::optional<std::size_t> lastKept;
    for (std::size_t n = 0; n < next.size(); ++n) {
        auto it = oldByKey.find(next[n].key);
        if (it == oldByKey.end() || it->empty()) {
            continue;
        }
        const std::size_t old = it->front();
        it->pop_front();
        // Going from a, b, c to c, a, b, row c keeps old position 2; a at 0 and b at 1 now lie
        // before it, so both are created anew. The old position is used up either way.
        if (lastKept && old < *lastKept) {
            continue;
        }
        from[n] = old;
        kept[old] = true;
        lastKept = old;
    }

    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (!kept[i]) {
            if (QAccessibleInterface* gone = QAccessible::accessibleInterface(m_rows[i].id)) {
                // Sent while the old list is still in place, so the interface is valid and its
                // parent can find it; it is deleted only afterwards.
                send(gone, QAccessible::ObjectDestroyed);
            }
            QAccessible::deleteAccessibleInterface(m_rows[i].id);
        }
    }
    std::vector<Row> rows;
    rows.reserve(next.size());
    std::vector<std::size_t> created;
    std::vector<std::pair<std::size_t, PaintedRowInfo>> changed;
    for (std::size_t n = 0; n < next.size(); ++n) {
        if (from[n]) {
            // The copy carries the id over, so the reader keeps the same object for the card even
            // when its model row has changed.
            Row row = m_rows[*from[n]];
            if (!(row.last == next[n].info)) {
                changed.emplace_back(n, row.last);
            }
            row.modelRow = next[n].modelRow;
            row.last = next[n].info;
            rows.push_back(std::move(row));
        } else {
            // Registering hands the interface to Qt's cache. It lives until its id is deleted,
            // either above in a later refresh or in the destructor.
            const QAccessible::Id id = QAccessible::registerAccessibleInterface(new RowInterface(this));
            rows.push_back({next[n].key, next[n].modelRow, id, next[n].info});
            created.push_back(n);
        }
    }
    m_rows = std::move(rows);

    // Only after the swap do the new ids appear in the list; announced earlier, the rows would
    // answer isValid() with false.
    for (std::size_t n : created) {
        send(QAccessible::accessibleInterface(m_rows[n].id), QAccessible::ObjectCreated);
    }
    tellChanged(changed);
}

} // namespace qh::ui::feeds
