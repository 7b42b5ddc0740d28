#pragma once
// One list model per feed, fed by the paging engine's states. A publish that
// appends rows signals only the inserted rows, a splice (the network's page 0
// replacing the cached one) or a removal signals only the changed range, and
// nothing ever resets the model: the view keeps its scroll position and its
// delegates repaint only what moved. The live part of a row (its holders'
// states, and the look painted from them) is not the model's: the row layer
// (LiveRows) attached to the model answers the live and look roles for the
// rows it binds and signals a row whose holders changed.

#include "ui/feeds/infinite_scroll_state.h"

#include <QAbstractListModel>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qh::ui::feeds {

// Answers the live and look roles of the rows it binds (see live_rows.h).
class LiveRowData {
public:
    virtual QVariant liveData(int row) const = 0;
    virtual QVariant lookData(int row) const = 0;

protected:
    ~LiveRowData() = default;
};

class FeedModelBase : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        // The row's live holder (LiveRows<Holder>::of reads it); none while unbound.
        LiveRole,
        // What the row shows, a plain value its painter paints
        // (LiveRows<Holder, Look>::lookOf reads it); none while unbound.
        // It changes with the live role.
        LookRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row's key (its uid), what the visibility detector reports by.
    virtual std::string keyAt(int row) const = 0;
    virtual QString textAt(int row) const = 0;

    // The source of the live role; null detaches it. It must outlive the model
    // or detach first.
    void setLiveData(const LiveRowData* live) { m_live = live; }
    // The live part of one row changed: tells the views about that row alone.
    void liveRowChanged(int row);

protected:
    // Tells the views which range changed between an old and a new list of
    // `oldCount` and `newCount` rows that share `prefix` rows at the front and
    // `suffix` rows at the back. `reshape` inserts or removes the surplus
    // rows alone (the rows both lists have in the changed range still the
    // old ones), `commit` swaps the new list in; the rows changed in place are
    // told after it.
    void applyChange(std::size_t oldCount, std::size_t newCount, std::size_t prefix, std::size_t suffix,
                     const std::function<void()>& reshape, const std::function<void()>& commit);
    virtual std::size_t count() const = 0;

private:
    const LiveRowData* m_live = nullptr;
};

template <class Item>
class FeedListModel final : public FeedModelBase {
public:
    using Record = ResultData<Item>;
    using KeyOf = std::function<std::string(const Item&)>;
    using TextOf = std::function<QString(const Item&)>;

    FeedListModel(KeyOf keyOf, TextOf textOf, QObject* parent = nullptr)
        : FeedModelBase(parent), m_keyOf(std::move(keyOf)), m_textOf(std::move(textOf))
    {}

    void apply(const InfiniteScrollState<Item>& state)
    {
        static const std::vector<Record> none;
        const std::vector<Record>& next = state.records ? *state.records : none;
        const std::size_t oldCount = m_rows.size();
        const std::size_t newCount = next.size();
        std::size_t prefix = 0;
        while (prefix < oldCount && prefix < newCount && m_rows[prefix].item == next[prefix].item) {
            ++prefix;
        }
        std::size_t suffix = 0;
        while (suffix < oldCount - prefix && suffix < newCount - prefix
               && m_rows[oldCount - 1 - suffix].item == next[newCount - 1 - suffix].item) {
            ++suffix;
        }
        const std::size_t removed = oldCount - prefix - suffix;
        const std::size_t inserted = newCount - prefix - suffix;
        const std::size_t common = std::min(removed, inserted);
        const auto reshape = [&] {
            std::vector<Record> shaped(m_rows.begin(), m_rows.begin() + std::ptrdiff_t(prefix + common));
            if (inserted > removed) {
                shaped.insert(shaped.end(),
                              next.begin() + std::ptrdiff_t(prefix + common),
                              next.begin() + std::ptrdiff_t(prefix + inserted));
            }
            shaped.insert(shaped.end(), m_rows.begin() + std::ptrdiff_t(prefix + removed), m_rows.end());
            m_rows = std::move(shaped);
        };
        applyChange(oldCount, newCount, prefix, suffix, reshape, [&] { m_rows = next; });
    }

    const Record& recordAt(int row) const { return m_rows.at(static_cast<std::size_t>(row)); }
    const Item& itemAt(int row) const { return *recordAt(row).item; }

    std::string keyAt(int row) const override { return m_keyOf(itemAt(row)); }
    QString textAt(int row) const override { return m_textOf(itemAt(row)); }

protected:
    std::size_t count() const override { return m_rows.size(); }

private:
    KeyOf m_keyOf;
    TextOf m_textOf;
    std::vector<Record> m_rows;
};

} // namespace qh::ui::feeds
