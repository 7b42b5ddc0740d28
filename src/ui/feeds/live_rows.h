#pragma once
// The live part of a feed's rows: one holder per row (the watches of the
// row's entity and whatever the row's painter needs of it), kept only for
// the rows in sight and a margin on either side. A long feed keeps a few
// dozen holders however many rows it holds; a row scrolled away lets its
// holder go, and comes back to a new one.
//
// The rows' work is queued in one place: a row asks for a turn (its first
// load on binding, a load when it shows more than half of itself, a check
// once its holder knows enough), and the turns go to the rows in sight first,
// top to bottom, then to the others nearest to the sight. A turn that finds
// no room (the entity queues are full) is tried again a frame later, so
// after a fast scroll the rows on screen go live before the rows passed over.
//
// A holder that changes tells its row alone (`dataChanged(row, row,
// {LiveRole})`); painters read the holder from the row's live role and keep
// no state of their own. The sight is the visibility detector's: what the
// user sees of the view, through the scroll areas around it.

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
#include <set>
#include <string>
#include <vector>

class QAbstractItemView;

namespace qh::ui::feeds {

class LiveRowsBase : public QObject, public LiveRowData {
    Q_OBJECT
public:
    // Rows bound beyond each edge of the sight.
    static constexpr int kMargin = 8;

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

protected:
    // The holder of a new row.
    virtual std::shared_ptr<void> make(int row, const std::string& key) = 0;
    // Whether a bound holder still shows the row (a new page may bring the
    // same key with other data; the holder may take the new row in); a
    // holder that does not is made again.
    virtual bool matches(void* holder, int row) = 0;
    // How many turns may be served in this round.
    virtual std::size_t room() const = 0;
    // The row's turn; false when it found no room and waits for the next round.
    virtual bool serve(void* holder, const std::string& key) = 0;
    // A row in sight shows this share of itself (0: it left the sight).
    virtual void seen(void* holder, const std::string& key, double fraction) = 0;
    virtual QVariant wrap(const void* holder) const = 0;

    const void* holderOf(const std::string& key) const;
    void* holderOf(const std::string& key);
    // Lets every holder go, unbinding every row.
    void releaseAll();

private:
    struct Entry {
        std::shared_ptr<void> holder;
        int row = -1;
    };

    void scheduleUpdate();
    void schedulePump(bool soon);
    void pump();
    void onSeen(const QString& key, double fraction);
    // The bound rows' positions are known again (after an update).
    void reindex();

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
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// The holders of one feed's rows. The hooks are set before the first update:
// `make` is required, the others optional (every holder matches, room is
// unlimited, a turn does nothing, a share seen is ignored).
template <class Holder>
class LiveRows final : public LiveRowsBase {
public:
    struct Hooks {
        std::function<std::unique_ptr<Holder>(int row, const std::string& key)> make;
        std::function<bool(Holder&, int row)> matches;
        std::function<std::size_t()> room;
        std::function<bool(Holder&, const std::string& key)> serve;
        std::function<void(Holder&, const std::string& key, double fraction)> seen;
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

    const Holder* find(const std::string& key) const { return static_cast<const Holder*>(holderOf(key)); }
    Holder* find(const std::string& key) { return static_cast<Holder*>(holderOf(key)); }

protected:
    std::shared_ptr<void> make(int row, const std::string& key) override
    {
        return std::shared_ptr<Holder>(m_hooks.make(row, key));
    }
    bool matches(void* holder, int row) override
    {
        return !m_hooks.matches || m_hooks.matches(*static_cast<Holder*>(holder), row);
    }
    std::size_t room() const override { return m_hooks.room ? m_hooks.room() : static_cast<std::size_t>(-1); }
    bool serve(void* holder, const std::string& key) override
    {
        return !m_hooks.serve || m_hooks.serve(*static_cast<Holder*>(holder), key);
    }
    void seen(void* holder, const std::string& key, double fraction) override
    {
        if (m_hooks.seen) {
            m_hooks.seen(*static_cast<Holder*>(holder), key, fraction);
        }
    }
    QVariant wrap(const void* holder) const override { return QVariant::fromValue(static_cast<const Holder*>(holder)); }

private:
    Hooks m_hooks;
};

} // namespace qh::ui::feeds
