/*
 * Keeps a holder for each bound row, the rows in sight plus a margin, and decides when it loads.
 * Sight and model changes lead to update(), which rebuilds the entries by key, carrying over
 * holders that still fit and making the others. Keys that want work wait in m_waiting until the
 * single-shot timer runs pump(), which serves as many as room() allows, rows in sight first.
 * Lookups by row use m_byRow while m_indexed holds and go by key otherwise. Hooks may let holders
 * go midway, so queued and running work checks m_alive before going on.
 */
#include "ui/feeds/live_rows.h"

#include <QAbstractItemView>

#include <algorithm>
#include <iterator>
#include <utility>

namespace qh::ui::feeds {

namespace {

// A round that found no room waits this long: the entity queues work
// through what they were given meanwhile.
constexpr int kNextRoundMs = 16;

} // namespace

LiveRowsBase::LiveRowsBase(QAbstractItemView& view, FeedModelBase& model, QObject* parent)
    : QObject(parent), m_modelGuard(&model), m_model(model),
      m_visibility(new VisibilityDetector(view, model, nullptr, this))
{
    m_model.setLiveData(this);
    m_pump.setSingleShot(true);
    connect(&m_pump, &QTimer::timeout, this, &LiveRowsBase::pump);
    connect(m_visibility, &VisibilityDetector::visibilityChanged, this, [this](const QString& key, double fraction) {
        onSeen(key.toStdString(), fraction);
    });
    connect(m_visibility, &VisibilityDetector::sightChanged, this, &LiveRowsBase::update);
    // Rows that come, go or change move the bound rows: their places are
    // looked up by key until the next update.
    const auto moved = [this] {
        // Cleared at once, not in the queued update, because a row may be read in between and
        // m_byRow still has the old positions.
        m_indexed = false;
        scheduleUpdate();
    };
    connect(&m_model, &QAbstractItemModel::rowsInserted, this, moved);
    connect(&m_model, &QAbstractItemModel::rowsRemoved, this, moved);
    connect(&m_model, &QAbstractItemModel::rowsMoved, this, moved);
    connect(&m_model, &QAbstractItemModel::modelReset, this, moved);
    connect(&m_model, &QAbstractItemModel::layoutChanged, this, moved);
    connect(&m_model,
            &QAbstractItemModel::dataChanged,
            this,
            [moved](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                // A change of LiveRole alone comes from the holders themselves and moves nothing.
                // An empty role list means that any role may have changed, so it counts as a move.
                if (roles != QList<int>{FeedModelBase::LiveRole}) {
                    moved();
                }
            });
    // Queued because update() calls the pure virtual make() and fit(), which the derived class
    // cannot answer while this base is still being constructed.
    scheduleUpdate();
}

LiveRowsBase::~LiveRowsBase()
{
    if (m_modelGuard) {
        m_model.setLiveData(nullptr);
    }
}

void LiveRowsBase::releaseAll()
{
    m_alive.reset();
    m_waiting.clear();
    m_byRow.clear();
    m_indexed = false;
    m_first = m_last = -1;
    // Moved out first: a holder's going may call back into the rows.
    auto entries = std::exchange(m_entries, {});
    entries.clear();
}

void LiveRowsBase::scheduleUpdate()
{
    if (m_updateScheduled) {
        return;
    }
    m_updateScheduled = true;
    // Several changes in one turn share this call. If update() ran directly in the meantime, the
    // flag is down and the call does nothing.
    QMetaObject::invokeMethod(
        this,
        [this, alive = m_alive ? m_alive->guard() : core::AliveGuard()] {
            if (alive && m_updateScheduled) {
                update();
            }
        },
        Qt::QueuedConnection);
}

void LiveRowsBase::update()
{
    if (!m_alive || !m_modelGuard) {
        return;
    }
    m_updateScheduled = false;
    const int count = m_model.rowCount();
    const int top = m_visibility->firstInSight();
    const int bottom = m_visibility->lastInSight();
    int first = -1;
    int last = -1;
    if (top >= 0 && top < count) {
        // With rows 20 to 29 in sight of 100, rows 12 to 37 are bound. Taking the larger of bottom
        // and top keeps the range valid when no last row is known.
        first = std::max(0, top - kMargin);
        last = std::min(count - 1, std::max(bottom, top) + kMargin);
    } else if (count > 0 && m_first >= 0) {
        // Nothing in sight (the view hidden or not laid out yet): the bound
        // rows stay, so a view shown again does not start its rows over.
        first = std::min(m_first, count - 1);
        last = std::min(m_last, count - 1);
    }

    std::map<std::string, Entry> next;
    std::vector<int> made;
    for (int row = first; row >= 0 && row <= last; ++row) {
        std::string key = m_model.keyAt(row);
        // When a key repeats within the range, its first row gets the holder and the later one
        // stays unbound.
        if (key.empty() || next.contains(key)) {
            continue;
        }
        auto known = m_entries.find(key);
        const RowFit fits = known != m_entries.end() ? fit(known->second.holder.get(), row) : RowFit::remake;
        if (fits != RowFit::remake) {
            Entry entry = std::move(known->second);
            m_entries.erase(known);
            entry.row = row;
            if (fits == RowFit::reload) {
                // With loaded down, the next turn runs load() on the same holder again.
                entry.loaded = false;
                m_waiting.insert(key);
            }
            if (fits != RowFit::same) {
                entry.look = lookFor(entry.holder.get());
            }
            next.emplace(std::move(key), std::move(entry));
            continue;
        }
        if (known != m_entries.end()) {
            m_entries.erase(known);
        }
        std::shared_ptr<void> holder = make(row, key);
        if (!holder) {
            continue;
        }
        m_waiting.insert(key);
        made.push_back(row);
        std::shared_ptr<const void> look = lookFor(holder.get());
        next.emplace(std::move(key), Entry{.holder = std::move(holder), .look = std::move(look), .row = row});
    }
    // The rows that left the margin let their holders go.
    for (const auto& [key, entry] : m_entries) {
        if (!next.contains(key)) {
            m_waiting.erase(key);
        }
    }
    auto gone = std::exchange(m_entries, std::move(next));
    gone.clear();
    m_first = m_entries.empty() ? -1 : first;
    m_last = m_entries.empty() ? -1 : last;
    // m_byRow points into the map just replaced, so it is rebuilt before any row is told of its
    // new holder and read through it.
    reindex();
    m_peak = std::max(m_peak, m_entries.size());

    for (const int row : made) {
        m_model.liveRowChanged(row);
    }
    // The shares of the rows in sight, for holders made just now.
    for (const int row : made) {
        if (row >= top && row <= bottom) {
            const std::string key = m_model.keyAt(row);
            // onSeen() ignores keys without an entry, so a share reported before the holder was
            // made had no effect and is passed on again here.
            onSeen(key, m_visibility->fraction(key));
        }
    }
    if (!m_waiting.empty()) {
        schedulePump(true);
    }
}

void LiveRowsBase::rebind()
{
    releaseAll();
    // update() returns early without a token, so the new one comes first. Guards taken from the
    // old one stay dead.
    m_alive.emplace();
    update();
}

void LiveRowsBase::reindex()
{
    // One slot per row from m_first: rows 12 to 37 give 26 slots, with row 20 in slot 8. Rows
    // without a holder keep a null slot.
    m_byRow.assign(m_first < 0 ? 0 : static_cast<std::size_t>(m_last - m_first + 1), nullptr);
    for (auto& [key, entry] : m_entries) {
        m_byRow[static_cast<std::size_t>(entry.row - m_first)] = &entry;
    }
    m_indexed = true;
}

int LiveRowsBase::rowOf(const std::string& key) const
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        return -1;
    }
    const int row = it->second.row;
    if (m_indexed) {
        return row;
    }
    // The rows moved since the last update: the key's row is looked for near its old place.
    const int count = m_model.rowCount();
    if (row >= 0 && row < count && m_model.keyAt(row) == key) {
        return row;
    }
    // With rows 12 to 37 bound, rows 0 to 53 are searched. A key that moved farther counts as not
    // found until the next update.
    for (int r = std::max(0, m_first - 2 * kMargin); r < count && r <= m_last + 2 * kMargin; ++r) {
        if (m_model.keyAt(r) == key) {
            return r;
        }
    }
    return -1;
}

const LiveRowsBase::Entry* LiveRowsBase::entryAt(int row) const
{
    if (m_indexed) {
        return row < m_first || row > m_last ? nullptr : m_byRow[static_cast<std::size_t>(row - m_first)];
    }
    const auto it = m_entries.find(m_model.keyAt(row));
    return it == m_entries.end() ? nullptr : &it->second;
}

QVariant LiveRowsBase::liveData(int row) const
{
    // The variant carries a plain pointer to a holder the entry owns, so it should not be kept
    // past the row's binding.
    const Entry* entry = entryAt(row);
    return entry != nullptr ? wrap(entry->holder.get()) : QVariant();
}

QVariant LiveRowsBase::lookData(int row) const
{
    const Entry* entry = entryAt(row);
    return entry != nullptr && entry->look ? wrapLook(entry->look.get()) : QVariant();
}

const void* LiveRowsBase::holderOf(const std::string& key) const
{
    const auto it = m_entries.find(key);
    return it == m_entries.end() ? nullptr : it->second.holder.get();
}

void* LiveRowsBase::holderOf(const std::string& key)
{
    const auto it = m_entries.find(key);
    return it == m_entries.end() ? nullptr : it->second.holder.get();
}

void LiveRowsBase::ask(const std::string& key)
{
    if (!m_entries.contains(key)) {
        return;
    }
    m_waiting.insert(key);
    schedulePump(true);
}

void LiveRowsBase::changed(const std::string& key)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        return; // still being made: the row is told once bound
    }
    // The look is replaced before the row is told, so a repaint reads the new one. Pointers to the
    // old look end here.
    it->second.look = lookFor(it->second.holder.get());
    const int row = rowOf(key);
    if (row >= 0) {
        m_model.liveRowChanged(row);
    }
}

void LiveRowsBase::onSeen(const std::string& key, double fraction)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        return;
    }
    // A share of 0.6 makes the eager load due, 0.3 leaves the flag as it was, and 0 clears it.
    if (fraction > kEagerShare) {
        it->second.eager = true;
        ask(key);
    } else if (fraction <= 0) {
        // A row that left before its turn is asked again when it comes back.
        it->second.eager = false;
    }
}

void LiveRowsBase::schedulePump(bool soon)
{
    if (soon) {
        // A pending 16 ms wait is cut short, while a round already due at once is left alone. A
        // later request does not delay either.
        if (!m_pump.isActive() || m_pump.interval() > 0) {
            m_pump.start(0);
        }
    } else if (!m_pump.isActive()) {
        m_pump.start(kNextRoundMs);
    }
}

void LiveRowsBase::pump()
{
    if (m_waiting.empty() || !m_alive || !m_modelGuard) {
        return;
    }
    std::size_t left = room();
    // Rows in sight top to bottom, then the others nearest to the sight.
    const int top = m_visibility->firstInSight();
    const int bottom = std::max(m_visibility->lastInSight(), top);
    const int centre = top < 0 ? 0 : (top + bottom) / 2;
    std::vector<std::pair<int, std::string>> order;
    order.reserve(m_waiting.size());
    for (const std::string& key : m_waiting) {
        const int row = rowOf(key);
        if (row < 0) {
            continue;
        }
        const bool inSight = top >= 0 && row >= top && row <= bottom;
        // With rows 10 to 14 in sight, row 10 ranks -5 and row 14 ranks -1, while row 16 ranks 4
        // by its distance from centre row 12. Negative ranks put the rows in sight first.
        order.emplace_back(inSight ? row - top - (bottom - top + 1) : std::abs(row - centre), key);
    }
    std::sort(order.begin(), order.end());
    const core::AliveGuard alive = m_alive->guard();
    for (const auto& [rank, key] : order) {
        if (left == 0) {
            break;
        }
        // Taken out before its turn, so that a key asked for again during serve() stays queued for
        // another round.
        m_waiting.erase(key);
        serve(key);
        // The turn may have rebound or released the rows, so nothing of this object is touched
        // once the guard is dead.
        if (!alive) {
            return;
        }
        --left;
    }
    std::erase_if(m_waiting, [this](const std::string& key) { return !m_entries.contains(key); });
    if (!m_waiting.empty()) {
        schedulePump(false);
    }
}

void LiveRowsBase::serve(const std::string& key)
{
    // Looked up again after each step: a load may change the feed, and a
    // rebind lets every holder go.
    const auto entry = [this, &key]() -> Entry* {
        const auto it = m_entries.find(key);
        return it == m_entries.end() ? nullptr : &it->second;
    };
    const core::AliveGuard alive = m_alive->guard();
    Entry* e = entry();
    if (e == nullptr) {
        return;
    }
    // This copy keeps the holder alive through its own load, and tells it apart from a new holder
    // bound under the same key.
    const std::shared_ptr<void> holder = e->holder;
    if (!e->loaded) {
        // Set before the call, since the entry may be gone when load() returns.
        e->loaded = true;
        load(holder.get());
    } else if (std::exchange(e->eager, false)) {
        eagerLoad(holder.get());
    }
    if (!alive || (e = entry()) == nullptr || e->holder != holder) {
        return;
    }
    const bool more = work(holder.get());
    if (!alive || (e = entry()) == nullptr || e->holder != holder) {
        return;
    }
    // A row bound more than half in sight loads on its first turn with eager still set, so it asks
    // for a second turn, which runs the eager load.
    if (more || e->eager) {
        ask(key);
    }
}

} // namespace qh::ui::feeds
