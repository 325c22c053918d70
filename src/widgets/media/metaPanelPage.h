#pragma once
// A one-file page with the metadata panel beside its options. The panel follows the page's
// theme, is emptied with the page and shows the file in hand; a page that does more in these
// hooks calls these first.
//
//   class AudioMeta : public MetaPanelPage { ... };
//   AudioMeta::AudioMeta(QObject *parent) : MetaPanelPage(info(), parent)
//   {
//       addMetaPanel();
//       setUI();
//   }

#include "widgets/framework/tools.h"

class WMeta;

class MetaPanelPage : public BaseMultiplePage
{
    Q_OBJECT
public:
    using BaseMultiplePage::BaseMultiplePage;

    void setUI() override;
    void clearUI() override;
    void setItem() override;

    WMeta *wMeta = nullptr;

protected:
    // Puts the panel at the end of the task area; `editCover` as WMeta takes it.
    void addMetaPanel(bool editCover = true);
};
