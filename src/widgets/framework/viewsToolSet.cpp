// Catalogue cards: the list model over the catalogue's tool classes and the card painter.
#include "widgets/framework/views.h"

#include "modules/core/functions.h"
#include "widgets/framework/style.h"
#include "widgets/framework/tools.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

// Holds pointers, so the ToolInfo objects must outlive the model.
ModelToolSet::ModelToolSet(QObject *parent, const QList<const ToolInfo *> &items)
    : QAbstractListModel(parent), items(items)
{
}

int ModelToolSet::rowCount(const QModelIndex &) const { return int(items.size()); }

// Serves nothing but the card size. Names, icons and descriptions are looked up by row in the
// delegate's own list, so both lists must hold the same tools in the same order.
QVariant ModelToolSet::data(const QModelIndex &, int role) const
{
    if (role == Qt::SizeHintRole)
        return QSize(230, 180);
    return QVariant();
}

// ---------------------------------------------------------------------------------------

DelegateToolSet::DelegateToolSet(QObject *parent, const QList<const ToolInfo *> &items)
    : QStyledItemDelegate(parent), items(items)
{
}

// Places each part relative to the card's corner. For a 230 by 180 card at (0, 0) the icon starts
// at (102, 15), the name box is 190 by 30 at (20, 45), the description 190 by 100 at (20, 75) and
// the star 20 by 20 at (190, 20).
QRect DelegateToolSet::getRect(const QStyleOptionViewItem &option, int tp) const
{
    const QRect r = option.rect;
    const int x = r.x(), y = r.y(), w = r.width(), h = r.height();
    switch (tp) {
    case Icon: return QRect(x + (w - 25) / 2, y + 15, 25, 25);
    case Name: return QRect(x + 20, y + 45, w - 40, 30);
    case Description: return QRect(x + 20, y + 75, w - 40, h - 80);
    case Favorites: return QRect(x + w - 40, y + 20, 20, 20);
    default: return r;
    }
}

// Grows the star by 5 pixels on each side: 20 by 20 at (190, 20) becomes 30 by 30 at (185, 15).
QRect DelegateToolSet::favoritesHitRect(const QStyleOptionViewItem &option) const
{
    return getRect(option, Favorites).adjusted(-5, -5, 5, 5);
}

void DelegateToolSet::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The base class paints first, so that its item background cannot cover the card's contents.
    QStyledItemDelegate::paint(painter, option, index);
    if (index.row() < 0 || index.row() >= items.size())
        return;
    const ToolInfo *tool = items.at(index.row());
    QFont font = painter->font();
    const QFontMetrics fm(option.font);

    const QRect iconRect = getRect(option, Icon);
    const QPixmap icon = viewPixmap(tool->icon, iconRect.size());
    if (!icon.isNull())
        painter->drawPixmap(iconRect, icon);

    const QRect starRect = getRect(option, Favorites);
    // A favorite shows its star all the time; other cards show the plain star while the mouse is
    // over them.
    if (tool->favorited)
        painter->drawPixmap(starRect, viewPixmap(Icons::starFavorites(), starRect.size()));
    else if (option.state & QStyle::State_MouseOver)
        painter->drawPixmap(starRect, viewPixmap(Icons::star(), starRect.size()));

    painter->setPen(QColor(Colors::text()));
    font.setBold(true);
    painter->setFont(font);
    painter->drawText(getRect(option, Name), Qt::AlignHCenter | Qt::TextWrapAnywhere, tool->name);

    painter->setPen(QColor(Colors::textLight()));
    font.setBold(false);
    painter->setFont(font);
    const QRect descRect = getRect(option, Description);
    // Leaves room for about four lines: a box 190 wide elides the text at 760 pixels, measured as
    // one line.
    painter->drawText(descRect, Qt::AlignLeft | Qt::TextWrapAnywhere,
                      fm.elidedText(tool->description, Qt::ElideRight, 4 * descRect.width()));
}

bool DelegateToolSet::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                  const QModelIndex &index)
{
    const QRect hit = favoritesHitRect(option);
    const bool mouse = event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonPress
        || event->type() == QEvent::MouseButtonRelease;
    // Other events leave pos at (0, 0), which could fall inside a star on a scrolled view, so the
    // hover test below checks `mouse` as well.
    const QPoint pos = mouse ? static_cast<QMouseEvent *>(event)->position().toPoint() : QPoint();
    if (event->type() == QEvent::MouseButtonRelease) {
        if (hit.contains(pos))
            Q_EMIT signalFavorites(index.row());
        else
            Q_EMIT signalItemClick(index);
    }
    auto *view = const_cast<QWidget *>(option.widget);
    // Runs after the signals above, so if a directly connected slot flips favorited, the tooltip
    // already shows the new state.
    if (mouse && hit.contains(pos) && index.row() >= 0 && index.row() < items.size()) {
        QToolTip::showText(QCursor::pos(), items.at(index.row())->favorited
                                               ? ::tr("Remove this tool from favorites")
                                               : ::tr("Add this tool to favorites"));
        if (view)
            view->setCursor(Qt::PointingHandCursor);
        return true;
    }
    QToolTip::hideText();
    if (view)
        view->setCursor(Qt::ArrowCursor);
    return false;
}
