#pragma once
// Item views: catalogue cards, the file list and the icon grid of the tool pages.
#include "widgets/framework/item.h"
#include "widgets/framework/toolsModel.h"

#include <QAbstractListModel>
#include <QListView>
#include <QMap>
#include <QMovie>
#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QStyledItemDelegate>

#include <optional>

// A pixmap of `path` drawn at `size`, cached by path and size. SVG files are rendered at
// the size asked for; other images are decoded at reduced size where the format allows.
// A missing or unreadable file gives a null pixmap.
QPixmap viewPixmap(const QString &path, const QSize &size);

// New order of n elements after moving the elements at `selects` as one block to `pos`:
// entry k is the old index of the element that ends at index k. Empty when `selects`
// names an index twice or outside 0..n-1, which callers treat as "refuse".
QList<int> exchangeOrder(int n, const QList<int> &selects, int pos);

// Moves the elements named by `selects` to the insertion position `pos` (an index taken
// before the move; n or more means the end), as one block in the order of `selects`.
// Invalid `selects` leave `source` unchanged.
template <typename T>
void exchangeItems(QList<T> &source, const QList<int> &selects, int pos)
{
    const QList<int> order = exchangeOrder(int(source.size()), selects, pos);
    if (order.isEmpty())
        return;
    QList<T> out;
    out.reserve(source.size());
    for (int old : order)
        out.append(source.at(old));
    source.swap(out);
}

struct ToolInfo;

// ---------------------------------------------------------------------------------------
// Catalogue cards: one row per tool class of the catalogue's list.

class ModelToolSet : public QAbstractListModel {
    Q_OBJECT
public:
    ModelToolSet(QObject *parent, const QList<const ToolInfo *> &items);

    const QList<const ToolInfo *> &items;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
};

class DelegateToolSet : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum RectType { Icon = 1, Name, Description, Favorites };

    DelegateToolSet(QObject *parent, const QList<const ToolInfo *> &items);

    const QList<const ToolInfo *> &items;

    QRect getRect(const QStyleOptionViewItem &option, int tp = 0) const;
    // The star's hit area: the star grown by 5 pixels on every side.
    QRect favoritesHitRect(const QStyleOptionViewItem &option) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model,
                     const QStyleOptionViewItem &option, const QModelIndex &index) override;

Q_SIGNALS:
    void signalFavorites(int row);
    void signalItemClick(const QModelIndex &index);
};

// ---------------------------------------------------------------------------------------
// File list (list-mode tools).

// Both file models derive from the framework's item model, through which every change of
// the list goes (insertions, removals, moves), so views keep hidden rows and selection on
// the records that moved.

class ModelList : public ItemListModel {
    Q_OBJECT
public:
    static inline const QString MimeType = QStringLiteral("application/x-list-item");

    ModelList(QObject *parent, ItemList &items);

    // The list view's own drop between rows moves through here.
    bool moveRows(const QModelIndex &sourceParent, int sourceRow, int count,
                  const QModelIndex &destinationParent, int destinationChild) override;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

    // The row-move payload: sorted distinct row numbers joined by ",".
    static QByteArray encodeRows(const QModelIndexList &indexes);
    // One row number of at most nine digits, or -1.
    static int decodeRow(const QByteArray &body);
};

class DelegateList : public QStyledItemDelegate {
    Q_OBJECT
public:
    using RectItem = ::RectItem;

    static constexpr int margin = 30;
    static constexpr int pad = 30;
    static constexpr int margin_item = 50;
    static constexpr int status_size = 25;
    static constexpr int item_height = 30;
    static constexpr int size_btn = 20;
    static constexpr int margin_btn = 6;

    DelegateList(QObject *parent, ItemList &items);

    ItemList &items;
    std::optional<QPoint> hoverPos;
    QList<RectItem> barBtns;
    QMovie *movie;   // busy animation of running rows without a progress value

    void setBarBtns(bool hasMove = false, bool hasConfig = false, bool hasOutput = false,
                    bool hasRemove = false);
    static QString barIcon(RectItem tp);
    static QString barTooltip(RectItem tp);
    bool needPaintBarBtn(RectItem tp, const QModelIndex &index) const;

    QRect getCoverRect(const QStyleOptionViewItem &option, const QSize &coverSize) const;
    QRect getStatusRect(const QStyleOptionViewItem &option) const;
    QList<QPair<RectItem, QRect>> getToolbarRects(const QStyleOptionViewItem &option) const;
    QList<QRect> getMetaRects(const QStyleOptionViewItem &option, int textCount,
                              bool hasThumbnail) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model,
                     const QStyleOptionViewItem &option, const QModelIndex &index) override;

Q_SIGNALS:
    void signalBarBtns(RectItem tp, int row);

private:
    void paintProgress(QPainter *painter, const QRect &r, int progress) const;
    void noteRunningRow() const;
    void slotFrame();
    mutable bool runningSeen = false;
};

class IndicatorStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
};

class ViewList : public QListView {
    Q_OBJECT
public:
    static inline const QSize CoverSize{100, 55};

    explicit ViewList(QWidget *parent = nullptr, bool hasMovement = false);
    ~ViewList() override;

private:
    IndicatorStyle *indicatorStyle = nullptr;
};

// ---------------------------------------------------------------------------------------
// Icon grid (icon-mode tools).

class ModelIcon : public ItemListModel {
    Q_OBJECT
public:
    explicit ModelIcon(ItemList &items, QObject *parent = nullptr);

    // Puts the records in the order `order` (entry k: old row of the record that ends at
    // row k), carrying hidden rows and selection along. False for anything but a permutation.
    bool reorder(const QList<int> &order);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
};

class DelegateIcon : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum { RemoveRect = 0, MenuRect = 1, NameRect = 2 };
    static constexpr int IconSize = 20;

    explicit DelegateIcon(ItemList &items, QObject *parent = nullptr);

    ItemList &items;
    std::optional<QPoint> hoverPos;

    QRect getRect(const QStyleOptionViewItem &option, int tp = -1) const;
    QRect getCoverRect(const QStyleOptionViewItem &option, const QSize &coverSize) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model,
                     const QStyleOptionViewItem &option, const QModelIndex &index) override;

Q_SIGNALS:
    void signalItemRemove(int row);
    void signalItemMenu(int row);
};

class ViewIcon : public QListView {
    Q_OBJECT
public:
    static inline const QString MimeType = QStringLiteral("application/x-icon-mode-view");
    static constexpr int itemSpace = 30;
    static inline const QSize CoverSize{120, 150};

    ViewIcon(QWidget *parent, ItemList &items);

    ItemList &items;
    std::optional<QPointF> selectStart, selectEnd;
    std::optional<QPoint> dragPos;
    std::optional<int> dropIndex;

    std::optional<QRect> get_selection_rect() const;
    void update_selection_rect();
    void setSelectItems(const QList<int> &selects);

    // Where a drop at `pos` (viewport coordinates) puts the dragged cells, with the cell
    // whose edge gets the marker; no value over no cell.
    std::optional<int> dropIndexAt(const QPoint &pos, QRect *cell = nullptr,
                                   bool *leftHalf = nullptr) const;

    // The drag payload: the count, then each row as decimal text (QDataStream).
    static QByteArray encodeRows(const QList<int> &rows);
    // Rows of a payload, or no value when it is malformed, too long, repeats a row or
    // names a row outside 0..rowCount-1.
    static std::optional<QList<int>> decodeRows(const QByteArray &payload, int rowCount);

    // Carries out a drop of this view's payload at `pos` (viewport coordinates): reorders
    // the records through the model and selects the moved cells. False when the payload
    // is refused.
    bool dropRows(const QByteArray &payload, const QPoint &pos);

    // The picture that follows the pointer while `rows` (ascending) are dragged.
    QPixmap dragPicture(const QList<int> &rows) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    bool isOwnDrag(const QDropEvent *event) const;
};
