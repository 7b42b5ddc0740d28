#pragma once
// One list model per feed, fed by the paging engine's states. A publish that
// appends rows signals only the inserted rows, a splice (the network's page 0
// replacing the cached one) or a removal signals only the changed range, and
// nothing ever resets the model: the view keeps its scroll position and its
// delegates repaint only what moved.

#include "ui/feeds/infinite_scroll_state.h"

#include <QAbstractListModel>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qh::ui::feeds {

class FeedModelBase : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { KeyRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row's key (its uid), what the visibility detector reports by.
    virtual std::string keyAt(int row) const = 0;
    virtual QString textAt(int row) const = 0;

protected:
    // Tells the views which range changed between an old and a new list of
    // `oldCount` and `newCount` rows that share `prefix` rows at the front and
    // `suffix` rows at the back; `commit` swaps the lists in.
    void applyChange(std::size_t oldCount, std::size_t newCount, std::size_t prefix, std::size_t suffix,
                     const std::function<void()>& commit);
    virtual std::size_t count() const = 0;
};

template<class Item>
class FeedListModel final : public FeedModelBase {
public:
    using Record = ResultData<Item>;
    using KeyOf = std::function<std::string(const Item&)>;
    using TextOf = std::function<QString(const Item&)>;

    FeedListModel(KeyOf keyOf, TextOf textOf, QObject* parent = nullptr)
        : FeedModelBase(parent), m_keyOf(std::move(keyOf)), m_textOf(std::move(textOf))
    {
    }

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
        applyChange(oldCount, newCount, prefix, suffix, [&] { m_rows = next; });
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
