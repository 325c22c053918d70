#pragma once
// The book metadata page: one EPUB, MOBI or AZW3 book's facts, metadata and cover in the
// metadata panel; the changes are written into the book itself.

#include "widgets/media/metaPanelPage.h"

class BookMeta : public MetaPanelPage
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit BookMeta(QObject *parent = nullptr);

    void clearUI() override;
    // True when the panel holds changes; they are copied for the run.
    bool condition() override;
    ItemMap getMeta(const Item &item) override;
    bool doTask() override;
    using BaseMultiplePage::doTask;
};
