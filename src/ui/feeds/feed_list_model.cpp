#include "ui/feeds/feed_list_model.h"

#include <algorithm>

namespace qh::ui::feeds {

int FeedModelBase::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(count());
}

QVariant FeedModelBase::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return textAt(index.row());
    case KeyRole:
        return QString::fromStdString(keyAt(index.row()));
    case LiveRole:
        return m_live != nullptr ? m_live->liveData(index.row()) : QVariant();
    case LookRole:
        return m_live != nullptr ? m_live->lookData(index.row()) : QVariant();
    default:
        return {};
    }
}

QHash<int, QByteArray> FeedModelBase::roleNames() const
{
    auto names = QAbstractListModel::roleNames();
    names[KeyRole] = QByteArrayLiteral("key");
    names[LiveRole] = QByteArrayLiteral("live");
    return names;
}

void FeedModelBase::liveRowChanged(int row)
{
    if (row < 0 || row >= rowCount()) {
        return;
    }
    const QModelIndex at = index(row);
    Q_EMIT dataChanged(at, at, {LiveRole});
}

void FeedModelBase::applyChange(std::size_t oldCount, std::size_t newCount, std::size_t prefix, std::size_t suffix,
                                const std::function<void()>& reshape, const std::function<void()>& commit)
{
    const int first = static_cast<int>(prefix);
    const int removed = static_cast<int>(oldCount - prefix - suffix);
    const int inserted = static_cast<int>(newCount - prefix - suffix);
    if (removed == 0 && inserted == 0) {
        // Same rows (a republished state): keep the model, nothing to tell.
        commit();
        return;
    }
    // The rows both lists have in the changed range are changed in place;
    // only the surplus is removed or inserted after them, while those rows
    // still read as before, and then they change.
    const int common = std::min(removed, inserted);
    if (inserted > removed) {
        beginInsertRows({}, first + common, first + inserted - 1);
        reshape();
        endInsertRows();
    } else if (removed > inserted) {
        beginRemoveRows({}, first + common, first + removed - 1);
        reshape();
        endRemoveRows();
    }
    commit();
    if (common > 0) {
        Q_EMIT dataChanged(index(first), index(first + common - 1));
    }
}

} // namespace qh::ui::feeds
