/*
 * Lays out and paints the rows of a list view, handles clicks on their toolbar buttons and lets
 * rows be reordered by dragging; the pixmap loader and the permutation builder serve the icon grid
 * as well. For a paint, the delegate copies the record's fields and derives the rectangles from
 * the row's rectangle. Painting and mouse handling take button positions from the same function,
 * so a click lands on what was drawn. A drop carries a row number as mime data back to the model,
 * which moves the record in the list it shares with the delegate. Fill the toolbar through
 * setBarBtns before the first paint.
 */
#include "widgets/framework/views.h"

#include "modules/core/functions.h"
#include "widgets/framework/style.h"
#include "widgets/framework/svgIcon.h"

#include <QCursor>
#include <QEvent>
#include <QImageReader>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QScrollBar>
#include <QSet>
#include <QToolTip>

#include <cmath>

namespace {

// Real-number layout cut to whole pixels toward zero, as the row and cell layouts expect.
int cut(double v) { return int(std::trunc(v)); }

// Copy of the record fields that one paint needs, so the drawing code works on fixed values while
// workers go on writing. The defaults are what a null item yields: normal status, no progress, no
// cover and no text.
struct RowState {
    ToolViewStatus status = ToolViewStatus::normal;
    bool hasProgress = false;
    int progress = 0;
    bool hasThumbnail = false;
    QString thumbnail;
    QSize coverSize;
    QStringList display;
};

// Workers write status and progress while the interface paints: read under the record's lock.
RowState readRow(const Item &item)
{
    RowState s;
    if (!item)
        return s;
    // One call fetches the fields together, so status and progress are not pieced together from
    // separate reads.
    const ItemRecord::View v = item->view();
    s.status = v.status;
    s.hasProgress = v.hasProgress;
    s.progress = v.progress;
    s.hasThumbnail = v.hasThumbnail;
    s.thumbnail = v.thumbnail;
    s.coverSize = v.coverSize;
    s.display = v.display;
    return s;
}

// The cast is unchecked, so the caller must know that this is a mouse event; editorEvent tests the
// type first. The fractional position is rounded to the nearest pixel.
QPoint eventPos(const QEvent *event)
{
    return static_cast<const QMouseEvent *>(event)->position().toPoint();
}

bool isMouseEvent(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        return true;
    default:
        return false;
    }
}

}  // namespace

QPixmap viewPixmap(const QString &path, const QSize &size)
{
    if (path.isEmpty() || size.width() <= 0 || size.height() <= 0)
        return QPixmap();
    // The size is part of the key, so the same file drawn as a row cover and as a grid cover takes
    // two cache entries.
    const QString key = QStringLiteral("quillo-view|%1|%2x%3").arg(path).arg(size.width()).arg(size.height());
    QPixmap pm;
    if (QPixmapCache::find(key, &pm))
        return pm;
    if (isOwnSvg(path)) {
        const QImage img = svgImage(path, size);
        // Null results are returned without being cached, so a file that cannot be read now is
        // tried again at the next paint.
        if (img.isNull())
            return QPixmap();
        pm = QPixmap::fromImage(img);
        QPixmapCache::insert(key, pm);
        return pm;
    }
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // Vector images and JPEG decode straight at the wanted size.
    if (reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(size);
    QImage img = reader.read();
    if (img.isNull())
        return QPixmap();
    // The decoder may not support scaling, and an orientation transform can swap width and height
    // after it. Scaling here makes the result exactly the requested size; the aspect ratio is
    // ignored because the caller has already chosen both sides.
    if (img.size() != size)
        img = img.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    pm = QPixmap::fromImage(img);
    QPixmapCache::insert(key, pm);
    return pm;
}

// Builds the order in three runs: unmoved indexes below pos, the block, then unmoved indexes from
// pos on. With n = 5, selects {1, 3} and pos 4 the runs are 0 2, 1 3 and 4, giving {0, 2, 1, 3,
// 4}. An empty selects yields the identity order.
QList<int> exchangeOrder(int n, const QList<int> &selects, int pos)
{
    if (n < 0 || pos < 0)
        return {};
    // Serves twice: it catches a repeated index here, and it keeps the moved elements out of the
    // two runs below.
    QList<bool> moved(n, false);
    for (int s : selects) {
        if (s < 0 || s >= n || moved.at(s))
            return {};
        moved[s] = true;
    }
    QList<int> order;
    order.reserve(n);
    // The bound on n lets pos lie past the end: this loop then takes all unmoved indexes, the last
    // loop none, and the block ends up last.
    for (int i = 0; i < n && i < pos; ++i)
        if (!moved.at(i))
            order.append(i);
    order.append(selects);
    for (int i = pos; i < n; ++i)
        if (!moved.at(i))
            order.append(i);
    return order;
}

// ---------------------------------------------------------------------------------------

ModelList::ModelList(QObject *parent, ItemList &items) : ItemListModel(items, parent) {}

bool ModelList::moveRows(const QModelIndex &sourceParent, int sourceRow, int count,
                         const QModelIndex &destinationParent, int destinationChild)
{
    if (sourceParent.isValid() || destinationParent.isValid() || count != 1)
        return false;
    // Qt names the row before which the moved row goes; the list wants its final index.
    const int to = destinationChild > sourceRow ? destinationChild - 1 : destinationChild;
    // Row 1 dropped before row 4 has destinationChild 4 and final index 3, because taking the row
    // out shifts the later ones up. Dropped before row 0, it needs no correction.
    return moveItem(sourceRow, to);
}

QVariant ModelList::data(const QModelIndex &, int role) const
{
    // The height of 140 includes the bottom strip of margin_item pixels that the delegate reserves
    // for its toolbar.
    if (role == Qt::SizeHintRole)
        return QSize(50, 140);
    return QVariant();
}

Qt::ItemFlags ModelList::flags(const QModelIndex &index) const
{
    // The invalid index stands for the area outside the rows; without this flag a drop there would
    // not be accepted.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

Qt::DropActions ModelList::supportedDropActions() const { return Qt::MoveAction; }

QStringList ModelList::mimeTypes() const { return {MimeType}; }

QByteArray ModelList::encodeRows(const QModelIndexList &indexes)
{
    QList<int> rows;
    for (const QModelIndex &idx : indexes)
        rows.append(idx.row());
    // Selection order is arbitrary and a row may occur twice, so rows 4, 2, 2 become "2,4". A
    // payload with several rows contains a comma, which decodeRow refuses.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QStringList parts;
    for (int r : rows)
        parts.append(QString::number(r));
    return parts.join(QLatin1Char(',')).toUtf8();
}

int ModelList::decodeRow(const QByteArray &body)
{
    // Nine digits give at most 999999999, which fits in an int, so toInt below cannot overflow.
    if (body.isEmpty() || body.size() > 9)
        return -1;
    for (char c : body)
        if (c < '0' || c > '9')
            return -1;
    return body.toInt();
}

QMimeData *ModelList::mimeData(const QModelIndexList &indexes) const
{
    // Ownership passes to the caller, as Qt expects of mimeData.
    auto *data = new QMimeData;
    data->setData(MimeType, encodeRows(indexes));
    return data;
}

bool ModelList::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int,
                             const QModelIndex &parent)
{
    if (action == Qt::IgnoreAction)
        return true;
    if (!data || !data->hasFormat(MimeType))
        return false;
    const int n = rowCount();
    const int sourceRow = decodeRow(data->data(MimeType));
    if (sourceRow < 0 || sourceRow >= n)
        return false;
    // Row -1 means the drop hit a row itself or the empty area. On a row, the moved one goes
    // before it; on the empty area it goes to the end.
    const int targetRow = row != -1 ? row : (parent.isValid() ? parent.row() : n);
    // Dropping row 2 before row 2 or before row 3 leaves it where it is, so both targets are
    // turned away.
    if (targetRow < 0 || targetRow > n || targetRow == sourceRow || targetRow == sourceRow + 1)
        return false;
    moveRows(QModelIndex(), sourceRow, 1, QModelIndex(), targetRow);
    // The move is done; a true answer would make the view remove the source row as well.
    return false;
}

// ---------------------------------------------------------------------------------------

DelegateList::DelegateList(QObject *parent, ItemList &items)
    : QStyledItemDelegate(parent), items(items), movie(new QMovie(Icons::process(), QByteArray(), this))
{
    movie->setSpeed(80);
    movie->setCacheMode(QMovie::CacheAll);
    // Loads the first frame so that currentPixmap has a picture before the animation starts. It
    // precedes the connect, so this frame does not reach slotFrame.
    movie->jumpToFrame(0);
    // Checked before the page's own repaint on each frame: no running row painted since
    // the last frame means the animation is not needed.
    connect(movie, &QMovie::frameChanged, this, &DelegateList::slotFrame);
}

// Works as a watchdog: painting a running row sets the flag, and the next frame clears it. A whole
// frame interval without such a paint pauses the movie, and noteRunningRow wakes it again.
void DelegateList::slotFrame()
{
    if (!runningSeen)
        movie->setPaused(true);
    runningSeen = false;
}

// Called from paint, which is const, hence the mutable flag.
void DelegateList::noteRunningRow() const
{
    runningSeen = true;
    if (movie->state() != QMovie::Running) {
        QMovie *m = movie;
        // Queued because starting the movie emits frameChanged, which must not set off repaints in
        // the middle of a paint. Several rows can queue this call before it runs, so the state is
        // tested again inside and the extra calls do nothing.
        QMetaObject::invokeMethod(m, [m] {
            if (m->state() == QMovie::Paused)
                m->setPaused(false);
            else if (m->state() == QMovie::NotRunning)
                m->start();
        }, Qt::QueuedConnection);
    }
}

// The order of appending is the order on screen from right to left, since getToolbarRects puts
// entry 0 at the right edge. Entries are added to those already present, so call it once per
// delegate.
void DelegateList::setBarBtns(bool hasMove, bool hasConfig, bool hasOutput, bool hasRemove)
{
    if (hasRemove)
        barBtns.append(RectItem::remove);
    if (hasOutput)
        barBtns.append(RectItem::output);
    if (hasConfig)
        barBtns.append(RectItem::config);
    if (hasMove) {
        barBtns.append(RectItem::up);
        barBtns.append(RectItem::down);
    }
}

QString DelegateList::barIcon(RectItem tp)
{
    switch (tp) {
    case RectItem::remove: return Icons::remove();
    case RectItem::output: return Icons::output();
    case RectItem::config: return Icons::config();
    case RectItem::up: return Icons::up();
    case RectItem::down: return Icons::down();
    default: return QString();
    }
}

QString DelegateList::barTooltip(RectItem tp)
{
    switch (tp) {
    case RectItem::remove: return ::tr("Remove");
    case RectItem::output: return ::tr("Open output directory");
    case RectItem::config: return ::tr("Configure");
    case RectItem::up: return ::tr("Move Up");
    case RectItem::down: return ::tr("Move Down");
    default: return QString();
    }
}

// The first row has no up button and the last no down button. Their places stay empty, so the
// other buttons keep the same position in every row.
bool DelegateList::needPaintBarBtn(RectItem tp, const QModelIndex &index) const
{
    if (tp == RectItem::up && index.row() == 0)
        return false;
    if (tp == RectItem::down && index.row() == int(items.size()) - 1)
        return false;
    return true;
}

// Centres the cover in a column as wide as ViewList::CoverSize and in the height above the toolbar
// strip. In a row 140 high at y 0, an 80x55 cover lands at x 40 and y 17, cut from 17.5.
QRect DelegateList::getCoverRect(const QStyleOptionViewItem &option, const QSize &coverSize) const
{
    const QRect r = option.rect;
    const double C = ViewList::CoverSize.width();
    const int cw = coverSize.width(), ch = coverSize.height();
    return QRect(cut(r.x() + margin + (C - cw) / 2.0), cut(r.y() + (r.height() - ch - margin_item) / 2.0), cw, ch);
}

// For a row 800 wide and 140 high at the origin this gives x 745 and y 32, cut from 32.5.
QRect DelegateList::getStatusRect(const QStyleOptionViewItem &option) const
{
    const QRect r = option.rect;
    return QRect(r.x() + r.width() - margin - status_size,
                 cut(r.y() + (r.height() - status_size - margin_item) / 2.0), status_size, status_size);
}

// In an 800x140 row the first two buttons start at x 775 and 730, both at y 96, inside the bottom
// strip.
QList<QPair<DelegateList::RectItem, QRect>> DelegateList::getToolbarRects(const QStyleOptionViewItem &option) const
{
    const QRect r = option.rect;
    QList<QPair<RectItem, QRect>> out;
    for (int i = 0; i < barBtns.size(); ++i)
        out.append({barBtns.at(i), QRect(r.x() + r.width() - 25 - 45 * i, r.y() + r.height() - margin_item + margin_btn,
                                         size_btn, size_btn)});
    return out;
}

// Splits the width between the cover and the status icon into equal cells. A thumbnail adds one to
// the count, leaving a spare cell after the texts. With width 800, two texts and a thumbnail, w is
// (800 - 60 - 100 - 25 - 90) / 3 = 175, and the cells start at 160, 365 and 570.
QList<QRect> DelegateList::getMetaRects(const QStyleOptionViewItem &option, int textCount, bool hasThumbnail) const
{
    const QRect r = option.rect;
    const int count = textCount + (hasThumbnail ? 1 : 0);
    QList<QRect> cells;
    if (count <= 0)
        return cells;   // nothing to lay out, and no width to divide
    const double C = ViewList::CoverSize.width();
    const double W = r.width();
    const double w = hasThumbnail ? (W - 2 * margin - C - status_size - pad * count) / count
                                  : (W - 2 * margin - status_size - pad * count) / count;
    const double top = r.y() + (r.height() - item_height - margin_item) / 2.0;
    for (int i = 0; i < count; ++i) {
        const double left = hasThumbnail ? r.x() + margin + C + pad + (w + pad) * i : r.x() + margin + (w + pad) * i;
        cells.append(QRect(cut(left), cut(top), cut(w), item_height));
    }
    return cells;
}

void DelegateList::paintProgress(QPainter *painter, const QRect &r, int progress) const
{
    const int x = r.x(), y = r.y(), W = r.width(), H = r.height();
    const int filled = W * progress / 100;
    const QColor c(Colors::progressItem());
    painter->setBrush(c);
    painter->setPen(c);
    // An unfinished bar gets a square leading edge: at width 800 and 50 percent, a rounded part
    // covers 0 to 390 and a square block 380 to 400. Within 10 pixels of the end, one rounded bar
    // fits the row's corners instead.
    if (W - filled > 10) {
        painter->drawRoundedRect(QRect(x, y, filled - 10, H - margin_item), 10, 10);
        painter->drawRoundedRect(QRect(x + filled - 20, y, 20, H - margin_item), 0, 0);
    } else {
        painter->drawRoundedRect(QRect(x, y, filled, H - margin_item), 10, 10);
    }
}

void DelegateList::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Draws the background and selection first; the model supplies no text or icon, so the rest is
    // painted here on top.
    QStyledItemDelegate::paint(painter, option, index);
    if (index.row() < 0 || index.row() >= items.size())
        return;
    const QFontMetrics fm(option.font);
    const RowState item = readRow(items.at(index.row()));

    const QRect statusRect = getStatusRect(option);
    switch (item.status) {
    case ToolViewStatus::success:
        painter->drawPixmap(statusRect, viewPixmap(Icons::success(), statusRect.size()));
        break;
    case ToolViewStatus::failure:
        painter->drawPixmap(statusRect, viewPixmap(Icons::fail(), statusRect.size()));
        break;
    case ToolViewStatus::running:
        if (item.hasProgress) {
            // Comes before the buttons, cover and text so that they stay visible over the bar.
            paintProgress(painter, option.rect, item.progress);
        } else {
            noteRunningRow();
            painter->drawPixmap(statusRect, movie->currentPixmap());
        }
        break;
    default:
        break;
    }

    // hoverPos is in view coordinates and shared by the rows, so the contains test below singles
    // out the button under the pointer. The point (0, 0) counts as no hover.
    const bool hovering = hoverPos.has_value() && !hoverPos->isNull();
    for (const auto &[btn, rect] : getToolbarRects(option)) {
        const bool shown = needPaintBarBtn(btn, index);
        if (hovering) {
            const QColor c(Colors::iconHover());
            painter->setBrush(c);
            painter->setPen(c);
            if (shown && rect.contains(*hoverPos))
                painter->drawRoundedRect(rect, 5, 5);
        }
        if (shown)
            painter->drawPixmap(rect, viewPixmap(barIcon(btn), rect.size()));
    }

    if (item.hasThumbnail) {
        const QRect coverRect = getCoverRect(option, item.coverSize);
        const QPixmap pm = viewPixmap(item.thumbnail, coverRect.size());
        if (!pm.isNull())
            painter->drawPixmap(coverRect, pm);
    }

    // The progress bar and the hover background may have changed the pen.
    painter->setPen(QColor(Colors::text()));
    const QList<QRect> cells = getMetaRects(option, int(item.display.size()), item.hasThumbnail);
    for (int i = 0; i < item.display.size() && i < cells.size(); ++i) {
        const QRect &cell = cells.at(i);
        painter->drawText(cell, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          fm.elidedText(item.display.at(i), Qt::ElideRight, cell.width()));
    }
}

bool DelegateList::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                               const QModelIndex &index)
{
    const bool mouse = isMouseEvent(event);
    for (const auto &[btn, rect] : getToolbarRects(option)) {
        if (!needPaintBarBtn(btn, index))
            continue;
        // The type test must come first, because eventPos casts without checking. The loop
        // continues after the signal, so the tooltip is hidden and the view still gets the
        // release.
        if (event->type() == QEvent::MouseButtonRelease && rect.contains(eventPos(event))) {
            Q_EMIT signalBarBtns(btn, index.row());
            continue;
        }
        if (mouse && event->type() == QEvent::MouseMove) {
            const QPoint pos = eventPos(event);
            hoverPos = pos;
            if (rect.contains(pos)) {
                QToolTip::showText(QCursor::pos(), barTooltip(btn));
                // Leaves before hideText below, which would take the tooltip away again.
                return true;
            }
        }
    }
    QToolTip::hideText();
    return false;
}

// ---------------------------------------------------------------------------------------

void IndicatorStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                   const QWidget *widget) const
{
    if (element != PE_IndicatorItemViewItemDrop) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // Below the last row the view passes an empty rectangle: no line along a row there.
    if (option->rect.width() <= 0)
        return;
    painter->save();
    painter->setPen(QPen(QColor(Colors::textLink()), 2, Qt::SolidLine));
    // A line along the top edge fits both kinds of drop: between rows, and on a row, where
    // dropMimeData inserts before that row.
    painter->drawLine(option->rect.topLeft(), option->rect.topRight());
    painter->restore();
}

ViewList::ViewList(QWidget *, bool hasMovement) : QListView(nullptr)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setStyleSheet(StyleSheet::scrollbar());
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, moves arrive only while a button is held, and the delegate could not show
    // hover backgrounds or tooltips.
    setMouseTracking(true);
    // Every row has the model's one size: lay out without asking each row.
    setUniformItemSizes(true);
    if (!hasMovement)
        return;
    setDragEnabled(true);
    setAcceptDrops(true);
    setDefaultDropAction(Qt::MoveAction);
    setDragDropMode(QAbstractItemView::InternalMove);
    setDropIndicatorShown(true);
    indicatorStyle = new IndicatorStyle();
    setStyle(indicatorStyle);
}

ViewList::~ViewList()
{
    // setStyle does not take ownership, so the style is deleted here. It is detached first, so
    // that the base destructor does not meet a deleted style.
    if (indicatorStyle) {
        setStyle(nullptr);
        delete indicatorStyle;
    }
}
