#pragma once
// The row layer of a feed view: one holder per row (the watches of the row's
// entity and whatever the row shows of it), kept only for the rows in sight
// and a margin on either side. A long feed keeps a few dozen holders however
// many rows it holds; a row scrolled away lets its holder go, and comes back
// to a new one. The screen that owns the view holds its rows.
//
// The rows in sight are found again whenever that can change: the view or a
// widget around it shown, hidden, moved or resized (a column that slides in,
// a page brought forward), a scroll, rows inserted, removed or reset. A row
// bound is loaded however it came into sight; no painter decides it.
//
// When a row loads is decided here, once for every feed: a row has its first
// load on its first turn after it was bound (and again when a newer feed row
// of the same entity asks for it), and its eager load on the turn after it
// showed more than half of itself. A feed configures what each load does and
// may give its rows some work of their own on their turns.
//
// The rows' turns are queued in one place: the turns go to the rows in sight
// first, top to bottom, then to the others nearest to the sight. A round that
// finds no room (the entity queues are full) is tried again a frame later,
// so after a fast scroll the rows on screen go live before the rows passed
// over.
//
// A feed may give its rows a look: a plain value of what the row shows,
// computed from the holder when it is bound, when it changes and when it
// takes a newer feed row in. The model hands it to the painter (`LookRole`),
// which paints from it and the theme alone. A holder that changes tells its
// row alone (`dataChanged(row, row, {LiveRole})`). The sight is the visibility detector's: what the user sees
// of the view, through the scroll areas around it.

#include "core/state_holder.h"
#include "ui/feeds/feed_list_model.h"
#include "ui/feeds/visibility_detector.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QAbstractItemView;

namespace qh::ui::feeds {

// How a bound row takes a newer feed row of its key (a new page may bring the
// same key with other data).
enum class RowFit {
    same,    // the holder shows it as it is
    updated, // the holder took it in: its look is read again
    reload,  // the holder took it in and loads again
    remake,  // the holder cannot show it: a new holder is made
};

class LiveRowsBase : public QObject, public LiveRowData {
    Q_OBJECT
public:
    // Rows bound beyond each edge of the sight.
    static constexpr int kMargin = 8;
    // A row showing more than this share of itself has its eager load.
    static constexpr double kEagerShare = 0.5;

    // The view and the model must outlive the rows' use (a model that goes
    // first is not touched again); the rows attach themselves to the model's
    // live role until they go.
    LiveRowsBase(QAbstractItemView& view, FeedModelBase& model, QObject* parent = nullptr);
    ~LiveRowsBase() override;

    VisibilityDetector& visibility() const { return *m_visibility; }
    // Binds the rows in sight and the margin now (otherwise done in a later turn).
    void update();
    // Lets every holder go and binds the rows again (what they hold depends on
    // something else that changed).
    void rebind();

    // The row asks for a turn of work; served rows in sight first.
    void ask(const std::string& key);
    // The row's holder changed: its row alone is told.
    void changed(const std::string& key);

    std::size_t liveCount() const { return m_entries.size(); }
    // The most holders held at once since the start (or the last reset).
    std::size_t peakLiveCount() const { return m_peak; }
    void resetPeak() { m_peak = m_entries.size(); }
    // The first and last bound row; -1 for both when none is.
    int firstBound() const { return m_first; }
    int lastBound() const { return m_last; }
    // The row a key is bound at; -1 when it is not.
    int rowOf(const std::string& key) const;

    QVariant liveData(int row) const override;
    QVariant lookData(int row) const override;

protected:
    // The holder of a new row.
    virtual std::shared_ptr<void> make(int row, const std::string& key) = 0;
    virtual RowFit fit(void* holder, int row) = 0;
    // How many turns may be served in this round.
    virtual std::size_t room() const = 0;
    virtual void load(void* holder) = 0;
    virtual void eagerLoad(void* holder) = 0;
    // The row's own work on its turn; true when it wants another turn.
    virtual bool work(void* holder) = 0;
    virtual QVariant wrap(const void* holder) const = 0;
    // The row's look now; null for rows without one.
    virtual std::shared_ptr<const void> lookFor(const void* holder) const = 0;
    virtual QVariant wrapLook(const void* look) const = 0;

    const void* holderOf(const std::string& key) const;
    void* holderOf(const std::string& key);
    // Lets every holder go, unbinding every row.
    void releaseAll();

private:
    struct Entry {
        std::shared_ptr<void> holder;
        std::shared_ptr<const void> look;
        int row = -1;
        // The first load is done; the eager one is due on the next turn.
        bool loaded = false;
        bool eager = false;
    };

    void scheduleUpdate();
    void schedulePump(bool soon);
    void pump();
    // The row's turn: its due loads, then its own work.
    void serve(const std::string& key);
    void onSeen(const std::string& key, double fraction);
    // The bound rows' positions are known again (after an update).
    void reindex();
    const Entry* entryAt(int row) const;

    // The model is let go of safely when it goes first.
    QPointer<FeedModelBase> m_modelGuard;
    FeedModelBase& m_model;
    VisibilityDetector* m_visibility;
    std::map<std::string, Entry> m_entries;
    // The entry of each bound row, from m_first; valid only while m_indexed.
    std::vector<Entry*> m_byRow;
    bool m_indexed = false;
    std::set<std::string> m_waiting;
    QTimer m_pump;
    bool m_updateScheduled = false;
    std::size_t m_peak = 0;
    int m_first = -1;
    int m_last = -1;
    // Made again on every rebind: work queued for the holders let go finds it dead.
    std::optional<core::AliveToken> m_alive{std::in_place};
};

// The look of rows that have none.
struct NoLook {};

// The holders of one feed's rows. The hooks are set before the first update:
// `make` is required, the others optional (every holder is the same, room is
// unlimited, the loads and the work do nothing, no look).
template <class Holder, class Look = NoLook>
class LiveRows final : public LiveRowsBase {
public:
    struct Hooks {
        std::function<std::unique_ptr<Holder>(int row, const std::string& key)> make;
        std::function<RowFit(Holder&, int row)> fit;
        std::function<std::size_t()> room;
        // The row's first load, and its load when more than half in sight.
        std::function<void(Holder&)> load;
        std::function<void(Holder&)> eager;
        // Whatever else the row does on its turns; true asks for another turn.
        std::function<bool(Holder&)> work;
        // What the row shows, from its holder.
        std::function<Look(const Holder&)> look;
    };

    LiveRows(QAbstractItemView& view, FeedModelBase& model, Hooks hooks, QObject* parent = nullptr)
        : LiveRowsBase(view, model, parent), m_hooks(std::move(hooks))
    {}
    // The holders go while the hooks they may call still exist.
    ~LiveRows() override { releaseAll(); }

    // The holder a row's index carries; null for a row not bound.
    static const Holder* of(const QModelIndex& index)
    {
        return index.data(FeedModelBase::LiveRole).value<const Holder*>();
    }
    // The look a row's index carries; null for a row not bound.
    static const Look* lookOf(const QModelIndex& index)
    {
        return index.data(FeedModelBase::LookRole).value<const Look*>();
    }

    const Holder* find(const std::string& key) const { return static_cast<const Holder*>(holderOf(key)); }
    Holder* find(const std::string& key) { return static_cast<Holder*>(holderOf(key)); }

protected:
    std::shared_ptr<void> make(int row, const std::string& key) override
    {
        return std::shared_ptr<Holder>(m_hooks.make(row, key));
    }
    RowFit fit(void* holder, int row) override
    {
        return m_hooks.fit ? m_hooks.fit(*static_cast<Holder*>(holder), row) : RowFit::same;
    }
    std::size_t room() const override { return m_hooks.room ? m_hooks.room() : static_cast<std::size_t>(-1); }
    void load(void* holder) override
    {
        if (m_hooks.load) {
            m_hooks.load(*static_cast<Holder*>(holder));
        }
    }
    void eagerLoad(void* holder) override
    {
        if (m_hooks.eager) {
            m_hooks.eager(*static_cast<Holder*>(holder));
        }
    }
    bool work(void* holder) override { return m_hooks.work && m_hooks.work(*static_cast<Holder*>(holder)); }
    QVariant wrap(const void* holder) const override { return QVariant::fromValue(static_cast<const Holder*>(holder)); }
    std::shared_ptr<const void> lookFor(const void* holder) const override
    {
        if (!m_hooks.look) {
            return nullptr;
        }
        return std::make_shared<const Look>(m_hooks.look(*static_cast<const Holder*>(holder)));
    }
    QVariant wrapLook(const void* look) const override { return QVariant::fromValue(static_cast<const Look*>(look)); }

private:
    Hooks m_hooks;
};

} // namespace qh::ui::feeds
