/*
 * Assembles the view, model and delegate of a list or icon tool and stores them on the tool. Model
 * and delegate are both built on the tool's own item list, and the delegate's signals are routed
 * to the tool's slots. The tool's task area and its layout must exist before either make function
 * is called.
 */
#include "widgets/toolsViews.h"

#include <QHBoxLayout>
#include <QMovie>

#include "widgets/tools.h"
#include "widgets/style.h"
#include "widgets/toolsEnv.h"

ToolListDelegate::ToolListDelegate(ItemList &items, QObject *parent)
    : QStyledItemDelegate(parent), items_(items)
{
    // The movie runs from construction on. Its frames show only if someone repaints on
    // frameChanged, which makeListParts() connects.
    movie = new QMovie(Icons::process(), QByteArray(), this);
    movie->setSpeed(80);
    movie->start();
}

// Rebuilds the button list from scratch, so repeated calls do not pile up buttons. The order is
// fixed: remove, output, config, up, down; moving always adds both arrows.
void ToolListDelegate::setBarBtns(bool hasMove, bool hasConfig, bool hasOutput, bool hasRemove)
{
    barBtns_.clear();
    if (hasRemove)
        barBtns_ << RectItem::remove;
    if (hasOutput)
        barBtns_ << RectItem::output;
    if (hasConfig)
        barBtns_ << RectItem::config;
    if (hasMove)
        barBtns_ << RectItem::up << RectItem::down;
}

ToolIconDelegate::ToolIconDelegate(ItemList &items, QObject *parent)
    : QStyledItemDelegate(parent), items_(items)
{
}

void makeListParts(BaseViewList *tool)
{
    const ToolInfo &info = tool->toolInfo();
    auto *view = new QListView(tool->wTaskArea);
    if (info.hasMovement) {
        view->setDragDropMode(QAbstractItemView::InternalMove);
        view->setDefaultDropAction(Qt::MoveAction);
    }
    tool->viewList = view;
    tool->hlayTaskArea->addWidget(view);
    // The tool is the parent of the model and the delegate because QListView takes ownership of
    // neither.
    tool->modelList = new ItemListModel(tool->items, tool);
    view->setModel(tool->modelList);
    auto *delegate = new ToolListDelegate(tool->items, tool);
    delegate->setBarBtns(info.hasMovement, info.hasConfig, info.hasOutput, info.hasRemove);
    QObject::connect(delegate->movie, &QMovie::frameChanged, tool->pageTool->pageTask,
                     qOverload<>(&QWidget::update));
    QObject::connect(delegate, &ToolListDelegate::signalBarBtns, tool,
                     &BaseViewList::slotBarBtns);
    tool->delegateList = delegate;
    view->setItemDelegate(delegate);
    // The update goes to the viewport, since that is the widget an item view paints its rows on;
    // updating the view itself would not redraw them.
    QObject::connect(tool, &BaseView::signalUpdateUI, view->viewport(),
                     qOverload<>(&QWidget::update));
}

void makeIconParts(BaseViewIcon *tool)
{
    auto *view = new QListView(tool->wTaskArea);
    view->setViewMode(QListView::IconMode);
    view->setMovement(QListView::Snap);
    tool->viewIcon = view;
    tool->hlayTaskArea->addWidget(view);
    tool->modelIcon = new ItemListModel(tool->items, tool);
    view->setModel(tool->modelIcon);
    // Same wiring as for the list, but without an animation: this delegate has no movie, so
    // repaints come from signalUpdateUI and from the view itself.
    auto *delegate = new ToolIconDelegate(tool->items, tool);
    QObject::connect(delegate, &ToolIconDelegate::signalItemMenu, tool,
                     &BaseViewIcon::slotItemMenu);
    QObject::connect(delegate, &ToolIconDelegate::signalItemRemove, tool,
                     &BaseViewIcon::slotItemRemove);
    tool->delegateIcon = delegate;
    view->setItemDelegate(delegate);
    QObject::connect(tool, &BaseView::signalUpdateUI, view->viewport(),
                     qOverload<>(&QWidget::update));
}
