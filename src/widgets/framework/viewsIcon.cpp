// Icon grid of the icon-mode tools: model, cell delegate and the view with its own
// rubber band and drag-and-drop reordering.
#include "widgets/framework/views.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "widgets/framework/style.h"

#include <QCursor>
#include <QDrag>
#include <QDataStream>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QtEndian>

#include <cmath>

namespace {

// Copy of the fields that one cell's paint needs; a null item leaves the name and cover empty.
struct CellState {
    QString thumbnail;
    QSize coverSize;
    QString name;
};

CellState readCell(const Item &item)
{
    CellState s;
    if (!item)
        return s;
    const ItemRecord::View v = item->view();
    s.thumbnail = v.thumbnail;
    s.coverSize = v.coverSize;
    // The first display text serves as the cell's name. The empty check is needed because
    // constFirst requires at least one element.
    s.name = v.display.isEmpty() ? QString() : v.display.constFirst();
    return s;
}

// Longest row number we write or read: nine decimal digits.
constexpr int MaxRowDigits = 9;

}  // namespace

// ---------------------------------------------------------------------------------------

ModelIcon::ModelIcon(ItemList &items, QObject *parent) : ItemListModel(items, parent) {}

// Checks the whole order before emitting anything, so a refused order leaves the list and the
// views untouched. An order that changes nothing succeeds without signals.
bool ModelIcon::reorder(const QList<int> &order)
{
    ItemList &list = items();
    const int n = int(list.size());
    if (order.size() != n)
        return false;
    // Inverse of order: for {2, 0, 1} it becomes {1, 2, 0}, so old row 0 ends at row 1. The
    // initial -1 also exposes an old row named twice; n distinct values within range are a
    // permutation.
    QList<int> newRowOf(n, -1);
    bool identity = true;
    for (int k = 0; k < n; ++k) {
        const int old = order.at(k);
        if (old < 0 || old >= n || newRowOf.at(old) != -1)
            return false;
        newRowOf[old] = k;
        identity = identity && old == k;
    }
    if (identity)
        return true;
    // Must precede the reading of the persistent indexes, since views and selection models may
    // create some in response to this signal.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    ItemList reordered;
    reordered.reserve(n);
    for (int old : order)
        reordered.append(list.at(old));
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex &idx : from)
        to.append(index(newRowOf.at(idx.row()), idx.column()));
    // Without this remapping, selection and hidden rows would stay at their old row numbers and so
    // attach to other records. It has to happen before layoutChanged, when listeners read their
    // indexes again.
    changePersistentIndexList(from, to);
    list = reordered;   // the same list object, in the new order
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    return true;
}

QVariant ModelIcon::data(const QModelIndex &, int role) const
{
    // No text, icon or tooltip comes from the model: the delegate paints the record.
    if (role == Qt::SizeHintRole)
        return ViewIcon::CoverSize;
    return QVariant();
}

Qt::ItemFlags ModelIcon::flags(const QModelIndex &index) const
{
    const Qt::ItemFlags base = QAbstractListModel::flags(index);
    // Lets a drop reach the area outside the cells.
    if (!index.isValid())
        return base | Qt::ItemIsDropEnabled;
    return base | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

// ---------------------------------------------------------------------------------------

DelegateIcon::DelegateIcon(ItemList &items, QObject *parent) : QStyledItemDelegate(parent), items(items) {}

// The bottom strip holds remove at the left, menu at the right and the name between them with gaps
// of 5. For a 120x150 cell at the origin these are x 0, x 100 and x 25 with width 70, at y 130.
// Another tp yields the whole cell.
QRect DelegateIcon::getRect(const QStyleOptionViewItem &option, int tp) const
{
    const QRect r = option.rect;
    const int x = r.x(), y = r.y(), w = r.width(), h = r.height();
    switch (tp) {
    case RemoveRect: return QRect(x, y + h - IconSize, IconSize, IconSize);
    case MenuRect: return QRect(x + w - IconSize, y + h - IconSize, IconSize, IconSize);
    case NameRect: return QRect(x + IconSize + 5, y + h - IconSize, w - 2 * IconSize - 10, IconSize);
    default: return r;
    }
}

// Centres the cover in the space above the strip: a 90x110 cover in a 120x150 cell at the origin
// lands at x 15, y 10.
QRect DelegateIcon::getCoverRect(const QStyleOptionViewItem &option, const QSize &coverSize) const
{
    const QRect r = option.rect;
    const int cw = coverSize.width(), ch = coverSize.height();
    return QRect(int(std::trunc(r.x() + (r.width() - cw) / 2.0)),
                 int(std::trunc(r.y() + (r.height() - IconSize - ch) / 2.0)), cw, ch);
}

void DelegateIcon::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    if (index.row() < 0 || index.row() >= items.size())
        return;
    // Read once per paint, so the cover rectangle, picture and name come from the same copy.
    const CellState cell = readCell(items.at(index.row()));
    const QFontMetrics fm(option.font);

    const QRect coverRect = getCoverRect(option, cell.coverSize);
    const QPixmap pm = viewPixmap(cell.thumbnail, coverRect.size());
    // An unreadable file or an empty cover size gives a null pixmap; the cell then shows its name
    // without a cover.
    if (!pm.isNull())
        painter->drawPixmap(coverRect, pm);

    // The two buttons appear just in the cell under the pointer. hoverPos is shared by the cells,
    // and (0, 0) counts as no position.
    if (option.state & QStyle::State_MouseOver) {
        const QRect removeRect = getRect(option, RemoveRect);
        const QRect menuRect = getRect(option, MenuRect);
        if (hoverPos && !hoverPos->isNull()) {
            const QColor c(Colors::iconHover());
            painter->setPen(c);
            painter->setBrush(c);
            if (removeRect.contains(*hoverPos))
                painter->drawRoundedRect(removeRect, 5, 5);
            else if (menuRect.contains(*hoverPos))
                painter->drawRoundedRect(menuRect, 5, 5);
        }
        // Drawn after the hover background, which would otherwise cover the icons.
        painter->drawPixmap(removeRect, viewPixmap(Icons::remove(), removeRect.size()));
        painter->drawPixmap(menuRect, viewPixmap(Icons::menu(), menuRect.size()));
    }

    painter->setPen(QColor(Colors::text()));
    const QRect nameRect = getRect(option, NameRect);
    // Elided in the middle, so that the start and the end of a long name, such as its extension,
    // stay readable.
    painter->drawText(nameRect, Qt::AlignCenter | Qt::TextSingleLine,
                      fm.elidedText(cell.name, Qt::ElideMiddle, nameRect.width()));
}

// Uses the same rectangles as paint, so the clickable areas match the icons. A release emits the
// row number and still returns false, leaving the view to finish its own handling.
bool DelegateIcon::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                const QModelIndex &index)
{
    const QRect removeRect = getRect(option, RemoveRect);
    const QRect menuRect = getRect(option, MenuRect);
    if (event->type() == QEvent::MouseButtonRelease) {
        const QPoint pos = static_cast<QMouseEvent *>(event)->position().toPoint();
        if (removeRect.contains(pos))
            Q_EMIT signalItemRemove(index.row());
        else if (menuRect.contains(pos))
            Q_EMIT signalItemMenu(index.row());
    } else if (event->type() == QEvent::MouseMove) {
        const QPoint pos = static_cast<QMouseEvent *>(event)->position().toPoint();
        hoverPos = pos;
        if (removeRect.contains(pos)) {
            QToolTip::showText(QCursor::pos(), ::tr("Remove"));
            // Leaves before hideText below, which would remove the tooltip just shown.
            return true;
        }
        if (menuRect.contains(pos)) {
            QToolTip::showText(QCursor::pos(), ::tr("Menu"));
            return true;
        }
    }
    QToolTip::hideText();
    return false;
}

// ---------------------------------------------------------------------------------------

ViewIcon::ViewIcon(QWidget *parent, ItemList &items) : QListView(parent), items(items)
{
    setSpacing(itemSpace);
    setViewMode(QListView::IconMode);
    setMovement(QListView::Snap);
    setResizeMode(QListView::Adjust);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The drag settings follow setViewMode and setMovement, because those two switch drag and drop
    // on or off themselves.
    setDragDropMode(QAbstractItemView::DragDrop);
    // Matches the copy action that startDrag offers: the reordering happens in dropRows, so no
    // source rows are to be removed after the drag.
    setDefaultDropAction(Qt::CopyAction);
    setAcceptDrops(true);
    setDragEnabled(true);
    setDropIndicatorShown(true);
    setSelectionRectVisible(true);
    // Every cell has the model's one size: lay out without asking each cell.
    setUniformItemSizes(true);
}

// QDataStream writes numbers big-endian and a string as its byte length followed by UTF-16 units.
// Rows {7, 12} take 18 bytes: 4 for the count, 4 + 2 for "7" and 4 + 4 for "12". decodeRows relies
// on this layout, so change both together.
QByteArray ViewIcon::encodeRows(const QList<int> &rows)
{
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream << qint32(rows.size());
    for (int r : rows)
        stream << QString::number(r);
    return out;
}

std::optional<QList<int>> ViewIcon::decodeRows(const QByteArray &payload, int rowCount)
{
    // Read by hand with every length checked, so a foreign or damaged payload is refused
    // before anything is allocated for it.
    const auto *p = reinterpret_cast<const uchar *>(payload.constData());
    const qsizetype size = payload.size();
    qsizetype at = 0;
    if (size < 4)
        return std::nullopt;
    const qint32 count = qFromBigEndian<qint32>(p);
    at = 4;
    QList<int> rows;
    // A count of zero or less means no rows, and is accepted just when nothing follows it.
    if (count <= 0)
        return at == size ? std::optional<QList<int>>(rows) : std::nullopt;
    // Distinct rows cannot outnumber the list's rows, so a larger count is refused before the
    // loop.
    if (count > rowCount)
        return std::nullopt;
    QList<bool> seen(rowCount, false);
    for (qint32 i = 0; i < count; ++i) {
        if (size - at < 4)
            return std::nullopt;
        const quint32 bytes = qFromBigEndian<quint32>(p + at);
        at += 4;
        // Two bytes per digit, so a length must be even and from 2 to 18. Comparing with the bytes
        // left keeps the digit loop inside the payload, and the digit limit keeps row within an
        // int.
        if (bytes == 0 || bytes % 2 != 0 || bytes > 2 * MaxRowDigits || size - at < qsizetype(bytes))
            return std::nullopt;
        int row = 0;
        for (quint32 k = 0; k < bytes; k += 2) {
            const char16_t ch = qFromBigEndian<quint16>(p + at + k);
            if (ch < u'0' || ch > u'9')
                return std::nullopt;
            row = row * 10 + (ch - u'0');
        }
        at += bytes;
        if (row >= rowCount || seen.at(row))
            return std::nullopt;
        seen[row] = true;
        rows.append(row);
    }
    // Bytes after the last row mean that the payload is not one of encodeRows.
    if (at != size)
        return std::nullopt;
    return rows;
}

// Takes the smaller coordinates as the corner, so a band may be pulled in any direction: from (50,
// 80) to (20, 30) gives x 20, y 30, width 30 and height 50.
std::optional<QRect> ViewIcon::get_selection_rect() const
{
    if (!selectStart || !selectEnd)
        return std::nullopt;
    const QPointF a = *selectStart, b = *selectEnd;
    return QRect(int(std::trunc(std::min(a.x(), b.x()))), int(std::trunc(std::min(a.y(), b.y()))),
                 int(std::trunc(std::abs(a.x() - b.x()))), int(std::trunc(std::abs(a.y() - b.y()))));
}

void ViewIcon::update_selection_rect()
{
    const std::optional<QRect> band = get_selection_rect();
    // A press without movement has no extent and selects nothing. A straight horizontal or
    // vertical drag has one zero side and still goes on.
    if (!band || (band->width() == 0 && band->height() == 0))
        return;
    QItemSelectionModel *sel = selectionModel();
    if (!model() || !sel)
        return;
    // Rows outside the band are deselected as well, so cells drop out again when the band shrinks.
    // The band and visualRect both use viewport coordinates.
    for (int row = 0; row < model()->rowCount(); ++row) {
        const QModelIndex idx = model()->index(row, 0);
        sel->select(idx, band->intersects(visualRect(idx)) ? QItemSelectionModel::Select
                                                          : QItemSelectionModel::Deselect);
    }
}

// Makes the selection exactly the given rows; numbers beyond the model's rows have no effect.
void ViewIcon::setSelectItems(const QList<int> &selects)
{
    QItemSelectionModel *sel = selectionModel();
    if (!model() || !sel)
        return;
    for (int row = 0; row < model()->rowCount(); ++row)
        sel->select(model()->index(row, 0),
                    selects.contains(row) ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
}

// The left half of row 3 gives 3, before it, and the right half gives 4, after it. The halves
// share the centre column, where the left one wins because it is tested first. The outputs may be
// null, and over no cell they are not written.
std::optional<int> ViewIcon::dropIndexAt(const QPoint &pos, QRect *cellOut, bool *leftOut) const
{
    const QModelIndex idx = indexAt(pos);
    if (!idx.isValid())
        return std::nullopt;
    const QRect cell = visualRect(idx);
    const QPoint c = cell.center();
    const QRect leftHalf(cell.topLeft(), QPoint(c.x(), cell.bottom()));
    const QRect rightHalf(QPoint(c.x(), cell.top()), cell.bottomRight());
    if (cellOut)
        *cellOut = cell;
    if (leftHalf.contains(pos)) {
        if (leftOut)
            *leftOut = true;
        return idx.row();
    }
    if (rightHalf.contains(pos)) {
        if (leftOut)
            *leftOut = false;
        return idx.row() + 1;
    }
    return std::nullopt;
}

void ViewIcon::paintEvent(QPaintEvent *event)
{
    // The cells go first, so the band and the drop marker lie on top of them.
    QListView::paintEvent(event);
    QPainter painter(viewport());
    if (selectStart && selectEnd) {
        QColor fill(Colors::textLink());
        painter.setPen(QPen(QColor(Colors::textLink()), 1, Qt::SolidLine));
        fill.setAlpha(40);
        painter.setBrush(fill);
        painter.drawRect(*get_selection_rect());
    }
    if (dragPos) {
        QRect cell;
        bool left = false;
        painter.setPen(QPen(QColor(Colors::textLink()), 2));
        // Worked out from the current layout at each paint, so the marker follows a scroll during
        // the drag.
        dropIndex = dropIndexAt(*dragPos, &cell, &left);
        if (dropIndex) {
            if (left)
                painter.drawLine(cell.topLeft(), cell.bottomLeft());
            else
                painter.drawLine(cell.topRight(), cell.bottomRight());
        }
    }
}

void ViewIcon::mousePressEvent(QMouseEvent *event)
{
    // A left press beside the cells starts the band and is kept from the base class, which would
    // begin its own selection. A press on a cell goes on to the base class, which handles
    // selection and dragging.
    if (event->button() == Qt::LeftButton && !indexAt(event->position().toPoint()).isValid()) {
        selectStart = event->position();
        selectEnd = event->position();
        clearSelection();
        return;
    }
    QListView::mousePressEvent(event);
}

void ViewIcon::mouseMoveEvent(QMouseEvent *event)
{
    // selectStart doubles as the mark that a band is active; until the release, moves go to the
    // band and not to the base class.
    if (selectStart) {
        selectEnd = event->position();
        viewport()->update();
        update_selection_rect();
        return;
    }
    QListView::mouseMoveEvent(event);
}

void ViewIcon::mouseReleaseEvent(QMouseEvent *event)
{
    if (selectStart) {
        // Ends the band but keeps the selection it made.
        selectStart.reset();
        selectEnd.reset();
        viewport()->update();
        return;
    }
    QListView::mouseReleaseEvent(event);
}

void ViewIcon::startDrag(Qt::DropActions)
{
    QModelIndexList indexes = selectedIndexes();
    if (indexes.isEmpty())
        return;
    // selectedIndexes promises no order. Sorting keeps the dragged cells in grid order when
    // dropped and puts the topmost row first for the picture.
    std::sort(indexes.begin(), indexes.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QList<int> rows;
    for (const QModelIndex &idx : indexes)
        rows.append(idx.row());

    auto *data = new QMimeData;
    data->setData(MimeType, encodeRows(rows));
    // The drag object takes ownership of the mime data. exec returns when the drag is over, so
    // dropEvent has run by then and the row numbers collected here may be out of date.
    auto *drag = new QDrag(this);
    drag->setMimeData(data);

    drag->setPixmap(dragPicture(rows));
    drag->exec(Qt::CopyAction);
}

// A 70x100 picture: a caption of 30 pixels with the number of items, and below it the first row's
// cell squeezed into 70x70. With no rows or no model it stays transparent.
QPixmap ViewIcon::dragPicture(const QList<int> &rows) const
{
    QPixmap picture(70, 100);
    picture.fill(Qt::transparent);
    if (rows.isEmpty() || !model())
        return picture;
    QPainter painter(&picture);
    painter.setOpacity(0.8);
    painter.setPen(QPen(QColor(Colors::warning()), 1));
    const QString text = QString::number(rows.size()) + QLatin1Char(' ')
        + (rows.size() > 1 ? ::tr("items") : ::tr("item"));
    painter.drawText(QRect(0, 0, 70, 30), Qt::AlignCenter, text);
    const QPixmap cell = viewport()->grab(visualRect(model()->index(rows.constFirst(), 0)));
    painter.drawPixmap(QRect(0, 30, 70, 70), cell);
    return picture;
}

bool ViewIcon::isOwnDrag(const QDropEvent *event) const
{
    // Only this view's own drag reorders it: a payload from another view or another
    // process names rows of a different list.
    return event->source() == this && event->mimeData() && event->mimeData()->hasFormat(MimeType);
}

void ViewIcon::dragEnterEvent(QDragEnterEvent *event)
{
    if (isOwnDrag(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ViewIcon::dragMoveEvent(QDragMoveEvent *event)
{
    if (!isOwnDrag(event)) {
        event->ignore();
        return;
    }
    // Only the position is kept here; the repaint works out the target and draws the marker.
    dragPos = event->position().toPoint();
    viewport()->update();
    event->acceptProposedAction();
}

void ViewIcon::dragLeaveEvent(QDragLeaveEvent *event)
{
    // Removes the marker while the pointer is outside the view.
    dragPos.reset();
    viewport()->update();
    QListView::dragLeaveEvent(event);
}

bool ViewIcon::dropRows(const QByteArray &payload, const QPoint &pos)
{
    const int n = int(items.size());
    const std::optional<QList<int>> selects = decodeRows(payload, n);
    // Where the pointer is now, not where the last paint saw it.
    dropIndex = dropIndexAt(pos);
    if (!selects) {
        logError(QStringLiteral("Icon view: refused a drop with a malformed payload."));
        return false;
    }
    // The payload was sound but there is nothing to move, so the drop counts as handled and the
    // order stays.
    if (!dropIndex || selects->isEmpty())
        return true;
    const QList<int> order = exchangeOrder(n, *selects, *dropIndex);
    if (order.isEmpty())
        return true;
    auto *m = qobject_cast<ModelIcon *>(model());
    // Reordering through the model carries selection and hidden rows along, but is right only if
    // that model works on this very list. Otherwise the list is changed directly and the viewport
    // repainted.
    if (m && &m->items() == &items) {
        m->reorder(order);
    } else {
        exchangeItems(items, *selects, *dropIndex);
        viewport()->update();
    }
    // Finds where the moved rows ended. With five rows and {1, 3} dropped at 4, order is {0, 2, 1,
    // 3, 4}, so rows 2 and 3 become selected.
    QList<int> newRows;
    for (int k = 0; k < order.size(); ++k)
        if (selects->contains(order.at(k)))
            newRows.append(k);
    setSelectItems(newRows);
    return true;
}

void ViewIcon::dropEvent(QDropEvent *event)
{
    if (!isOwnDrag(event)) {
        event->ignore();
        return;
    }
    // The base class is not called, so the drop does not also pass through the model's own drop
    // handling.
    const bool accepted = dropRows(event->mimeData()->data(MimeType), event->position().toPoint());
    // Cleared for refused drops too, or the marker would remain after the drag.
    dragPos.reset();
    viewport()->update();
    if (accepted)
        event->acceptProposedAction();
    else
        event->ignore();
}
