/*
 * Shows the registered tools as cards in one list view and decides which cards and which page are
 * visible. The constructor fixes the order of the cards, brings the stored favourites into line
 * with them and hands the same list to the model and the delegate, so a row number is an index
 * into items everywhere. Choosing an edition or the favourites, searching, and toggling a
 * favourite hide or show rows, and setCurrentPage then picks the page from what is left. Clicking
 * a card ends in signalOpenTool.
 */
#include "widgets/framework/toolSet.h"

#include "main.h"
#include "modules/core/log.h"
#include "modules/core/profile.h"
#include "products.h"
#include "widgets/framework/style.h"
#include "widgets/framework/svgIcon.h"
#include "widgets/framework/tools.h"
#include "widgets/framework/ui.h"
#include "widgets/framework/views.h"

#include <QIcon>
#include <QScrollBar>

namespace {
const QString FavoritesKey = QStringLiteral("favorites");
}

ToolSet::ToolSet(Main *parent)
    : QObject(parent), parent(parent), wMainWindow(parent->wMainWindow), pageEmpty(new PageEmpty())
{
    wMainWindow->stackMain->addWidget(pageEmpty);
    favoritesButtonClicked = false;
    curProduct = APP().className;

    const QList<const ToolInfo *> registered = allTools();
    logInfo(QStringLiteral("The current product has ") + QString::number(registered.size())
            + QStringLiteral(" tools."));
    // Registration order is not relied on: the cards follow ORDEREDTOOLS, and a name there without
    // a registered tool is skipped.
    for (const QString &name : ORDEREDTOOLS) {
        for (const ToolInfo *tool : registered) {
            if (tool->className == name) {
                items.append(tool);
                break;
            }
        }
    }
    // Tools that ORDEREDTOOLS does not name still get a card, after the others and in registration
    // order.
    for (const ToolInfo *tool : registered)
        if (!items.contains(tool))
            items.append(tool);

    QStringList favorites = PROFILE().textList(FavoritesKey);
    QStringList known;
    for (const ToolInfo *tool : std::as_const(items)) {
        known.append(tool->className);
        if (favorites.contains(tool->className))
            tool->favorited = true;
    }
    // Names of tools this edition does not show are dropped; the kept ones keep their order.
    // The profile is written (encrypted and synced to disk) only when that changed the list.
    for (qsizetype i = 0; i < favorites.size();) {
        // The index stays put after a removal, because the next name moves into its place: with A,
        // X, B and X unknown, index 1 is tested twice and A, B remain.
        if (known.contains(favorites.at(i)))
            ++i;
        else
            favorites.removeAt(i);
    }
    // The raw value is compared, not the text list, so a missing value or one of another type is
    // written afresh even when the names agree.
    const QVariant stored = PROFILE().value(FavoritesKey);
    const bool unchanged = stored.typeId() == QMetaType::QVariantList
                           && stored.toList() == QVariantList(favorites.cbegin(), favorites.cend());
    if (!unchanged)
        PROFILE().setValue(FavoritesKey, favorites);

    wMainWindow->btnIconFavorites->setIconSize(QSize(32, 32));
    wMainWindow->btnIconFavorites->resize(QSize(36, 36));
    wMainWindow->btnIconFavorites->setToolButtonStyle(Qt::ToolButtonIconOnly);
    wMainWindow->labNoFavorites->setText(QStringLiteral("It looks like there isn't any favorites yet."));

    QListView *view = wMainWindow->viewToolSet;
    view->setMouseTracking(true);
    view->setWrapping(true);
    view->setFlow(QListView::LeftToRight);
    view->setResizeMode(QListView::Adjust);

    modelToolSet = new ModelToolSet(this, items);
    view->setModel(modelToolSet);
    delegateToolSet = new DelegateToolSet(this, items);
    connect(delegateToolSet, &DelegateToolSet::signalFavorites, this, &ToolSet::slotItemFavorites);
    connect(delegateToolSet, &DelegateToolSet::signalItemClick, this, &ToolSet::slotItemClick);
    view->setItemDelegate(delegateToolSet);

    setUI();
}

void ToolSet::setUI()
{
    wMainWindow->btnIconFavorites->setIcon(svgIcon(Icons::favorites()));
    wMainWindow->btnIconFavorites->setStyleSheet(StyleSheet::toolbuttonIcon());
    wMainWindow->labNoFavorites->setStyleSheet(StyleSheet::labelLarge());
    wMainWindow->viewToolSet->setStyleSheet(StyleSheet::viewSetIcon());
    wMainWindow->viewToolSet->verticalScrollBar()->setStyleSheet(StyleSheet::scrollbar());
    pageEmpty->setUI();
}

bool ToolSet::eligible(const ToolInfo *tool) const
{
    // The favourites view ignores the edition in curProduct and goes by the flag alone.
    return favoritesButtonClicked ? tool->favorited : carriedBy(*tool, curProduct);
}

void ToolSet::updateToolSetView(const QString &product, bool favoritesButtonClicked)
{
    logInfo(QStringLiteral("Click the toolbar button."));
    // Both fields must be set before the loop, since eligible reads them for each row.
    this->favoritesButtonClicked = favoritesButtonClicked;
    curProduct = product;
    for (int r = 0; r < items.size(); ++r)
        wMainWindow->viewToolSet->setRowHidden(r, !eligible(items.at(r)));
    setCurrentPage();
}

void ToolSet::search(const QString &txt)
{
    // An empty query is contained in any name, so clearing the search brings back all eligible
    // cards. " PDF " is searched as "pdf".
    const QString query = txt.trimmed().toLower();
    for (int r = 0; r < items.size(); ++r) {
        const ToolInfo *tool = items.at(r);
        const bool match = tool->name.trimmed().toLower().contains(query);
        wMainWindow->viewToolSet->setRowHidden(r, !(eligible(tool) && match));
    }
    setCurrentPage();
}

void ToolSet::setCurrentPage()
{
    QStackedWidget *stack = wMainWindow->stackMain;
    // This page means that no favourite is stored at all. A search among existing favourites that
    // finds nothing falls through to pageEmpty.
    if (favoritesButtonClicked && PROFILE().textList(FavoritesKey).isEmpty()) {
        stack->setCurrentWidget(wMainWindow->pageNoFavorites);
        return;
    }
    for (int r = 0; r < items.size(); ++r) {
        if (!wMainWindow->viewToolSet->isRowHidden(r)) {
            stack->setCurrentWidget(wMainWindow->pageToolSet);
            return;
        }
    }
    stack->setCurrentWidget(pageEmpty);
}

void ToolSet::slotItemFavorites(int row)
{
    logInfo(QStringLiteral("Click the toolset view item favorite icon button."));
    if (row < 0 || row >= items.size())
        return;
    const ToolInfo *tool = items.at(row);
    tool->favorited = !tool->favorited;
    QStringList favorites = PROFILE().textList(FavoritesKey);
    if (favorites.contains(tool->className))
        favorites.removeAll(tool->className);
    else
        favorites.append(tool->className);
    // Stored before setCurrentPage runs, because that reads the profile to see whether the last
    // favourite has gone.
    PROFILE().setValue(FavoritesKey, favorites);
    // In the favourites view the clicked card has just lost its mark and disappears; in the other
    // views it stays in place.
    wMainWindow->viewToolSet->setRowHidden(row, favoritesButtonClicked);
    setCurrentPage();
}

void ToolSet::slotItemClick(const QModelIndex &index)
{
    // An invalid index has row -1 and is ignored.
    if (index.row() < 0 || index.row() >= items.size())
        return;
    const ToolInfo *tool = items.at(index.row());
    logInfo(QStringLiteral("Click the view item to open the tool: ") + tool->name);
    Q_EMIT signalOpenTool(tool);
}
