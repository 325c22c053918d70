#pragma once
// The single-file video pages: the tag editor and the splitter. Both show the video's cover
// and facts in the metadata panel; each copies its options at Start for its one task.

#include "modules/video/videos.h"
#include "widgets/framework/tools.h"
#include "widgets/media/metaPanelPage.h"
#include "widgets/media/splitModes.h"


class VideoMeta : public MetaPanelPage
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit VideoMeta(QObject *parent = nullptr);

    ItemMap getMeta(const Item &item) override;
    // True when the panel holds changes; takes a copy of them for the run.
    bool condition() override;
    bool doTask() override;
    using BaseMultiplePage::doTask;
};

class VideoSplit : public MetaPanelPage, public SplitModes
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit VideoSplit(QObject *parent = nullptr);

    void setUI() override;
    void clearUI() override;
    ItemMap getMeta(const Item &item) override;
    // Takes the mode and its input for the run; refuses (shown above the modes and logged)
    // what gives no pieces to cut.
    bool condition() override;
    void setItem() override;
    bool doTask() override;
    using BaseMultiplePage::doTask;
};
