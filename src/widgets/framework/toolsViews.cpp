/*
 * Assembles the view, model and delegate of a list or icon tool and stores them in the tool's
 * fields. The tool's task area, its layout and its items must exist before either function runs.
 * Model and delegate work on the same item list, button signals from the delegate go to the tool's
 * slots, and the tool's update signal repaints the viewport.
 */
#include "widgets/framework/toolsViews.h"

#include <QHBoxLayout>
#include <QMovie>

#include "widgets/framework/tools.h"

void makeListParts(BaseViewList *tool)
{
    const ToolInfo &info = tool->toolInfo();
    auto *view = new ViewList(tool->wTaskArea, info.hasMovement);
    tool->viewList = view;
    tool->hlayTaskArea->addWidget(view);
    tool->modelList = new ModelList(tool, tool->items);
    view->setModel(tool->modelList);
    auto *delegate = new DelegateList(tool, tool->items);
    delegate->setBarBtns(info.hasMovement, info.hasConfig, info.hasOutput, info.hasRemove);
    // Each new movie frame repaints the task page so that the animation advances; the empty
    // qOverload picks the update() without arguments, and the frame number is dropped.
    QObject::connect(delegate->movie, &QMovie::frameChanged, tool->pageTool->pageTask,
                     qOverload<>(&QWidget::update));
    QObject::connect(delegate, &DelegateList::signalBarBtns, tool, &BaseViewList::slotBarBtns);
    tool->delegateList = delegate;
    // A view does not take ownership of its delegate, so the delegate must outlive its use here.
    view->setItemDelegate(delegate);
    // Repaint requests from workers: the viewport update merges them into one paint.
    QObject::connect(tool, &BaseView::signalUpdateUI, view->viewport(), qOverload<>(&QWidget::update));
}

void makeIconParts(BaseViewIcon *tool)
{
    auto *view = new ViewIcon(tool->wTaskArea, tool->items);
    tool->viewIcon = view;
    tool->hlayTaskArea->addWidget(view);
    // Model and painter have the tool as Qt parent so that they live exactly as long.
    tool->modelIcon = new ModelIcon(tool->items, tool);
    view->setModel(tool->modelIcon);
    auto *delegate = new DelegateIcon(tool->items, tool);
    QObject::connect(delegate, &DelegateIcon::signalItemMenu, tool, &BaseViewIcon::slotItemMenu);
    QObject::connect(delegate, &DelegateIcon::signalItemRemove, tool, &BaseViewIcon::slotItemRemove);
    tool->delegateIcon = delegate;
    view->setItemDelegate(delegate);
    QObject::connect(tool, &BaseView::signalUpdateUI, view->viewport(), qOverload<>(&QWidget::update));
}
