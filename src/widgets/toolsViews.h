#pragma once
// Makes the view, model and painter of a file-list tool. The list and icon views of the
// main window's view module plug in here; until then small stand-ins serve, which show each
// record's first display text and offer the same signals.

#include <QListView>
#include <QStyledItemDelegate>

#include "widgets/toolsModel.h"

class QMovie;
class BaseViewList;
class BaseViewIcon;

// Painter of a list row: emits signalBarBtns(button, row) for its bar buttons.
class ToolListDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    ToolListDelegate(ItemList &items, QObject *parent = nullptr);
    void setBarBtns(bool hasMove, bool hasConfig, bool hasOutput, bool hasRemove);
    QList<RectItem> barBtns() const { return barBtns_; }
    QMovie *movie = nullptr;

Q_SIGNALS:
    void signalBarBtns(RectItem tp, int row);

private:
    ItemList &items_;
    QList<RectItem> barBtns_;
};

// Painter of an icon tile: emits signalItemRemove(row) and signalItemMenu(row).
class ToolIconDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    ToolIconDelegate(ItemList &items, QObject *parent = nullptr);
    static constexpr int IconSize = 20;

Q_SIGNALS:
    void signalItemRemove(int row);
    void signalItemMenu(int row);

private:
    ItemList &items_;
};

// Box covers are fitted into, per view kind.
constexpr QSize listCoverSize() { return QSize(100, 55); }
constexpr QSize iconCellSize() { return QSize(120, 150); }

// Builds and wires the parts of a list tool (view, model, painter) on `tool`.
void makeListParts(BaseViewList *tool);
// Builds and wires the parts of an icon tool.
void makeIconParts(BaseViewIcon *tool);
