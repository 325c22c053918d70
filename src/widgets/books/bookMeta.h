#pragma once
// The book metadata page: one EPUB, MOBI or AZW3 book's facts, metadata and cover in the
// metadata panel; the changes are written into the book itself.

#include "widgets/framework/tools.h"

class WMeta;

class BookMeta : public BaseMultiplePage
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit BookMeta(QObject *parent = nullptr);

    void setUI() override;
    void clearUI() override;
    // True when the panel holds changes; they are copied for the run.
    bool condition() override;
    ItemMap getMeta(const Item &item) override;
    void setItem() override;
    bool doTask() override;
    using BaseMultiplePage::doTask;

    WMeta *wMeta = nullptr;
};
