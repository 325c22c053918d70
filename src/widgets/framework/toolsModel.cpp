/*
 * Edits a tool's item list in place and announces each change to the attached views. Each edit
 * checks its range first, then changes the list between the matching begin and end calls, so a
 * refused edit sends no notification. Appending goes through insertion and swapping through
 * moving, which leaves the range checks and notifications to those two.
 */
#include "widgets/framework/toolsModel.h"

#include <algorithm>
#include <cstdlib>

ItemListModel::ItemListModel(ItemList &items, QObject *parent)
    : QAbstractListModel(parent), items_(items)
{
}

int ItemListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(items_.size());
}

QVariant ItemListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= items_.size())
        return {};
    const Item &item = items_.at(index.row());
    if (role == Qt::DisplayRole) {
        // The first display text wins; a record without one shows its input path instead.
        const QStringList display = item->display();
        return display.isEmpty() ? QVariant(item->inPath()) : QVariant(display.first());
    }
    if (role == Qt::UserRole)
        return QVariant::fromValue(item);
    return {};
}

bool ItemListModel::insertRows(int row, int count, const QModelIndex &parent)
{
    if (parent.isValid() || count < 0 || row < 0 || row > items_.size())
        return false;
    if (count == 0)
        return true;
    // Qt wants the first and last new row, both inclusive: row 2 with count 3 announces 2 to 4.
    beginInsertRows(QModelIndex(), row, row + count - 1);
    for (int i = 0; i < count; ++i)
        items_.insert(row, std::make_shared<ItemRecord>());
    endInsertRows();
    return true;
}

bool ItemListModel::removeRows(int row, int count, const QModelIndex &parent)
{
    if (parent.isValid() || count < 0 || row < 0 || row + count > items_.size())
        return false;
    if (count == 0)
        return true;
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    items_.remove(row, count);
    endRemoveRows();
    return true;
}

void ItemListModel::appendItem(const Item &item)
{
    insertItem(int(items_.size()), item);
}

void ItemListModel::insertItem(int row, const Item &item)
{
    // An out-of-range row is pulled to the nearest end rather than refused, unlike in insertRows.
    row = std::clamp(row, 0, int(items_.size()));
    beginInsertRows(QModelIndex(), row, row);
    items_.insert(row, item);
    endInsertRows();
}

bool ItemListModel::removeItem(int row)
{
    if (row < 0 || row >= items_.size())
        return false;
    beginRemoveRows(QModelIndex(), row, row);
    items_.removeAt(row);
    endRemoveRows();
    return true;
}

bool ItemListModel::moveItem(int from, int to)
{
    const int n = int(items_.size());
    if (from < 0 || from >= n || to < 0 || to >= n || from == to)
        return false;
    // Qt counts the destination as the row before which the moved row is put.
    const int dest = to > from ? to + 1 : to;
    // Moving 1 to 3 passes 4 here, while moving 3 to 1 passes 1. The list's own move below takes
    // the final index, so it gets `to` unchanged.
    if (!beginMoveRows(QModelIndex(), from, from, QModelIndex(), dest))
        return false;
    items_.move(from, to);
    endMoveRows();
    return true;
}

bool ItemListModel::swapItems(int row, int other)
{
    if (row == other)
        return false;
    if (std::abs(row - other) != 1)
        return false;
    // Moving the upper neighbour down one place is the whole swap, so rows 4 and 3 become
    // moveItem(3, 4). Rows outside the list are refused there.
    return moveItem(std::min(row, other), std::max(row, other));
}

void ItemListModel::clearItems()
{
    // An empty list would announce a last row of -1, which is not a valid range.
    if (items_.isEmpty())
        return;
    beginRemoveRows(QModelIndex(), 0, int(items_.size()) - 1);
    items_.clear();
    endRemoveRows();
}

bool ItemListModel::itemChanged(const Item &item)
{
    const qsizetype row = items_.indexOf(item);
    if (row < 0)
        return false;
    const QModelIndex at = index(int(row));
    Q_EMIT dataChanged(at, at);
    return true;
}
