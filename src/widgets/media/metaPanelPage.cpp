/*
 * setUI and clearUI run the base page first, then the panel; every hook skips the panel until
 * addMetaPanel has created it.
 */
#include "widgets/media/metaPanelPage.h"

#include "widgets/media/wMeta.h"

#include <QHBoxLayout>

void MetaPanelPage::addMetaPanel(bool editCover)
{
    wMeta = new WMeta(wTaskArea, editCover);
    hlayTaskArea->addWidget(wMeta);
}

void MetaPanelPage::setUI()
{
    BaseMultiplePage::setUI();
    if (wMeta)
        wMeta->setUI();
}

void MetaPanelPage::clearUI()
{
    BaseMultiplePage::clearUI();
    if (wMeta)
        wMeta->clearUI();
}

void MetaPanelPage::setItem()
{
    if (wMeta)
        wMeta->setItem(item);
}
