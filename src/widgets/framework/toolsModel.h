#pragma once
// The item list of a file-list tool and the model every file-list view is built on.

#include "widgets/framework/item.h"

#include <QAbstractListModel>

// Areas of a list row as the row painter tells them apart (its bar buttons among them).
enum class RectItem { cover = 1, meta, status, down, up, config, output, remove, toolbar };
Q_DECLARE_METATYPE(RectItem)

// Base of the list and icon models. It holds the tool's own item list by reference (never a
// copy) and is the only way that list changes: every insertion, removal, move and clear
// happens between the model's begin and end notifications, on the interface thread, so the
// views (and the rows they hide during a search) always agree with the list.
class ItemListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    ItemListModel(ItemList &items, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Qt's contract: insertRows adds `count` empty records at `row`, removeRows takes records
    // away; a range outside the list (or a child parent) changes nothing and answers false.
    bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

    ItemList &items() const { return items_; }

    void appendItem(const Item &item);
    void insertItem(int row, const Item &item);
    bool removeItem(int row);
    // Moves the record at `from` so that it ends up at index `to`.
    bool moveItem(int from, int to);
    // Swaps two neighbouring rows (the up/down buttons and the move menu).
    bool swapItems(int row, int other);
    void clearItems();
    // Tells the views that `item`'s fields changed; false when it is no longer in the list.
    bool itemChanged(const Item &item);

private:
    ItemList &items_;
};
